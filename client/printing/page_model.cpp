// The page model: building pages and replaying them on devices.
#include "client/printing/page_model.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextLayout>
#include <algorithm>

#include "client/printing/drawn_glyphs.h"
#include "client/printing/pdf_text_layer.h"
#include "common/dialogs/traditional_chinese.h"

namespace {

// A device of exactly 96 dots per inch to measure text on.
const QImage& measuringDevice() {
  static QImage image = [] {
    QImage device(1, 1, QImage::Format_RGB32);
    device.setDotsPerMeterX(3780);  // 96.01 dpi: Qt rounds it to 96
    device.setDotsPerMeterY(3780);
    return device;
  }();
  return image;
}

// The PDF files' device resolution, in dots per inch.
constexpr int kPdfResolution = 1200;

// `font` as it must be set on a device of `dpi` whose painter is scaled by
// dpi / 96, so that it prints at its own point size.
QFont deviceFont(const QFont& font, double dpi) {
  QFont scaled(font);
  scaled.setPointSizeF(font.pointSizeF() * 96.0 / dpi);
  return scaled;
}

}  // namespace

QFont printFont(double pointSize, bool bold) {
  QFont font;
  font.setFamilies({QStringLiteral("PMingLiU"), QStringLiteral("新細明體"),
                    QStringLiteral("Noto Serif CJK TC"), QStringLiteral("Noto Sans CJK TC")});
  font.setPointSizeF(pointSize);
  font.setBold(bold);
  return font;
}

PageModel::PageModel() { clear(); }

void PageModel::setPaper(QSizeF portraitMm) { paperMm = portraitMm; }

void PageModel::setOrientation(QPageLayout::Orientation orientation) { pageOrientation = orientation; }

QSizeF PageModel::pageSizeMm() const {
  return pageOrientation == QPageLayout::Landscape ? paperMm.transposed() : paperMm;
}

void PageModel::clear() {
  pages.assign(1, Page{});
  drawingPage = 0;
}

void PageModel::newPage() {
  ++drawingPage;
  if (drawingPage == pageCount()) pages.emplace_back();
}

void PageModel::setDrawingPage(int index) {
  if (index >= 0 && index < pageCount()) drawingPage = index;
}

int PageModel::fontIndex(const QFont& given) {
  // Chinese characters print in their Traditional Chinese forms, whatever
  // face the screen asked for.
  QFont font = withChineseFaces(given);
  // Screen fonts given in pixels print at the same size on paper.
  if (font.pointSizeF() <= 0 && font.pixelSize() > 0) font.setPointSizeF(font.pixelSize() * 0.75);
  for (size_t i = 0; i < fonts.size(); ++i) {
    if (fonts[i] == font) return int(i);
  }
  fonts.push_back(font);
  return int(fonts.size()) - 1;
}

double PageModel::textWidth(const QString& text, int font) const {
  return QFontMetricsF(fonts[font], &measuringDevice()).horizontalAdvance(text);
}

double PageModel::textHeight(int font) const {
  return QFontMetricsF(fonts[font], &measuringDevice()).height();
}

QStringList PageModel::wrapText(const QString& text, int font, double width) const {
  QTextLayout layout(text, fonts[font], &measuringDevice());
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    // The blanks a line was broken at stay at its end, where they show
    // nothing: dropped.
    QString part = text.mid(line.textStart(), line.textLength());
    qsizetype end = part.size();
    while (end > 0 && part.at(end - 1).isSpace()) --end;
    lines.append(part.left(end));
  }
  layout.endLayout();
  if (lines.isEmpty()) lines.append(QString());
  return lines;
}

PageItem& PageModel::add(PageItem::Kind kind) {
  PageItem& item = pages[drawingPage].items.emplace_back();
  item.kind = kind;
  return item;
}

void PageModel::addText(double x, double y, const QString& text, int font, const QColor& colour) {
  PageItem& item = add(PageItem::Text);
  // A box as wide as the page from x on; the text is never cut.
  item.box = QRectF(x, y, std::max(1.0, pageWidth() * 4), textHeight(font) * 2);
  item.flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip;
  item.text = text;
  item.font = font;
  item.pen = QPen(colour);
}

void PageModel::addTextInBox(const QRectF& box, int flags, const QString& text, int font,
                             const QColor& colour) {
  PageItem& item = add(PageItem::Text);
  item.box = box;
  item.flags = flags | Qt::TextSingleLine;
  item.text = text;
  item.font = font;
  item.pen = QPen(colour);
}

void PageModel::addLine(QPointF from, QPointF to, const QPen& pen) {
  PageItem& item = add(PageItem::Line);
  item.box = QRectF(from, to);
  item.pen = pen;
}

void PageModel::addRect(const QRectF& box, const QPen& pen, const QBrush& brush) {
  PageItem& item = add(PageItem::Rect);
  item.box = box;
  item.pen = pen;
  item.brush = brush;
}

void PageModel::addRoundRect(const QRectF& box, const QPen& pen, const QBrush& brush) {
  PageItem& item = add(PageItem::RoundRect);
  item.box = box;
  item.pen = pen;
  item.brush = brush;
}

void PageModel::addEllipse(const QRectF& box, const QPen& pen, const QBrush& brush) {
  PageItem& item = add(PageItem::Ellipse);
  item.box = box;
  item.pen = pen;
  item.brush = brush;
}

void PageModel::addPicture(const QRectF& box, const QImage& picture) {
  PageItem& item = add(PageItem::Picture);
  item.box = box;
  item.picture = picture;
}

void PageModel::paintPage(QPainter& painter, int index, double dpi) const {
  if (index < 0 || index >= pageCount()) return;
  painter.save();
  painter.scale(dpi / 96.0, dpi / 96.0);
  // Each font converted for the device once per page.
  std::vector<QFont> deviceFonts;
  deviceFonts.reserve(fonts.size());
  for (const QFont& font : fonts) deviceFonts.push_back(deviceFont(font, dpi));
  int currentFont = -1;
  // The painter's state changes only when an item needs another pen: a
  // page of grid cells sets it once.
  QPen currentPen = painter.pen();
  auto usePen = [&](const QPen& pen) {
    if (pen != currentPen) {
      painter.setPen(pen);
      currentPen = pen;
    }
  };
  for (const PageItem& item : pages[index].items) {
    switch (item.kind) {
      case PageItem::Text:
        if (item.font != currentFont) {
          painter.setFont(deviceFonts[item.font]);
          currentFont = item.font;
        }
        usePen(item.pen);
        painter.drawText(item.box, item.flags, item.text);
        break;
      case PageItem::Line:
        usePen(item.pen);
        painter.drawLine(item.box.topLeft(), item.box.bottomRight());
        break;
      case PageItem::Rect:
        usePen(item.pen);
        painter.setBrush(item.brush);
        painter.drawRect(item.box);
        break;
      case PageItem::RoundRect:
        usePen(item.pen);
        painter.setBrush(item.brush);
        painter.drawRoundedRect(item.box, 5, 5);  // corners of 10 x 10
        break;
      case PageItem::Ellipse:
        usePen(item.pen);
        painter.setBrush(item.brush);
        painter.drawEllipse(item.box);
        break;
      case PageItem::Picture:
        painter.drawImage(item.box, item.picture);
        break;
    }
  }
  painter.restore();
}

bool PageModel::replay(QPagedPaintDevice& device, int from, int to) const {
  QPainter painter;
  if (!painter.begin(&device)) return false;
  from = std::max(from, 1);
  to = std::min(to, pageCount());
  double dpi = device.logicalDpiX();
  for (int number = from; number <= to; ++number) {
    if (number > from) device.newPage();
    paintPage(painter, number - 1, dpi);
  }
  return painter.end();
}

std::vector<DrawnFace> PageModel::drawnFaces(int from, int to, double dpi) const {
  // The texts as replay draws them: pages in order, items in order, each
  // in its device font.
  DrawnGlyphs drawn;
  for (int index = std::max(from, 1) - 1; index < std::min(to, pageCount()); ++index) {
    for (const PageItem& item : pages[index].items) {
      if (item.kind == PageItem::Text) drawn.add(item.text, deviceFont(fonts[item.font], dpi));
    }
  }
  return drawn.faces();
}

bool PageModel::writePdf(const QString& path, int from, int to, QString& error) const {
  // Written in memory first: the text layer is mended before the file
  // exists, and the file is only ever there complete.
  QByteArray written;
  {
    QBuffer buffer(&written);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(kPdfResolution);
    writer.setTitle(QStringLiteral("<document>"));
    writer.setPageSize(QPageSize(paperMm, QPageSize::Millimeter));
    writer.setPageOrientation(pageOrientation);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    if (!replay(writer, from, to)) {
      error = QStringLiteral("cannot lay out the PDF file %1").arg(path);
      return false;
    }
  }
  PdfTextLayerResult layer = withTextLayer(written, drawnFaces(from, to, kPdfResolution));
  if (!layer.pdf) {
    // Readers then find radicals where ideographs were drawn, and nothing
    // where shaping drew a glyph the face's map does not give; the pages
    // themselves are whole.
    qWarning("PDF %s: its text layer is left as written: %s", qPrintable(path), qPrintable(layer.problem));
  } else if (!layer.notCompleted.isEmpty()) {
    qWarning("PDF %s: the text layer of %s names only what the fonts' maps give: the PDF writer's glyph numbers "
             "do not follow the drawing",
             qPrintable(path), qPrintable(layer.notCompleted.join(QStringLiteral(", "))));
  }
  const QByteArray& bytes = layer.pdf ? *layer.pdf : written;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    error = QStringLiteral("cannot write the PDF file %1: %2").arg(path, file.errorString());
    return false;
  }
  return true;
}
