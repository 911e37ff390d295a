// The date field of the record editors.
#include "client/records/date_field.h"

#include <QAction>
#include <QCalendarWidget>
#include <QFrame>
#include <QKeyEvent>
#include <QStyle>
#include <QVBoxLayout>

#include "client/shell/typed_dates.h"
#include "engine286/datetime.h"
#include "server/dialogs/message_dialogs.h"

namespace {

const QString shownForm = QStringLiteral("yyyy/MM/dd");

}  // namespace

DateField::DateField(QWidget* parent) : QLineEdit(parent) {
  setMaxLength(20);
  setPlaceholderText(QStringLiteral("yyyy/mm/dd"));
  QAction* open = addAction(style()->standardIcon(QStyle::SP_ArrowDown), QLineEdit::TrailingPosition);
  open->setToolTip(QStringLiteral("月曆 (Alt+↓)"));
  connect(open, &QAction::triggered, this, [this] { showCalendar(); });
}

void DateField::setDateRange(const QDate& first, const QDate& last) {
  first_ = first;
  last_ = last;
}

void DateField::setValue(TDateTime value) {
  if (value == -1.0) {
    hour_ = minute_ = second_ = msec_ = 0;
    clear();
    return;
  }
  int year = 0, month = 0, day = 0;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour_, minute_, second_, msec_);
  showDate(QDate(year, month, day));
}

std::optional<QDate> DateField::date() const { return readTypedDate(text()); }

TDateTime DateField::value() const {
  std::optional<QDate> shown = date();
  TDateTime day = 0;
  TDateTime time = 0;
  if (!shown || !TryEncodeDate(shown->year(), shown->month(), shown->day(), day)) return -1.0;
  TryEncodeTime(hour_, minute_, second_, msec_, time);
  return ComposeDateTime(day, time);
}

QString DateField::refusal(const QString& fieldName) const {
  const QString typed = text().trimmed();
  if (typed.isEmpty()) return emptyAllowed_ ? QString() : QStringLiteral("請輸入") + fieldName + QStringLiteral(".");
  std::optional<QDate> read = date();
  if (!read) {
    return fieldName + QStringLiteral(": '") + typed + QStringLiteral("' 不是日期. 請以 ") + typedDateForms() +
           QStringLiteral(" 輸入.");
  }
  if (*read < first_ || *read > last_) {
    return fieldName + QStringLiteral(": ") + read->toString(shownForm) + QStringLiteral(" 不在 ") +
           first_.toString(shownForm) + QStringLiteral(" 至 ") + last_.toString(shownForm) +
           QStringLiteral(" 之內.");
  }
  return QString();
}

bool DateField::checkDate(const QString& fieldName) {
  QString why = refusal(fieldName);
  if (why.isEmpty()) return true;
  messageBox(why, window());
  selectAll();
  setFocus();
  return false;
}

void DateField::showDate(const QDate& date) {
  setText(date.isValid() ? date.toString(shownForm) : QString());
}

void DateField::showCalendar() {
  if (popup_ != nullptr) return;
  auto* frame = new QFrame(this, Qt::Popup);
  frame->setAttribute(Qt::WA_DeleteOnClose);
  frame->setFrameShape(QFrame::Box);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(1, 1, 1, 1);
  auto* days = new QCalendarWidget(frame);
  days->setMinimumDate(first_);
  days->setMaximumDate(last_);
  std::optional<QDate> typed = date();
  days->setSelectedDate(typed ? *typed : QDate::currentDate());
  layout->addWidget(days);
  connect(days, &QCalendarWidget::clicked, this, [this, frame](const QDate& picked) {
    showDate(picked);
    frame->close();
  });
  connect(days, &QCalendarWidget::activated, this, [this, frame](const QDate& picked) {
    showDate(picked);
    frame->close();
  });
  popup_ = frame;
  frame->adjustSize();
  frame->move(mapToGlobal(QPoint(0, height())));
  frame->show();
  days->setFocus();
}

QCalendarWidget* DateField::calendar() const {
  return popup_ != nullptr ? popup_->findChild<QCalendarWidget*>() : nullptr;
}

void DateField::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier)) {
    showCalendar();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void DateField::focusOutEvent(QFocusEvent* event) {
  // What was read is shown in the field's own form; an unreadable text
  // stays for the person to correct.
  if (std::optional<QDate> read = date()) showDate(*read);
  QLineEdit::focusOutEvent(event);
}

QDate firstStampDate() { return QDate(1902, 1, 1); }
QDate lastStampDate() { return QDate(2037, 12, 31); }

TDateTime localNow() { return dbDateTime::current().toTDateTime(); }
