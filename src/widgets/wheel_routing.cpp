/*
 * Directs wheel events to one canvas while the pointer is over it, and holds small event filters
 * for closed lists and for windows that must stay open. The router's filter on the canvas follows
 * the pointer; entering adds a second filter on the whole application, and leaving or hiding
 * removes it.
 */
#include "widgets/wheel_routing.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QWheelEvent>
#include <QWidget>

namespace elvan::widgets {

WheelRouter::WheelRouter(QWidget* canvas, std::function<void(int)> command)
    : QObject(canvas), canvas_(canvas), command_(std::move(command)) {
  // Stays installed while routing is off, since it has to see the Enter that starts it.
  canvas_->installEventFilter(this);
}

WheelRouter::~WheelRouter() { stop(); }

void WheelRouter::start() {
  if (routing_) return;
  qApp->installEventFilter(this);
  routing_ = true;
}

void WheelRouter::stop() {
  if (!routing_) return;
  qApp->removeEventFilter(this);
  routing_ = false;
}

bool WheelRouter::eventFilter(QObject* watched, QEvent* event) {
  if (watched == canvas_) {
    if (event->type() == QEvent::Enter) start();
    else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide) stop();
  }
  if (routing_ && event->type() == QEvent::Wheel) {
    const auto* we = static_cast<QWheelEvent*>(event);
    const int units = wheel_units(we->angleDelta().y());
    // A small movement such as 60 gives 0 units: no command runs, yet the event is still consumed.
    if (units != 0 && command_) command_(units);
    return true;  // the canvas under the pointer takes every wheel movement
  }
  return false;
}

WheelRouter* route_wheel(QWidget* canvas, std::function<void(int)> command) {
  return new WheelRouter(canvas, std::move(command));
}

namespace {
class ClosedListWheel : public QObject {
 public:
  using QObject::QObject;
 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    // The open list is a popup of its own: its wheel events never come here.
    if (event->type() == QEvent::Wheel) {
      // Ignoring lets Qt offer the event to the parent widget, so a page around the list can still
      // scroll.
      event->ignore();
      return true;
    }
    return false;
  }
};

class CloseBlocker : public QObject {
 public:
  using QObject::QObject;
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Only close_window() may close it.
    if (event->type() == QEvent::Close && !watched->property("elvan_allow_close").toBool()) {
      event->ignore();
      return true;
    }
    return false;
  }
};
}  // namespace

void keep_wheel_off(QComboBox* list) { list->installEventFilter(new ClosedListWheel(list)); }

void disable_event(QWidget* window) { window->installEventFilter(new CloseBlocker(window)); }

void close_window(QWidget* window) {
  // Must be set before close, which sends the event at once; it stays set afterwards.
  window->setProperty("elvan_allow_close", true);
  window->close();
}

}  // namespace elvan::widgets
