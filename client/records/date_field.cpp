// The date field of the record editors and the date-range lists.
#include "client/records/date_field.h"

#include <QAction>
#include <QCalendarWidget>
#include <QFrame>
#include <QKeyEvent>
#include <QPainter>
#include <QPolygonF>
#include <QTimer>
#include <QVBoxLayout>

#include "client/records/field_checks.h"
#include "client/shell/typed_dates.h"
#include "common/dialogs/message_dialogs.h"
#include "engine286/engine.h"

namespace {

// setDate always writes this form, and focus-out and checkDate rewrite any readable typed date
// into it.
const QString shownForm = QStringLiteral("yyyy/MM/dd");

// The arrow that opens the calendar, drawn like a drop-down's.
QIcon calendarArrow() {
  // A 16 by 16 transparent pixmap with a grey downward triangle drawn on it.
  QPixmap arrow(16, 16);
  arrow.fill(Qt::transparent);
  QPainter painter(&arrow);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(70, 70, 70));
  painter.drawPolygon(QPolygonF({QPointF(4, 6), QPointF(12, 6), QPointF(8, 11)}));
  return QIcon(arrow);
}

}  // namespace

DateField::DateField(QWidget* parent) : QLineEdit(parent) {
  setMaxLength(20);
  setPlaceholderText(QStringLiteral("yyyy/mm/dd"));
  // The trailing action opens the same calendar as Alt+Down.
  QAction* open = addAction(calendarArrow(), QLineEdit::TrailingPosition);
  open->setText(QStringLiteral("月曆"));
  open->setToolTip(QStringLiteral("月曆 (Alt+↓)"));
  connect(open, &QAction::triggered, this, [this] { showCalendar(); });
}

// The range limits both the calendar's selectable days and what refusal accepts.
void DateField::setDateRange(const QDate& first, const QDate& last) {
  first_ = first;
  last_ = last;
}

void DateField::setValue(TDateTime value) {
  // -1.0 means no date: the kept time is reset to zero and the text is cleared.
  if (value == -1.0) {
    hour_ = minute_ = second_ = msec_ = 0;
    clear();
    return;
  }
  int year = 0, month = 0, day = 0;
  DecodeDate(value, year, month, day);
  // The time of day is kept in members because the text shows only the date, so value() can give
  // it back.
  DecodeTime(value, hour_, minute_, second_, msec_);
  setDate(QDate(year, month, day));
}

QDate DateField::date() const { return readTypedDate(text()).value_or(QDate()); }

TDateTime DateField::value() const {
  QDate shown = date();
  TDateTime day = 0;
  TDateTime time = 0;
  // An unreadable or unencodable date gives -1.0, the same value setValue treats as empty.
  if (!shown.isValid() || !TryEncodeDate(shown.year(), shown.month(), shown.day(), day)) return -1.0;
  // The result is ignored. If the kept time cannot be encoded, time stays 0 and only the date is
  // returned.
  TryEncodeTime(hour_, minute_, second_, msec_, time);
  return ComposeDateTime(day, time);
}

QString DateField::refusal(const QString& fieldName) const {
  const QString typed = text().trimmed();
  // An empty field is accepted only when emptyAllowed_ is set; otherwise it asks for an entry.
  if (typed.isEmpty()) return emptyAllowed_ ? QString() : QStringLiteral("請輸入") + fieldName + QStringLiteral(".");
  QDate read = date();
  if (!read.isValid()) {
    return fieldName + QStringLiteral(": '") + typed + QStringLiteral("' 不是正確的日期. 請以 ") + typedDateForms() +
           QStringLiteral(" 輸入.");
  }
  if (QString outside = dateRangeRefusal(read, {first_, last_}); !outside.isEmpty()) {
    return fieldName + QStringLiteral(": ") + outside;
  }
  return QString();
}

bool DateField::checkDate(const QString& fieldName) {
  QString why = refusal(fieldName);
  if (why.isEmpty()) {
    // A valid date is rewritten in the field's own form before the check passes.
    if (QDate read = date(); read.isValid()) setDate(read);  // as it was read
    return true;
  }
  messageBox(why, window());
  // On refusal, the text is selected and focused so the next keystroke replaces it.
  selectAll();
  setFocus();
  return false;
}

void DateField::setDate(const QDate& date) {
  setText(date.isValid() ? date.toString(shownForm) : QString());
}

void DateField::showCalendar() {
  // While a calendar popup is open, another one is not created.
  if (popup_ != nullptr) return;
  auto* frame = new QFrame(this, Qt::Popup);
  // Closing the popup deletes the frame and the calendar inside it.
  frame->setAttribute(Qt::WA_DeleteOnClose);
  frame->setFrameShape(QFrame::Box);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(1, 1, 1, 1);
  auto* days = new QCalendarWidget(frame);
  days->setMinimumDate(first_);
  days->setMaximumDate(last_);
  QDate typed = date();
  // The calendar opens on the typed date, or on today if the text is unreadable.
  days->setSelectedDate(typed.isValid() ? typed : QDate::currentDate());
  layout->addWidget(days);
  connect(days, &QCalendarWidget::clicked, this, [this, frame](const QDate& picked) {
    setDate(picked);
    frame->close();
  });
  // activated covers a choice by Enter or double-click, and clicked covers a single click; both
  // set the date and close the popup.
  connect(days, &QCalendarWidget::activated, this, [this, frame](const QDate& picked) {
    setDate(picked);
    frame->close();
  });
  popup_ = frame;
  frame->adjustSize();
  // The popup is placed just below the field's lower edge in screen coordinates.
  frame->move(mapToGlobal(QPoint(0, height())));
  frame->show();
  days->setFocus();
}

void DateField::keyPressEvent(QKeyEvent* event) {
  // Only Alt+Down is taken; every other key goes on to QLineEdit.
  if (event->key() == Qt::Key_Down && (event->modifiers() & Qt::AltModifier)) {
    showCalendar();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void DateField::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  // After the click that gave the focus has placed the cursor.
  QTimer::singleShot(0, this, [this] { selectAll(); });
}

void DateField::focusOutEvent(QFocusEvent* event) {
  // What was read is shown in the field's own form; an unreadable text
  // stays for the person to correct.
  if (QDate read = date(); read.isValid()) setDate(read);
  // The base handler runs after the text is rewritten.
  QLineEdit::focusOutEvent(event);
}

QDate firstStampDate() { return QDate(1902, 1, 1); }
QDate lastStampDate() { return QDate(2037, 12, 31); }

TDateTime localNow() { return dbDateTime::current().toTDateTime(); }
