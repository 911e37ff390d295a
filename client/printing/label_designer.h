// FormDesigner: the layout designer's overlay over a panel. While active it
// lies on top of the panel and takes the mouse: a click selects the child
// control under the pointer (hidden controls too, drawn as dashed frames,
// so they can be shown again), dragging moves the selection, dragging one
// of its eight handles resizes it. Positions snap to a 10-pixel grid: a
// move puts the control's top-left corner on the grid, a resize puts the
// dragged edges on it. The panel shows white with the grid while the
// overlay is active; when inactive the overlay is hidden and the controls
// work as usual.
//
// Every selection (a click on a control, or on empty panel: none) emits
// selectControl. The overlay changes only geometry; fonts, colours, texts
// and visibility are the window's.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QPalette>
#include <QPointer>
#include <QRect>
#include <QWidget>

// `value` moved to the nearest multiple of `step` (halves go up).
int snapToGrid(int value, int step);

class FormDesigner : public QWidget {
  Q_OBJECT

 public:
  static constexpr int gridStep = 10;

  // Designs the child controls of `surface` (the overlay is its child too,
  // and never designs itself). Starts inactive, with nothing selected.
  explicit FormDesigner(QWidget* surface);

  void setActive(bool active);
  bool isActive() const { return active_; }

  // The selected control, or null; stays when the overlay is deactivated.
  QWidget* selected() const { return selected_; }
  // Selects `control` (a child of the surface, or null) without emitting.
  void setSelected(QWidget* control);

 signals:
  void selectControl(QWidget* control);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  // Which part of the selection a drag holds: none, the body, or one of
  // the handles (edges are bit flags).
  enum Grip { gripNone = 0, gripLeft = 1, gripTop = 2, gripRight = 4, gripBottom = 8, gripBody = 16 };
  // The eight handles: corners first, so a corner wins where they overlap.
  static constexpr int handles[] = {gripLeft | gripTop, gripRight | gripTop, gripLeft | gripBottom,
                                    gripRight | gripBottom, gripLeft, gripRight, gripTop, gripBottom};

  QWidget* controlAt(const QPoint& point) const;
  int gripAt(const QPoint& point) const;
  QRect handleRect(int grip) const;
  QRect draggedGeometry(const QPoint& to) const;

  QWidget* surface_;
  QPalette surfacePalette_;  // the surface's own palette while the grid shows
  bool surfaceAutoFill_ = false;
  bool active_ = false;
  QPointer<QWidget> selected_;
  int grip_ = gripNone;
  QPoint pressedAt_;
  QRect startGeometry_;
};
