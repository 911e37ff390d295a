// The page view of the print preview (the form's GmPreview1): holds the
// page model and shows one page of it at a zoom, on a grey desk, with the
// page margins as dotted silver guides.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QScrollArea>

#include "client/printing/page_model.h"

class PreviewPane : public QScrollArea {
  Q_OBJECT

 public:
  explicit PreviewPane(QWidget* parent = nullptr);

  PageModel& pages() { return model; }
  const PageModel& pages() const { return model; }

  // Orientation and paper: the size of the pages from now on.
  void setOrientation(QPageLayout::Orientation orientation);
  void setPaper(QSizeF portraitMm);

  int pageCount() const { return model.pageCount(); }
  // The page shown, from 1.
  int currentPage() const { return shownPage; }
  void setCurrentPage(int page);

  // Percent; capped at 400, at least 10.
  int zoom() const { return zoomPercent; }
  void setZoom(int percent);

  // Call after the pages or the paper changed.
  void refresh();

 private:
  PageModel model;
  QWidget* canvas;
  int shownPage = 1;
  int zoomPercent = 80;
};
