// ShapeWidget: a plain shape on a form (rectangle, square, rounded ones,
// ellipse, circle) drawn in its own pen and brush; the label layouts use
// it for frames and rules, and it prints as it shows.
//
// Thread-safety: GUI thread only.
#pragma once

#include <QBrush>
#include <QPen>
#include <QWidget>

class ShapeWidget : public QWidget {
  Q_OBJECT

 public:
  enum Shape { Rectangle, Square, RoundRect, RoundSquare, Ellipse, Circle };

  explicit ShapeWidget(Shape shape = Rectangle, QWidget* parent = nullptr);

  Shape shape;
  QPen pen{Qt::black, 1};
  QBrush brush{Qt::white};

 protected:
  void paintEvent(QPaintEvent* event) override;
};
