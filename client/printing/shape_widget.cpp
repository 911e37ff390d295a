// A shape on a form.
#include "client/printing/shape_widget.h"

#include <QPainter>

ShapeWidget::ShapeWidget(Shape kind, QWidget* parent) : QWidget(parent), shape(kind) {}

void ShapeWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(pen);
  painter.setBrush(brush);
  // The box is shrunk by one pixel so the pen's right and bottom edges stay inside the widget.
  QRect box = rect().adjusted(0, 0, -1, -1);
  switch (shape) {
    case Ellipse:
    case Circle:
      painter.drawEllipse(box);
      break;
    case RoundRect:
      painter.drawRoundedRect(box, 5, 5);
      break;
    // Rectangle, Square and RoundSquare all land here and draw a plain rectangle filling the box.
    default:
      painter.drawRect(box);
  }
}
