#!/usr/bin/env python3
"""Builds the small TFLite models that check our runtime against the official one.

Each case is a tiny TensorFlow function converted with TFLiteConverter, then
run by the official interpreter (ai-edge-litert, XNNPACK on, one thread) on a
fixed input. Model, input and expected output are written to
tests/data/inference/oracle/ as NAME.tflite, NAME.input and NAME.expected
(raw little-endian float32). A few options that the converter never writes
(softmax beta, reshape from options or with -1) are set by editing the
converted model; the official interpreter still decides the expected output.

Needs TensorFlow, in a venv of its own (the tests never need it):
    python3 -m venv build-inference/tfvenv
    build-inference/tfvenv/bin/pip install -r tools/tflite/requirements-build.txt
    build-inference/tfvenv/bin/python tools/tflite/build_fixtures.py [CASE...]
The cases are seeded: rebuilding gives the same models and inputs.
"""
import argparse
import os
import pathlib
import sys

import numpy as np

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "3")
import flatbuffers  # noqa: E402
import tensorflow as tf  # noqa: E402
from ai_edge_litert import schema_py_generated as schema  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import oracle  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEFAULT_OUT = ROOT / "tests" / "data" / "inference" / "oracle"
DEFAULT_INVALID = ROOT / "tests" / "data" / "inference" / "invalid"

OPS = {v: k for k, v in vars(schema.BuiltinOperator).items() if not k.startswith("_")}


def rng(seed):
    return np.random.default_rng(seed)


def weights(seed, *shape, scale=0.5):
    return tf.constant(rng(seed).uniform(-scale, scale, size=shape).astype(np.float32))


class Case:
    def __init__(self, name, shape, fn, ops, low=-2.0, high=2.0, edit=None, grey=False):
        self.name, self.shape, self.fn, self.ops = name, shape, fn, ops
        self.low, self.high, self.edit, self.grey = low, high, edit, grey

    def input(self):
        r = rng(sum(map(ord, self.name)))
        if self.grey:
            return r.integers(0, 256, size=self.shape).astype(np.float32)
        return r.uniform(self.low, self.high, size=self.shape).astype(np.float32)


def conv(x, w, b=None, stride=(1, 1), padding="SAME", dilation=(1, 1)):
    y = tf.nn.conv2d(x, w, strides=[1, *stride, 1], padding=padding, dilations=[1, *dilation, 1])
    return y if b is None else y + b


def depthwise(x, w, b, stride=(1, 1), padding="SAME", dilation=(1, 1)):
    y = tf.nn.depthwise_conv2d(x, w, strides=[1, *stride, 1], padding=padding, dilations=dilation)
    return y + b


# --- edits of converted models -------------------------------------------

def edit_ops(model, code):
    sg = model.subgraphs[0]
    return [op for op in sg.operators if model.operatorCodes[op.opcodeIndex].builtinCode == code
            or model.operatorCodes[op.opcodeIndex].deprecatedBuiltinCode == code]


def set_softmax_beta(beta):
    def edit(model):
        for op in edit_ops(model, schema.BuiltinOperator.SOFTMAX):
            op.builtinOptions.beta = beta
    return edit


def reshape_shape_in_options(new_shape):
    def edit(model):
        for op in edit_ops(model, schema.BuiltinOperator.RESHAPE):
            op.inputs = op.inputs[:1]
            opts = schema.ReshapeOptionsT()
            opts.newShape = list(new_shape)
            op.builtinOptionsType = schema.BuiltinOptions.ReshapeOptions
            op.builtinOptions = opts
    return edit


def reshape_shape_tensor(new_shape):
    def edit(model):
        sg = model.subgraphs[0]
        for op in edit_ops(model, schema.BuiltinOperator.RESHAPE):
            t = sg.tensors[op.inputs[1]]
            model.buffers[t.buffer].data = np.array(new_shape, dtype="<i4").view(np.uint8)
            t.shape = [len(new_shape)]
    return edit


def pack(model):
    builder = flatbuffers.Builder(1024)
    builder.Finish(model.Pack(builder), file_identifier=b"TFL3")
    return bytes(builder.Output())


def external_buffers(data):
    """Moves every constant after the FlatBuffer (offset/size), as files over 2 GB do."""
    model = schema.ModelT.InitFromPackedBuf(bytearray(data), 0)
    blobs = []
    for b in model.buffers:
        if b.data is not None and len(b.data):
            blobs.append((b, bytes(np.asarray(b.data, dtype=np.uint8))))
            b.data = None
            b.offset, b.size = 1 << 40, 0  # placeholders of the final width
    for b, blob in blobs:
        b.size = len(blob)
    head = len(pack(model))
    position = (head + 15) // 16 * 16
    for b, blob in blobs:
        b.offset = position
        position = (position + len(blob) + 15) // 16 * 16
    out = bytearray(pack(model))
    assert len(out) == head
    for b, blob in blobs:
        out += bytes(b.offset - len(out)) + blob
    return bytes(out)


# --- the cases -----------------------------------------------------------

def cases():
    c = []
    add = c.append
    add(Case("conv_same", [1, 12, 10, 1], lambda x: conv(x, weights(1, 3, 3, 1, 4), weights(2, 4)), ["CONV_2D"]))
    add(Case("conv_valid_stride2_relu", [1, 13, 11, 3],
             lambda x: tf.nn.relu(conv(x, weights(3, 3, 3, 3, 5), weights(4, 5), (2, 2), "VALID")), ["CONV_2D"]))
    add(Case("conv_same_stride2_relu6", [1, 13, 11, 2],
             lambda x: tf.nn.relu6(conv(x, weights(5, 3, 3, 2, 4), weights(6, 4), (2, 2), "SAME")), ["CONV_2D"]))
    add(Case("conv_dilated", [1, 16, 14, 2],
             lambda x: conv(x, weights(7, 3, 3, 2, 4), weights(8, 4), dilation=(2, 2)), ["CONV_2D"]))
    add(Case("conv_dilated_valid_relu", [1, 15, 14, 2],
             lambda x: tf.nn.relu(conv(x, weights(9, 3, 2, 2, 3), weights(10, 3), padding="VALID",
                                       dilation=(2, 3))), ["CONV_2D"]))
    add(Case("conv_rect_stride", [1, 14, 17, 2],
             lambda x: conv(x, weights(11, 5, 3, 2, 3), weights(12, 3), (1, 2), "SAME"), ["CONV_2D"]))
    add(Case("conv_grouped", [1, 8, 7, 4],
             lambda x: conv(x, weights(53, 3, 3, 2, 6), weights(54, 6)), ["CONV_2D"]))
    add(Case("conv_external_weights", [1, 8, 7, 2],
             lambda x: tf.nn.relu(conv(x, weights(55, 3, 3, 2, 4), weights(56, 4))), ["CONV_2D"], edit="external"))
    add(Case("depthwise_same_relu", [1, 12, 12, 3],
             lambda x: tf.nn.relu(depthwise(x, weights(13, 3, 3, 3, 1), weights(14, 3))), ["DEPTHWISE_CONV_2D"]))
    add(Case("depthwise_mult2_valid_stride2", [1, 13, 12, 3],
             lambda x: depthwise(x, weights(15, 3, 3, 3, 2), weights(16, 6), (2, 2), "VALID"),
             ["DEPTHWISE_CONV_2D"]))
    add(Case("depthwise_dilated_relu6", [1, 14, 13, 2],
             lambda x: tf.nn.relu6(depthwise(x, weights(17, 3, 3, 2, 1), weights(18, 2), dilation=(2, 2))),
             ["DEPTHWISE_CONV_2D"], low=-8, high=8))
    add(Case("maxpool_same", [1, 11, 9, 3],
             lambda x: tf.nn.max_pool2d(x, 3, 2, "SAME"), ["MAX_POOL_2D"]))
    add(Case("maxpool_valid", [1, 10, 9, 2],
             lambda x: tf.nn.max_pool2d(x, [2, 3], [2, 1], "VALID"), ["MAX_POOL_2D"]))
    add(Case("avgpool_same", [1, 11, 9, 3],
             lambda x: tf.nn.avg_pool2d(x, 3, 2, "SAME"), ["AVERAGE_POOL_2D"]))
    add(Case("avgpool_valid", [1, 10, 8, 2],
             lambda x: tf.nn.avg_pool2d(x, 2, 2, "VALID"), ["AVERAGE_POOL_2D"]))
    add(Case("fc_bias_relu", [1, 20],
             lambda x: tf.nn.relu(tf.matmul(x, weights(19, 20, 7)) + weights(20, 7)), ["FULLY_CONNECTED"]))
    add(Case("fc_no_bias", [1, 20], lambda x: tf.matmul(x, weights(21, 20, 7)), ["FULLY_CONNECTED"]))
    add(Case("fc_keep_dims", [1, 4, 6],
             lambda x: tf.matmul(x, weights(22, 6, 5)) + weights(34, 5), ["FULLY_CONNECTED"]))
    add(Case("fc_flatten", [1, 3, 4, 2],
             lambda x: tf.matmul(tf.reshape(x, [1, 24]), weights(23, 24, 6)) + weights(24, 6),
             ["RESHAPE", "FULLY_CONNECTED"]))
    add(Case("reshape_tensor", [1, 6, 4, 1],
             lambda x: tf.nn.relu(tf.reshape(x, [1, 24])), ["RESHAPE", "RELU"]))
    add(Case("reshape_tensor_minus1", [1, 6, 4, 1], lambda x: tf.nn.relu(tf.reshape(x, [1, 8, 3])),
             ["RESHAPE", "RELU"], edit=reshape_shape_tensor([1, -1, 3])))
    add(Case("reshape_options", [1, 6, 4, 1], lambda x: tf.nn.relu(tf.reshape(x, [1, 4, 6])),
             ["RESHAPE", "RELU"], edit=reshape_shape_in_options([1, 4, -1])))
    add(Case("softmax", [1, 10], lambda x: tf.nn.softmax(x), ["SOFTMAX"], low=-5, high=5))
    add(Case("softmax_beta", [1, 3, 4, 5], lambda x: tf.nn.softmax(x), ["SOFTMAX"], low=-5, high=5,
             edit=set_softmax_beta(0.4)))
    add(Case("logistic", [1, 5, 7, 2], lambda x: tf.sigmoid(x), ["LOGISTIC"], low=-8, high=8))
    add(Case("relu", [1, 5, 7, 2], lambda x: tf.nn.relu(x), ["RELU"]))
    add(Case("relu6", [1, 5, 7, 2], lambda x: tf.nn.relu6(x), ["RELU6"], low=-10, high=10))
    add(Case("add_broadcast_channels", [1, 6, 5, 3], lambda x: x + weights(25, 3), ["ADD"]))
    add(Case("add_broadcast_rows_relu", [1, 6, 5, 3], lambda x: tf.nn.relu(x + weights(26, 1, 6, 1, 1)), ["ADD"]))
    add(Case("mul_broadcast_columns", [1, 6, 5, 3], lambda x: x * weights(27, 1, 1, 5, 1, scale=2.0), ["MUL"]))
    add(Case("mul_mean_keep_dims", [1, 6, 5, 3],
             lambda x: x * tf.reduce_mean(x, axis=[1, 2], keepdims=True), ["MEAN", "MUL"]))
    add(Case("add_two_branches", [1, 6, 5, 3],
             lambda x: tf.nn.relu(x) + tf.reshape(tf.reduce_mean(x, axis=[3]), [1, 6, 5, 1]),
             ["RELU", "MEAN", "ADD"]))
    add(Case("concat_channels", [1, 8, 7, 2],
             lambda x: tf.concat([conv(x, weights(28, 3, 3, 2, 3), weights(29, 3)),
                                  conv(x, weights(30, 1, 1, 2, 2), weights(31, 2))], axis=3),
             ["CONV_2D", "CONCATENATION"]))
    add(Case("concat_rows", [1, 4, 5, 2],
             lambda x: tf.concat([x, tf.nn.relu(x), tf.sigmoid(x)], axis=1),
             ["RELU", "LOGISTIC", "CONCATENATION"]))
    add(Case("mean_spatial", [1, 9, 7, 4], lambda x: tf.reduce_mean(x, axis=[1, 2]), ["MEAN"]))
    add(Case("mean_rows_keep", [1, 9, 7, 4], lambda x: tf.reduce_mean(x, axis=[1], keepdims=True), ["MEAN"]))
    add(Case("pad", [1, 5, 4, 2],
             lambda x: tf.pad(x, [[0, 0], [1, 2], [3, 0], [0, 1]]), ["PAD"]))
    add(Case("pad_conv_valid", [1, 9, 8, 1],
             lambda x: conv(tf.pad(x, [[0, 0], [2, 2], [1, 1], [0, 0]]), weights(32, 3, 3, 1, 2), weights(33, 2),
                            padding="VALID"), ["PAD", "CONV_2D"]))
    add(Case("pad_depthwise_same_stride2", [1, 9, 8, 2],
             lambda x: depthwise(tf.pad(x, [[0, 0], [0, 3], [2, 1], [0, 0]]), weights(35, 3, 3, 2, 1),
                                 weights(36, 2), (2, 2), "SAME"), ["PAD", "DEPTHWISE_CONV_2D"]))

    def pad_read_twice(x):
        p = tf.pad(x, [[0, 0], [1, 2], [0, 1], [0, 0]])
        return tf.concat([conv(p, weights(37, 3, 3, 1, 2), weights(38, 2), padding="VALID"),
                          conv(p, weights(39, 3, 3, 1, 3), weights(52, 3), padding="VALID")], axis=3)

    add(Case("pad_read_twice", [1, 6, 6, 1], pad_read_twice, ["PAD", "CONV_2D", "CONCATENATION"]))

    # Shaped like the reader's networks: grey levels 0..255, real input sizes.
    def answer_row(x):
        y = x * (1.0 / 255.0)
        y = tf.nn.relu(conv(y, weights(40, 3, 3, 1, 8), weights(41, 8), (2, 2)))
        y = tf.nn.relu(depthwise(y, weights(42, 3, 3, 8, 1), weights(43, 8)))
        y = tf.nn.relu(conv(y, weights(44, 1, 1, 8, 16), weights(45, 16)))
        y = tf.nn.max_pool2d(y, 2, 2, "SAME")
        y = tf.nn.relu6(conv(y, weights(46, 3, 3, 16, 16, scale=0.2), weights(47, 16), (2, 2)))
        y = tf.nn.avg_pool2d(y, 2, 2, "VALID")
        y = tf.reshape(y, [1, -1])
        y = tf.nn.relu(tf.matmul(y, weights(48, 3 * 9 * 16, 16, scale=0.1)) + weights(49, 16))
        return tf.sigmoid(tf.matmul(y, weights(50, 16, 8)) + weights(51, 8))

    add(Case("net_answer_row", [1, 45, 150, 1], answer_row, ["CONV_2D", "FULLY_CONNECTED", "LOGISTIC"], grey=True))

    def header(x):
        y = x * (1.0 / 255.0)
        y = tf.pad(y, [[0, 0], [1, 1], [1, 1], [0, 0]])
        y = tf.nn.relu(conv(y, weights(60, 3, 3, 1, 8), weights(61, 8), (2, 2), "VALID"))
        y = tf.nn.relu(conv(y, weights(62, 3, 3, 8, 16, scale=0.3), weights(63, 16), (2, 2)))
        a = tf.nn.relu(conv(y, weights(64, 3, 3, 16, 8, scale=0.3), weights(65, 8)))
        b = tf.nn.relu(conv(y, weights(66, 1, 1, 16, 8, scale=0.3), weights(67, 8)))
        y = tf.concat([a, b], axis=3)
        y = tf.reduce_mean(y, axis=[1, 2])
        return tf.nn.softmax(tf.matmul(y, weights(68, 16, 100, scale=2.0)) + weights(69, 100))

    add(Case("net_header", [1, 60, 220, 1], header, ["PAD", "CONCATENATION", "MEAN", "SOFTMAX"], grey=True))
    return c


def convert(case, quantize=False):
    input_sig = tf.TensorSpec(case.shape, tf.float32, name="input")
    fn = tf.function(case.fn, input_signature=[input_sig])
    concrete = fn.get_concrete_function()
    converter = tf.lite.TFLiteConverter.from_concrete_functions([concrete], fn)
    if quantize:
        converter.optimizations = [tf.lite.Optimize.DEFAULT]
    data = converter.convert()
    if case.edit == "external":
        return external_buffers(data)
    if case.edit:
        model = schema.ModelT.InitFromPackedBuf(bytearray(data), 0)
        case.edit(model)
        data = pack(model)
    return data


# Models that the runtime must refuse, each for one reason (tests/inference).
def invalid_models():
    def edited(base, edit):
        model = schema.ModelT.InitFromPackedBuf(bytearray(convert(base)), 0)
        edit(model)
        builder = flatbuffers.Builder(1024)
        builder.Finish(model.Pack(builder), file_identifier=b"TFL3")
        return bytes(builder.Output())

    conv_case = Case("conv", [1, 6, 5, 1], lambda x: conv(x, weights(1, 3, 3, 1, 2), weights(2, 2)), [])

    def set_version(m):
        m.version = 2

    def wrong_output_shape(m):
        sg = m.subgraphs[0]
        sg.tensors[sg.outputs[0]].shape = [1, 6, 4, 2]

    def short_weights(m):
        sg = m.subgraphs[0]
        w = sg.tensors[sg.operators[0].inputs[1]]
        m.buffers[w.buffer].data = m.buffers[w.buffer].data[:-4]

    def input_out_of_range(m):
        m.subgraphs[0].operators[0].inputs[0] = 99

    big_fc = Case("fc", [1, 64], lambda x: tf.matmul(x, weights(3, 64, 64)), [])
    return {
        "tanh.tflite": convert(Case("tanh", [1, 4, 4, 1], lambda x: tf.tanh(x), [])),
        "quantized_weights.tflite": convert(big_fc, quantize=True),
        "version_2.tflite": edited(conv_case, set_version),
        "wrong_output_shape.tflite": edited(conv_case, wrong_output_shape),
        "short_weights.tflite": edited(conv_case, short_weights),
        "input_out_of_range.tflite": edited(conv_case, input_out_of_range),
    }


def op_names(data):
    model = schema.ModelT.InitFromPackedBuf(bytearray(data), 0)
    names = []
    for op in model.subgraphs[0].operators:
        code = model.operatorCodes[op.opcodeIndex]
        names.append(OPS[max(code.builtinCode, code.deprecatedBuiltinCode)])
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", type=pathlib.Path, default=DEFAULT_OUT)
    parser.add_argument("--invalid", type=pathlib.Path, default=DEFAULT_INVALID)
    parser.add_argument("only", nargs="*", help="case names (default: all)")
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    for case in cases():
        if args.only and case.name not in args.only:
            continue
        data = convert(case)
        names = op_names(data)
        missing = [o for o in case.ops if o not in names]
        if missing:
            sys.exit(f"{case.name}: the converter gave {names}, without {missing}")
        x = case.input()
        y = oracle.run(data, x)
        (args.out / f"{case.name}.tflite").write_bytes(data)
        oracle.write_f32(args.out / f"{case.name}.input", x)
        oracle.write_f32(args.out / f"{case.name}.expected", y)
        print(f"{case.name:32s} {len(data):6d} B  {' '.join(names)}  -> {list(y.shape)}")
    if not args.only:
        args.invalid.mkdir(parents=True, exist_ok=True)
        for name, data in invalid_models().items():
            (args.invalid / name).write_bytes(data)
            print(f"invalid/{name:24s} {len(data):6d} B")


if __name__ == "__main__":
    main()
