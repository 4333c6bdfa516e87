// The runtime: every operator is created and bound to its buffers once, at
// load time, so that an invocation only runs them in order.
#include "inference/model.h"

#include <pthreadpool.h>
#include <xnnpack.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>

#include "inference/graph.h"
#include "inference/kernels.h"
#include "inference/onednn_conv.h"

namespace elvan::inference {

using detail::Activation;
using detail::Graph;
using detail::OpDesc;
using detail::OpKind;
using detail::TensorDesc;

// Text for each error kind. The trailing return is reached only by a value that no case lists,
// since each case returns by itself.
std::string to_string(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::FileUnreadable: return "file unreadable";
    case ErrorKind::NotAModel: return "not a model";
    case ErrorKind::UnsupportedVersion: return "unsupported version";
    case ErrorKind::InvalidModel: return "invalid model";
    case ErrorKind::UnsupportedOperator: return "unsupported operator";
    case ErrorKind::QuantizedTensor: return "quantized tensor";
    case ErrorKind::TooLarge: return "too large";
    case ErrorKind::WrongInputShape: return "wrong input shape";
    case ErrorKind::Runtime: return "runtime";
  }
  return "?";
}

namespace {

// Files beyond this size are not models of ours; refusing them early keeps
// a wrong path (a video, a disk image) from filling the memory.
constexpr std::uintmax_t kMaxFileBytes = std::uintmax_t{512} << 20;

// Total padding of a SAME convolution along one axis, as TensorFlow computes it.
std::size_t same_padding_total(std::size_t in, std::size_t out, std::size_t k, std::size_t stride,
                               std::size_t dilation) {
  // The input length that the last window needs: the start of that window plus the dilated kernel.
  // With 224 pixels in, 112 out, kernel 3, stride 2 and dilation 1, need is 111 * 2 + 2 + 1 = 225,
  // so the total is 1. The arithmetic is signed because a kernel shorter than the stride can need
  // less than the input has: 4 in, 2 out, kernel 1, stride 2 gives 3 - 4, which the max turns into
  // 0.
  const long need = static_cast<long>((out - 1) * stride + (k - 1) * dilation + 1);
  return static_cast<std::size_t>(std::max<long>(need - static_cast<long>(in), 0));
}

// XNNPACK is initialised once per process, and threads that load at the same time wait for that
// one attempt. A failure is remembered too, so later loads get the same answer without trying
// again.
bool xnnpack_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = xnn_initialize(nullptr) == xnn_status_success; });
  return ready;
}

// One unit of work in a plan. Exactly one of op, own and onednn is set; Plan::run tests own, then
// onednn, and takes op for what remains, so a step with none of them would hand XNNPACK a null
// operator.
struct Step {
  xnn_operator_t op = nullptr;     // run by XNNPACK, or
  std::function<void()> own;       // one of our kernels, or
  std::function<bool()> onednn;    // a oneDNN primitive (false: it failed)
  std::size_t index = 0;           // operator index in the file, for errors
};

}  // namespace

// Everything bound to one batch size: XNNPACK sets an operator up for the
// shapes it will see, so each size has its own operators and buffers.
struct Plan {
  std::string file;
  // Points at the graph inside Model::Impl, which must outlive the plan. Moving a Model moves only
  // the pointer to its Impl, so this address stays valid.
  const Graph* base = nullptr;  // holds the constant values
  Graph graph;                  // the shapes for this batch size
  pthreadpool_t pool = nullptr; // owned by the model
  int threads = 1;
  // The value of Impl::clock when the plan was last selected; the smallest one marks the plan to
  // evict.
  std::uint64_t last_use = 0;
  std::vector<float> arena;                 // the computed tensors that take turns
  std::vector<std::vector<float>> storage;  // the computed tensors that keep their own
  // Indexed by tensor, pointing into the base graph's constants, into storage or into arena.
  // Entries stay null for tensors that are not float and for those bypassed by a rewrite. The
  // steps capture these pointers, so arena and storage must not be resized once add() has begun.
  std::vector<float*> data;                 // every float tensor's elements
  std::vector<Step> steps;
  // Scaled inputs for softmax. Growing the outer vector moves the inner ones but keeps their
  // elements in place, so captured element pointers stay valid.
  std::vector<std::vector<float>> scratch;
  // Here the steps capture the address of the inner vector itself, not of its elements, which is
  // why growth must not relocate it.
  std::deque<std::vector<double>> accumulators;  // deque: elements never move

  Plan() = default;
  Plan(const Plan&) = delete;
  Plan& operator=(const Plan&) = delete;
  // Only the XNNPACK operators need explicit deletion. The body runs before the members are
  // destroyed, so the buffers the operators are bound to still exist at this point.
  ~Plan() {
    for (Step& s : steps)
      if (s.op) xnn_delete_operator(s.op);
  }

  // Rewrites that save a copy, as the official XNNPACK delegate does: a PAD
  // read only by a convolution becomes that convolution's padding, and
  // convolutions read only by a channel CONCATENATION write into its output.
  struct FusedPad {
    // -1 means that nothing was fused and the convolution reads its own first input.
    int source = -1;  // the PAD's input, read by the convolution
    std::uint32_t top = 0, bottom = 0, left = 0, right = 0;
  };
  // Lets a convolution write its channels straight into the interleaved pixels of a wider tensor.
  // With inputs of 16 and 32 channels, the second gets offset 16 and stride 48, so its pixel p
  // starts at element 48 * p + 16.
  struct Redirect {
    int tensor = -1;         // the CONCATENATION's output, where the producer writes instead
    std::size_t offset = 0;  // first channel there
    std::size_t stride = 0;  // channels per pixel there
    bool data_redirected() const { return tensor >= 0; }
  };
  std::vector<bool> skipped;             // per operator
  std::vector<FusedPad> fused_pads;      // per operator
  std::vector<Redirect> redirects;       // per tensor
  std::vector<bool> bypassed;            // per tensor: no operator writes or reads it
  void plan_fusions();
  void allocate();

  Status build(const Options& options);
  Status add(const OpDesc& op, std::size_t index);
  Status xnn(std::size_t index, xnn_status created, xnn_operator_t op, xnn_status set_up, const char* what);
  Status run();
  Error error(ErrorKind kind, std::string cause) const { return Error{file, kind, std::move(cause)}; }
};

struct Model::Impl {
  std::string file;
  Options options;
  Graph graph;
  pthreadpool_t pool = nullptr;
  // Plans by batch size; the least recently chosen goes beyond kCachedPlans.
  static constexpr std::size_t kCachedPlans = 6;
  // Keyed by the batch size the plan was built for. A graph that cannot be batched only ever has
  // the entry for 1.
  std::map<std::size_t, std::unique_ptr<Plan>> plans;
  std::uint64_t clock = 0;
  // Borrowed from plans, so eviction must pass over it. Model::load_from_memory sets it before a
  // Model exists, which is why the accessors use it without a null test.
  Plan* plan = nullptr;   // the one invoked
  std::size_t batch = 1;
  // When the graph cannot take a batch, the batch-1 plan runs the inputs one
  // by one from these buffers.
  bool batchable = false;
  // True when batch exceeds 1 on a graph that is not batchable; then inputs and outputs below
  // replace the plan's own buffers for the caller.
  bool one_by_one = false;
  std::vector<float> inputs, outputs;
  std::vector<int> in_shape, out_shape;

  // The plans go first because their operators were set up with the pool.
  ~Impl() {
    plans.clear();
    if (pool) pthreadpool_destroy(pool);
  }
  Result<Plan*> plan_for(std::size_t n);
  Status select(std::size_t n);
  Error error(ErrorKind kind, std::string cause) const { return Error{file, kind, std::move(cause)}; }
};

// Prepares the plan in a fixed order: check sizes, point at the constants, choose the rewrites,
// assign memory, then create the steps. Fusions come before allocation because they change which
// tensors need memory and for how long, and add() comes last because it binds the final addresses.
// On failure the plan is incomplete and the caller drops it.
Status Plan::build(const Options& options) {
  std::size_t total = 0;
  for (const TensorDesc& d : graph.tensors) {
    if (d.constant || !d.is_float) continue;
    // Dividing the limit instead of multiplying the element count keeps the test itself from
    // overflowing.
    if (d.elements > options.max_tensor_bytes / sizeof(float))
      return Status::failure(error(ErrorKind::TooLarge, "tensor " + d.name + " of shape " +
                                                            detail::shape_text(d.shape) + " is too large"));
    // Counts each computed float tensor as if it had its own memory. The sharing in allocate()
    // comes later, so this budget is stricter than what the arena will take.
    total += d.elements * sizeof(float);
    if (total > options.max_total_bytes)
      return Status::failure(error(ErrorKind::TooLarge, "the activations take more than the memory allowed"));
  }
  data.assign(graph.tensors.size(), nullptr);
  // The cast only lets constants share one pointer table with the computed tensors. They belong to
  // the base graph and serve every cached plan, so no step may write through these pointers.
  for (std::size_t t = 0; t < graph.tensors.size(); ++t)
    if (graph.tensors[t].is_float && graph.tensors[t].constant)
      data[t] = const_cast<float*>(base->tensors[t].values.data());
  plan_fusions();
  allocate();
  for (std::size_t i = 0; i < graph.ops.size(); ++i) {
    if (skipped[i]) continue;
    if (Status s = add(graph.ops[i], i); !s) return s;
  }
  return Status::success();
}

// Decides which operators disappear and records what their neighbours must do instead. Nothing is
// executed or allocated here: allocate() uses the results for lifetimes and add() for padding,
// target address and channel stride.
void Plan::plan_fusions() {
  const std::size_t n_ops = graph.ops.size(), n_tensors = graph.tensors.size();
  skipped.assign(n_ops, false);
  fused_pads.assign(n_ops, {});
  redirects.assign(n_tensors, {});
  bypassed.assign(n_tensors, false);
  // A producer of -1 marks a tensor that no operator writes, such as a constant or the graph's
  // input. A tensor used twice by one operator counts as two readers.
  std::vector<int> readers(n_tensors, 0), producer(n_tensors, -1);
  for (std::size_t i = 0; i < n_ops; ++i) {
    for (int t : graph.ops[i].inputs)
      if (t >= 0) ++readers[t];
    producer[graph.ops[i].outputs[0]] = static_cast<int>(i);
  }
  // Without this extra reader, a PAD or convolution result that is also the graph's output could
  // be bypassed, and the caller would find no buffer behind it.
  readers[graph.output] += 1;  // the caller reads it
  auto is_conv = [&](int op) {
    return op >= 0 && (graph.ops[op].kind == OpKind::Conv2d || graph.ops[op].kind == OpKind::DepthwiseConv2d);
  };

  for (std::size_t i = 0; i < n_ops; ++i) {
    const OpDesc& op = graph.ops[i];
    if (!is_conv(static_cast<int>(i))) continue;
    const int in = op.inputs[0];
    const int p = producer[in];
    // The padded tensor must have this convolution as its single reader, because once the PAD is
    // skipped its output is never written.
    if (p < 0 || graph.ops[p].kind != OpKind::Pad || readers[in] != 1) continue;
    const OpDesc& pad = graph.ops[p];
    const auto& padded = graph.tensors[in].shape;
    // The paddings are before/after pairs per dimension, so 0 and 1 belong to the batch and 6 and
    // 7 to the channels. A convolution can only pad height and width, hence a PAD that touches the
    // others stays a step of its own.
    if (padded.size() != 4 || pad.paddings[0] || pad.paddings[1] || pad.paddings[6] || pad.paddings[7]) continue;
    FusedPad f;
    f.source = pad.inputs[0];
    f.top = pad.paddings[2];
    f.bottom = pad.paddings[3];
    f.left = pad.paddings[4];
    f.right = pad.paddings[5];
    // The explicit padding has to include what SAME would have added on the padded image. Take 224
    // rows padded by 1 and 1 to 226, kernel 3, stride 2, 113 rows out: need is 227, so th is 1,
    // top stays 1 and bottom becomes 2. The odd row or column goes to the bottom or right.
    if (op.same_padding) {
      // The SAME padding of the padded input, made explicit.
      const auto& out = graph.tensors[op.outputs[0]].shape;
      const auto th = static_cast<std::uint32_t>(
          same_padding_total(padded[1], out[1], op.filter_h, op.stride_h, op.dilation_h));
      const auto tw = static_cast<std::uint32_t>(
          same_padding_total(padded[2], out[2], op.filter_w, op.stride_w, op.dilation_w));
      f.top += th / 2;
      f.bottom += th - th / 2;
      f.left += tw / 2;
      f.right += tw - tw / 2;
    }
    fused_pads[i] = f;
    skipped[p] = true;
  }

  // A concatenation along the channels of a rank 4 tensor can vanish if its inputs are written in
  // place with a stride. One with its own activation is kept, since no step would be left to apply
  // that clamp.
  for (std::size_t i = 0; i < n_ops; ++i) {
    const OpDesc& op = graph.ops[i];
    const auto& out = graph.tensors[op.outputs[0]].shape;
    if (op.kind != OpKind::Concatenation || out.size() != 4 || op.axis != 3 || detail::has_clamp(op.act)) continue;
    bool all = true;
    // It is all or nothing: if one input cannot be redirected, the concatenation must still run
    // and copy every input. An input with a second reader is refused because its separate tensor
    // would no longer be filled, and one listed twice would need two destinations.
    for (std::size_t k = 0; k < op.inputs.size() && all; ++k) {
      const int t = op.inputs[k];
      all = is_conv(producer[t]) && readers[t] == 1 && t != graph.input &&
            std::count(op.inputs.begin(), op.inputs.end(), t) == 1;
    }
    if (!all) continue;
    // The offset runs over the channels in input order: 16, 32 and 16 channels land at 0, 16 and
    // 48 of a 64-channel pixel.
    std::size_t offset = 0;
    for (int t : op.inputs) {
      redirects[t] = Redirect{op.outputs[0], offset, static_cast<std::size_t>(out[3])};
      offset += graph.tensors[t].shape[3];
    }
    skipped[i] = true;
  }

  // Nobody reads the tensors that the rewrites bypass.
  for (std::size_t i = 0; i < n_ops; ++i) {
    const int t = graph.ops[i].outputs[0];
    // Bypassed tensors get no buffer in allocate() and their data entry stays null. The skipped
    // concatenation's output is not among them, since the convolutions now write it.
    if ((skipped[i] && graph.ops[i].kind == OpKind::Pad) || redirects[t].tensor >= 0) bypassed[t] = true;
  }
}

// A computed tensor needs its memory only from the step that writes it to
// the last that reads it: tensors whose steps do not overlap share the arena,
// so that an invocation works in a few megabytes that stay in the caches
// instead of one buffer per tensor. The input and the output keep their own
// (the caller writes and reads them between invocations), and so do PAD
// outputs, whose border of zeros is written once.
void Plan::allocate() {
  // Lifetimes are measured in executed steps, not operator indexes. The starting values describe
  // an empty interval, so a tensor that no step touches keeps last at -1.
  const std::size_t n = graph.tensors.size();
  std::vector<long> first(n, std::numeric_limits<long>::max()), last(n, -1);
  const auto touch = [&](int t, long step) {
    if (t < 0) return;
    first[t] = std::min(first[t], step);
    last[t] = std::max(last[t], step);
  };
  std::vector<bool> own(n, false);
  own[graph.input] = own[graph.output] = true;
  long step = 0;
  for (std::size_t i = 0; i < graph.ops.size(); ++i) {
    if (skipped[i]) continue;
    const OpDesc& op = graph.ops[i];
    // A convolution with a fused PAD reads the PAD's input, so that tensor must stay alive until
    // the convolution runs; the padded one is not touched at all.
    for (std::size_t k = 0; k < op.inputs.size(); ++k)
      touch(k == 0 && fused_pads[i].source >= 0 ? fused_pads[i].source : op.inputs[k], step);
    const int out = op.outputs[0];
    // Each redirected convolution touches the shared output, so its lifetime begins at the first
    // of them. Starting it at the last would let another tensor overwrite channels already
    // written.
    touch(redirects[out].tensor >= 0 ? redirects[out].tensor : out, step);
    if (op.kind == OpKind::Pad) own[out] = true;
    ++step;
  }
  // XNNPACK may read up to XNN_EXTRA_BYTES past an input's end; whole cache lines apart.
  const auto size_of = [&](std::size_t t) {
    const std::size_t floats = graph.tensors[t].elements + XNN_EXTRA_BYTES / sizeof(float);
    // Rounds up to a multiple of 16 floats, which is 64 bytes: 17 floats take 32.
    return (floats + 15) / 16 * 16;
  };
  std::vector<std::size_t> shared;
  storage.assign(n, {});
  for (std::size_t t = 0; t < n; ++t) {
    const TensorDesc& d = graph.tensors[t];
    if (!d.is_float || d.constant || bypassed[t]) continue;
    // The zero fill matters for PAD outputs, as pad_copy writes only the inner block and leaves
    // the border as it finds it.
    if (own[t] || last[t] < 0) {
      storage[t].assign(size_of(t), 0.0f);
      data[t] = storage[t].data();
    } else {
      shared.push_back(t);
    }
  }
  // Largest first, each at the lowest offset clear of the tensors it overlaps in time.
  std::stable_sort(shared.begin(), shared.end(), [&](std::size_t a, std::size_t b) { return size_of(a) > size_of(b); });
  std::vector<std::size_t> offset(n, 0);
  std::vector<std::size_t> placed;
  std::size_t total = 0;
  for (const std::size_t t : shared) {
    std::vector<std::pair<std::size_t, std::size_t>> busy;  // [begin, end) of the overlapping ones
    // Both ends of a lifetime are inclusive, so an operator's input and output overlap at its step
    // and never share memory. With lifetimes 0-1, 1-2 and 2-3, the first and third tensors may
    // take the same offset, the second may not.
    for (const std::size_t u : placed)
      if (first[u] <= last[t] && first[t] <= last[u]) busy.emplace_back(offset[u], offset[u] + size_of(u));
    std::sort(busy.begin(), busy.end());
    std::size_t at = 0;
    // Walks the occupied ranges upwards and stops at the first gap that is wide enough. For a size
    // of 32 and busy ranges [0, 64) and [128, 192), at moves to 64, and as 96 <= 128 the tensor
    // goes there. The max is needed because busy ranges can overlap or nest: two tensors that both
    // overlap this one in time need not overlap each other.
    for (const auto& [begin, end] : busy) {
      if (at + size_of(t) <= begin) break;
      at = std::max(at, end);
    }
    offset[t] = at;
    total = std::max(total, at + size_of(t));
    placed.push_back(t);
  }
  // The arena gets its full size before any address is taken from it.
  arena.assign(total, 0.0f);
  for (const std::size_t t : shared) data[t] = arena.data() + offset[t];
}

// Common end of the XNNPACK cases. The operator is stored even when its setup failed, because from
// then on ~Plan is what deletes it; a failed creation leaves op null and nothing to store.
Status Plan::xnn(std::size_t index, xnn_status created, xnn_operator_t op, xnn_status set_up,
                        const char* what) {
  if (op) steps.push_back(Step{op, {}, {}, index});
  if (created != xnn_status_success || set_up != xnn_status_success)
    return Status::failure(error(ErrorKind::Runtime, "operator " + std::to_string(index) + " (" + what +
                                                         "): XNNPACK refused its parameters"));
  return Status::success();
}

// Turns one operator into one or more steps, which later run in the order they were pushed.
// Shapes, addresses and parameters are fixed here, so data must be complete and a different batch
// size needs another plan.
Status Plan::add(const OpDesc& op, std::size_t index) {
  const TensorDesc& x = graph.tensors[op.inputs[0]];
  const TensorDesc& y = graph.tensors[op.outputs[0]];
  // Null when the input is a fused PAD's output, just as out is null for a redirected tensor. The
  // convolution case therefore works with source and target instead.
  const float* in = data[op.inputs[0]];
  float* out = data[op.outputs[0]];
  const char* name = detail::op_name(op.kind);
  const float lo = op.act.min, hi = op.act.max;
  xnn_operator_t xop = nullptr;
  auto own = [&](std::function<void()> f) {
    steps.push_back(Step{nullptr, std::move(f), {}, index});
    return Status::success();
  };

  switch (op.kind) {
    case OpKind::Conv2d:
    case OpKind::DepthwiseConv2d: {
      const TensorDesc& w = graph.tensors[op.inputs[1]];
      // The bias is optional: the operator may have only two inputs, or a negative index in the
      // third place.
      const float* bias = op.inputs.size() > 2 && op.inputs[2] >= 0 ? data[op.inputs[2]] : nullptr;
      const std::size_t c = x.shape[3], oc = y.shape[3];
      const FusedPad& pad = fused_pads[index];
      const int source = pad.source >= 0 ? pad.source : op.inputs[0];
      const TensorDesc& src = graph.tensors[source];
      const Redirect& to = redirects[op.outputs[0]];
      // A redirected convolution starts at its first channel in the shared output and steps by
      // that tensor's channel count from pixel to pixel; any other starts at its own tensor and
      // steps by oc.
      float* target = to.tensor >= 0 ? data[to.tensor] + to.offset : out;
      const std::size_t out_stride = to.tensor >= 0 ? to.stride : oc;
      // With a fused PAD the SAME part is already inside the explicit padding, so the flag is left
      // out; otherwise XNNPACK works the SAME padding out itself.
      std::uint32_t groups,
          flags = op.same_padding && pad.source < 0 ? XNN_FLAG_TENSORFLOW_SAME_PADDING : 0;
      std::size_t group_in, group_out;
      // A depthwise convolution has one group per input channel. Otherwise the filter's last
      // dimension tells the channels per group: 32 input channels and a filter depth of 8 make 4
      // groups, and 64 output channels then mean 16 per group.
      if (op.kind == OpKind::DepthwiseConv2d) {
        groups = static_cast<std::uint32_t>(c);
        group_in = 1;
        group_out = op.depth_multiplier;
        flags |= XNN_FLAG_DEPTHWISE_CONVOLUTION;
      } else {
        group_in = w.shape[3];
        groups = static_cast<std::uint32_t>(c / group_in);
        group_out = oc / groups;
      }
      // Only a convolution that fills its own tensor is offered to oneDNN, because ConvShape is
      // given no channel stride for the output.
      if (!to.data_redirected()) {
        detail::ConvShape shape;
        shape.n = src.shape[0], shape.h = src.shape[1], shape.w = src.shape[2], shape.c = c;
        shape.oh = y.shape[1], shape.ow = y.shape[2], shape.oc = oc;
        shape.kh = op.filter_h, shape.kw = op.filter_w, shape.sh = op.stride_h, shape.sw = op.stride_w;
        shape.dh = op.dilation_h, shape.dw = op.dilation_w;
        shape.top = pad.top, shape.bottom = pad.bottom, shape.left = pad.left, shape.right = pad.right;
        // No SAME flag is passed on this path, so the padding is spelled out, with the odd pixel
        // at the bottom or right as in plan_fusions().
        if (op.same_padding && pad.source < 0) {
          const std::size_t th = same_padding_total(shape.h, shape.oh, shape.kh, shape.sh, shape.dh);
          const std::size_t tw = same_padding_total(shape.w, shape.ow, shape.kw, shape.sw, shape.dw);
          shape.top = th / 2, shape.bottom = th - th / 2, shape.left = tw / 2, shape.right = tw - tw / 2;
        }
        shape.groups = groups;
        shape.depthwise = op.kind == OpKind::DepthwiseConv2d;
        // An empty function means that oneDNN does not take this convolution, and control falls
        // through to XNNPACK below.
        if (auto run = detail::onednn_convolution(shape, data[op.inputs[1]], bias, lo, hi, data[source], target,
                                                  threads)) {
          steps.push_back(Step{nullptr, {}, std::move(run), index});
          return Status::success();
        }
      }
      const xnn_status created = xnn_create_convolution2d_nhwc_f32(
          pad.top, pad.right, pad.bottom, pad.left, op.filter_h, op.filter_w, op.stride_h, op.stride_w,
          op.dilation_h, op.dilation_w, groups, group_in, group_out, c, out_stride, data[op.inputs[1]], bias, lo, hi,
          flags, &xop);
      // Setup binds the addresses and the size of the image actually read. For a fused PAD that is
      // the smaller, unpadded source, not x.
      const xnn_status set_up = created == xnn_status_success
                                    ? xnn_setup_convolution2d_nhwc_f32(xop, src.shape[0], src.shape[1], src.shape[2],
                                                                       data[source], target, pool)
                                    : created;
      return xnn(index, created, xop, set_up, name);
    }
    case OpKind::MaxPool2d:
    case OpKind::AveragePool2d: {
      const std::size_t c = x.shape[3];
      // Both kinds of pooling give the same result for one pixel, its own value, so one kernel
      // serves them. It only copies, hence the separate clamp over the whole output.
      if (op.filter_h == 1 && op.filter_w == 1) {
        const std::size_t n = x.shape[0], h = x.shape[1], w = x.shape[2], oh = y.shape[1], ow = y.shape[2];
        const std::size_t sh = op.stride_h, sw = op.stride_w, count = y.elements;
        const Activation act = op.act;
        return own([=] {
          detail::subsample(in, n, h, w, c, sh, sw, oh, ow, out);
          detail::clamp(out, count, act);
        });
      }
      const std::uint32_t flags = op.same_padding ? XNN_FLAG_TENSORFLOW_SAME_PADDING : 0;
      xnn_status created, set_up;
      if (op.kind == OpKind::MaxPool2d) {
        created = xnn_create_max_pooling2d_nhwc_f32(0, 0, 0, 0, op.filter_h, op.filter_w, op.stride_h, op.stride_w,
                                                    1, 1, c, c, c, lo, hi, flags, &xop);
        set_up = created == xnn_status_success
                     ? xnn_setup_max_pooling2d_nhwc_f32(xop, x.shape[0], x.shape[1], x.shape[2], in, out, pool)
                     : created;
      } else {
        created = xnn_create_average_pooling2d_nhwc_f32(0, 0, 0, 0, op.filter_h, op.filter_w, op.stride_h,
                                                        op.stride_w, c, c, c, lo, hi, flags, &xop);
        set_up = created == xnn_status_success
                     ? xnn_setup_average_pooling2d_nhwc_f32(xop, x.shape[0], x.shape[1], x.shape[2], in, out, pool)
                     : created;
      }
      return xnn(index, created, xop, set_up, name);
    }
    case OpKind::FullyConnected: {
      const TensorDesc& w = graph.tensors[op.inputs[1]];
      const float* bias = op.inputs.size() > 2 && op.inputs[2] >= 0 ? data[op.inputs[2]] : nullptr;
      // The filter is laid out as (units, depth), and the input is treated as rows of depth values
      // whatever its rank: (1, 7, 7, 64) with a depth of 3136 is a single row.
      const std::size_t units = w.shape[0], depth = w.shape[1];
      const xnn_status created = xnn_create_fully_connected_nc_f32(depth, units, depth, units, data[op.inputs[1]],
                                                                   bias, lo, hi, 0, &xop);
      const xnn_status set_up =
          created == xnn_status_success ? xnn_setup_fully_connected_nc_f32(xop, x.elements / depth, in, out, pool)
                                        : created;
      return xnn(index, created, xop, set_up, name);
    }
    case OpKind::Softmax: {
      // The softmax runs over the last dimension; the dimensions before it are flattened into a
      // batch of independent rows.
      const std::size_t channels = x.shape.back(), batch = x.elements / channels;
      const float* source = in;
      if (op.beta != 1.0f) {
        // XNNPACK's softmax has no beta: scale a copy of the input first.
        scratch.emplace_back(x.elements + XNN_EXTRA_BYTES / sizeof(float), 0.0f);
        float* scaled = scratch.back().data();
        const std::size_t n = x.elements;
        const float beta = op.beta;
        // Pushed before the softmax step, so at each invocation the copy is scaled first. The
        // softmax then reads the copy, and the input stays unchanged for its other readers.
        own([=] {
          for (std::size_t i = 0; i < n; ++i) scaled[i] = in[i] * beta;
        });
        source = scaled;
      }
      const xnn_status created = xnn_create_softmax_nc_f32(channels, channels, channels, 0, &xop);
      const xnn_status set_up =
          created == xnn_status_success ? xnn_setup_softmax_nc_f32(xop, batch, source, out, pool) : created;
      return xnn(index, created, xop, set_up, name);
    }
    case OpKind::Logistic: {
      // A scalar has an empty shape, on which back() would be undefined, so it counts as one
      // channel. The function works element by element, so the split into rows does not affect the
      // result.
      const std::size_t channels = x.shape.empty() ? 1 : x.shape.back(), batch = x.elements / channels;
      const xnn_status created = xnn_create_sigmoid_nc_f32(channels, channels, channels, 0, &xop);
      const xnn_status set_up =
          created == xnn_status_success ? xnn_setup_sigmoid_nc_f32(xop, batch, in, out, pool) : created;
      return xnn(index, created, xop, set_up, name);
    }
    case OpKind::Relu:
    case OpKind::Relu6: {
      const std::size_t channels = x.shape.empty() ? 1 : x.shape.back(), batch = x.elements / channels;
      // Both are clamps from 0 and differ only in the upper bound; infinity leaves it open.
      const float top = op.kind == OpKind::Relu6 ? 6.0f : std::numeric_limits<float>::infinity();
      const xnn_status created = xnn_create_clamp_nc_f32(channels, channels, channels, 0.0f, top, 0, &xop);
      const xnn_status set_up =
          created == xnn_status_success ? xnn_setup_clamp_nc_f32(xop, batch, in, out, pool) : created;
      return xnn(index, created, xop, set_up, name);
    }
    case OpKind::Reshape: {
      // Only the shape changes, so the elements are copied in the same order.
      const std::size_t bytes = x.elements * sizeof(float);
      return own([=] { std::memmove(out, in, bytes); });
    }
    case OpKind::Add:
    case OpKind::Mul: {
      const float* b = data[op.inputs[1]];
      // The three shapes are padded to the same rank and then collapsed together, since the kernel
      // walks them in parallel. This happens once at load, and the step captures the merged
      // dimensions.
      detail::Dims da = detail::padded_dims(x.shape);
      detail::Dims db = detail::padded_dims(graph.tensors[op.inputs[1]].shape);
      detail::Dims dout = detail::padded_dims(y.shape);
      detail::collapse_binary(da, db, dout);
      const auto kind = op.kind == OpKind::Add ? detail::Binary::Add : detail::Binary::Mul;
      const Activation act = op.act;
      return own([=] { detail::broadcast_binary(kind, in, da, b, db, out, dout, act); });
    }
    case OpKind::Concatenation: {
      std::vector<const float*> inputs;
      std::vector<std::size_t> chunks;
      // For an output of (1, 10, 10, 48) joined on axis 3, outer is 100, and inputs of 16 and 32
      // channels give chunks of 16 and 32 elements, copied in turn 100 times.
      std::size_t outer = 1;
      for (int d = 0; d < op.axis; ++d) outer *= y.shape[d];
      for (int t : op.inputs) {
        inputs.push_back(data[t]);
        chunks.push_back(graph.tensors[t].elements / outer);
      }
      const std::size_t count = y.elements;
      const Activation act = op.act;
      return own([=] {
        detail::concatenate(inputs, chunks, outer, out);
        detail::clamp(out, count, act);
      });
    }
    case OpKind::Mean: {
      if (x.shape.size() == 4 && op.axes == std::vector<int>{1, 2}) {
        // The spatial mean is global average pooling.
        const std::size_t c = x.shape[3];
        // Height and width are passed as a single length of h * w, and the infinite bounds switch
        // the clamp off.
        const xnn_status created = xnn_create_global_average_pooling_nwc_f32(c, c, c, -INFINITY, INFINITY, 0, &xop);
        const xnn_status set_up = created == xnn_status_success
                                      ? xnn_setup_global_average_pooling_nwc_f32(
                                            xop, x.shape[0], static_cast<std::size_t>(x.shape[1]) * x.shape[2], in,
                                            out, pool)
                                      : created;
        return xnn(index, created, xop, set_up, name);
      }
      const detail::Dims dx = detail::padded_dims(x.shape);
      // The output may have lost its reduced dimensions, which would misalign it after padding.
      // For (2, 5, 7) averaged over axis 1, kept is (2, 1, 7) and lines up with the input, whereas
      // (2, 7) would put the 2 under the 5.
      std::vector<int> kept = x.shape;
      for (int a : op.axes) kept[a] = 1;
      const detail::Dims dout = detail::padded_dims(kept);
      accumulators.emplace_back(y.elements, 0.0);
      std::vector<double>* acc = &accumulators.back();
      return own([=] { detail::mean(in, dx, out, dout, *acc); });
    }
    case OpKind::Pad: {
      detail::Dims dx = detail::padded_dims(x.shape);
      detail::Dims dout = detail::padded_dims(y.shape);
      detail::Dims before;
      before.fill(0);
      // Moves the paddings to the right-aligned dimensions. At rank 4 the offset is 2, so (0, 0,
      // 1, 1, 2, 2, 0, 0) gives before = (0, 0, 0, 1, 2, 0). The amounts after are not needed, as
      // dout already includes them.
      const std::size_t offset = detail::kDims - x.shape.size();
      for (std::size_t d = 0; d < x.shape.size(); ++d) before[offset + d] = op.paddings[2 * d];
      detail::collapse_pad(dx, before, dout);
      return own([=] { detail::pad_copy(in, dx, before, dout, out); });
    }
  }
  return Status::failure(error(ErrorKind::UnsupportedOperator, std::string(name) + " has no kernel"));
}

// These members are defined here because destroying or replacing the unique_ptr needs the complete
// Impl.
Model::Model(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Model::Model(Model&&) noexcept = default;
Model& Model::operator=(Model&&) noexcept = default;
Model::~Model() = default;

Result<Model> Model::load(const std::filesystem::path& file, const Options& options) {
  const std::string name = file.string();
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return Error{name, ErrorKind::FileUnreadable, "file not found"};
  // The size is tested before the buffer is allocated, so a huge file costs no memory. A read that
  // delivers fewer bytes than this size is reported as unreadable.
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return Error{name, ErrorKind::FileUnreadable, "cannot read the file (" + ec.message() + ")"};
  if (size > kMaxFileBytes) return Error{name, ErrorKind::TooLarge, "file larger than 512 MiB"};
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
    return Error{name, ErrorKind::FileUnreadable, "cannot read the file"};
  return load_from_memory(std::move(bytes), name, options);
}

// Parses the bytes, starts XNNPACK and the pool, and builds the plan for one input. Everything
// sits in impl, so an early return releases whatever was already made.
Result<Model> Model::load_from_memory(std::vector<std::uint8_t> bytes, std::string name, const Options& options) {
  auto graph = detail::parse_graph(bytes.data(), bytes.size(), name, options);
  if (!graph) return graph.error();
  auto impl = std::make_unique<Impl>();
  impl->file = std::move(name);
  impl->options = options;
  impl->graph = std::move(graph.value());
  // Constants were copied out of the file: the bytes are no longer needed.
  bytes.clear();
  bytes.shrink_to_fit();
  if (!xnnpack_ready()) return impl->error(ErrorKind::Runtime, "XNNPACK does not support this CPU");
  // With one thread the pool stays null, and XNNPACK then runs on the calling thread.
  if (options.threads > 1) {
    // More threads than this only wait for one another on our small inputs.
    impl->pool = pthreadpool_create(static_cast<std::size_t>(std::min(options.threads, 64)));
    if (!impl->pool) return impl->error(ErrorKind::Runtime, "cannot start the thread pool");
  }
  // Batching is tried once with size 1 to learn whether the graph allows it at all; plan_for()
  // relies on the answer.
  impl->batchable = detail::batched(impl->graph, 1).has_value();
  // Building the first plan now reports an unusable model at load and guarantees that impl->plan
  // is set in every Model returned.
  if (Status s = impl->select(1); !s) return s.error();
  return Model(std::move(impl));
}

// Returns the cached plan for n or builds one. The new plan enters the cache only after build()
// succeeded, so a failure leaves the cache and the current plan as they were.
Result<Plan*> Model::Impl::plan_for(std::size_t n) {
  if (auto found = plans.find(n); found != plans.end()) return found->second.get();
  auto plan = std::make_unique<Plan>();
  plan->file = file;
  plan->base = &graph;
  plan->pool = pool;
  plan->threads = std::max(1, options.threads);
  if (batchable) {
    auto copy = detail::batched(graph, n);
    if (!copy) return error(ErrorKind::TooLarge, "a batch of " + std::to_string(n) + " inputs is too large");
    plan->graph = std::move(*copy);
  } else {
    // Shapes only: the constant values stay in the model's graph.
    plan->graph = graph;
    for (TensorDesc& d : plan->graph.tensors) d.values = {};
  }
  if (Status s = plan->build(options); !s) return s.error();
  if (plans.size() >= kCachedPlans) {
    // The plan for one input and the one in use are never evicted. With 1 to 6 cached, 6 in use
    // and 7 requested, the least recently used of 2 to 5 goes. The limit of 6 exceeds these two
    // exceptions, so a candidate is always found.
    auto oldest = plans.end();
    for (auto it = plans.begin(); it != plans.end(); ++it)
      if (it->first != 1 && it->second.get() != this->plan &&
          (oldest == plans.end() || it->second->last_use < oldest->second->last_use))
        oldest = it;
    if (oldest != plans.end()) plans.erase(oldest);
  }
  return plans.emplace(n, std::move(plan)).first->second.get();
}

// Makes n the current batch size. The two checks come before any member is changed, so after a
// failure the model still works with its previous batch.
Status Model::Impl::select(std::size_t n) {
  if (n < 1) return Status::failure(error(ErrorKind::WrongInputShape, "a batch of no input"));
  auto chosen = plan_for(batchable ? n : 1);
  if (!chosen) return Status::failure(chosen.error());
  plan = chosen.value();
  plan->last_use = ++clock;
  batch = n;
  one_by_one = !batchable && n > 1;
  const Graph& g = plan->graph;
  in_shape = g.tensors[g.input].shape;
  out_shape = g.tensors[g.output].shape;
  if (one_by_one) {
    // The leading dimension counts the inputs, as a batch would.
    in_shape.insert(in_shape.begin(), static_cast<int>(n));
    // A leading 1 is replaced by the count rather than kept behind it: four inputs of (1, 224,
    // 224, 3) show as (4, 224, 224, 3), while (10, 4) becomes (4, 10, 4).
    if (in_shape.size() > 1 && in_shape[1] == 1) in_shape.erase(in_shape.begin() + 1);
    out_shape.insert(out_shape.begin(), static_cast<int>(n));
    if (out_shape.size() > 1 && out_shape[1] == 1) out_shape.erase(out_shape.begin() + 1);
    inputs.assign(n * g.tensors[g.input].elements, 0.0f);
    outputs.assign(n * g.tensors[g.output].elements, 0.0f);
  } else {
    inputs = {};
    outputs = {};
  }
  return Status::success();
}

// Asking for the current size changes nothing, not even the input values. Any other size switches
// buffers, so spans obtained from input() or output() must be fetched again and the input set
// anew.
Status Model::set_batch(std::size_t n) {
  if (n == impl_->batch) return Status::success();
  return impl_->select(n);
}

std::size_t Model::batch() const { return impl_->batch; }

const std::vector<int>& Model::input_shape() const { return impl_->in_shape; }
const std::vector<int>& Model::output_shape() const { return impl_->out_shape; }
std::size_t Model::input_size() const { return input().size(); }
std::size_t Model::output_size() const { return output().size(); }
const std::string& Model::file() const { return impl_->file; }
std::size_t Model::operator_count() const { return impl_->graph.ops.size(); }

// A writable view of the memory that the next invoke() reads, covering the whole batch.
// input_size() takes its count from here, so both follow the one-by-one mode.
std::span<float> Model::input() const {
  const Plan& p = *impl_->plan;
  if (impl_->one_by_one) return impl_->inputs;
  return {p.data[p.graph.input], p.graph.tensors[p.graph.input].elements};
}

std::span<const float> Model::output() const {
  const Plan& p = *impl_->plan;
  if (impl_->one_by_one) return impl_->outputs;
  return {p.data[p.graph.output], p.graph.tensors[p.graph.output].elements};
}

// Shape and count must both match exactly, batch dimension included; nothing is copied unless they
// do.
Status Model::set_input(std::span<const float> values, std::span<const int> shape) {
  const auto& expected = input_shape();
  if (!std::equal(shape.begin(), shape.end(), expected.begin(), expected.end()))
    return Status::failure(impl_->error(ErrorKind::WrongInputShape,
                                        "input of shape " + detail::shape_text({shape.begin(), shape.end()}) +
                                            ", the model expects " + detail::shape_text(expected)));
  if (values.size() != input_size())
    return Status::failure(impl_->error(ErrorKind::WrongInputShape,
                                        std::to_string(values.size()) + " input values, the model expects " +
                                            std::to_string(input_size())));
  std::copy(values.begin(), values.end(), input().begin());
  return Status::success();
}

// Runs the steps in the order add() pushed them, which the memory sharing depends on: in another
// order a tensor could be overwritten before its last reader. The first failure ends the run, and
// the output may then hold old or partial values.
Status Plan::run() {
  // A model whose output is its input has no step; the copy is then the result.
  for (const Step& s : steps) {
    if (s.own) {
      s.own();
    } else if (s.onednn) {
      if (!s.onednn())
        return Status::failure(error(ErrorKind::Runtime, "operator " + std::to_string(s.index) + " failed in oneDNN"));
    } else if (xnn_run_operator(s.op, pool) != xnn_status_success) {
      return Status::failure(error(ErrorKind::Runtime, "operator " + std::to_string(s.index) + " failed in XNNPACK"));
    }
  }
  return Status::success();
}

// One-by-one mode passes each input through the plan for a single input. With 10 elements per
// input, round 1 copies elements 10 to 19 in and stores its result at the matching place in
// outputs. If a round fails, the results of the earlier rounds remain there.
Status Model::invoke() {
  Plan& p = *impl_->plan;
  if (!impl_->one_by_one) return p.run();
  const std::size_t in = p.graph.tensors[p.graph.input].elements, out = p.graph.tensors[p.graph.output].elements;
  float* x = p.data[p.graph.input];
  const float* y = p.data[p.graph.output];
  for (std::size_t i = 0; i < impl_->batch; ++i) {
    std::copy_n(impl_->inputs.data() + i * in, in, x);
    if (Status s = p.run(); !s) return s;
    std::copy_n(y, out, impl_->outputs.data() + i * out);
  }
  return Status::success();
}

}  // namespace elvan::inference
