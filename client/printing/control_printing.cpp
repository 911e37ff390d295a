// Printing the controls of a form: each kind of control as it looks on
// paper, at its window position (window pixels are page pixels).
//
// The kinds are told apart by their classes, most particular first; the
// client's own edits are subclasses of Qt's (Cp950LineEdit is a QLineEdit),
// so a subclass prints as its base.
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTableView>
#include <QTextBlock>
#include <QTextEdit>
#include <algorithm>

#include "client/printing/preview_pane.h"
#include "client/printing/print_preview_form.h"
#include "client/printing/shape_widget.h"
#include "client/shell/shown_date.h"

namespace {

const QColor kSilver(0xC0, 0xC0, 0xC0);
const QColor kGrey(0x80, 0x80, 0x80);

// The widgets directly inside `container`, in their order.
QList<QWidget*> childControls(QWidget* container) {
  return container->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
}

// The paragraphs of a memo's text.
QStringList documentLines(const QTextDocument* document) {
  QStringList lines;
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    lines.append(block.text());
  }
  return lines;
}

// The width a memo's text has on screen: its viewport (inside the frame,
// less a scroll bar) less the document's margins on both sides. A memo
// not on screen has had no layout yet: the inside of its frame then. 0
// when the memo does not wrap its lines.
double shownTextWidth(const QAbstractScrollArea* memo, const QTextDocument* document, bool wraps) {
  if (!wraps) return 0;
  int inside = memo->isVisible() ? memo->viewport()->width() : memo->contentsRect().width();
  double width = inside - 2 * document->documentMargin();
  return width >= 1 ? width : memo->width();
}

}  // namespace

void TPrintPreviewForm::printControls(QWidget* container, int x, int y, bool /*ownedComponents*/) {
  if (container == nullptr) return;
  for (QWidget* child : childControls(container)) {
    if (child->isWindow()) continue;  // a window of its own is not part of the form
    printControl(child, x, y);
  }
  GmPreview1->refresh();
}

void TPrintPreviewForm::printControl(QWidget* control, int x, int y) {
  if (control == nullptr || control->isHidden()) return;
  PageModel& model = GmPreview1->pages();
  const int L = x + control->x();
  const int T = y + control->y();
  const int W = control->width();
  const int H = control->height();
  auto useFont = [&](const QFont& font) {
    canvasFont = model.fontIndex(font);
    return canvasFont;
  };

  if (auto* label = qobject_cast<QLabel*>(control)) {
    QPixmap picture = label->pixmap();
    if (!picture.isNull()) {
      // An image: at its own size, or scaled into the box keeping its shape.
      QSizeF size = picture.size();
      if (label->hasScaledContents()) {
        double scale = std::min(W / size.width(), H / size.height());
        size *= scale;
      }
      model.addPicture(QRectF(QPointF(L, T), size), picture.toImage());
      return;
    }
    QColor colour = label->palette().color(QPalette::WindowText);
    if (colour.rgb() == kGrey.rgb() || label->text().isEmpty()) return;
    int font = useFont(label->font());
    double width = model.textWidth(label->text(), font);
    Qt::Alignment alignment = label->alignment();
    double left = L;
    if (alignment & Qt::AlignRight) left = L + W - width;
    else if (alignment & Qt::AlignHCenter) left = L + W / 2 - width / 2;
    model.addText(left, T, label->text(), font, colour);
    return;
  }
  if (auto* edit = qobject_cast<QLineEdit*>(control)) {
    // A masked edit prints what its mask shows.
    QString text = edit->inputMask().isEmpty() ? edit->text() : edit->displayText();
    int font = useFont(edit->font());
    double left = L;
    if (edit->alignment() & Qt::AlignRight) left = L + W - model.textWidth(text, font);
    model.addText(left, T, text, font);
    return;
  }
  if (auto* combo = qobject_cast<QComboBox*>(control)) {
    model.addText(L, T, combo->currentText(), useFont(combo->font()));
    return;
  }
  if (auto* memo = qobject_cast<QPlainTextEdit*>(control)) {
    int font = useFont(memo->font());
    double step = 3 + model.textHeight(font);
    double bottom = model.pageHeight() - bottomReserve;
    if (keepTextOnPage) {
      printMemoKeptOnPage(control, documentLines(memo->document()), x, y, step, bottom);
    } else {
      bool wraps = memo->lineWrapMode() != QPlainTextEdit::NoWrap;
      QStringList lines = shownLines(documentLines(memo->document()), L,
                                     shownTextWidth(memo, memo->document(), wraps));
      printMemo(control, lines, x, y, step, bottom);
    }
    return;
  }
  if (auto* rich = qobject_cast<QTextEdit*>(control)) {
    int font = useFont(rich->font());
    bool wraps = rich->lineWrapMode() != QTextEdit::NoWrap;
    QStringList lines = shownLines(documentLines(rich->document()), L,
                                   shownTextWidth(rich, rich->document(), wraps));
    printMemo(control, lines, x, y, model.textHeight(font), model.pageHeight() - 80);
    return;
  }
  if (auto* check = qobject_cast<QCheckBox*>(control)) {
    QPen black(Qt::black, 1);
    model.addText(L + 20, T, check->text(), useFont(check->font()));
    model.addRect(QRectF(QPointF(L - 10, T), QPointF(L + 10, T + 20)), black);
    if (check->isChecked()) {
      model.addLine({double(L - 7), double(T + 7)}, {double(L - 3), double(T + 17)}, black);
      model.addLine({double(L - 3), double(T + 17)}, {double(L + 7), double(T + 3)}, black);
    }
    return;
  }
  if (auto* radio = qobject_cast<QRadioButton*>(control)) {
    QPen black(Qt::black, 1);
    model.addText(L + 23, T, radio->text(), useFont(radio->font()));
    model.addEllipse(QRectF(QPointF(L + 3, T + 3), QPointF(L + 17, T + 17)), black);
    if (radio->isChecked()) {
      model.addEllipse(QRectF(QPointF(L + 7, T + 7), QPointF(L + 13, T + 13)), black, Qt::black);
    }
    return;
  }
  if (auto* picker = qobject_cast<QDateTimeEdit*>(control)) {
    model.addText(L, T, shownDate(picker->date()), useFont(picker->font()));
    return;
  }
  if (auto* grid = qobject_cast<QTableView*>(control)) {
    printGrid(L, T, *grid, lastLeftColumn);
    return;
  }
  if (auto* list = qobject_cast<QListWidget*>(control)) {
    printCheckList(control, x, y);
    (void)list;
    return;
  }
  if (auto* shape = qobject_cast<ShapeWidget*>(control)) {
    QRectF box(L, T, W, H);
    switch (shape->shape) {
      case ShapeWidget::Ellipse:
      case ShapeWidget::Circle:
        model.addEllipse(box, shape->pen, shape->brush);
        break;
      case ShapeWidget::RoundRect:
        model.addRoundRect(box, shape->pen, shape->brush);
        break;
      default:
        if (H == 1) model.addLine({double(L), double(T)}, {double(L + W), double(T)}, shape->pen);
        else model.addRect(box, shape->pen, shape->brush);
    }
    return;
  }
  if (auto* group = qobject_cast<QGroupBox*>(control)) {
    model.addRect(QRectF(QPointF(L, T), QPointF(L + W, T + H)), QPen(kSilver, 1));
    printCaption(group->title(), L, T, control);
    printControls(control, L, T);
    return;
  }
  if (auto* frame = qobject_cast<QFrame*>(control)) {
    // A panel: a frame when it has a bevel; its caption (a "caption"
    // property, where a form gives it one); its children.
    if (frame->frameShape() != QFrame::NoFrame) {
      model.addRect(QRectF(QPointF(L, T), QPointF(L + W, T + H)), QPen(kSilver, 1));
    }
    printCaption(frame->property("caption").toString(), L, T, control);
    printControls(control, L, T);
    return;
  }
  if (QString(control->metaObject()->className()) == u"QWidget") {
    // A plain container: its children only.
    printControls(control, L, T);
  }
}

void TPrintPreviewForm::printCaption(const QString& caption, int x, int y, QWidget* control) {
  PageModel& model = GmPreview1->pages();
  // The caption is set in the font the page already has (the panel's own
  // font does not apply).
  int font = canvasFont >= 0 ? canvasFont : model.fontIndex(control->font());
  if (!caption.isEmpty()) model.addText(x + 20, y - 7, ' ' + caption + ' ', font);
}

void TPrintPreviewForm::printMemo(QWidget* control, const QStringList& lines, int x, int y,
                                  double step, double bottom) {
  PageModel& model = GmPreview1->pages();
  const int left = x + control->x();
  const int top = control->y();
  int base = 0;       // the line that opens the memo's part on this page
  double offset = y;  // the vertical offset of that part
  for (int i = 0; i < lines.size(); ++i) {
    double lineTop = offset + top + (i - base) * step;
    model.addText(left, lineTop, lines[i], canvasFont);
    // Below the limit, and more lines to come: they go on a new page,
    // the next one at 50 + step.
    if (int(lineTop - bottom) > 0 && i != lines.size() - 1) {
      model.newPage();
      base = i;
      offset = 50 - top;
    }
  }
}

QStringList TPrintPreviewForm::shownLines(const QStringList& paragraphs, double left, double width) {
  if (width <= 0) return paragraphs;
  PageModel& model = GmPreview1->pages();
  // Never past the page's right edge.
  double onPage = std::min(width, model.pageWidth() - left);
  if (onPage >= 1) width = onPage;
  QStringList lines;
  for (const QString& paragraph : paragraphs) lines += model.wrapText(paragraph, canvasFont, width);
  return lines;
}

void TPrintPreviewForm::printMemoKeptOnPage(QWidget* control, const QStringList& paragraphs, int x, int y,
                                            double step, double bottom) {
  PageModel& model = GmPreview1->pages();
  const int left = x + control->x();
  const int top = y + control->y();
  // As wide as the memo (the label's field).
  QStringList lines = shownLines(paragraphs, left, control->width());

  const int firstPage = model.currentPage();
  const double lineHeight = model.textHeight(canvasFont);
  double lineTop = top;
  bool pageStarted = false;  // a line of this memo is on the page already
  for (const QString& line : lines) {
    // A line that would pass the bottom goes whole to a new page. The
    // first line of a page always stays: a memo placed too low for even
    // one line would otherwise never end.
    if (pageStarted && lineTop + lineHeight > bottom) {
      model.newPage();
      lineTop = top;
    }
    model.addText(left, lineTop, line, canvasFont);
    pageStarted = true;
    lineTop += step;
  }
  model.setDrawingPage(firstPage);
}

void TPrintPreviewForm::printCheckList(QWidget* control, int x, int y) {
  auto* list = static_cast<QListWidget*>(control);
  PageModel& model = GmPreview1->pages();
  const int L = x + control->x();
  const int T = y + control->y();
  const int W = control->width();
  const int H = control->height();
  model.addRect(QRectF(QPointF(L, T), QPointF(L + W, T + H)), QPen(kSilver, 1));
  int font = model.fontIndex(list->font());
  canvasFont = font;
  // Columns come from a "columns" property (1 when unset); no columns
  // prints the frame only.
  int columns = list->property("columns").isValid() ? list->property("columns").toInt() : 1;
  if (columns <= 0) return;
  int count = list->count();
  int columnWidth = W / columns;
  double itemStep = 2 + model.textHeight(font);
  int perColumn = count / columns + 1;
  QPen black(Qt::black, 1);
  int k = 0;
  for (int c = 0; c < columns; ++c) {
    double t = 1;
    while (k < perColumn * (c + 1) && k < count) {
      QListWidgetItem* item = list->item(k);
      double cx = L + columnWidth * c;
      model.addText(cx + 30, T + t, item->text(), font);
      model.addRect(QRectF(QPointF(cx + 5, T + t), QPointF(cx + 20, T + t + 15)), black);
      if (item->checkState() == Qt::Checked) {
        model.addLine({cx + 6, T + t + 5}, {cx + 10, T + t + 15}, black);
        model.addLine({cx + 10, T + t + 15}, {cx + 16, T + t + 1}, black);
      }
      ++k;
      t += itemStep;
    }
  }
}
