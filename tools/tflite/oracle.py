"""The official interpreter as the reference, and the fixture file format.

Fixtures are raw little-endian float32 files; the model gives their shapes.
"""
import pathlib

import numpy as np
from ai_edge_litert.interpreter import Interpreter, OpResolverType

# Agreement between two interpreters: max |a - b| <= RELATIVE * range of the
# expected output (its max minus its min; 1 when that is 0).
RELATIVE = 1e-5


def interpreter(model, threads=1, reference=False):
    """An official interpreter on a model file or its bytes (XNNPACK on by
    default; reference=True: its plain reference kernels instead)."""
    extra = {"experimental_op_resolver_type": OpResolverType.BUILTIN_REF} if reference else {}
    if isinstance(model, (bytes, bytearray)):
        it = Interpreter(model_content=bytes(model), num_threads=threads, **extra)
    else:
        it = Interpreter(model_path=str(model), num_threads=threads, **extra)
    it.allocate_tensors()
    return it


def run(model, x, threads=1, reference=False):
    it = interpreter(model, threads, reference)
    inp = it.get_input_details()[0]
    it.set_tensor(inp["index"], np.asarray(x, dtype=np.float32).reshape(inp["shape"]))
    it.invoke()
    return it.get_tensor(it.get_output_details()[0]["index"]).copy()


def input_shape(model):
    return [int(d) for d in interpreter(model).get_input_details()[0]["shape"]]


def grey_input(shape, seed=0):
    """Grey levels 0..255 as float32, as the reader feeds its networks."""
    return np.random.default_rng(seed).integers(0, 256, size=shape).astype(np.float32)


def read_f32(path):
    return np.fromfile(pathlib.Path(path), dtype="<f4")


def write_f32(path, array):
    np.asarray(array, dtype="<f4").tofile(pathlib.Path(path))


def tolerance(expected):
    expected = np.asarray(expected, dtype=np.float64)
    span = float(expected.max() - expected.min()) if expected.size else 0.0
    return RELATIVE * (span if span > 0 else 1.0)


def max_difference(a, b):
    return float(np.max(np.abs(np.asarray(a, np.float64).ravel() - np.asarray(b, np.float64).ravel())))
