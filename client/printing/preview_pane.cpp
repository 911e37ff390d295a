// The preview's page view.
#include "client/printing/preview_pane.h"

#include <QPaintEvent>
#include <QPainter>
#include <algorithm>

namespace {

constexpr int kDeskMargin = 12;  // grey around the page, screen pixels

// Paints the shown page of its pane at the pane's zoom.
class PageCanvas : public QWidget {
 public:
  explicit PageCanvas(PreviewPane& pane) : pane(pane) {}

  // Screen pixels per page pixel.
  double scale() const { return logicalDpiX() / 96.0 * pane.zoom() / 100.0; }

  // Adds the desk margin on both sides: at 96 logical dpi and 100% zoom the scale is 1, so a page
  // 794 pixels wide asks for 794 + 2 × 12 = 818.
  QSize wantedSize() const {
    const PageModel& model = pane.pages();
    return QSize(int(model.pageWidth() * scale()) + 2 * kDeskMargin,
                 int(model.pageHeight() * scale()) + 2 * kDeskMargin);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const PageModel& model = pane.pages();
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x80, 0x80, 0x80));
    QRectF page(kDeskMargin, kDeskMargin, model.pageWidth() * scale(), model.pageHeight() * scale());
    // The shadow is filled before the page so that the page covers all but its 3-pixel offset
    // edge.
    painter.fillRect(page.translated(3, 3), QColor(0x40, 0x40, 0x40));
    painter.fillRect(page, Qt::white);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The margin guide and the page content are drawn relative to the page's top-left corner from
    // here on.
    painter.translate(page.topLeft());
    // The margins, as guides only.
    double margin = mmToPagePixels(model.marginMm) * scale();
    painter.setPen(QPen(QColor(0xC0, 0xC0, 0xC0), 1, Qt::DotLine));
    painter.drawRect(QRectF(margin, margin, page.width() - 2 * margin, page.height() - 2 * margin));
    // The page at this device's resolution, scaled by the zoom.
    double zoom = pane.zoom() / 100.0;
    // The zoom is applied only after the guide is drawn, so the dotted pen stays 1 pixel wide at
    // every zoom.
    painter.scale(zoom, zoom);
    // Pages are numbered from 1 in the pane and from 0 in the model.
    model.paintPage(painter, pane.currentPage() - 1, logicalDpiX());
  }

 private:
  PreviewPane& pane;
};

}  // namespace

PreviewPane::PreviewPane(QWidget* parent) : QScrollArea(parent), canvas(new PageCanvas(*this)) {
  setWidget(canvas);
  setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  setBackgroundRole(QPalette::Dark);
  refresh();
}

void PreviewPane::setOrientation(QPageLayout::Orientation orientation) {
  model.setOrientation(orientation);
  refresh();
}

void PreviewPane::setPaper(QSizeF portraitMm) {
  model.setPaper(portraitMm);
  refresh();
}

void PreviewPane::setCurrentPage(int page) {
  // The max(1, …) keeps the upper bound at least 1, so an empty model still shows page 1.
  shownPage = std::clamp(page, 1, std::max(1, model.pageCount()));
  refresh();
}

void PreviewPane::setZoom(int percent) {
  zoomPercent = std::clamp(percent, 10, 400);
  refresh();
}

void PreviewPane::refresh() {
  // Resizing the canvas before repainting lets the scroll area's ranges follow a new zoom or paper
  // size.
  canvas->resize(static_cast<PageCanvas*>(canvas)->wantedSize());
  canvas->update();
}
