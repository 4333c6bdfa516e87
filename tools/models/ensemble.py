"""Puts trained files of one network side by side in one file: all read the
same input and their outputs are averaged. Unlike a blend (blend.py), each
keeps what it learnt, so a network trained on other marks can add what it
sees without the first losing what it read. The file keeps the input and
output of the network it replaces, so the reader needs no change; it costs
the members' time.

usage: ensemble.py NAME OUT_DIR MEMBER MEMBER [MEMBER ...] [--weights W1,W2,...]
  MEMBER: a folder holding the network's file; FOLDER@A,B,C when its
  convolutions are not the default ones: for the ticks network
  (train.py --ticks-widths A,B,C, and FOLDER@A,B,C+D with --ticks-fourth D)
  and the code network (train.py --id-widths A,B,C).
  --weights: each member's share (equal shares by default).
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
from blend import BUILD, member  # noqa: E402


def side_by_side(models, shape, weights):
    """One model: the sum of weight * model(x)."""
    x = keras.Input(shape=(*shape, 1))
    outs = []
    for k, (m, w) in enumerate(zip(models, weights)):
        m._name = f"member{k}"
        outs.append(layers.Rescaling(w)(m(x)))
    return keras.Model(x, layers.Add()(outs))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("name", choices=sorted(BUILD))
    ap.add_argument("out")
    ap.add_argument("members", nargs="+")
    ap.add_argument("--weights")
    o = ap.parse_args()
    if len(o.members) < 2:
        sys.exit("at least two members are needed")
    weights = [float(v) for v in o.weights.split(",")] if o.weights else [1.0 / len(o.members)] * len(o.members)
    if len(weights) != len(o.members) or min(weights) <= 0 or abs(sum(weights) - 1) > 1e-6:
        sys.exit("--weights: one positive share per member, summing to 1")
    models = []
    try:
        for arg in o.members:
            folder, m = member(o.name, arg)
            nets.load_same_network(m, os.path.join(folder, nets.FILES[o.name]))
            models.append(m)
    except ValueError as e:
        sys.exit(str(e))
    os.makedirs(o.out, exist_ok=True)
    shape = BUILD[o.name][1]
    print(o.name, nets.convert(side_by_side(models, shape, weights), shape, os.path.join(o.out, nets.FILES[o.name])))


if __name__ == "__main__":
    main()
