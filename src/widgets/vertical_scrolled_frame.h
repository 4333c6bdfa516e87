#pragma once
// A frame whose inner widget scrolls vertically; the wheel scrolls it while
// the pointer is over it.
#include <QFrame>

class QScrollArea;

namespace elvan::widgets {

class WheelRouter;

class VerticalScrolledFrame : public QFrame {
  Q_OBJECT
 public:
  explicit VerticalScrolledFrame(QWidget* parent = nullptr);

  // Callers place their widgets here.
  QWidget* interior() const { return interior_; }
  QScrollArea* area() const { return area_; }
  // Scrolls by whole units (positive = down); one unit is a tenth of the view.
  void scroll_units(int units);
  int unit_pixels() const;
  WheelRouter* router() const { return router_; }

 private:
  QScrollArea* area_;
  QWidget* interior_;
  WheelRouter* router_;
};

}  // namespace elvan::widgets
