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

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "synth"))
sys.path.insert(0, HERE)
import synth  # noqa: E402
import make_set  # noqa: E402

SEED = make_set.DEFAULT_SEED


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
            found[kind] = make_set.write_copy(out, i, kind, pages, ext="jpg", jpeg_quality=80, decimals=2)
        i += 1
    with open(os.path.join(out, "set.json"), "w", encoding="utf-8") as f:
        json.dump({"copies": [found[k] for k in synth.KINDS]}, f, indent=1)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "tests", "data", "reader", "pages"))
