#!/usr/bin/env python3
"""Lays out one first page as the QCM document does, brings it to the
480 x 640 sheet without any degradation, and draws over it where the reader
cuts: the header zone (from the true anchor), the answer windows and the
recentred row centres. usage: mock_page.py OUT.png [SEED]
"""
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reader_ref as rr  # noqa: E402
import synth  # noqa: E402


def main(out, seed=1):
    rng = np.random.default_rng(seed)
    page, truth = synth.layout_page(rng, first=True, subject=0, code=42, code_style="normal", n_rows=12)
    mat = synth._base_matrix()
    src = cv2.GaussianBlur(page, (0, 0), 1.4)
    x = cv2.warpPerspective(src, mat @ np.diag([1 / synth.PX, 1 / synth.PX, 1]), (480, 640), flags=cv2.INTER_LINEAR,
                            borderValue=(255, 255, 255))
    sheet = synth.normalise(cv2.cvtColor(x, cv2.COLOR_BGR2RGB), 1, rng)
    st = synth.sheet_truth(truth, mat)
    view = cv2.cvtColor(255 - sheet, cv2.COLOR_GRAY2BGR)
    big = cv2.resize(view, (960, 1280), interpolation=cv2.INTER_NEAREST)
    ax, ay = st["anchor"]
    px, py = rr.corner_of_anchor(ax, ay)
    cv2.rectangle(big, (2 * px, 2 * py), (2 * (px + 220), 2 * (py + 60)), (0, 0, 255), 2)
    cv2.line(big, (2 * (px + 110), 2 * py), (2 * (px + 110), 2 * (py + 60)), (0, 0, 255), 1)
    cv2.line(big, (0, 500), (960, 500), (255, 0, 255), 1)       # bottom of the top band (row 250)
    cv2.line(big, (480, 0), (480, 1280), (255, 0, 255), 1)      # left edge of the localisation strip
    for r in st["rows"]:
        xd, yd = rr.answer_corner(r["x"], r["y"])
        cv2.rectangle(big, (2 * xd, 2 * yd), (2 * (xd + 150), 2 * (yd + 45)), (0, 160, 0), 1)
        rc = rr.recentre(sheet, r["x"], r["y"], 0.9)
        if rc is not None:
            cv2.circle(big, (2 * rc[0], 2 * rc[1]), 4, (255, 0, 0), -1)
            print(f"row true ({r['x']:.1f}, {r['y']:.1f}) recentred {rc}")
        else:
            print(f"row true ({r['x']:.1f}, {r['y']:.1f}) dropped by recentring")
    print(f"anchor ({ax:.1f}, {ay:.1f}) zone corner ({px}, {py})")
    cv2.imwrite(out, big)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 1)
