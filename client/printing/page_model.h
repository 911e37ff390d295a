// The page model of the print preview: pages of drawing operations (text,
// lines, rectangles, ellipses, pictures) placed in page pixels of exactly
// 1/96 inch from the page's top-left corner, whatever the device. Layout
// code (headers, grids, form controls, labels) only adds operations here;
// the preview paints a page scaled to its zoom, printing replays the pages
// on a QPrinter, and PDF output replays them on a QPdfWriter.
//
// Fonts are given in points, as on paper: a 12-point font is 16 page
// pixels high on every device. Text is measured at 96 dots per inch.
//
// Drawn content keeps its positions and page breaks when the paper changes
// afterwards: the paper only decides the size of the output pages.
//
// Thread-safety: GUI thread only (fonts and pictures are Qt GUI objects).
#pragma once

#include <QBrush>
#include <QFont>
#include <QImage>
#include <QPageLayout>
#include <QPen>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <vector>

#include "client/printing/pdf_text_layer.h"

class QPainter;
class QPagedPaintDevice;

// Page pixels per millimetre (96 per inch).
constexpr double kPagePixelsPerMm = 96.0 / 25.4;
inline double mmToPagePixels(double mm) { return mm * kPagePixelsPerMm; }

// The font printed text is set in: 新細明體 where it is installed, else the
// Traditional Chinese face of Noto CJK.
QFont printFont(double pointSize, bool bold = false);

struct PageItem {
  enum Kind : unsigned char { Text, Line, Rect, RoundRect, Ellipse, Picture };
  Kind kind = Text;
  int font = 0;     // index into the model's fonts (Text)
  int flags = 0;    // Qt::AlignmentFlag | Qt::TextFlag (Text)
  QRectF box;       // Text: the box the text is set in; Line: from topLeft to bottomRight
  QString text;
  QPen pen;         // Text: its colour; shapes: their outline
  QBrush brush;     // shapes: their fill
  QImage picture;   // Picture: drawn scaled into box
};

struct Page {
  std::vector<PageItem> items;
};

class PageModel {
 public:
  PageModel();

  // ---- Paper ----
  // The paper's portrait size in millimetres; the orientation decides
  // which side is the page's width.
  void setPaper(QSizeF portraitMm);
  QSizeF paper() const { return paperMm; }
  void setOrientation(QPageLayout::Orientation orientation);
  QPageLayout::Orientation orientation() const { return pageOrientation; }
  // The page as it is now, in millimetres and in page pixels.
  QSizeF pageSizeMm() const;
  double pageWidth() const { return mmToPagePixels(pageSizeMm().width()); }
  double pageHeight() const { return mmToPagePixels(pageSizeMm().height()); }
  // Page margins (drawn as guides in the preview; nothing is clipped).
  double marginMm = 5;

  // ---- Pages ----
  int pageCount() const { return int(pages.size()); }
  const Page& page(int index) const { return pages[index]; }
  void clear();
  // The page drawing goes to (from 0); the first one exists from the start.
  int currentPage() const { return drawingPage; }
  // Moves drawing to the next page, appending one when there is none.
  void newPage();
  // Moves drawing back to an existing page (from 0), for layouts that
  // continue one part on later pages and the rest on this one.
  void setDrawingPage(int index);

  // ---- Drawing on the current page (page pixels) ----
  // The index of `font` in the model's table (added when new). The table
  // keeps withChineseFaces of it (common/dialogs/traditional_chinese.h):
  // Chinese characters print in their Traditional Chinese forms.
  int fontIndex(const QFont& font);
  const QFont& font(int index) const { return fonts[index]; }
  // The width of `text` in `font` in page pixels, and the font's
  // character height.
  double textWidth(const QString& text, int font) const;
  double textHeight(int font) const;
  // `text` broken into lines no wider than `width` page pixels in `font`,
  // at word boundaries where it can, else anywhere; one empty line for an
  // empty text.
  QStringList wrapText(const QString& text, int font, double width) const;

  // One line of text with its top-left corner at (x, y).
  void addText(double x, double y, const QString& text, int font, const QColor& colour = Qt::black);
  // Text set in `box` with `flags` (alignment), clipped to the box.
  void addTextInBox(const QRectF& box, int flags, const QString& text, int font,
                    const QColor& colour = Qt::black);
  void addLine(QPointF from, QPointF to, const QPen& pen);
  void addRect(const QRectF& box, const QPen& pen, const QBrush& brush = Qt::NoBrush);
  void addRoundRect(const QRectF& box, const QPen& pen, const QBrush& brush = Qt::NoBrush);
  void addEllipse(const QRectF& box, const QPen& pen, const QBrush& brush = Qt::NoBrush);
  void addPicture(const QRectF& box, const QImage& picture);

  // ---- Output ----
  // Paints page `index` on a painter whose device has `dpi` dots per inch
  // (the painter's transform may scale further, for the preview's zoom).
  void paintPage(QPainter& painter, int index, double dpi) const;
  // Replays pages `from` to `to` (from 1, `to` cut to the page count) on a
  // paged device whose page size is already set; false when the painter
  // cannot start on it.
  bool replay(QPagedPaintDevice& device, int from, int to) const;
  // Writes pages `from` to `to` to a PDF file at `path`, pages of the
  // model's size, its text layer naming the ideographs drawn rather than
  // look-alike radicals (pdf_text_layer.h); false, with `error`, when it
  // cannot be written (an existing file then stays as it was).
  bool writePdf(const QString& path, int from, int to, QString& error) const;

 private:
  PageItem& add(PageItem::Kind kind);
  // What replaying pages `from` to `to` on a device of `dpi` draws, face by
  // face (drawn_glyphs.h), for the PDF's text layer.
  std::vector<DrawnFace> drawnFaces(int from, int to, double dpi) const;

  QSizeF paperMm{210, 297};
  QPageLayout::Orientation pageOrientation = QPageLayout::Portrait;
  std::vector<Page> pages;
  int drawingPage = 0;
  std::vector<QFont> fonts;
};
