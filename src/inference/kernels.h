#pragma once
// The operators that XNNPACK does not run for us. Shapes are checked by the
// loader; these functions trust them.
#include <array>
#include <cstddef>
#include <vector>

#include "inference/graph.h"

namespace elvan::inference::detail {

constexpr int kDims = 6;
using Dims = std::array<std::size_t, kDims>;

// Right-aligned in six dimensions, leading ones added.
Dims padded_dims(const std::vector<int>& shape);

// Merges neighbouring dimensions that broadcast alike, so that the inner
// loops run over long rows: (1, 60, 220, 1) times a scalar becomes one row.
void collapse_binary(Dims& da, Dims& db, Dims& dout);
// Merges every unpadded dimension into the one before it, for long copies.
void collapse_pad(Dims& dx, Dims& before, Dims& dout);

void clamp(float* data, std::size_t n, const Activation& act);
bool has_clamp(const Activation& act);

enum class Binary { Add, Mul };
void broadcast_binary(Binary kind, const float* a, const Dims& da, const float* b, const Dims& db,
                      float* out, const Dims& dout, const Activation& act);

// outer: product of the dimensions before the axis; chunks: the per-input
// element counts from the axis on.
void concatenate(const std::vector<const float*>& inputs, const std::vector<std::size_t>& chunks,
                 std::size_t outer, float* out);

// dout has ones on the reduced axes. acc holds one double per output.
void mean(const float* x, const Dims& dx, float* out, const Dims& dout, std::vector<double>& acc);

// out must already hold zeros outside the copied block (the loader fills it once).
void pad_copy(const float* x, const Dims& dx, const Dims& before, const Dims& dout, float* out);

// A 1x1 pooling window only subsamples; XNNPACK refuses that size.
void subsample(const float* x, std::size_t n, std::size_t h, std::size_t w, std::size_t c,
               std::size_t stride_h, std::size_t stride_w, std::size_t oh, std::size_t ow, float* out);

}  // namespace elvan::inference::detail
