#pragma once
// The checked, self-contained form of a model file: once a Graph exists,
// every index, shape and buffer in it is known to be consistent, so the
// runtime and the kernels need no further checks.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "inference/model.h"

namespace elvan::inference::detail {

enum class OpKind {
  Conv2d,
  DepthwiseConv2d,
  MaxPool2d,
  AveragePool2d,
  FullyConnected,
  Reshape,
  Softmax,
  Logistic,
  Relu,
  Relu6,
  Add,
  Mul,
  Concatenation,
  Mean,
  Pad,
};

const char* op_name(OpKind kind);

struct Activation {
  float min = -std::numeric_limits<float>::infinity();
  float max = std::numeric_limits<float>::infinity();
};

struct TensorDesc {
  std::string name;
  std::vector<int> shape;
  std::size_t elements = 1;
  bool constant = false;
  bool is_float = true;
  std::vector<float> values;        // constant float data, aligned copy
  std::vector<std::int64_t> ints;   // constant int32/int64 data
};

struct OpDesc {
  OpKind kind = OpKind::Conv2d;
  std::vector<int> inputs;   // -1: optional input left out
  std::vector<int> outputs;
  Activation act;
  bool same_padding = false;
  int stride_h = 1, stride_w = 1;
  int dilation_h = 1, dilation_w = 1;
  int filter_h = 1, filter_w = 1;
  int depth_multiplier = 1;
  float beta = 1.0f;
  int axis = 0;                // concatenation, resolved to non-negative
  std::vector<int> axes;       // mean, resolved, sorted, unique
  std::vector<int> paddings;   // pad: before/after per dimension
};

struct Graph {
  std::vector<TensorDesc> tensors;
  std::vector<OpDesc> ops;
  int input = -1;
  int output = -1;
};

Result<Graph> parse_graph(const std::uint8_t* data, std::size_t size, const std::string& name,
                          const Options& options);

// The same graph run on n inputs at once: every computed tensor gains n in
// its leading dimension. Only when that dimension is a batch that no operator
// mixes (no softmax, concatenation, mean or padding over it, no reshape that
// moves it); nullopt otherwise, and the caller runs the inputs one by one.
// Constant tensors keep their shapes but not their values, which stay in g.
std::optional<Graph> batched(const Graph& g, std::size_t n);

std::size_t element_count(const std::vector<int>& shape);
std::string shape_text(const std::vector<int>& shape);

}  // namespace elvan::inference::detail
