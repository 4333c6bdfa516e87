#pragma once
// The mouse wheel scrolls the canvas under the pointer and nothing else:
// while the pointer is over the canvas, wheel events of the whole application
// go to its command; when it leaves, they go back to their usual targets.
#include <QObject>
#include <functional>

class QComboBox;
class QWidget;

namespace elvan::widgets {

// One notch (delta +/-120) is one unit; a notch towards the user scrolls down.
// The quotient is truncated towards zero: 60 scrolls nothing, -240 two units down.
inline int wheel_units(int delta) { return -delta / 120; }

class WheelRouter : public QObject {
  Q_OBJECT
 public:
  // The command receives the number of units (positive = down).
  WheelRouter(QWidget* canvas, std::function<void(int units)> command);
  ~WheelRouter() override;
  bool routing() const { return routing_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void start();
  void stop();
  QWidget* canvas_;
  std::function<void(int)> command_;
  bool routing_ = false;
};

WheelRouter* route_wheel(QWidget* canvas, std::function<void(int units)> command);

// A closed drop-down list ignores the wheel: a notch while the pointer
// merely passes over it would change the setting behind the teacher's back
// (the "Barème" list retypes both barèmes). Open, its list scrolls as usual.
void keep_wheel_off(QComboBox* list);

// Close handler that does nothing: the title bar's close button cannot close
// the window; the program closes it with close_window().
void disable_event(QWidget* window);
void close_window(QWidget* window);

}  // namespace elvan::widgets
