"""Tick accuracy of one or more ticks networks on saved answer-row patches
(dataset.py --rows-only or framed.py --rows output), per degradation kind:
boxes right, rows right, ticks missed and boxes read ticked when empty, at
the reader's 0.4 threshold. One patch is one reading (the reader's five
shifted passes are not averaged). Student rows only: the teacher's box is
read by its own network.

usage: rows_check.py ROWS_DIR MODELS_DIR [MODELS_DIR ...] [--threads T]
"""
import argparse
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "synth"))
import synth  # noqa: E402
from heads_check import outputs  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("rows")
    ap.add_argument("models", nargs="+")
    ap.add_argument("--threads", type=int, default=1)
    a = ap.parse_args()
    d = np.load(os.path.join(a.rows, "rows.npz"))
    keep = d["type"] == 0
    x, truth, kind = d["x"][keep], d["ticks"][keep].astype(bool), d["kind"][keep]
    for m in a.models:
        got = outputs(os.path.join(m, "model_8_rep_double.tflite"), x, a.threads) > 0.4
        parts = []
        for i, k in enumerate(synth.KINDS):
            s = kind == i
            if not np.any(s):
                continue
            g, t = got[s], truth[s]
            parts.append(f"{k}: boxes={100.0 * np.mean(g == t):.3f} rows={100.0 * np.mean((g == t).all(1)):.2f} "
                         f"missed={int(np.sum(t & ~g))} false={int(np.sum(g & ~t))} ({int(np.sum(s))} rows)")
        print(f"{m}: " + " | ".join(parts), flush=True)


if __name__ == "__main__":
    main()
