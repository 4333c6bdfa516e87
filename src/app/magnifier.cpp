#include "app/magnifier.h"

#include <algorithm>

namespace elvan::app {

namespace {
// Floor division that also holds for points dragged left of or above the canvas.
int floor_div(long long a, long long b) {
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return static_cast<int>(q);
}
}  // namespace

std::optional<PixelRect> magnifier_window(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return std::nullopt;
  const int col = floor_div(static_cast<long long>(x) * w, kCanvasWidth);
  const int row = floor_div(static_cast<long long>(y) * h, kCanvasHeight);
  PixelRect r{std::max(0, col - 27), std::max(0, row - 20), std::min(w, col + 27),
              std::min(h, row + 20)};
  if (r.width() <= 0 || r.height() <= 0) return std::nullopt;
  return r;
}

}  // namespace elvan::app
