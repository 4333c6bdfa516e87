#pragma once
// Convolutions run by oneDNN. Measured on one core against Debian's XNNPACK
// (2022) on the layers of our six networks: 0.4 to 0.8 of the time (one-channel
// first layers and depthwise ones gain most), 0.6 over all.
#include <cstddef>
#include <functional>

namespace elvan::inference::detail {

struct ConvShape {
  std::size_t n = 1, h = 0, w = 0, c = 0;     // input, NHWC
  std::size_t oh = 0, ow = 0, oc = 0;         // output, NHWC, dense
  std::size_t kh = 1, kw = 1, sh = 1, sw = 1, dh = 1, dw = 1;
  std::size_t top = 0, bottom = 0, left = 0, right = 0;  // explicit padding
  std::size_t groups = 1;
  bool depthwise = false;  // weights [1][kh][kw][oc]; else [oc][kh][kw][c / groups]
};

// A step that runs the convolution (output clamped to [lo, hi]) from `src`
// into `dst`; it returns false when oneDNN failed. An empty function when
// oneDNN has no primitive for these shapes: XNNPACK then runs it.
std::function<bool()> onednn_convolution(const ConvShape& s, const float* weights, const float* bias, float lo,
                                         float hi, const float* src, float* dst, int threads);

}  // namespace elvan::inference::detail
