// The designer overlay: selection, moving and resizing on a snapping grid.
#include "client/printing/label_designer.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace {

// The side of the square handles, centred on the selection's corners and edge midpoints.
constexpr int handleSize = 6;
// The smallest a resize leaves a control, so it can still be grabbed.
constexpr int minimumSide = FormDesigner::gridStep / 2;

}  // namespace

// Adds half a step and floors, so halves go up and negative values snap the same way. With step
// 10: 14 gives 10, 15 gives 20, -5 gives 0 and -6 gives -10.
int snapToGrid(int value, int step) {
  return static_cast<int>(std::floor((value + step / 2.0) / step)) * step;
}

FormDesigner::FormDesigner(QWidget* surface) : QWidget(surface), surface_(surface) {
  setObjectName(QStringLiteral("FormDesigner1"));
  setFocusPolicy(Qt::StrongFocus);
  // Mouse tracking delivers moves with no button held, which the hover cursor needs.
  setMouseTracking(true);
  // The filter watches the surface's resizes so the overlay can follow them.
  surface_->installEventFilter(this);
  hide();
}

void FormDesigner::setActive(bool active) {
  if (active == active_) return;
  active_ = active;
  if (active) {
    // The surface's palette and fill are saved before the white background replaces them, and are
    // restored on deactivation.
    surfacePalette_ = surface_->palette();
    surfaceAutoFill_ = surface_->autoFillBackground();
    QPalette white = surfacePalette_;
    white.setColor(QPalette::Window, Qt::white);
    surface_->setPalette(white);
    surface_->setAutoFillBackground(true);
    setGeometry(surface_->rect());
    show();
    // raise puts the overlay above the controls so it receives the mouse.
    raise();
    setFocus();
  } else {
    surface_->setPalette(surfacePalette_);
    surface_->setAutoFillBackground(surfaceAutoFill_);
    // Dropping the grip ends any drag in progress.
    grip_ = gripNone;
    hide();
  }
}

void FormDesigner::setSelected(QWidget* control) {
  selected_ = control;
  update();
}

bool FormDesigner::eventFilter(QObject* watched, QEvent* event) {
  // The overlay covers the surface whatever size it takes.
  if (watched == surface_ && event->type() == QEvent::Resize) setGeometry(surface_->rect());
  return QWidget::eventFilter(watched, event);
}

QWidget* FormDesigner::controlAt(const QPoint& point) const {
  // Topmost first: the surface's children are in stacking order.
  const QObjectList& children = surface_->children();
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    QWidget* control = qobject_cast<QWidget*>(*it);
    // Only geometry is tested, so hidden controls are found too; the overlay itself is skipped.
    if (control != nullptr && control != this && control->geometry().contains(point)) return control;
  }
  return nullptr;
}

QRect FormDesigner::handleRect(int grip) const {
  QRect frame = selected_->geometry();
  // Right and bottom handles sit at left+width and top+height, one past the frame's last pixel.
  // Example: a 40×20 frame at (20,30) gives a top-right handle centred at (60,30), with rect
  // (57,27,6,6).
  int x = (grip & gripLeft) ? frame.left() : (grip & gripRight) ? frame.left() + frame.width()
                                                                 : frame.center().x();
  int y = (grip & gripTop) ? frame.top() : (grip & gripBottom) ? frame.top() + frame.height()
                                                                : frame.center().y();
  return QRect(x - handleSize / 2, y - handleSize / 2, handleSize, handleSize);
}

int FormDesigner::gripAt(const QPoint& point) const {
  if (selected_ == nullptr) return gripNone;
  // Corners are tried first, in the handles order. With no selection nothing counts as a handle.
  for (int grip : handles) {
    if (handleRect(grip).contains(point)) return grip;
  }
  return gripNone;
}

QRect FormDesigner::draggedGeometry(const QPoint& to) const {
  QPoint delta = to - pressedAt_;
  // A click without a drag leaves the control where it is, on the grid or not.
  if (delta.isNull()) return startGeometry_;
  int left = startGeometry_.left();
  int top = startGeometry_.top();
  int right = left + startGeometry_.width();
  int bottom = top + startGeometry_.height();
  // A move snaps the new top-left corner and keeps the size.
  if (grip_ == gripBody) {
    int newLeft = snapToGrid(left + delta.x(), gridStep);
    int newTop = snapToGrid(top + delta.y(), gridStep);
    return QRect(newLeft, newTop, startGeometry_.width(), startGeometry_.height());
  }
  // Each dragged edge snaps, then is clamped to leave at least minimumSide (5) from the opposite
  // edge. Example: with left 20 and right 60, dragging the left edge by 38 snaps to 60, which is
  // clamped to 55.
  if (grip_ & gripLeft) left = std::min(snapToGrid(left + delta.x(), gridStep), right - minimumSide);
  if (grip_ & gripRight) right = std::max(snapToGrid(right + delta.x(), gridStep), left + minimumSide);
  if (grip_ & gripTop) top = std::min(snapToGrid(top + delta.y(), gridStep), bottom - minimumSide);
  if (grip_ & gripBottom) bottom = std::max(snapToGrid(bottom + delta.y(), gridStep), top + minimumSide);
  return QRect(left, top, right - left, bottom - top);
}

void FormDesigner::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  QPoint point = event->position().toPoint();
  // Handles are tested before controls, so a handle lying half outside the selection wins over a
  // control beneath it.
  grip_ = gripAt(point);
  if (grip_ == gripNone) {
    QWidget* control = controlAt(point);
    // A click on an empty spot selects nothing and still emits.
    setSelected(control);
    emit selectControl(control);
    grip_ = control != nullptr ? gripBody : gripNone;
  }
  if (grip_ != gripNone) {
    pressedAt_ = point;
    // The geometry at the press is the base that every later move is measured from.
    startGeometry_ = selected_->geometry();
  }
}

void FormDesigner::mouseMoveEvent(QMouseEvent* event) {
  QPoint point = event->position().toPoint();
  if (grip_ == gripNone || selected_ == nullptr) {
    // The pointer shows what a press would do.
    int grip = gripAt(point);
    bool diagonal = grip == (gripLeft | gripTop) || grip == (gripRight | gripBottom);
    bool antiDiagonal = grip == (gripRight | gripTop) || grip == (gripLeft | gripBottom);
    setCursor(diagonal       ? Qt::SizeFDiagCursor
              : antiDiagonal ? Qt::SizeBDiagCursor
              : grip == gripLeft || grip == gripRight ? Qt::SizeHorCursor
              : grip == gripTop || grip == gripBottom ? Qt::SizeVerCursor
                                                      : Qt::ArrowCursor);
    return;
  }
  QRect geometry = draggedGeometry(point);
  // Geometry is set only when the snapped result changes, so moves within one grid cell cause no
  // repaint.
  if (geometry != selected_->geometry()) {
    selected_->setGeometry(geometry);
    update();
  }
}

void FormDesigner::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && grip_ != gripNone && selected_ != nullptr) {
    // The release point gives the final geometry.
    selected_->setGeometry(draggedGeometry(event->position().toPoint()));
    update();
  }
  // Any release, of any button, ends the drag.
  grip_ = gripNone;
}

void FormDesigner::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(QColor(0x80, 0x80, 0x80));
  // Draws one dot per grid point, starting from the overlay's top-left.
  for (int x = 0; x < width(); x += gridStep) {
    for (int y = 0; y < height(); y += gridStep) painter.drawPoint(x, y);
  }
  // Hidden controls as dashed frames, so they can still be picked.
  painter.setPen(QPen(QColor(0x80, 0x80, 0x80), 1, Qt::DashLine));
  for (QObject* child : surface_->children()) {
    QWidget* control = qobject_cast<QWidget*>(child);
    if (control != nullptr && control != this && control->isHidden()) {
      // The adjustment keeps the 1-pixel frame inside the control's rectangle.
      painter.drawRect(control->geometry().adjusted(0, 0, -1, -1));
    }
  }
  if (selected_ != nullptr) {
    painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
    painter.setBrush(Qt::NoBrush);
    // Grown one pixel up and to the left, the dotted frame runs just around the control on every
    // side.
    painter.drawRect(selected_->geometry().adjusted(-1, -1, 0, 0));
    painter.setPen(Qt::black);
    painter.setBrush(Qt::black);
    for (int grip : handles) {
      painter.drawRect(handleRect(grip).adjusted(0, 0, -1, -1));
    }
  }
}
