#include "app/magnifier.h"

#include <gtest/gtest.h>

using elvan::app::magnifier_window;
using elvan::app::PixelRect;

TEST(Magnifier, WindowIsCentredAndClipped) {
  struct Case {
    int x, y, w, h;
    std::optional<PixelRect> expected;
  };
  const Case cases[] = {
      // A 1190 x 1684 page: the canvas centre maps to (595, 842).
      {202, 270, 1190, 1684, PixelRect{566, 822, 620, 862}},
      // Near the top-left corner only the part inside the image remains.
      {0, 0, 1190, 1684, PixelRect{0, 0, 27, 20}},
      {3, 2, 405, 540, PixelRect{0, 0, 30, 22}},
      // Bottom-right edge.
      {404, 539, 405, 540, PixelRect{377, 519, 405, 540}},
      // Dragged far outside the canvas: nothing to draw.
      {-200, 100, 405, 540, std::nullopt},
      {100, 900, 405, 540, std::nullopt},
      {10, 10, 0, 0, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(magnifier_window(c.x, c.y, c.w, c.h), c.expected) << c.x << "," << c.y;
}
