"""Blends two trained files of one network, weight by weight: the shipped
weights and those fine-tuned on the wide pages. A blend often keeps most of
what the fine-tuning gained and what the first training knew.

usage: blend.py NAME OLD_DIR NEW_DIR ALPHA OUT_DIR     (ALPHA: share of NEW)
  OLD_DIR and NEW_DIR may be FOLDER@A,B,C as in ensemble.py when both files
  have other widths than the default ones.
"""
import os
import sys

os.environ.setdefault("TF_CPP_MIN_LOG_LEVEL", "2")
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import nets  # noqa: E402

BUILD = {"ticks": (nets.ticks_net, nets.ROWS_IN), "type": (nets.type_net, nets.ROWS_IN),
         "abo": (nets.abo_net, nets.ABO_IN), "id": (lambda: nets.id_net()[0], nets.ID_IN),
         "loc": (lambda: nets.column_major(nets.loc_net(), nets.LOC_GRID), nets.LOC_IN),
         "head": (lambda: nets.column_major(nets.head_net(), nets.HEAD_GRID), nets.HEAD_IN)}


def member(name, arg):
    """The folder of a MEMBER argument and the network it holds, not yet loaded."""
    folder, _, shape = arg.partition("@")
    if not shape:
        return folder, BUILD[name][0]()
    widths, plus, fourth = shape.partition("+")
    try:
        w, d = tuple(int(v) for v in widths.split(",")), int(fourth) if plus else 0
    except ValueError:
        raise ValueError(f"{arg}: the widths are whole numbers") from None
    if name == "ticks" and len(w) == 3:
        return folder, nets.ticks_net(w, d)
    if name == "id" and not plus:
        return folder, nets.id_net(w)[0]
    raise ValueError(f"{arg}: the ticks network takes @A,B,C or @A,B,C+D, the code network @A,B,...; "
                     "the others no widths")


def main():
    name, old, new, alpha, out = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]), sys.argv[5]
    shape = BUILD[name][1]
    try:
        (old, a), (new, b) = member(name, old), member(name, new)
        for m, d in ((a, old), (b, new)):
            nets.load_same_network(m, os.path.join(d, nets.FILES[name]))
    except ValueError as e:
        sys.exit(str(e))
    a.set_weights([(1 - alpha) * wa + alpha * wb for wa, wb in zip(a.get_weights(), b.get_weights())])
    os.makedirs(out, exist_ok=True)
    print(name, nets.convert(a, shape, os.path.join(out, nets.FILES[name])))


if __name__ == "__main__":
    main()
