/*
 * Elementwise arithmetic, joining, averaging, padding and strided picking over dense row-major
 * float buffers. Shapes are right-aligned to a fixed number of dimensions, so the same nest of
 * five outer loops and one inner run also serves lower ranks. The two collapse functions rewrite
 * dimensions in place to make that inner run longer without changing the result. Buffers,
 * including the scratch sums for averaging, belong to the caller.
 */
#include "inference/kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace elvan::inference::detail {

// The rank must not exceed kDims, or the unsigned offset wraps. {2, 3} becomes {1, 1, 1, 1, 2, 3}.
Dims padded_dims(const std::vector<int>& shape) {
  Dims d;
  d.fill(1);
  const std::size_t offset = kDims - shape.size();
  for (std::size_t k = 0; k < shape.size(); ++k) d[offset + k] = static_cast<std::size_t>(shape[k]);
  return d;
}

// Merges neighbouring dimensions in which a and b broadcast alike. With a = {1, 1, 1, 8, 8, 16}
// and b = {1, 1, 1, 1, 1, 16}, the two eights become 64 against 1, while 16 stays apart because b
// varies there.
void collapse_binary(Dims& da, Dims& db, Dims& dout) {
  std::array<Dims, 3> merged{};
  int n = 0;
  bool last_a = false, last_b = false;
  for (int k = 0; k < kDims; ++k) {
    // Skipped before last_a and last_b are updated, so a size-one dimension does not stop its
    // neighbours from merging.
    if (dout[k] == 1) continue;
    const bool ba = da[k] == 1, bb = db[k] == 1;
    if (n > 0 && ba == last_a && bb == last_b) {
      merged[0][n - 1] *= da[k];
      merged[1][n - 1] *= db[k];
      merged[2][n - 1] *= dout[k];
    } else {
      merged[0][n] = da[k];
      merged[1][n] = db[k];
      merged[2][n] = dout[k];
      ++n;
    }
    last_a = ba;
    last_b = bb;
  }
  da.fill(1);
  db.fill(1);
  dout.fill(1);
  for (int k = 0; k < n; ++k) {
    da[kDims - n + k] = merged[0][k];
    db[kDims - n + k] = merged[1][k];
    dout[kDims - n + k] = merged[2][k];
  }
}

// Works outwards from the innermost dimension, folding while the current group is unpadded. Sizes
// 4, 4, 3 with one cell of padding around both fours give x = 4, 12, before = 1, 3 and out = 6,
// 18.
void collapse_pad(Dims& dx, Dims& before, Dims& dout) {
  Dims x = dx, b = before, o = dout;
  Dims rx, rb, ro;
  int n = 0;
  std::size_t size = x[kDims - 1], pb = b[kDims - 1], po = o[kDims - 1];
  for (int k = kDims - 2; k >= 0; --k) {
    // Both tests are needed: padding only at the end leaves pb at 0 but makes po larger than size.
    if (pb == 0 && po == size) {
      // The inner dimension has no padding: fold it into this one.
      size *= x[k];
      // Uses the inner extent still held in po, so it must come before po is updated.
      pb = b[k] * po;
      po = o[k] * po;
    } else {
      rx[n] = size;
      rb[n] = pb;
      ro[n] = po;
      ++n;
      size = x[k];
      pb = b[k];
      po = o[k];
    }
  }
  rx[n] = size;
  rb[n] = pb;
  ro[n] = po;
  ++n;
  dx.fill(1);
  before.fill(0);
  dout.fill(1);
  // Groups were collected innermost first, so they are written back from the last dimension.
  for (int k = 0; k < n; ++k) {
    dx[kDims - 1 - k] = rx[k];
    before[kDims - 1 - k] = rb[k];
    dout[kDims - 1 - k] = ro[k];
  }
}

// One finite bound is enough: min 0 with an infinite max still clamps.
bool has_clamp(const Activation& act) { return !std::isinf(act.min) || !std::isinf(act.max); }

void clamp(float* data, std::size_t n, const Activation& act) {
  if (!has_clamp(act)) return;
  for (std::size_t i = 0; i < n; ++i) data[i] = std::min(std::max(data[i], act.min), act.max);
}

namespace {

// Strides of a tensor read against the output's dimensions: a dimension of
// size one is read again for every output index (stride 0).
Dims broadcast_strides(const Dims& d) {
  // {1, 1, 1, 4, 1, 3} gives {0, 0, 0, 3, 0, 1}.
  Dims s;
  std::size_t step = 1;
  for (int k = kDims - 1; k >= 0; --k) {
    s[k] = d[k] == 1 ? 0 : step;
    step *= d[k];
  }
  return s;
}

template <class F>
void binary_loop(const float* a, const Dims& sa, const float* b, const Dims& sb, float* out, const Dims& dout,
                 F f) {
  const std::size_t inner = dout[5];
  const std::size_t ia = sa[5], ib = sb[5];
  for (std::size_t i0 = 0; i0 < dout[0]; ++i0)
    for (std::size_t i1 = 0; i1 < dout[1]; ++i1)
      for (std::size_t i2 = 0; i2 < dout[2]; ++i2)
        for (std::size_t i3 = 0; i3 < dout[3]; ++i3)
          for (std::size_t i4 = 0; i4 < dout[4]; ++i4) {
            const float* pa = a + i0 * sa[0] + i1 * sa[1] + i2 * sa[2] + i3 * sa[3] + i4 * sa[4];
            const float* pb = b + i0 * sb[0] + i1 * sb[1] + i2 * sb[2] + i3 * sb[3] + i4 * sb[4];
            // The innermost stride is either 0 or 1, so the choice is made once per run and not
            // per element.
            if (ia == 1 && ib == 1) {
              for (std::size_t k = 0; k < inner; ++k) out[k] = f(pa[k], pb[k]);
            } else if (ia == 1) {
              const float vb = pb[0];
              for (std::size_t k = 0; k < inner; ++k) out[k] = f(pa[k], vb);
            } else if (ib == 1) {
              const float va = pa[0];
              for (std::size_t k = 0; k < inner; ++k) out[k] = f(va, pb[k]);
            } else {
              const float v = f(pa[0], pb[0]);
              for (std::size_t k = 0; k < inner; ++k) out[k] = v;
            }
            out += inner;
          }
}

}  // namespace

// Each dimension of a and b must be 1 or equal to the output's. Kinds other than Add multiply.
void broadcast_binary(Binary kind, const float* a, const Dims& da, const float* b, const Dims& db, float* out,
                      const Dims& dout, const Activation& act) {
  const Dims sa = broadcast_strides(da), sb = broadcast_strides(db);
  std::size_t n = 1;
  for (std::size_t d : dout) n *= d;
  if (kind == Binary::Add)
    binary_loop(a, sa, b, sb, out, dout, [](float x, float y) { return x + y; });
  else
    binary_loop(a, sa, b, sb, out, dout, [](float x, float y) { return x * y; });
  clamp(out, n, act);
}

// outer counts the steps before the joined axis, and chunks[k] is what input k supplies per step.
// Joining 2x3 and 2x1 on the last axis has outer 2 and chunks 3 and 1.
void concatenate(const std::vector<const float*>& inputs, const std::vector<std::size_t>& chunks,
                 std::size_t outer, float* out) {
  for (std::size_t o = 0; o < outer; ++o)
    for (std::size_t k = 0; k < inputs.size(); ++k) {
      const float* from = inputs[k] + o * chunks[k];
      if (chunks[k] < 16) {
        // Channel concatenation copies a few values at a time: a call costs more.
        for (std::size_t i = 0; i < chunks[k]; ++i) out[i] = from[i];
      } else {
        std::memcpy(out, from, chunks[k] * sizeof(float));
      }
      out += chunks[k];
    }
}

// Averaged dimensions stay in dout as size one, so their stride is 0 and their values add up in
// the same cell. acc needs at least one entry per output value; summing in double limits rounding
// error over long runs.
void mean(const float* x, const Dims& dx, float* out, const Dims& dout, std::vector<double>& acc) {
  const Dims so = broadcast_strides(dout);
  std::fill(acc.begin(), acc.end(), 0.0);
  for (std::size_t i0 = 0; i0 < dx[0]; ++i0)
    for (std::size_t i1 = 0; i1 < dx[1]; ++i1)
      for (std::size_t i2 = 0; i2 < dx[2]; ++i2)
        for (std::size_t i3 = 0; i3 < dx[3]; ++i3)
          for (std::size_t i4 = 0; i4 < dx[4]; ++i4) {
            double* po = acc.data() + i0 * so[0] + i1 * so[1] + i2 * so[2] + i3 * so[3] + i4 * so[4];
            if (so[5] == 1) {
              for (std::size_t k = 0; k < dx[5]; ++k) po[k] += x[k];
            } else {
              double s = 0.0;
              for (std::size_t k = 0; k < dx[5]; ++k) s += x[k];
              po[0] += s;
            }
            x += dx[5];
          }
  std::size_t in_count = 1, out_count = 1;
  for (int k = 0; k < kDims; ++k) {
    in_count *= dx[k];
    out_count *= dout[k];
  }
  // The inverse of how many inputs share an output: 7x7x64 averaged to 64 values gives 64 / 3136 =
  // 1/49.
  const double scale = static_cast<double>(out_count) / static_cast<double>(in_count);
  for (std::size_t i = 0; i < out_count; ++i) out[i] = static_cast<float>(acc[i] * scale);
}

// Only the copied region is written, so out must already hold the padding value. Padding after the
// data is implied by dout.
void pad_copy(const float* x, const Dims& dx, const Dims& before, const Dims& dout, float* out) {
  Dims so;
  std::size_t step = 1;
  for (int k = kDims - 1; k >= 0; --k) {
    so[k] = step;
    step *= dout[k];
  }
  const std::size_t row = dx[5] * sizeof(float);
  for (std::size_t i0 = 0; i0 < dx[0]; ++i0)
    for (std::size_t i1 = 0; i1 < dx[1]; ++i1)
      for (std::size_t i2 = 0; i2 < dx[2]; ++i2)
        for (std::size_t i3 = 0; i3 < dx[3]; ++i3)
          for (std::size_t i4 = 0; i4 < dx[4]; ++i4) {
            // With rows of 12 going into rows of 18 and before = 1, 3, the first row lands at 18 +
            // 3 = 21 and the next at 39.
            float* po = out + (i0 + before[0]) * so[0] + (i1 + before[1]) * so[1] + (i2 + before[2]) * so[2] +
                        (i3 + before[3]) * so[3] + (i4 + before[4]) * so[4] + before[5];
            std::memcpy(po, x, row);
            x += dx[5];
          }
}

// Keeps one pixel of c values per stride step. The last pick must lie inside the input: height 5
// with stride 2 and oh 3 reads rows 0, 2 and 4.
void subsample(const float* x, std::size_t n, std::size_t h, std::size_t w, std::size_t c, std::size_t stride_h,
               std::size_t stride_w, std::size_t oh, std::size_t ow, float* out) {
  for (std::size_t b = 0; b < n; ++b)
    for (std::size_t y = 0; y < oh; ++y)
      for (std::size_t xo = 0; xo < ow; ++xo) {
        std::memcpy(out, x + ((b * h + y * stride_h) * w + xo * stride_w) * c, c * sizeof(float));
        out += c;
      }
}

}  // namespace elvan::inference::detail
