/*
 * Draws two horizontal bars per competency, the student's above the class's, on a scale of 0 to
 * 100 %. set_data replaces three parallel lists and resets the minimum height; paintEvent then
 * works out the layout from those lists and the current size. The minimum height, the size hint
 * and the painting share the same margins and row limits, so these must change together.
 */
#include <QPainter>
#include <algorithm>

#include "reports/ui/bilans_windows.h"
#include "widgets/window_kit.h"

namespace elvan::reports::ui {

namespace {
// Rows share the height they are given, 14 to 22 pixels; below 14 the
// chart scrolls.
constexpr int kRowHeight = 22, kMinRowHeight = 14;
constexpr int kTop = 34;      // the key and the scale above the rows
constexpr int kLeft = 34;     // competency numbers
constexpr int kRight = 14;
const QColor kStudent(0x34, 0x70, 0x83);  // the table's selection colour
const QColor kClass(0xAD, 0xAD, 0xAD);
}  // namespace

CompetencyChart::CompetencyChart(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("graphique"));
  setFont(widgets::kit_font(9));
  setMinimumHeight(kTop + kRowHeight);
}

// The three lists must have the same length: rows() counts the numbers, and paintEvent indexes the
// other two with it.
void CompetencyChart::set_data(std::vector<int> numbers, std::vector<std::optional<double>> student,
                               std::vector<std::optional<double>> klass) {
  numbers_ = std::move(numbers);
  student_ = std::move(student);
  class_ = std::move(klass);
  // 30 competencies need 34 + 14 x 30 + 4 = 458 pixels.
  setMinimumHeight(kTop + kMinRowHeight * std::max(1, rows()) + 4);
  updateGeometry();
  update();
}

QSize CompetencyChart::sizeHint() const { return {400, kTop + kRowHeight * std::max(1, rows()) + 4}; }

void CompetencyChart::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  p.setRenderHint(QPainter::Antialiasing, false);
  const int width = std::max(10, this->width() - kLeft - kRight);
  const QFontMetrics fm(font());
  // At a height of 400, 10 rows would get 36 pixels each and are held to 22, while 25 rows get 14.
  // max(1, rows()) avoids a division by zero in an empty chart.
  const int row_height = std::clamp((height() - kTop - 4) / std::max(1, rows()), kMinRowHeight, kRowHeight);
  const int bar_height = (row_height - 4) / 2;

  // Key.
  p.fillRect(kLeft, 6, 14, 8, kStudent);
  p.setPen(Qt::black);
  p.drawText(kLeft + 18, 14, QStringLiteral("Elève"));
  const int second = kLeft + 30 + fm.horizontalAdvance(QStringLiteral("Elève"));
  p.fillRect(second, 6, 14, 8, kClass);
  p.drawText(second + 18, 14, QStringLiteral("Classe"));

  // Scale: 0, 25, 50, 75, 100 %.
  for (int t = 0; t <= 100; t += 25) {
    const int x = kLeft + width * t / 100;
    p.setPen(QColor(0xDD, 0xDD, 0xDD));
    p.drawLine(x, kTop - 4, x, kTop + row_height * rows());
    p.setPen(Qt::darkGray);
    const QString label = QString::number(t) + (t == 100 ? QStringLiteral(" %") : QString());
    const int w = fm.horizontalAdvance(label);
    // Centred on its line, but kept inside the widget at both ends.
    p.drawText(std::clamp(x - w / 2, 0, this->width() - w), kTop - 7, label);
  }

  for (int i = 0; i < rows(); ++i) {
    const int y = kTop + i * row_height;
    p.setPen(Qt::black);
    p.drawText(QRect(0, y, kLeft - 6, row_height), Qt::AlignRight | Qt::AlignVCenter, QString::number(numbers_[i]));
    auto bar = [&](const std::optional<double>& v, int top, const QColor& c) {
      if (!v) return;
      // Rounded to the nearest pixel: 66.7 on a width of 300 gives 200. Values outside the scale
      // stop at its ends.
      const int w = static_cast<int>(std::clamp(*v, 0.0, 100.0) / 100 * width + 0.5);
      p.fillRect(kLeft, top, w, bar_height, c);
    };
    bar(student_[i], y + 2, kStudent);
    bar(class_[i], y + 2 + bar_height, kClass);
  }
}

}  // namespace elvan::reports::ui
