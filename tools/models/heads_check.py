"""Code accuracy of one or more code networks on saved header patches
(dataset.py --heads-only or framed.py output), per degradation kind: a quick
way to compare fine-tunings on a validation set before the full evaluation.
One patch is one reading (the reader's five shifted passes are not voted).

usage: heads_check.py HEADS_DIR MODELS_DIR [MODELS_DIR ...] [--threads T]
"""
import argparse
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "synth"))
import synth  # noqa: E402


def outputs(model, x, threads):
    """The network's output on each patch of x."""
    from ai_edge_litert.interpreter import Interpreter
    it = Interpreter(model_path=model, num_threads=threads)
    it.allocate_tensors()
    i, o = it.get_input_details()[0], it.get_output_details()[0]
    out = []
    for patch in x:
        it.set_tensor(i["index"], patch.astype(np.float32).reshape(i["shape"]))
        it.invoke()
        out.append(it.get_tensor(o["index"]).reshape(-1).copy())
    return np.array(out)


def codes(model, x, threads):
    return np.argmax(outputs(model, x, threads), axis=1).astype(np.int32)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("heads")
    ap.add_argument("models", nargs="+")
    ap.add_argument("--threads", type=int, default=1)
    a = ap.parse_args()
    d = np.load(os.path.join(a.heads, "heads.npz"))
    x, truth, kind = d["x"], d["code"], d["kind"]
    for m in a.models:
        got = codes(os.path.join(m, "model_ID_2.tflite"), x, a.threads)
        parts = [f"{k}={100.0 * np.mean(got[kind == i] == truth[kind == i]):.2f} ({int(np.sum(kind == i))})"
                 for i, k in enumerate(synth.KINDS) if np.any(kind == i)]
        print(f"{m}: all={100.0 * np.mean(got == truth):.2f} " + " ".join(parts), flush=True)


if __name__ == "__main__":
    main()
