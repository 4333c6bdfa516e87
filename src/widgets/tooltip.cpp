#include "widgets/tooltip.h"

#include <QCursor>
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

ToolTip::~ToolTip() { hide(); }

QWidget* ToolTip::window() const { return window_.data(); }

void ToolTip::arm() { timer_.start(delay_ms_); }

void ToolTip::show_now() {
  if (window_) return;  // never two windows
  auto* label = new QLabel(text_);
  label->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  label->setAttribute(Qt::WA_ShowWithoutActivating);
  label->setAttribute(Qt::WA_DeleteOnClose);
  QFont f("Segoe UI", 9);
  label->setFont(f);
  label->setStyleSheet("QLabel { background: #fff8dc; color: #333; border: none; padding: 4px 8px; }");
  opacity_ = 0.0;
  label->setWindowOpacity(0.0);
  label->adjustSize();
  label->move(QCursor::pos() + QPoint(15, 10));
  label->show();
  window_ = label;
  fade_.start();
}

void ToolTip::fade_step() {
  if (!window_) {
    fade_.stop();
    return;
  }
  const double next = opacity_ + 0.1;
  if (next > 1.0 + 1e-9) {
    fade_.stop();
    return;
  }
  opacity_ = next;
  window_->setWindowOpacity(std::min(1.0, next));
  if (next >= 1.0 - 1e-9) fade_.stop();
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
  return false;
}

ToolTip* add_tooltip(QWidget* widget, const QString& text, int delay_ms) {
  return new ToolTip(widget, text, delay_ms);
}

}  // namespace elvan::widgets
