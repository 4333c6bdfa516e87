#!/usr/bin/env python3
"""Pictures of the boxes the answer-sheet reader got wrong, to look at.

Reads the misses that `answer_sheet_tool evaluate --verbose` printed, the set
of make_answer_sheets.py and the rectified sheets it wrote
(ANSWER_SHEET_RECT=DIR), and writes per miss one PNG: the strip as the pen
drew it (before degradation), the strip as the reader saw it (rectified),
each enlarged, with the box framed.

    python tools/reader/show_answer_sheet_misses.py SET RECT MISSES.txt OUT --tool TOOL --seed SEED
"""
import argparse
import json
import os
import re
import sys

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_answer_sheets as mas  # noqa: E402

synth = mas.synth
RECT_PX_PER_MM = 1684 / 297.0
LINE = re.compile(r"(\S+) q(\d+) box (\d+) want (\d) darkness (\S+) style (.*)")


def strip(img, px_per_mm, box, zoom):
    x0, y0 = box[0] - 10.0, box[1] - 3.0
    x1, y1 = box[2] + 10.0, box[3] + 3.0
    c = img[int(y0 * px_per_mm):int(y1 * px_per_mm), int(x0 * px_per_mm):int(x1 * px_per_mm)]
    c = cv2.resize(c, None, fx=zoom / px_per_mm, fy=zoom / px_per_mm, interpolation=cv2.INTER_NEAREST)
    if c.ndim == 2:
        c = cv2.cvtColor(c, cv2.COLOR_GRAY2BGR)
    bx0, by0 = int((box[0] - x0) * zoom), int((box[1] - y0) * zoom)
    bx1, by1 = int((box[2] - x0) * zoom), int((box[3] - y0) * zoom)
    cv2.rectangle(c, (bx0 - 3, by0 - 3), (bx1 + 3, by1 + 3), (0, 0, 255), 1)
    return c


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("set")
    ap.add_argument("rect")
    ap.add_argument("misses")
    ap.add_argument("out")
    ap.add_argument("--tool", required=True)
    ap.add_argument("--seed", type=int, required=True)
    ap.add_argument("--zoom", type=float, default=24.0, help="pixels per millimetre of the pictures")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    layout, pages = mas.sheet_layout_and_pages(a.tool)
    mas._init(pages, layout)
    index = {}
    with open(os.path.join(a.set, "index.jsonl"), encoding="utf-8") as f:
        for line in f:
            r = json.loads(line)
            index[r["file"]] = r
    n = 0
    with open(a.misses, encoding="utf-8") as f:
        for line in f:
            m = LINE.match(line.strip())
            if not m:
                continue
            name, q, p, want, dark, style = m.group(1), int(m.group(2)) - 1, int(m.group(3)) - 1, m.group(4), \
                float(m.group(5)), m.group(6)
            i = int(re.search(r"sheet(\d+)_", name).group(1))
            r = index[name]
            box = layout["boxes"][q][p]
            clean = strip(mas.ticked_page(a.seed, i)[1], synth.PX, box, a.zoom)
            rect = cv2.imread(os.path.join(a.rect, name), cv2.IMREAD_COLOR)
            seen = strip(rect, RECT_PX_PER_MM, box, a.zoom)
            h = max(clean.shape[0], seen.shape[0])
            gap = np.full((h, 8, 3), 128, np.uint8)
            pic = np.hstack([cv2.copyMakeBorder(clean, 0, h - clean.shape[0], 0, 0, cv2.BORDER_CONSTANT),
                             gap, cv2.copyMakeBorder(seen, 0, h - seen.shape[0], 0, 0, cv2.BORDER_CONSTANT)])
            label = f"{name} q{q + 1} b{p + 1} want {want} d={dark:.3f} {style} {r.get('degradation', {})}"
            pic = cv2.copyMakeBorder(pic, 22, 0, 0, 0, cv2.BORDER_CONSTANT, value=(255, 255, 255))
            cv2.putText(pic, label[:110], (4, 15), cv2.FONT_HERSHEY_SIMPLEX, 0.4, (0, 0, 0), 1, cv2.LINE_AA)
            cv2.imwrite(os.path.join(a.out, f"miss{n:03d}_{r['kind']}_{name[:-4]}_q{q + 1}b{p + 1}.png"), pic)
            n += 1
    print(f"misses={n}")


if __name__ == "__main__":
    main()
