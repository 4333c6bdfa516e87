"""Puts two trained files of one network side by side in one file: both read
the same input and their outputs are averaged. Unlike a blend (blend.py),
each keeps what it learnt, so a network trained on other marks can add what
it sees without the first losing what it read. The file keeps the input
and output of the network it replaces, so the reader needs no change; it
costs the two networks' time.

usage: ensemble.py NAME A_DIR B_DIR OUT_DIR [--weight W]   (W: share of B, 0.5 by default)
"""
import argparse
import os
import sys

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "2")
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import keras  # noqa: E402
from keras import layers  # noqa: E402

import nets  # noqa: E402
from blend import BUILD  # noqa: E402


def side_by_side(a, b, shape, weight):
    """One model: (1 - weight) * a(x) + weight * b(x)."""
    x = keras.Input(shape=(*shape, 1))
    a._name, b._name = "first", "second"
    ya = layers.Rescaling(1.0 - weight)(a(x))
    yb = layers.Rescaling(weight)(b(x))
    return keras.Model(x, layers.Add()([ya, yb]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("name", choices=sorted(BUILD))
    ap.add_argument("a")
    ap.add_argument("b")
    ap.add_argument("out")
    ap.add_argument("--weight", type=float, default=0.5)
    o = ap.parse_args()
    if not 0.0 < o.weight < 1.0:
        sys.exit("--weight must lie between 0 and 1")
    build, shape = BUILD[o.name]
    a, b = build(), build()
    for m, d in ((a, o.a), (b, o.b)):
        gap = nets.load_tflite_weights(m, os.path.join(d, nets.FILES[o.name]))
        if gap > 1e-4:
            sys.exit(f"{d}: the weights do not fit the network ({gap:.2g} apart)")
    os.makedirs(o.out, exist_ok=True)
    print(o.name, nets.convert(side_by_side(a, b, shape, o.weight), shape, os.path.join(o.out, nets.FILES[o.name])))


if __name__ == "__main__":
    main()
