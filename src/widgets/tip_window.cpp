/*
 * Creates the transparent tooltip window and raises its opacity step by step; the caller keeps the
 * opacity and the timer.
 */
#include "widgets/tip_window.h"

#include <QCursor>

namespace elvan::widgets {

QLabel* make_tip_window(const QString& text, const QString& style) {
  // Has no parent: the caller must close it, which also deletes it.
  auto* label = new QLabel(text);
  label->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  label->setAttribute(Qt::WA_ShowWithoutActivating);
  label->setAttribute(Qt::WA_DeleteOnClose);
  label->setFont(QFont("Segoe UI", 9));
  label->setStyleSheet(style);
  label->setWindowOpacity(0.0);
  label->adjustSize();
  label->move(QCursor::pos() + QPoint(15, 10));
  label->show();
  return label;
}

bool fade_in_step(QLabel* window, double& opacity, double step) {
  if (!window) return false;
  const double next = opacity + step;
  // The tiny margin keeps rounding errors from refusing a last step to 1.0.
  if (next > 1.0 + 1e-9) return false;
  opacity = std::min(1.0, next);
  window->setWindowOpacity(opacity);
  return next + step <= 1.0 + 1e-9;
}

}  // namespace elvan::widgets
