/*
 * Turns one convolution description into a step that is ready to run. Building it picks a oneDNN
 * primitive and reorders the weights once; each later run only executes on fixed pointers. The
 * step owns the primitive and the reordered weights, but source, destination and bias stay the
 * caller's buffers and must outlive it at the same addresses. A oneDNN exception while building
 * gives an empty function, and one while running gives false.
 */
#include "inference/onednn_conv.h"

#include <omp.h>

#include <cmath>
#include <unordered_map>
#include <oneapi/dnnl/dnnl.hpp>

namespace elvan::inference::detail {

namespace {

// One engine, created on first use: the primitives, memories and streams here must share it to
// work together.
const dnnl::engine& cpu() {
  static const dnnl::engine engine(dnnl::engine::kind::cpu, 0);
  return engine;
}

using dims = dnnl::memory::dims;
using tag = dnnl::memory::format_tag;
constexpr auto f32 = dnnl::memory::data_type::f32;

dnnl::memory::dim d(std::size_t v) { return static_cast<dnnl::memory::dim>(v); }

}  // namespace

std::function<bool()> onednn_convolution(const ConvShape& s, const float* weights, const float* bias, float lo,
                                         float hi, const float* src, float* dst, int threads) {
  try {
    // oneDNN's OpenMP team for this thread only, here for the reorder below.
    omp_set_num_threads(threads);
    const dnnl::engine& engine = cpu();
    // oneDNN lists dimensions as n, c, h, w whatever the memory order; the tag alone says that
    // channels lie innermost.
    const dnnl::memory::desc src_md({d(s.n), d(s.c), d(s.h), d(s.w)}, f32, tag::nhwc);
    const dnnl::memory::desc dst_md({d(s.n), d(s.oc), d(s.oh), d(s.ow)}, f32, tag::nhwc);
    // The file's weights as they lie, described to oneDNN.
    dnnl::memory::desc user_w;
    dims w_dims;
    if (s.depthwise) {
      // [1][kh][kw][c * m]: group g, output o of the group at channel g * m + o.
      const std::size_t m = s.oc / s.c;
      w_dims = {d(s.c), d(m), 1, d(s.kh), d(s.kw)};
      // Strides in floats, one per entry of w_dims. With c = 2, m = 3 and kw = 3, oc is 6: output
      // 2 of group 1 starts at 1 * 3 + 2 = 5, the next column is 6 floats on and the next row 18.
      user_w = dnnl::memory::desc(w_dims, f32, dims{d(m), 1, 1, d(s.kw * s.oc), d(s.oc)});
    } else if (s.groups > 1) {
      w_dims = {d(s.groups), d(s.oc / s.groups), d(s.c / s.groups), d(s.kh), d(s.kw)};
      user_w = dnnl::memory::desc(w_dims, f32, tag::gohwi);
    } else {
      w_dims = {d(s.oc), d(s.c), d(s.kh), d(s.kw)};
      user_w = dnnl::memory::desc(w_dims, f32, tag::ohwi);
    }
    const dnnl::memory::desc any_w(w_dims, f32, tag::any);
    const dnnl::memory::desc bias_md({d(s.oc)}, f32, tag::x);
    dnnl::primitive_attr attr;
    // Two infinite bounds mean no clamp at all; one finite bound is enough to need it, as in 0 to
    // infinity.
    if (!std::isinf(lo) || !std::isinf(hi)) {
      dnnl::post_ops clamp;
      clamp.append_eltwise(1.0f, dnnl::algorithm::eltwise_clip, lo, hi);
      attr.set_post_ops(clamp);
    }
    // oneDNN counts the elements skipped between kernel taps, so an undilated 1 becomes 0.
    const dims strides = {d(s.sh), d(s.sw)}, dilates = {d(s.dh - 1), d(s.dw - 1)};
    const dims pad_l = {d(s.top), d(s.left)}, pad_r = {d(s.bottom), d(s.right)};
    const auto desc = bias ? dnnl::convolution_forward::desc(dnnl::prop_kind::forward_inference,
                                                             dnnl::algorithm::convolution_direct, src_md, any_w,
                                                             bias_md, dst_md, strides, dilates, pad_l, pad_r)
                           : dnnl::convolution_forward::desc(dnnl::prop_kind::forward_inference,
                                                             dnnl::algorithm::convolution_direct, src_md, any_w,
                                                             dst_md, strides, dilates, pad_l, pad_r);
    const dnnl::convolution_forward::primitive_desc pd(desc, attr, engine);
    // The weights in the layout the primitive chose, once.
    dnnl::memory packed(pd.weights_desc(), engine);
    dnnl::stream stream(engine);
    dnnl::memory from(user_w, engine, const_cast<float*>(weights));
    dnnl::reorder(from, packed).execute(stream, from, packed);
    stream.wait();
    std::unordered_map<int, dnnl::memory> args = {
        {DNNL_ARG_SRC, dnnl::memory(src_md, engine, const_cast<float*>(src))},
        {DNNL_ARG_WEIGHTS, packed},
        {DNNL_ARG_DST, dnnl::memory(dst_md, engine, dst)}};
    if (bias) args.emplace(DNNL_ARG_BIAS, dnnl::memory(bias_md, engine, const_cast<float*>(bias)));
    const dnnl::convolution_forward conv(pd);
    // The captured copies keep the packed weights alive; the caller's weights are not read again.
    return [conv, args, threads]() {
      try {
        omp_set_num_threads(threads);
        thread_local dnnl::stream stream(cpu());
        conv.execute(stream, args);
        stream.wait();
        return true;
      } catch (const dnnl::error&) {
        return false;
      }
    };
  } catch (const dnnl::error&) {
    return {};
  }
}

}  // namespace elvan::inference::detail
