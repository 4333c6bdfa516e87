/*
 * Gives a widget a delayed tooltip driven by the widget's own events. Entering arms a one-shot
 * timer, whose end calls show_now to create the window and start the fade; leaving, pressing a
 * button or hiding the widget cancels whichever stage is under way.
 */
#include "widgets/tooltip.h"

#include "widgets/tip_window.h"

#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QWidget>

namespace elvan::widgets {

ToolTip::ToolTip(QWidget* widget, QString text, int delay_ms)
    : QObject(widget), widget_(widget), text_(std::move(text)), delay_ms_(delay_ms) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &ToolTip::show_now);
  fade_.setInterval(20);
  connect(&fade_, &QTimer::timeout, this, &ToolTip::fade_step);
  widget_->installEventFilter(this);
}

// The tip window has no parent, so it would stay on screen if it were not closed here.
ToolTip::~ToolTip() { hide(); }

QWidget* ToolTip::window() const { return window_.data(); }

// Starting a running timer restarts it, so the delay counts from the last call.
void ToolTip::arm() { timer_.start(delay_ms_); }

void ToolTip::show_now() {
  if (window_) return;  // never two windows
  opacity_ = 0.0;
  window_ = make_tip_window(
      text_, "QLabel { background: #fff8dc; color: #333; border: none; padding: 4px 8px; }");
  fade_.start();
}

void ToolTip::fade_step() {
  if (!fade_in_step(window_, opacity_, 0.1)) fade_.stop();
}

void ToolTip::hide() {
  timer_.stop();
  fade_.stop();
  if (window_) {
    window_->close();
    window_ = nullptr;
  }
}

bool ToolTip::eventFilter(QObject* watched, QEvent* event) {
  if (watched == widget_) {
    switch (event->type()) {
      case QEvent::Enter: arm(); break;
      case QEvent::Leave:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::Hide: hide(); break;
      default: break;
    }
  }
  // Events are only observed; returning true would keep clicks from the widget.
  return false;
}

ToolTip* add_tooltip(QWidget* widget, const QString& text, int delay_ms) {
  return new ToolTip(widget, text, delay_ms);
}

}  // namespace elvan::widgets
