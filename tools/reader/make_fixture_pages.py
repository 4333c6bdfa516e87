#!/usr/bin/env python3
"""Writes the six fixture pages of the reader's end-to-end tests
(tests/data/reader/pages): the first two-page copy of each kind (scan,
photo, webcam) of make_set.py's held-out seed sequence that has at least
two rows per page, the scan and photo copies with a student code ticked.

    python tools/reader/make_fixture_pages.py [OUT]
"""
import json
import os
import sys

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "synth"))
import synth  # noqa: E402

SEED = 606060


def wanted(kind, pages):
    return (len(pages) == 2 and all(len(p[1]["rows"]) >= 2 for p in pages)
            and (kind == "webcam" or pages[0][1]["code"] != 0))


def main(out):
    os.makedirs(out, exist_ok=True)
    found, i = {}, 0
    while len(found) < len(synth.KINDS):
        kind = synth.KINDS[i % len(synth.KINDS)]
        pages = synth.make_copy(np.random.default_rng([SEED, i]), kind)
        if kind not in found and wanted(kind, pages):
            copy = {"kind": kind, "subject": int(pages[0][1]["subject"]), "code": int(pages[0][1]["code"]), "pages": []}
            for p, (_sheet, truth, x) in enumerate(pages):
                name = f"copy{i:04d}_p{p}.jpg"
                img = x if kind == "webcam" else cv2.cvtColor(x, cv2.COLOR_RGB2BGR)
                cv2.imwrite(os.path.join(out, name), img, [cv2.IMWRITE_JPEG_QUALITY, 80])
                rows = [{"x": round(float(r["x"]), 2), "y": round(float(r["y"]), 2), "type": int(r["type"]),
                         "ticks": [int(t) for t in r["ticks"]]} for r in truth["rows"]]
                copy["pages"].append({"file": name, "rows": rows})
            found[kind] = copy
        i += 1
    with open(os.path.join(out, "set.json"), "w", encoding="utf-8") as f:
        json.dump({"copies": [found[k] for k in synth.KINDS]}, f, indent=1)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "tests", "data", "reader", "pages"))
