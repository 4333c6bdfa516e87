#pragma once
// The magnifier's arithmetic, free of any window code.
#include <optional>

namespace elvan::app {

struct PixelRect {
  int x0, y0, x1, y1;  // ends excluded
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Canvas point (x, y) on the 405 x 540 copy canvas over an image of h rows and
// w columns: the 40 x 54 window centred on the image point, clipped to the
// image; nullopt when nothing of it lies inside.
std::optional<PixelRect> magnifier_window(int x, int y, int image_w, int image_h);

inline constexpr int kCanvasWidth = 405;
inline constexpr int kCanvasHeight = 540;

}  // namespace elvan::app
