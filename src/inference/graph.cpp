// Reading and checking a TensorFlow Lite file. Everything the runtime relies
// on is checked here, before any operator is created: a file that passes
// describes tensors whose sizes, buffers and shapes agree with what each
// operator computes.
#include "inference/graph.h"

#include <flatbuffers/flatbuffers.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>

#include "inference/tflite_subset_generated.h"

namespace elvan::inference::detail {
namespace {

// The refusal in read_tensors spells out this 6 in its text, so the two change together.
constexpr int kMaxRank = 6;
// Dimension products above this cannot belong to a model of ours and would
// overflow later arithmetic.
constexpr std::int64_t kMaxElements = std::int64_t{1} << 30;

// What a failed check reports; an empty optional<Fail> means that the check passed. parse_graph
// adds the model name to make an Error of it.
struct Fail {
  ErrorKind kind;
  std::string cause;
};

// Makes one pass over one file. run() verifies the bytes, read_tensors fills the tensor list, then
// read_operator takes the operators in file order and has infer work out each output shape. The
// data and the options belong to the caller and must outlive the checker; the graph receives
// copies and keeps no pointer into the file.
class Checker {
 public:
  Checker(const std::uint8_t* data, std::size_t size, const Options& options)
      : data_(data), size_(size), options_(options) {}

  std::optional<Fail> run(Graph& graph);

 private:
  std::optional<Fail> read_tensors(const tflite::SubGraph& sg, Graph& g);
  std::optional<Fail> read_operator(const tflite::Operator& op, std::size_t index, Graph& g);
  std::optional<Fail> infer(OpDesc& op, const tflite::Operator& raw, Graph& g,
                            std::vector<std::int64_t>& out_shape, std::size_t index);

  const std::uint8_t* data_;
  std::size_t size_;
  const Options& options_;
  // Points into data_. run() sets it once the bytes are verified, before read_tensors and
  // read_operator use it.
  const tflite::Model* model_ = nullptr;
  // One flag per tensor: set for constants, for the graph input and for the output of each
  // operator accepted so far.
  std::vector<bool> available_;
};

// Names of the official operator codes, so that a refusal says which
// operator a model needs ("TANH", not "code 28").
constexpr const char* kOperatorNames[] = {
    "ADD", "AVERAGE_POOL_2D", "CONCATENATION", "CONV_2D", "DEPTHWISE_CONV_2D", "DEPTH_TO_SPACE",
    "DEQUANTIZE", "EMBEDDING_LOOKUP", "FLOOR", "FULLY_CONNECTED", "HASHTABLE_LOOKUP",
    "L2_NORMALIZATION", "L2_POOL_2D", "LOCAL_RESPONSE_NORMALIZATION", "LOGISTIC", "LSH_PROJECTION",
    "LSTM", "MAX_POOL_2D", "MUL", "RELU", "RELU_N1_TO_1", "RELU6", "RESHAPE", "RESIZE_BILINEAR", "RNN",
    "SOFTMAX", "SPACE_TO_DEPTH", "SVDF", "TANH", "CONCAT_EMBEDDINGS", "SKIP_GRAM", "CALL", "CUSTOM",
    "EMBEDDING_LOOKUP_SPARSE", "PAD", "UNIDIRECTIONAL_SEQUENCE_RNN", "GATHER", "BATCH_TO_SPACE_ND",
    "SPACE_TO_BATCH_ND", "TRANSPOSE", "MEAN", "SUB", "DIV", "SQUEEZE", "UNIDIRECTIONAL_SEQUENCE_LSTM",
    "STRIDED_SLICE", "BIDIRECTIONAL_SEQUENCE_RNN", "EXP", "TOPK_V2", "SPLIT", "LOG_SOFTMAX",
    "DELEGATE", "BIDIRECTIONAL_SEQUENCE_LSTM", "CAST", "PRELU", "MAXIMUM", "ARG_MAX", "MINIMUM",
    "LESS", "NEG", "PADV2", "GREATER", "GREATER_EQUAL", "LESS_EQUAL", "SELECT", "SLICE", "SIN",
    "TRANSPOSE_CONV", "SPARSE_TO_DENSE", "TILE", "EXPAND_DIMS", "EQUAL", "NOT_EQUAL", "LOG", "SUM",
    "SQRT", "RSQRT", "SHAPE", "POW", "ARG_MIN", "FAKE_QUANT", "REDUCE_PROD", "REDUCE_MAX", "PACK",
    "LOGICAL_OR", "ONE_HOT", "LOGICAL_AND", "LOGICAL_NOT", "UNPACK", "REDUCE_MIN", "FLOOR_DIV",
    "REDUCE_ANY", "SQUARE", "ZEROS_LIKE", "FILL", "FLOOR_MOD", "RANGE", "RESIZE_NEAREST_NEIGHBOR",
    "LEAKY_RELU", "SQUARED_DIFFERENCE", "MIRROR_PAD", "ABS", "SPLIT_V", "UNIQUE", "CEIL", "REVERSE_V2",
    "ADD_N", "GATHER_ND", "COS", "WHERE", "RANK", "ELU", "REVERSE_SEQUENCE", "MATRIX_DIAG", "QUANTIZE",
    "MATRIX_SET_DIAG", "ROUND", "HARD_SWISH", "IF", "WHILE", "NON_MAX_SUPPRESSION_V4",
    "NON_MAX_SUPPRESSION_V5", "SCATTER_ND", "SELECT_V2", "DENSIFY", "SEGMENT_SUM", "BATCH_MATMUL",
    "PLACEHOLDER_FOR_GREATER_OP_CODES", "CUMSUM", "CALL_ONCE", "BROADCAST_TO", "RFFT2D", "CONV_3D",
    "IMAG", "REAL", "COMPLEX_ABS", "HASHTABLE", "HASHTABLE_FIND", "HASHTABLE_IMPORT", "HASHTABLE_SIZE",
    "REDUCE_ALL", "CONV_3D_TRANSPOSE", "VAR_HANDLE", "READ_VARIABLE", "ASSIGN_VARIABLE",
    "BROADCAST_ARGS", "RANDOM_STANDARD_NORMAL", "BUCKETIZE", "RANDOM_UNIFORM", "MULTINOMIAL", "GELU",
    "DYNAMIC_UPDATE_SLICE", "RELU_0_TO_1", "UNSORTED_SEGMENT_PROD", "UNSORTED_SEGMENT_MAX",
    "UNSORTED_SEGMENT_SUM", "ATAN2", "UNSORTED_SEGMENT_MIN", "SIGN", "BITCAST", "BITWISE_XOR",
    "RIGHT_SHIFT"};

// The table is indexed by the code itself, so its order is part of its meaning: 3 gives "CONV_2D".
// A code outside the table is reported by number.
std::string operator_text(std::int32_t code) {
  constexpr auto count = static_cast<std::int32_t>(std::size(kOperatorNames));
  if (code >= 0 && code < count && kOperatorNames[code][0]) return kOperatorNames[code];
  return "operator code " + std::to_string(code);
}

Fail invalid(std::string cause) { return {ErrorKind::InvalidModel, std::move(cause)}; }

std::string op_label(std::size_t index, OpKind kind) {
  return "operator " + std::to_string(index) + " (" + op_name(kind) + ")";
}

// The gate for operators: a code without a case here is refused. A new kind also needs a name in
// op_name, a shape rule in infer, and a look at batched, whose default branch accepts kinds it
// does not list.
std::optional<OpKind> op_kind(std::int32_t code) {
  switch (static_cast<tflite::BuiltinOperator>(code)) {
    case tflite::BuiltinOperator::CONV_2D: return OpKind::Conv2d;
    case tflite::BuiltinOperator::DEPTHWISE_CONV_2D: return OpKind::DepthwiseConv2d;
    case tflite::BuiltinOperator::MAX_POOL_2D: return OpKind::MaxPool2d;
    case tflite::BuiltinOperator::AVERAGE_POOL_2D: return OpKind::AveragePool2d;
    case tflite::BuiltinOperator::FULLY_CONNECTED: return OpKind::FullyConnected;
    case tflite::BuiltinOperator::RESHAPE: return OpKind::Reshape;
    case tflite::BuiltinOperator::SOFTMAX: return OpKind::Softmax;
    case tflite::BuiltinOperator::LOGISTIC: return OpKind::Logistic;
    case tflite::BuiltinOperator::RELU: return OpKind::Relu;
    case tflite::BuiltinOperator::RELU6: return OpKind::Relu6;
    case tflite::BuiltinOperator::ADD: return OpKind::Add;
    case tflite::BuiltinOperator::MUL: return OpKind::Mul;
    case tflite::BuiltinOperator::CONCATENATION: return OpKind::Concatenation;
    case tflite::BuiltinOperator::MEAN: return OpKind::Mean;
    case tflite::BuiltinOperator::PAD: return OpKind::Pad;
  }
  return std::nullopt;
}

// Narrows the output range in act. NONE leaves it as it came and RELU replaces the lower bound
// alone, so the result depends on the bounds act held before the call. The cause has no operator
// label; callers put theirs in front.
std::optional<Fail> activation(tflite::ActivationFunctionType type, Activation& act) {
  switch (type) {
    case tflite::ActivationFunctionType::NONE: return std::nullopt;
    case tflite::ActivationFunctionType::RELU: act = {0.0f, act.max}; return std::nullopt;
    case tflite::ActivationFunctionType::RELU_N1_TO_1: act = {-1.0f, 1.0f}; return std::nullopt;
    case tflite::ActivationFunctionType::RELU6: act = {0.0f, 6.0f}; return std::nullopt;
    default: break;
  }
  const char* name = type == tflite::ActivationFunctionType::TANH       ? "TANH"
                     : type == tflite::ActivationFunctionType::SIGN_BIT ? "SIGN_BIT"
                                                                       : "unknown";
  return Fail{ErrorKind::UnsupportedOperator, std::string("fused activation ") + name + " is not supported"};
}

// Output size of a convolution or pooling window along one axis.
std::optional<std::int64_t> window_out(std::int64_t in, std::int64_t k, std::int64_t stride,
                                       std::int64_t dilation, bool same) {
  // With SAME padding the size is in / stride rounded up, whatever the window: 5 with stride 2
  // gives 3.
  if (same) return (in + stride - 1) / stride;
  // A dilated window spans more input than it has taps: 3 taps with dilation 2 cover 5 positions.
  // An input of 10 with stride 2 then gives (10 - 5) / 2 + 1 = 3. An input shorter than the span
  // has no output, which the empty result tells the caller.
  const std::int64_t effective = (k - 1) * dilation + 1;
  if (in < effective) return std::nullopt;
  return (in - effective) / stride + 1;
}

}  // namespace

const char* op_name(OpKind kind) {
  switch (kind) {
    case OpKind::Conv2d: return "CONV_2D";
    case OpKind::DepthwiseConv2d: return "DEPTHWISE_CONV_2D";
    case OpKind::MaxPool2d: return "MAX_POOL_2D";
    case OpKind::AveragePool2d: return "AVERAGE_POOL_2D";
    case OpKind::FullyConnected: return "FULLY_CONNECTED";
    case OpKind::Reshape: return "RESHAPE";
    case OpKind::Softmax: return "SOFTMAX";
    case OpKind::Logistic: return "LOGISTIC";
    case OpKind::Relu: return "RELU";
    case OpKind::Relu6: return "RELU6";
    case OpKind::Add: return "ADD";
    case OpKind::Mul: return "MUL";
    case OpKind::Concatenation: return "CONCATENATION";
    case OpKind::Mean: return "MEAN";
    case OpKind::Pad: return "PAD";
  }
  return "?";
}

// A scalar has an empty shape and counts as 1 element; a zero dimension gives 0. The product is
// not checked for overflow here, so read_tensors bounds it before calling.
std::size_t element_count(const std::vector<int>& shape) {
  std::size_t n = 1;
  for (int d : shape) n *= static_cast<std::size_t>(d);
  return n;
}

std::string shape_text(const std::vector<int>& shape) {
  std::ostringstream s;
  s << '(';
  for (std::size_t i = 0; i < shape.size(); ++i) s << (i ? ", " : "") << shape[i];
  // A single dimension is written "(5,)", as a Python tuple would be; a scalar is "()".
  if (shape.size() == 1) s << ',';
  s << ')';
  return s.str();
}

std::optional<Fail> Checker::run(Graph& g) {
  // The identifier sits in bytes 4 to 7, after the root offset, and BufferHasIdentifier does not
  // know the buffer's length. The size test must therefore come first.
  if (size_ < 8 || !flatbuffers::BufferHasIdentifier(data_, tflite::ModelIdentifier()))
    return Fail{ErrorKind::NotAModel, "not a TensorFlow Lite model (no TFL3 identifier)"};
  // The verifier bounds every offset, vector and string before we read them.
  flatbuffers::Verifier verifier(data_, size_, 64, 1u << 22);
  // The verifier also stops at a nesting depth of 64 or at 1u << 22 tables, so a file beyond those
  // limits is refused here as well.
  if (!tflite::VerifyModelBuffer(verifier))
    return Fail{ErrorKind::NotAModel, "truncated or corrupted model file"};
  // GetModel merely casts the pointer and checks nothing, so it has to follow the verification.
  model_ = tflite::GetModel(data_);
  if (model_->version() != 3)
    return Fail{ErrorKind::UnsupportedVersion,
                "format version " + std::to_string(model_->version()) + " (expected 3)"};
  const auto* subgraphs = model_->subgraphs();
  if (!subgraphs || subgraphs->size() != 1)
    return invalid("expected exactly one subgraph, found " +
                   std::to_string(subgraphs ? subgraphs->size() : 0));
  const tflite::SubGraph& sg = *subgraphs->Get(0);
  // Operators refer to tensors by index and are checked against their shapes, so the whole tensor
  // list is needed first.
  if (auto f = read_tensors(sg, g)) return f;

  const int count = static_cast<int>(g.tensors.size());
  if (!sg.inputs() || sg.inputs()->size() != 1)
    return invalid("expected exactly one input tensor");
  if (!sg.outputs() || sg.outputs()->size() < 1) return invalid("the model has no output");
  // A model may list several outputs; the graph keeps the first. Both indices are range-checked
  // before anything uses them.
  g.input = sg.inputs()->Get(0);
  g.output = sg.outputs()->Get(0);
  if (g.input < 0 || g.input >= count || g.output < 0 || g.output >= count)
    return invalid("input or output tensor index out of range");
  const TensorDesc& in = g.tensors[g.input];
  if (in.constant || !in.is_float) return invalid("the input tensor must be a float32 variable");

  // Before any operator has run, the constants and the graph input are readable. read_operator
  // extends this set one output at a time.
  available_.assign(g.tensors.size(), false);
  for (int i = 0; i < count; ++i) available_[i] = g.tensors[i].constant;
  available_[g.input] = true;

  if (sg.operators()) {
    for (std::size_t i = 0; i < sg.operators()->size(); ++i)
      if (auto f = read_operator(*sg.operators()->Get(i), i, g)) return f;
  }
  // Can be decided only after the last operator, when the flags are complete. A non-float output
  // gets the same message.
  if (!available_[g.output] || !g.tensors[g.output].is_float)
    return invalid("output tensor " + std::to_string(g.output) + " is never computed");

  // Counts the non-constant float tensors as if all were held at once, with no reuse of memory.
  // One of shape (1, 224, 224, 32) adds 6422528 bytes, about 6.1 MiB. The figures in the message
  // are rounded down to whole MiB.
  std::size_t total = 0;
  for (const TensorDesc& t : g.tensors)
    if (!t.constant && t.is_float) total += t.elements * sizeof(float);
  if (total > options_.max_total_bytes)
    return Fail{ErrorKind::TooLarge, "activations need " + std::to_string(total >> 20) +
                                         " MiB, more than the allowed " +
                                         std::to_string(options_.max_total_bytes >> 20) + " MiB"};
  return std::nullopt;
}

// Fills g.tensors at the same indices as in the file, because operators name tensors by index. For
// each tensor the type comes first, then the shape, the size and the data; each step relies on the
// ones before it, as the expected byte count needs both type and shape.
std::optional<Fail> Checker::read_tensors(const tflite::SubGraph& sg, Graph& g) {
  const auto* tensors = sg.tensors();
  const auto* buffers = model_->buffers();
  if (!tensors || tensors->size() == 0) return invalid("the subgraph has no tensors");
  g.tensors.resize(tensors->size());
  for (std::size_t i = 0; i < tensors->size(); ++i) {
    const tflite::Tensor& t = *tensors->Get(i);
    TensorDesc& d = g.tensors[i];
    const std::string label = "tensor " + std::to_string(i);
    d.name = t.name() ? t.name()->str() : std::string();

    const auto* q = t.quantization();
    // Converters may attach an empty quantization table to float tensors; it counts only when it
    // holds at least one scale.
    const bool quantized = q && q->scale() && q->scale()->size() > 0;
    switch (t.type()) {
      case tflite::TensorType::FLOAT32: d.is_float = true; break;
      // Integer tensors are let in because they carry target shapes, axes and paddings.
      // read_operator refuses them as operator outputs.
      case tflite::TensorType::INT32:
      case tflite::TensorType::INT64: d.is_float = false; break;
      case tflite::TensorType::INT8:
      case tflite::TensorType::UINT8:
      case tflite::TensorType::INT16:
      case tflite::TensorType::FLOAT16:
        return Fail{ErrorKind::QuantizedTensor,
                    label + " '" + d.name + "' is quantized (only float32 models run here)"};
      default:
        return invalid(label + " has unsupported type " + std::to_string(static_cast<int>(t.type())));
    }
    if (quantized)
      return Fail{ErrorKind::QuantizedTensor, label + " '" + d.name + "' carries quantization"};
    if (t.sparsity()) return invalid(label + " is sparse");
    if (t.is_variable()) return invalid(label + " is a variable tensor");

    if (t.shape()) {
      if (t.shape()->size() > kMaxRank) return invalid(label + " has more than 6 dimensions");
      std::int64_t n = 1;
      for (std::int32_t dim : *t.shape()) {
        if (dim < 0 || (dim == 0 && d.is_float))
          return invalid(label + " has dimension " + std::to_string(dim));
        d.shape.push_back(dim);
        // n is at most 2^30 before each step and a dimension is below 2^31, so the product fits 64
        // bits and can be tested afterwards. A zero dimension, possible for integers, counts as 1
        // here so that it cannot hide the size of the others.
        n *= std::max<std::int32_t>(dim, 1);
        if (n > kMaxElements) return Fail{ErrorKind::TooLarge, label + " is too large"};
      }
    }
    d.elements = element_count(d.shape);
    // The switch above lets through FLOAT32, INT32 and INT64, so every type other than INT64 takes
    // 4 bytes.
    const std::size_t width = (t.type() == tflite::TensorType::INT64) ? 8 : 4;
    if (d.elements * width > options_.max_tensor_bytes)
      return Fail{ErrorKind::TooLarge, label + " is larger than " +
                                           std::to_string(options_.max_tensor_bytes >> 20) + " MiB"};

    const std::uint32_t b = t.buffer();
    if (!buffers || b >= buffers->size())
      return invalid(label + " refers to buffer " + std::to_string(b) + " which does not exist");
    const tflite::Buffer& buf = *buffers->Get(b);
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
    // Data inside the FlatBuffer takes precedence; otherwise an offset above 1 counts from the
    // start of the file. The range test subtracts the offset from the file size rather than adding
    // offset and length, since that sum could wrap around.
    if (buf.data() && buf.data()->size() > 0) {
      bytes = buf.data()->data();
      length = buf.data()->size();
    } else if (buf.offset() > 1) {
      // Data stored after the FlatBuffer, as large models do.
      if (buf.offset() > size_ || buf.size() > size_ - buf.offset())
        return invalid(label + " data lies outside the file");
      bytes = data_ + buf.offset();
      length = buf.size();
    }
    // A computed integer tensor (a dynamic shape) is refused with the
    // operator that computes it, which names the cause better.
    if (b == 0 || length == 0) continue;
    // Tensors without data were skipped above and stay non-constant: an operator has to compute
    // them, or they are the graph input. Where data exists its length must match exactly: a float
    // tensor of shape (3, 4) needs 48 bytes.
    if (length != d.elements * width)
      return invalid(label + " holds " + std::to_string(length) + " bytes, its shape " +
                     shape_text(d.shape) + " needs " + std::to_string(d.elements * width));
    d.constant = true;
    if (d.is_float) {
      // A copy: file bytes need not be aligned for floats, and XNNPACK may
      // read a few bytes past the end of an input.
      d.values.assign(d.elements + 16, 0.0f);
      std::memcpy(d.values.data(), bytes, length);
    } else {
      // 32-bit values are widened, so infer reads shapes, axes and paddings as 64-bit integers
      // whichever type the file used. memcpy is needed because the bytes may not be aligned.
      d.ints.resize(d.elements);
      for (std::size_t k = 0; k < d.elements; ++k) {
        if (width == 4) {
          std::int32_t v;
          std::memcpy(&v, bytes + 4 * k, 4);
          d.ints[k] = v;
        } else {
          std::memcpy(&d.ints[k], bytes + 8 * k, 8);
        }
      }
    }
  }
  return std::nullopt;
}

std::optional<Fail> Checker::read_operator(const tflite::Operator& raw, std::size_t index, Graph& g) {
  const auto* codes = model_->operator_codes();
  if (!codes || raw.opcode_index() >= codes->size())
    return invalid("operator " + std::to_string(index) + " has no operator code");
  // A field that is not in the file reads as 0, so the larger of the two fields is the code: 3 in
  // the old field and nothing in the new one give 3, CONV_2D.
  const tflite::OperatorCode& code = *codes->Get(raw.opcode_index());
  // Files of old converters keep the code in the first field only.
  const std::int32_t builtin =
      std::max<std::int32_t>(code.deprecated_builtin_code(), static_cast<std::int32_t>(code.builtin_code()));
  const auto kind = op_kind(builtin);
  if (!kind) {
    // 32 is CUSTOM in the table of names; the custom name tells more than that word when the file
    // has one.
    std::string what = builtin == 32 && code.custom_code()
                           ? "custom operator '" + code.custom_code()->str() + "'"
                           : operator_text(builtin);
    return Fail{ErrorKind::UnsupportedOperator,
                "operator " + std::to_string(index) + ": " + what + " is not supported"};
  }
  OpDesc op;
  op.kind = *kind;
  const std::string label = op_label(index, *kind);
  const int count = static_cast<int>(g.tensors.size());
  if (raw.inputs())
    for (std::int32_t t : *raw.inputs()) op.inputs.push_back(t);
  if (raw.outputs())
    for (std::int32_t t : *raw.outputs()) op.outputs.push_back(t);
  if (op.outputs.size() != 1) return invalid(label + " must have one output");
  if (op.inputs.empty()) return invalid(label + " has no input");
  for (int t : op.inputs) {
    // -1 marks an optional input that was left out, such as a bias. It stays in op.inputs, so
    // whoever walks that list must expect it.
    if (t == -1) continue;
    if (t < 0 || t >= count) return invalid(label + " reads tensor " + std::to_string(t) + " which does not exist");
    // Refuses cycles and operators listed too early. g.ops is therefore in an order in which it
    // can be run from front to back.
    if (!available_[t])
      return invalid(label + " reads tensor " + std::to_string(t) + " before it is computed");
  }
  const int out = op.outputs[0];
  if (out < 0 || out >= count) return invalid(label + " writes a tensor that does not exist");
  // Gives each tensor a single writer, and keeps the constants and the graph input from being
  // overwritten.
  if (available_[out]) return invalid(label + " overwrites tensor " + std::to_string(out));
  if (!g.tensors[out].is_float) return invalid(label + " writes a non-float tensor");

  std::vector<std::int64_t> shape;
  if (auto f = infer(op, raw, g, shape, index)) return f;
  // Must precede the narrowing to int below: a padded axis can reach 3 * 2^30, more than an int
  // holds.
  for (std::int64_t d : shape)
    if (d < 1 || d > kMaxElements) return invalid(label + " gives an empty or huge tensor");
  std::vector<int> inferred(shape.begin(), shape.end());
  // The match is exact, rank included. The limits that read_tensors applied to the declared shape
  // thus hold for what the operator really writes.
  if (inferred != g.tensors[out].shape)
    return invalid(label + ": tensor " + std::to_string(out) + " is declared " +
                   shape_text(g.tensors[out].shape) + " but the operator gives " + shape_text(inferred));
  available_[out] = true;
  g.ops.push_back(std::move(op));
  return std::nullopt;
}

// Works out the output shape from the inputs and options, and fills the geometry fields of op on
// the way. out must come in empty, because Mean and Pad append to it. The comparison with the
// declared shape is left to read_operator.
std::optional<Fail> Checker::infer(OpDesc& op, const tflite::Operator& raw, Graph& g,
                                   std::vector<std::int64_t>& out, std::size_t index) {
  const std::string label = op_label(index, op.kind);
  // Null both for an input past the end of the list and for one marked -1, so a missing bias looks
  // the same either way.
  auto input = [&](std::size_t k) -> const TensorDesc* {
    if (k >= op.inputs.size() || op.inputs[k] < 0) return nullptr;
    return &g.tensors[op.inputs[k]];
  };
  // The first lo inputs must be present; those from lo up to hi may be missing, and their users
  // test for null. It has to run before an input is dereferenced.
  auto need_inputs = [&](std::size_t lo, std::size_t hi) -> std::optional<Fail> {
    if (op.inputs.size() < lo || op.inputs.size() > hi)
      return invalid(label + " has " + std::to_string(op.inputs.size()) + " inputs");
    for (std::size_t k = 0; k < lo; ++k)
      if (!input(k)) return invalid(label + " lacks input " + std::to_string(k));
    return std::nullopt;
  };
  // Rank 0 means that any rank will do.
  auto need_float = [&](const TensorDesc* t, std::size_t rank) -> std::optional<Fail> {
    if (!t->is_float) return invalid(label + " needs a float32 input");
    if (rank && t->shape.size() != rank)
      return invalid(label + " needs a " + std::to_string(rank) + "-D input, got " + shape_text(t->shape));
    return std::nullopt;
  };
  // Unlike in need_float, the rank is compared as it stands, so 0 would ask for a scalar.
  auto const_float = [&](const TensorDesc* t, std::size_t rank, const char* what) -> std::optional<Fail> {
    if (!t->is_float || !t->constant || t->shape.size() != rank)
      return invalid(label + ": " + what + " must be a constant float32 tensor of rank " +
                     std::to_string(rank));
    return std::nullopt;
  };
  auto copy_shape = [&](const TensorDesc* t) { out.assign(t->shape.begin(), t->shape.end()); };

  switch (op.kind) {
    case OpKind::Conv2d:
    case OpKind::DepthwiseConv2d: {
      if (auto f = need_inputs(2, 3)) return f;
      const TensorDesc* x = input(0);
      const TensorDesc* w = input(1);
      const TensorDesc* b = input(2);
      if (auto f = need_float(x, 4)) return f;
      if (auto f = const_float(w, 4, "the filter")) return f;
      // The input is laid out as batch, height, width, channels. The filter is (out, height,
      // width, in) for CONV_2D and (1, height, width, out) for the depthwise form.
      const int channels = x->shape[3];
      int out_channels = 0;
      tflite::Padding padding;
      tflite::ActivationFunctionType act;
      // Both option tables carry the same geometry fields.
      auto read_geometry = [&](const auto* o) {
        padding = o->padding();
        act = o->fused_activation_function();
        op.stride_h = o->stride_h();
        op.stride_w = o->stride_w();
        op.dilation_h = o->dilation_h_factor();
        op.dilation_w = o->dilation_w_factor();
      };
      if (op.kind == OpKind::Conv2d) {
        const auto* o = raw.builtin_options_as_Conv2DOptions();
        if (!o) return invalid(label + " has no options");
        read_geometry(o);
        out_channels = w->shape[0];
        // A filter may see only a part of the channels, which makes a grouped convolution: 32
        // channels with a filter depth of 8 are 4 groups, and the output channels must be a
        // multiple of 4. The order of the tests matters, as the first two keep both divisors from
        // being zero.
        if (w->shape[3] < 1 || channels % w->shape[3] != 0 || out_channels % (channels / w->shape[3]) != 0)
          return invalid(label + ": filter " + shape_text(w->shape) + " does not fit " +
                         std::to_string(channels) + " input channels");
      } else {
        const auto* o = raw.builtin_options_as_DepthwiseConv2DOptions();
        if (!o) return invalid(label + " has no options");
        read_geometry(o);
        out_channels = w->shape[3];
        // Each input channel gives the same number of outputs: 16 channels and 32 filter outputs
        // make a multiplier of 2. channels is at least 1, since float tensors with a zero
        // dimension were refused.
        if (w->shape[0] != 1 || out_channels % channels != 0)
          return invalid(label + ": filter " + shape_text(w->shape) + " does not fit " +
                         std::to_string(channels) + " input channels");
        op.depth_multiplier = out_channels / channels;
      }
      if (padding != tflite::Padding::SAME && padding != tflite::Padding::VALID)
        return invalid(label + " has an unknown padding");
      op.same_padding = padding == tflite::Padding::SAME;
      // Rules out a division by zero in window_out, and the upper limit keeps its products far
      // inside 64 bits.
      if (op.stride_h < 1 || op.stride_w < 1 || op.dilation_h < 1 || op.dilation_w < 1 ||
          op.stride_h > 4096 || op.stride_w > 4096 || op.dilation_h > 4096 || op.dilation_w > 4096)
        return invalid(label + " has a stride or dilation out of range");
      if (auto f = activation(act, op.act)) return Fail{f->kind, label + ": " + f->cause};
      if (b && (!b->constant || !b->is_float || b->shape.size() != 1 || b->shape[0] != out_channels))
        return invalid(label + ": the bias must be a constant float32 vector of " +
                       std::to_string(out_channels));
      op.filter_h = w->shape[1];
      op.filter_w = w->shape[2];
      // For a height of 224, a filter of 3 and a stride of 2, SAME gives 112 and VALID gives (224
      // - 3) / 2 + 1 = 111.
      const auto h = window_out(x->shape[1], op.filter_h, op.stride_h, op.dilation_h, op.same_padding);
      const auto wd = window_out(x->shape[2], op.filter_w, op.stride_w, op.dilation_w, op.same_padding);
      if (!h || !wd) return invalid(label + ": the filter is larger than the input");
      out = {x->shape[0], *h, *wd, out_channels};
      return std::nullopt;
    }
    case OpKind::MaxPool2d:
    case OpKind::AveragePool2d: {
      if (auto f = need_inputs(1, 1)) return f;
      const TensorDesc* x = input(0);
      if (auto f = need_float(x, 4)) return f;
      const auto* o = raw.builtin_options_as_Pool2DOptions();
      if (!o) return invalid(label + " has no options");
      if (o->padding() != tflite::Padding::SAME && o->padding() != tflite::Padding::VALID)
        return invalid(label + " has an unknown padding");
      op.same_padding = o->padding() == tflite::Padding::SAME;
      op.stride_h = o->stride_h();
      op.stride_w = o->stride_w();
      op.filter_h = o->filter_height();
      op.filter_w = o->filter_width();
      if (op.stride_h < 1 || op.stride_w < 1 || op.filter_h < 1 || op.filter_w < 1 ||
          op.stride_h > 4096 || op.stride_w > 4096 || op.filter_h > 4096 || op.filter_w > 4096)
        return invalid(label + " has a window or stride out of range");
      if (auto f = activation(o->fused_activation_function(), op.act)) return Fail{f->kind, label + ": " + f->cause};
      // Pooling windows have no dilation, hence the 1. A 7 x 7 window over a 7 x 7 input, stride 1
      // and VALID, leaves 1 x 1.
      const auto h = window_out(x->shape[1], op.filter_h, op.stride_h, 1, op.same_padding);
      const auto wd = window_out(x->shape[2], op.filter_w, op.stride_w, 1, op.same_padding);
      if (!h || !wd) return invalid(label + ": the window is larger than the input");
      out = {x->shape[0], *h, *wd, x->shape[3]};
      return std::nullopt;
    }
    case OpKind::FullyConnected: {
      if (auto f = need_inputs(2, 3)) return f;
      const TensorDesc* x = input(0);
      const TensorDesc* w = input(1);
      const TensorDesc* b = input(2);
      if (auto f = need_float(x, 0)) return f;
      if (x->shape.empty()) return invalid(label + " needs a non-scalar input");
      if (auto f = const_float(w, 2, "the weights")) return f;
      const auto* o = raw.builtin_options_as_FullyConnectedOptions();
      bool keep = false;
      // Missing options are accepted here, unlike for convolutions: they mean no activation and a
      // flattened input.
      if (o) {
        if (o->weights_format() != tflite::FullyConnectedOptionsWeightsFormat::DEFAULT)
          return Fail{ErrorKind::UnsupportedOperator, label + ": shuffled weights are not supported"};
        keep = o->keep_num_dims();
        if (auto f = activation(o->fused_activation_function(), op.act)) return Fail{f->kind, label + ": " + f->cause};
      }
      const std::int64_t units = w->shape[0], depth = w->shape[1];
      // Compared by element count rather than by rank, so a bias of shape (1, units) passes here
      // although a convolution would refuse it.
      if (b && (!b->constant || !b->is_float || b->elements != static_cast<std::size_t>(units)))
        return invalid(label + ": the bias must be a constant float32 vector of " + std::to_string(units));
      if (depth < 1 || x->elements % depth != 0)
        return invalid(label + ": input " + shape_text(x->shape) + " does not fit weights " + shape_text(w->shape));
      if (keep) {
        // The leading dimensions survive: input (2, 5, 8) with weights (4, 8) gives (2, 5, 4).
        if (x->shape.back() != depth)
          return invalid(label + ": last input dimension must be " + std::to_string(depth));
        out.assign(x->shape.begin(), x->shape.end());
        out.back() = units;
      } else {
        // Without keep_num_dims the input is cut into rows of depth values: the 80 elements of (2,
        // 5, 8) make 10 rows of 8, and the output is (10, 4).
        out = {static_cast<std::int64_t>(x->elements) / depth, units};
      }
      return std::nullopt;
    }
    case OpKind::Reshape: {
      if (auto f = need_inputs(1, 2)) return f;
      const TensorDesc* x = input(0);
      const TensorDesc* s = input(1);
      if (auto f = need_float(x, 0)) return f;
      std::vector<std::int64_t> target;
      const auto* o = raw.builtin_options_as_ReshapeOptions();
      // The target comes from the second input, else from the options, else from the output's
      // declared shape. In that last case the comparison in read_operator holds by itself, and the
      // element count below is the real check.
      if (s) {
        if (s->is_float || !s->constant || s->shape.size() > 1)
          return invalid(label + ": the new shape must be a constant integer vector");
        target = s->ints;
      } else if (o && o->new_shape()) {
        for (std::int32_t d : *o->new_shape()) target.push_back(d);
      } else {
        const auto& declared = g.tensors[op.outputs[0]].shape;
        target.assign(declared.begin(), declared.end());
      }
      if (target.size() > kMaxRank) return invalid(label + ": the new shape has too many dimensions");
      int unknown = -1;
      std::int64_t known = 1;
      for (std::size_t k = 0; k < target.size(); ++k) {
        if (target[k] == -1) {
          if (unknown >= 0) return invalid(label + ": more than one -1 in the new shape");
          unknown = static_cast<int>(k);
        } else if (target[k] < 1 || target[k] > kMaxElements) {
          return invalid(label + ": dimension " + std::to_string(target[k]) + " in the new shape");
        } else {
          // Both factors are at most 2^30, so the product fits before it is tested. known stays at
          // least 1, which the division below needs.
          known *= target[k];
          if (known > kMaxElements) return invalid(label + ": the new shape is too large");
        }
      }
      const auto n = static_cast<std::int64_t>(x->elements);
      if (unknown >= 0) {
        if (n % known != 0) return invalid(label + ": cannot resolve -1 for " + std::to_string(n) + " elements");
        // The -1 takes what the other dimensions leave: 3136 elements into (-1, 64) give 3136 / 64
        // = 49.
        target[unknown] = n / known;
      } else if (known != n) {
        return invalid(label + ": " + std::to_string(n) + " elements cannot take the new shape");
      }
      out = target;
      return std::nullopt;
    }
    case OpKind::Softmax: {
      if (auto f = need_inputs(1, 1)) return f;
      const TensorDesc* x = input(0);
      if (auto f = need_float(x, 0)) return f;
      if (x->shape.empty()) return invalid(label + " needs a non-scalar input");
      const auto* o = raw.builtin_options_as_SoftmaxOptions();
      op.beta = o ? o->beta() : 1.0f;
      // beta comes unchanged from the file, where it can be any float, NaN and infinity included.
      if (!std::isfinite(op.beta)) return invalid(label + " has a non-finite beta");
      copy_shape(x);
      return std::nullopt;
    }
    case OpKind::Logistic:
    case OpKind::Relu:
    case OpKind::Relu6: {
      if (auto f = need_inputs(1, 1)) return f;
      if (auto f = need_float(input(0), 0)) return f;
      copy_shape(input(0));
      return std::nullopt;
    }
    case OpKind::Add:
    case OpKind::Mul: {
      if (auto f = need_inputs(2, 2)) return f;
      const TensorDesc* a = input(0);
      const TensorDesc* b = input(1);
      if (auto f = need_float(a, 0)) return f;
      if (auto f = need_float(b, 0)) return f;
      // Missing options count as no fused activation.
      const tflite::ActivationFunctionType act =
          op.kind == OpKind::Add
              ? (raw.builtin_options_as_AddOptions() ? raw.builtin_options_as_AddOptions()->fused_activation_function()
                                                     : tflite::ActivationFunctionType::NONE)
              : (raw.builtin_options_as_MulOptions() ? raw.builtin_options_as_MulOptions()->fused_activation_function()
                                                     : tflite::ActivationFunctionType::NONE);
      if (auto f = activation(act, op.act)) return Fail{f->kind, label + ": " + f->cause};
      const std::size_t rank = std::max(a->shape.size(), b->shape.size());
      out.assign(rank, 1);
      // Shapes are aligned at their last dimension and the shorter one is filled with 1 in front:
      // (1, 7, 7, 64) and (64,) give (1, 7, 7, 64). Taking the larger size is enough, since the
      // two are equal or one of them is 1.
      for (std::size_t k = 0; k < rank; ++k) {
        const std::int64_t da = k < rank - a->shape.size() ? 1 : a->shape[k - (rank - a->shape.size())];
        const std::int64_t db = k < rank - b->shape.size() ? 1 : b->shape[k - (rank - b->shape.size())];
        if (da != db && da != 1 && db != 1)
          return invalid(label + ": shapes " + shape_text(a->shape) + " and " + shape_text(b->shape) +
                         " do not broadcast");
        out[k] = std::max(da, db);
      }
      return std::nullopt;
    }
    case OpKind::Concatenation: {
      if (auto f = need_inputs(1, 64)) return f;
      // need_inputs vouched for the first input alone, so each of the others is tested for null
      // here before its shape is read.
      for (std::size_t k = 0; k < op.inputs.size(); ++k) {
        if (!input(k)) return invalid(label + " lacks input " + std::to_string(k));
        if (auto f = need_float(input(k), 0)) return f;
      }
      const auto* o = raw.builtin_options_as_ConcatenationOptions();
      if (!o) return invalid(label + " has no options");
      if (auto f = activation(o->fused_activation_function(), op.act)) return Fail{f->kind, label + ": " + f->cause};
      const auto& first = input(0)->shape;
      const int rank = static_cast<int>(first.size());
      int axis = o->axis();
      // A negative axis counts from the end: -1 becomes 3 for rank 4. Scalars have no valid axis
      // and are refused by the next test.
      if (axis < 0) axis += rank;
      if (axis < 0 || axis >= rank) return invalid(label + ": axis " + std::to_string(o->axis()) + " out of range");
      op.axis = axis;
      out.assign(first.begin(), first.end());
      // Starts at 0 because the loop adds the first input again: (1, 7, 7, 64) and (1, 7, 7, 32)
      // along axis 3 add up to 96.
      out[axis] = 0;
      for (std::size_t k = 0; k < op.inputs.size(); ++k) {
        const auto& s = input(k)->shape;
        if (static_cast<int>(s.size()) != rank) return invalid(label + ": inputs differ in rank");
        for (int d = 0; d < rank; ++d)
          if (d != axis && s[d] != first[d])
            return invalid(label + ": inputs " + shape_text(first) + " and " + shape_text(s) + " do not fit");
        out[axis] += s[axis];
      }
      return std::nullopt;
    }
    case OpKind::Mean: {
      if (auto f = need_inputs(2, 2)) return f;
      const TensorDesc* x = input(0);
      const TensorDesc* a = input(1);
      if (auto f = need_float(x, 0)) return f;
      if (a->is_float || !a->constant || a->shape.size() > 1)
        return invalid(label + ": the axes must be a constant integer vector");
      const int rank = static_cast<int>(x->shape.size());
      // The set drops duplicates and sorts: for rank 4, the axes 3 and -1 are one axis. batched
      // depends on the order, as it looks at the first axis alone.
      std::set<int> axes;
      for (std::int64_t v : a->ints) {
        const std::int64_t axis = v < 0 ? v + rank : v;
        if (axis < 0 || axis >= rank) return invalid(label + ": axis " + std::to_string(v) + " out of range");
        axes.insert(static_cast<int>(axis));
      }
      op.axes.assign(axes.begin(), axes.end());
      const auto* o = raw.builtin_options_as_ReducerOptions();
      const bool keep = o && o->keep_dims();
      // Averaging (1, 7, 7, 64) over axes 1 and 2 gives (1, 64), or (1, 1, 1, 64) when the
      // dimensions are kept.
      for (int d = 0; d < rank; ++d) {
        if (!axes.count(d))
          out.push_back(x->shape[d]);
        else if (keep)
          out.push_back(1);
      }
      return std::nullopt;
    }
    case OpKind::Pad: {
      if (auto f = need_inputs(2, 2)) return f;
      const TensorDesc* x = input(0);
      const TensorDesc* p = input(1);
      if (auto f = need_float(x, 0)) return f;
      const std::size_t rank = x->shape.size();
      // The shape (rank, 2) together with the byte count checked in read_tensors guarantees the 2
      // * rank values that the loop reads.
      if (p->is_float || !p->constant || p->shape.size() != 2 || p->shape[0] != static_cast<int>(rank) ||
          p->shape[1] != 2)
        return invalid(label + ": the paddings must be a constant integer tensor of shape (" +
                       std::to_string(rank) + ", 2)");
      for (std::size_t d = 0; d < rank; ++d) {
        // The values come in pairs, before and after, one pair per axis: 1 and 1 turn a height of
        // 224 into 226. Both are bounded before they are narrowed to int.
        const std::int64_t before = p->ints[2 * d], after = p->ints[2 * d + 1];
        if (before < 0 || after < 0 || before > kMaxElements || after > kMaxElements)
          return invalid(label + ": padding out of range");
        op.paddings.push_back(static_cast<int>(before));
        op.paddings.push_back(static_cast<int>(after));
        out.push_back(x->shape[d] + before + after);
      }
      return std::nullopt;
    }
  }
  // Reached by a kind that op_kind maps but the switch does not list.
  return invalid(label + " is not handled");
}

// Makes a copy of a graph with batch size 1 that takes n rows at once. The result is empty when an
// operator could mix rows or when a computed tensor in use does not lead with 1. The first loop
// only checks; the copy is built after all operators have passed. Indices are used as they are, so
// g has to come from parse_graph.
std::optional<Graph> batched(const Graph& g, std::size_t n) {
  // Dimensions are ints, so n must fit in one.
  if (n < 1 || n > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;
  auto computed = [&](int t) { return t >= 0 && !g.tensors[t].constant; };
  auto leads_with_one = [&](int t) { return !g.tensors[t].shape.empty() && g.tensors[t].shape[0] == 1; };
  if (!leads_with_one(g.input)) return std::nullopt;
  for (const OpDesc& op : g.ops) {
    const int out = op.outputs[0];
    if (!leads_with_one(out)) return std::nullopt;
    const std::size_t rank = g.tensors[out].shape.size();
    for (int t : op.inputs)
      if (computed(t) && !leads_with_one(t)) return std::nullopt;
    switch (op.kind) {
      case OpKind::Softmax:
        if (rank < 2) return std::nullopt;  // would run across the batch
        break;
      // Constants need no test here: the output leads with 1, so a constant of full rank leads
      // with 1 too and is repeated over the n rows.
      case OpKind::Add:
      case OpKind::Mul:
        // A computed operand of lower rank would broadcast its batch onto another axis.
        for (int t : op.inputs)
          if (computed(t) && g.tensors[t].shape.size() != rank) return std::nullopt;
        break;
      // Joining along axis 0 would stack the rows of different inputs, and a constant input would
      // stay at one row beside n.
      case OpKind::Concatenation:
        if (op.axis == 0) return std::nullopt;
        for (int t : op.inputs)
          if (!computed(t)) return std::nullopt;
        break;
      case OpKind::Mean:
        // The axes are sorted, so the first one tells whether the mean runs over the batch.
        if (op.axes.empty() || op.axes.front() == 0) return std::nullopt;
        break;
      case OpKind::Pad:
        // The first pair belongs to axis 0, where padding would add rows to the batch.
        if (op.paddings[0] || op.paddings[1]) return std::nullopt;
        break;
      // The other kinds handle each row by itself: a Reshape from (1, 7, 7, 64) to (1, 3136)
      // becomes one from (n, 7, 7, 64) to (n, 3136).
      default:
        break;
    }
  }
  // Not the same as "not constant": a tensor without data that no operator writes keeps its shape.
  std::vector<bool> scaled(g.tensors.size(), false);
  scaled[g.input] = true;
  for (const OpDesc& op : g.ops) scaled[op.outputs[0]] = true;
  Graph b;
  b.ops = g.ops;
  b.input = g.input;
  b.output = g.output;
  b.tensors.reserve(g.tensors.size());
  for (std::size_t t = 0; t < g.tensors.size(); ++t) {
    const TensorDesc& d = g.tensors[t];
    // Copied field by field, without values: the float constants of the result carry no data,
    // which has to be taken from g. The integers are copied unchanged, so a constant Reshape
    // target may still name a leading 1 while the output's shape says n.
    TensorDesc c;
    c.name = d.name;
    c.shape = d.shape;
    c.elements = d.elements;
    c.constant = d.constant;
    c.is_float = d.is_float;
    c.ints = d.ints;
    if (scaled[t]) {
      // Tested by division, because the product itself could wrap around.
      if (d.elements > std::numeric_limits<std::size_t>::max() / n) return std::nullopt;
      // The first dimension exists and was 1 for every scaled tensor, as the first loop made sure,
      // so multiplying the element count by n agrees with the new shape.
      c.shape[0] = static_cast<int>(n);
      c.elements = d.elements * n;
    }
    b.tensors.push_back(std::move(c));
  }
  return b;
}

// Gives either a fully checked graph or an error that carries the model name; a graph filled
// halfway is dropped. The bytes need to live only as long as the call.
Result<Graph> parse_graph(const std::uint8_t* data, std::size_t size, const std::string& name,
                          const Options& options) {
  Graph graph;
  Checker checker(data, size, options);
  if (auto f = checker.run(graph)) return Error{name, f->kind, f->cause};
  return graph;
}

}  // namespace elvan::inference::detail
