// The label window and layout designer.
#include "client/printing/label_print_form.h"

#include <QColorDialog>
#include <QFontDialog>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QResizeEvent>

#include "client/printing/label_designer.h"
#include "client/printing/label_layout_colors.h"
#include "client/printing/label_layout_store.h"
#include "client/printing/label_layout_tables.h"
#include "client/shell/input_form.h"
#include "common/dialogs/cp950_codec.h"
#include "common/dialogs/form_actions.h"
#include "common/dialogs/message_dialogs.h"
#include "common/dialogs/traditional_chinese.h"
#include "engine286/engine.h"

namespace {

// The kinds that show a font, a font colour and a text; the same choice the layout store makes.
bool hasFont(LayoutKind kind) {
  return kind == LayoutKind::caption || kind == LayoutKind::edit || kind == LayoutKind::memo;
}

// Stored memo lines are joined by "\r\n"; the widgets use "\n".
QString shownText(const std::string& cp950) {
  // For example, the stored bytes of "a\r\nb" are shown as "a\nb"; storedText adds the "\r" back.
  return fromCp950(cp950).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Converts the widget text to code page 950 and turns each "\n" into "\r\n". For example, "a\nb"
// is stored as "a\r\nb".
std::string storedText(const QString& shown) {
  std::string bytes;
  if (!toCp950(shown, bytes)) {
    // Character by character: one without a code page 950 form is stored
    // as "?" and the rest of the text is kept.
    bytes.clear();
    for (qsizetype i = 0; i < shown.size(); i++) {
      // A high surrogate followed by another unit is converted as one two-unit character, so a
      // character outside the basic plane becomes a single "?" rather than two.
      qsizetype width = shown.at(i).isHighSurrogate() && i + 1 < shown.size() ? 2 : 1;
      std::string character;
      bytes += toCp950(shown.mid(i, width), character) ? character : std::string("?");
      // Skips the low surrogate already converted with its high one.
      i += width - 1;
    }
  }
  std::string text;
  for (char c : bytes) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

// Only captions and memos have a text here; any other widget gives an empty string.
QString widgetText(QWidget* widget) {
  if (auto* caption = qobject_cast<QLabel*>(widget)) return caption->text();
  if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) return memo->toPlainText();
  return QString();
}

}  // namespace

// The controls are built from the built-in layout first. The printer setting is then read (its row
// is created on the first run), and a stored layout replaces the built-in values only when rows
// exist.
TLabelPrintForm::TLabelPrintForm(QWidget* owner) : QDialog(owner), layout_(builtInLabelLayout()) {
  setObjectName(QString::fromLatin1(labelFormName));
  setWindowTitle(QStringLiteral("Design Form"));
  QFont windowFont(QStringLiteral("Times New Roman"));
  windowFont.setPixelSize(16);
  setFont(withChineseFaces(windowFont));
  buildMenu();
  buildControls();

  LabelPrinterSetting setting = readOrCreatePrinterSetting();
  // The stored index is narrowed to int8_t.
  printerIndex = static_cast<int8_t>(setting.printerIndex);
  labelWidth = setting.labelWidth;
  labelHeight = setting.labelHeight;

  selected_ = nullptr;
  if (hasStoredLayout(layout_.formName)) loadLayout();
}

TLabelPrintForm::~TLabelPrintForm() = default;

void TLabelPrintForm::buildMenu() {
  menu = new QMenuBar(this);
  // Wraps a menu handler's member pointer in a lambda for addFormAction; `keys` gives the
  // shortcuts, and an empty list gives none.
  auto action = [this](const QString& caption, QList<QKeySequence> keys, void (TLabelPrintForm::*handler)()) {
    return addFormAction(this, caption, keys, [this, handler] { (this->*handler)(); });
  };
  SetValue1 = action(QStringLiteral("Value Setting"), {}, &TLabelPrintForm::SetValue1Click);
  SetPosition1 = action(QStringLiteral("Position and Font Setting"), {}, &TLabelPrintForm::SetPosition1Click);
  PaperSize1 = action(QStringLiteral("Printer and Paper Size"), {}, &TLabelPrintForm::PaperSize1Click);
  Save1 = action(QStringLiteral("&Save"), {Qt::Key_F4}, &TLabelPrintForm::Save1Click);
  Print1 = action(QStringLiteral("&Print"), {Qt::Key_F5}, &TLabelPrintForm::Print1Click);
  Reset1 = action(QStringLiteral("Reset"), {}, &TLabelPrintForm::Reset1Click);
  Close1 = action(QStringLiteral("&Close"), {Qt::Key_Escape}, &TLabelPrintForm::Close1Click);
  Font1 = action(QStringLiteral("Font"), {QKeySequence(Qt::CTRL | Qt::Key_F)}, &TLabelPrintForm::Font1Click);
  Color1 = action(QStringLiteral("Color"), {}, &TLabelPrintForm::Color1Click);
  Visible1 = action(QStringLiteral("Visible"), {Qt::Key_Insert}, &TLabelPrintForm::Visible1Click);
  Delete1 = action(QStringLiteral("Invisible"), {Qt::Key_Delete}, &TLabelPrintForm::Delete1Click);
  text = action(QStringLiteral("Text"), {QKeySequence(Qt::CTRL | Qt::Key_T)}, &TLabelPrintForm::textClick);
  menu->setObjectName(QStringLiteral("menu"));
  // Object names let the actions be found by name, as the header lists them.
  const std::pair<QAction*, const char*> named[] = {
      {SetValue1, "SetValue1"}, {SetPosition1, "SetPosition1"}, {PaperSize1, "PaperSize1"},
      {Save1, "Save1"},         {Print1, "Print1"},             {Reset1, "Reset1"},
      {Close1, "Close1"},       {Font1, "Font1"},               {Color1, "Color1"},
      {Visible1, "Visible1"},   {Delete1, "Delete1"},           {text, "text"}};
  for (const auto& [menuAction, actionName] : named) menuAction->setObjectName(QString::fromLatin1(actionName));

  QMenu* formMenu = menu->addMenu(QStringLiteral("&Form"));
  formMenu->addActions({SetValue1, SetPosition1, PaperSize1});
  formMenu->addSeparator();
  formMenu->addActions({Save1, Print1, Reset1});
  formMenu->addSeparator();
  formMenu->addAction(Close1);
  QMenu* editMenu = menu->addMenu(QStringLiteral("Edit"));
  editMenu->addActions({Font1, Color1, Visible1, Delete1, text});
}

void TLabelPrintForm::buildControls() {
  head = new QWidget(this);
  head->setObjectName(QString::fromLatin1(labelPanelName));
  // Widgets are made only for captions and memos; every other kind is skipped, and the panel is
  // `head` itself. widgetFor then finds no widget for kinds other than these and the panel, so
  // showControl and takeFromWidgets pass them over.
  for (const LayoutControl& control : layout_.controls) {
    QWidget* widget = nullptr;
    if (control.kind == LayoutKind::caption) {
      auto* caption = new QLabel(head);
      caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      widget = caption;
    } else if (control.kind == LayoutKind::memo) {
      auto* memo = new QPlainTextEdit(head);
      memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      memo->document()->setDocumentMargin(1);
      widget = memo;
    } else {
      continue;  // the panel is `head` itself
    }
    widget->setObjectName(QString::fromStdString(control.name));
  }
  // Lookups by the object names set above; a pointer stays null when the built-in layout has no
  // control of that name.
  Label1 = head->findChild<QLabel*>(QStringLiteral("Label1"));
  Label2 = head->findChild<QLabel*>(QStringLiteral("Label2"));
  Label3 = head->findChild<QLabel*>(QStringLiteral("Label3"));
  Label4 = head->findChild<QLabel*>(QStringLiteral("Label4"));
  Label6 = head->findChild<QLabel*>(QStringLiteral("Label6"));
  name = head->findChild<QPlainTextEdit*>(QString::fromLatin1(labelPatientName));
  date = head->findChild<QPlainTextEdit*>(QString::fromLatin1(labelDate));
  drugName = head->findChild<QPlainTextEdit*>(QString::fromLatin1(labelDrugName));
  label = head->findChild<QPlainTextEdit*>(QString::fromLatin1(labelDosage));
  quantity = head->findChild<QPlainTextEdit*>(QString::fromLatin1(labelQuantity));

  // Created after the controls, so it lies on top of them.
  FormDesigner1 = new FormDesigner(head);
  FormDesigner1->setObjectName(QStringLiteral("FormDesigner1"));
  connect(FormDesigner1, &FormDesigner::selectControl, this, &TLabelPrintForm::FormDesigner1SelectControl);

  for (const LayoutControl& control : layout_.controls) showControl(control);
  // The resize triggers resizeEvent, which lays the menu and `head` out over the new size.
  resize(layout_.width, layout_.height);
}

void TLabelPrintForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // The panel fills the window below the menu.
  int top = menu->sizeHint().height();
  menu->setGeometry(0, 0, width(), top);
  head->setGeometry(0, top, width(), height() - top);
}

// Looks the widget up by object name; null for a null widget or a name that is not in the layout,
// such as the designer overlay.
LayoutControl* TLabelPrintForm::controlFor(QWidget* control) {
  return control == nullptr ? nullptr : layout_.find(control->objectName().toStdString());
}

QWidget* TLabelPrintForm::widgetFor(const LayoutControl& control) const {
  if (control.name == labelPanelName) return head;
  // Only direct children of `head` are searched, so widgets nested inside them are never matched.
  return head->findChild<QWidget*>(QString::fromStdString(control.name), Qt::FindDirectChildrenOnly);
}

void TLabelPrintForm::showControl(const LayoutControl& control) {
  QWidget* widget = widgetFor(control);
  if (widget == nullptr) return;
  QPalette palette = widget->palette();
  if (widget == head) {
    // The panel fills the window; only its colour and visibility apply.
    palette.setColor(QPalette::Window, colorFromCode(control.color));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
    widget->setVisible(control.visible);
    return;
  }
  // The geometry is relative to `head`.
  widget->setGeometry(control.left, control.top, control.width, control.height);
  if (hasFont(control.kind)) {
    widget->setFont(fontFromRecord(control.font));
    // Captions read WindowText and Window, and memos read Text and Base, so both pairs are set;
    // auto-fill paints the background colour.
    palette.setColor(QPalette::WindowText, colorFromCode(control.fontColor));
    palette.setColor(QPalette::Text, colorFromCode(control.fontColor));
    palette.setColor(QPalette::Window, colorFromCode(control.color));
    palette.setColor(QPalette::Base, colorFromCode(control.color));
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
  }
  if (auto* caption = qobject_cast<QLabel*>(widget)) caption->setText(shownText(control.text));
  if (auto* memo = qobject_cast<QPlainTextEdit*>(widget)) memo->setPlainText(shownText(control.text));
  widget->setVisible(control.visible);
}

void TLabelPrintForm::takeFromWidgets(LabelLayout& layout) const {
  layout.width = width();
  layout.height = height();
  for (LayoutControl& control : layout.controls) {
    QWidget* widget = widgetFor(control);
    if (widget == nullptr) continue;
    // The panel fills the window: its geometry is the window's.
    QRect geometry = widget == head ? QRect(0, 0, width(), height()) : widget->geometry();
    control.left = geometry.left();
    control.top = geometry.top();
    control.width = geometry.width();
    control.height = geometry.height();
    // isHidden reports only an explicit hide, so controls count as visible in a window that is
    // never shown, as when it is used only for printing.
    control.visible = !widget->isHidden();
    if (hasFont(control.kind)) control.text = storedText(widgetText(widget));
  }
}

void TLabelPrintForm::showPatient(const QString& patientName, const QString& visitDate) {
  // Only the widgets change; layout_ takes these texts on the next takeFromWidgets.
  name->setPlainText(patientName);
  date->setPlainText(visitDate);
}

void TLabelPrintForm::showDrug(const QString& drugTitle, const QString& drugQuantity, const QString& dosage) {
  drugName->setPlainText(drugTitle);
  quantity->setPlainText(drugQuantity);
  label->setPlainText(dosage);
}

LabelLayout TLabelPrintForm::currentLayout() const {
  // Works on a copy, so layout_ is not changed.
  LabelLayout layout = layout_;
  takeFromWidgets(layout);
  return layout;
}

void TLabelPrintForm::loadLayout() {
  // Without stored rows layout_ stays as it is, and the controls are shown again from it.
  applyStoredLayout(layout_);
  for (const LayoutControl& control : layout_.controls) showControl(control);
  resize(layout_.width, layout_.height);
}

void TLabelPrintForm::saveLayout() {
  // layout_ is refreshed first, so the stored rows hold the current positions, texts and
  // visibility; the printer setting comes from the members.
  takeFromWidgets(layout_);
  replaceStoredLayout(layout_, LabelPrinterSetting{printerIndex, labelWidth, labelHeight});
}

// Null when the designer reports a click on empty panel.
void TLabelPrintForm::FormDesigner1SelectControl(QWidget* control) { selected_ = control; }

void TLabelPrintForm::SetValue1Click() { FormDesigner1->setActive(false); }

void TLabelPrintForm::SetPosition1Click() {
  // The designer starts with the last selection marked.
  FormDesigner1->setSelected(selected_);
  FormDesigner1->setActive(true);
}

void TLabelPrintForm::Save1Click() {
  saveLayout();
  // Saving closes the window with mrOk.
  done(mrOk);
}

void TLabelPrintForm::Reset1Click() {
  // Nothing is removed without a yes. The widgets keep what they show; the built-in layout returns
  // only when the window is next constructed, since then no rows are stored.
  if (!yesNoBox(QStringLiteral("這功能返回最初系統的預設, 確定嗎?"), this)) return;
  removeStoredLayout(layout_.formName);
  done(mrOk);
}

void TLabelPrintForm::Close1Click() { done(mrCancel); }

// Esc and the title bar's close store nothing and close with mrCancel.
void TLabelPrintForm::reject() { Close1Click(); }

void TLabelPrintForm::Font1Click() {
  LayoutControl* control = controlFor(selected_);
  // Only captions, edits and memos have a font to change.
  if (control == nullptr || !hasFont(control->kind)) return;
  QFontDialog dialog(selected_->font(), this);
  dialog.setOption(QFontDialog::DontUseNativeDialog);
  if (dialog.exec() != QDialog::Accepted) return;
  // Through the stored form, so the control shows what will be saved.
  control->font = fontRecordOf(dialog.selectedFont(), control->font);
  selected_->setFont(fontFromRecord(control->font));
}

void TLabelPrintForm::Color1Click() {
  LayoutControl* control = controlFor(selected_);
  if (control == nullptr) return;
  bool fontColour = hasFont(control->kind);
  // The font kinds get a new font colour and shapes a new fill colour; all other kinds are left
  // alone.
  if (!fontColour && control->kind != LayoutKind::shape) return;
  int32_t& code = fontColour ? control->fontColor : control->color;
  QColorDialog dialog(colorFromCode(code), this);
  dialog.setOption(QColorDialog::DontUseNativeDialog);
  if (dialog.exec() != QDialog::Accepted) return;
  code = colorCode(dialog.selectedColor());
  // The texts the widget is showing stay as they are.
  takeFromWidgets(layout_);
  showControl(*control);
}

void TLabelPrintForm::Visible1Click() {
  if (selected_ != nullptr) selected_->show();
  // The overlay is repainted so its marks follow the control being shown or hidden.
  FormDesigner1->update();
}

void TLabelPrintForm::Delete1Click() {
  if (selected_ != nullptr) selected_->hide();
  FormDesigner1->update();
}

void TLabelPrintForm::textClick() {
  if (selected_ == nullptr) return;
  // The control is shown even when it is not a caption; only captions get the prompt.
  selected_->show();
  FormDesigner1->update();
  auto* caption = qobject_cast<QLabel*>(selected_.data());
  if (caption == nullptr) return;
  // The client's one-line prompt, preset with the caption.
  QString text = caption->text();
  // Cancelling leaves the caption unchanged; an accepted text reaches the model only through
  // takeFromWidgets on save.
  if (!inputBox(QStringLiteral("輸入新的字串:"), text, this, true)) return;
  caption->setText(text);
}
