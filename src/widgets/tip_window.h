#pragma once
// The borderless window shared by both tooltips: pointer position + (15, 10),
// "Segoe UI" 9 on "#fff8dc", fully transparent until it fades in.
#include <QLabel>
#include <QString>

namespace elvan::widgets {

QLabel* make_tip_window(const QString& text, const QString& style);

// One fade-in step: the opacity grows while it stays at or below 1.0.
// Returns false when no step is left.
bool fade_in_step(QLabel* window, double& opacity, double step);

}  // namespace elvan::widgets
