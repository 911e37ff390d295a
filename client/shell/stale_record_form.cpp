// The form set between a stored record and the typed work.
#include "client/shell/stale_record_form.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include "common/dialogs/form_actions.h"

namespace {

// Names of the properties kept on a field widget: comparedCaption holds the caption given by
// compareAs, and helperOnly marks a captioned field that formFieldTexts skips.
const char* const comparedCaption = "comparedAs";
const char* const helperOnly = "notCompared";

// Strips mnemonic ampersands and any trailing colons, ASCII or fullwidth (U+FF1A), then trims. For
// example, "&Name:" becomes "Name" and "名稱：" becomes "名稱".
QString captionOf(const QLabel& label) {
  QString caption = label.text();
  caption.remove(QLatin1Char('&'));
  while (caption.endsWith(QLatin1Char(':')) || caption.endsWith(QChar(0xFF1A))) caption.chop(1);
  return caption.trimmed();
}

// What `field` shows, as text.
QString valueOf(const QWidget* field) {
  // A QDateEdit is a QAbstractSpinBox, so a date field is read by the spin box branch as the text
  // it shows.
  if (auto* edit = qobject_cast<const QLineEdit*>(field)) return edit->text();
  if (auto* memo = qobject_cast<const QPlainTextEdit*>(field)) return memo->toPlainText();
  if (auto* rich = qobject_cast<const QTextEdit*>(field)) return rich->toPlainText();
  if (auto* combo = qobject_cast<const QComboBox*>(field)) return combo->currentText();
  if (auto* spin = qobject_cast<const QAbstractSpinBox*>(field)) return spin->text();
  // This branch must come before the general item view below, since a QListWidget is also a view.
  // A list of check boxes gives only its checked items, e.g. "A, C", not every row.
  if (auto* list = qobject_cast<const QListWidget*>(field)) {
    QStringList checked;
    for (int i = 0; i < list->count(); i++)
      if (list->item(i)->checkState() == Qt::Checked) checked << list->item(i)->text();
    return checked.join(QStringLiteral(", "));
  }
  // Each row's cells are joined by a space and rows by a newline; a view without a model gives an
  // empty text.
  if (auto* view = qobject_cast<const QAbstractItemView*>(field)) {
    QStringList rows;
    const QAbstractItemModel* model = view->model();
    for (int r = 0; model != nullptr && r < model->rowCount(); r++) {
      QStringList cells;
      for (int c = 0; c < model->columnCount(); c++) cells << model->index(r, c).data().toString();
      rows << cells.join(QLatin1Char(' '));
    }
    return rows.join(QLatin1Char('\n'));
  }
  // A compound field (a date picker): its edit.
  if (auto* inner = field->findChild<QLineEdit*>()) return inner->text();
  // A widget of any other kind, with no QLineEdit inside, reads as empty.
  return QString();
}

}  // namespace

void compareAs(QWidget* field, const QString& caption) { field->setProperty(comparedCaption, caption); }

void notCompared(QWidget* field) { field->setProperty(helperOnly, true); }

FieldTexts formFieldTexts(const QWidget& form) {
  FieldTexts texts;
  // The value is what gets compared and the shown text is what the table displays. A non-Normal
  // echo mode masks the shown text, so a password "abc" appears as "***" yet is still compared by
  // its real text.
  auto add = [&texts](const QString& caption, const QWidget* field) {
    QString value = valueOf(field);
    QString shown = value;
    auto* edit = qobject_cast<const QLineEdit*>(field);
    if (edit != nullptr && edit->echoMode() != QLineEdit::Normal) shown = QString(value.size(), QLatin1Char('*'));
    texts.push_back({caption, shown, value});
  };
  // Captioned fields come first, in findChildren order; a label without a buddy is skipped.
  for (const QLabel* label : form.findChildren<QLabel*>()) {
    const QWidget* field = label->buddy();
    if (field == nullptr || field->property(helperOnly).toBool()) continue;
    add(captionOf(*label), field);
  }
  // Fields named by compareAs are added after the captioned ones, so a field that is both a buddy
  // and named by compareAs is listed twice.
  for (const QWidget* field : form.findChildren<QWidget*>()) {
    QString caption = field->property(comparedCaption).toString();
    if (!caption.isEmpty()) add(caption, field);
  }
  return texts;
}

TStaleRecordForm::TStaleRecordForm(const QString& text, const FieldTexts& stored, const FieldTexts& typed,
                                   QWidget* owner)
    : QDialog(owner) {
  setObjectName(QStringLiteral("TStaleRecordForm"));
  setWindowTitle(QStringLiteral("資料已被其他使用者更改"));
  auto* outer = new QVBoxLayout(this);
  auto* said = new QLabel(text, this);
  said->setWordWrap(true);
  outer->addWidget(said);

  fields = new QTableWidget(0, 3, this);
  fields->setObjectName(QStringLiteral("fields"));
  fields->setAccessibleName(QStringLiteral("已儲存的資料與你輸入的資料"));
  fields->setHorizontalHeaderLabels(
      {QStringLiteral("欄位"), QStringLiteral("已儲存的資料"), QStringLiteral("你輸入的資料")});
  fields->verticalHeader()->setVisible(false);
  fields->setEditTriggers(QAbstractItemView::NoEditTriggers);
  fields->setSelectionBehavior(QAbstractItemView::SelectRows);
  fields->setWordWrap(true);
  fields->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  fields->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
  fields->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
  // The inner loop keeps the last stored field with the same caption. A typed field with no stored
  // match, or with an equal value, is not listed; values are compared, while masked shown texts
  // are only displayed.
  for (const FieldText& typedField : typed) {
    const FieldText* storedField = nullptr;
    for (const FieldText& candidate : stored)
      if (candidate.caption == typedField.caption) storedField = &candidate;
    if (storedField == nullptr || storedField->value == typedField.value) continue;
    int row = fields->rowCount();
    fields->insertRow(row);
    // The row shows the shown texts, so a changed password reads "****" beside "***".
    const QString cells[] = {typedField.caption, storedField->shown, typedField.shown};
    for (int column = 0; column < 3; column++) {
      auto* item = new QTableWidgetItem(cells[column]);
      item->setTextAlignment(Qt::AlignLeft | Qt::AlignTop);
      fields->setItem(row, column, item);
    }
  }
  outer->addWidget(fields, 1);
  // When no compared value differs, the table stays empty and a note says the two agree; all three
  // choices remain.
  if (fields->rowCount() == 0) {
    auto* same = new QLabel(QStringLiteral("已儲存的資料與你輸入的相同."), this);
    outer->addWidget(same);
  }

  auto* buttons = new QHBoxLayout;
  outer->addLayout(buttons);
  // The done() codes are the Choice values, so exec() returns one of them and askAboutStaleRecord
  // maps it back.
  QAction* saveTypedAction = addFormAction(this, QStringLiteral("以你輸入的資料儲存 F8"), {Qt::Key_F8},
                                           [this] { done(saveTyped); });
  QAction* loadStoredAction =
      addFormAction(this, QStringLiteral("載入已儲存的資料"), {}, [this] { done(loadStored); });
  QAction* backAction = addFormAction(this, QStringLiteral("返回 Esc"), {Qt::Key_Escape}, [this] { done(back); });
  buttons->addStretch(1);
  QPushButton* saveTypedButton = actionButton(saveTypedAction, this);
  saveTypedButton->setObjectName(QStringLiteral("saveTypedButton"));
  QPushButton* loadStoredButton = actionButton(loadStoredAction, this);
  loadStoredButton->setObjectName(QStringLiteral("loadStoredButton"));
  QPushButton* backButton = actionButton(backAction, this);
  backButton->setObjectName(QStringLiteral("backButton"));
  buttons->addWidget(saveTypedButton);
  buttons->addWidget(loadStoredButton);
  buttons->addWidget(backButton);
  // Nothing is overwritten by a stray Enter.
  for (QPushButton* button : {saveTypedButton, loadStoredButton, backButton}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }
  // Focus starts on the choice that changes nothing.
  backButton->setFocus();
  resize(640, 360);
}

// This counts the rows added by the constructor: 0 when every matched field agreed.
int TStaleRecordForm::differences() const { return fields->rowCount(); }

void TStaleRecordForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // Rows as tall as their wrapped texts at the columns' widths now.
  fields->resizeRowsToContents();
}

// exec() gives 0 (back) when the dialog is rejected, e.g. closed from its title bar. Any code
// other than saveTyped or loadStored is treated as back.
TStaleRecordForm::Choice askAboutStaleRecord(const QString& text, const FieldTexts& stored, const FieldTexts& typed,
                                             QWidget* owner) {
  TStaleRecordForm form(text, stored, typed, owner);
  int chosen = form.exec();
  return chosen == TStaleRecordForm::saveTyped || chosen == TStaleRecordForm::loadStored
             ? TStaleRecordForm::Choice(chosen)
             : TStaleRecordForm::back;
}
