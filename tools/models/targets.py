"""Training targets of the two grid networks (localisation, header anchor).

Target layout per cell: dx, dy, c, weight of c, weight of (dx, dy).

Localisation: a row is claimed by every cell whose centre lies within one
cell horizontally and 0.75 cell vertically of the row centre, so that each
pass fires two to six cells on the same point: the probability map then
sums well above 0.95 under a true row even when a pass errs by a few
pixels, and the place service merges them into one place. Cells a little
farther out are left free in c but still learn the point, so that if they
fire they fire on the row and not beside it.
"""
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "synth"))
import reader_ref as rr  # noqa: E402

PASS_MOVES = [(0, -15), (10, -15), (10, 0), (0, -22), (0, 0)]  # content move (x, y) in pixels


def shift_image(img, dx, dy, fill):
    out = np.full_like(img, fill)
    h, w = img.shape
    ys, yd = (slice(-dy, h), slice(0, h + dy)) if dy < 0 else (slice(0, h - dy), slice(dy, h))
    xs, xd = (slice(-dx, w), slice(0, w + dx)) if dx < 0 else (slice(0, w - dx), slice(dx, w))
    out[yd, xd] = img[ys, xs]
    return out


def loc_targets(rows_px, grid=(23, 12), cell=(30, 20)):
    gr, gc = grid
    t = np.zeros((gr, gc, 5), np.float32)
    t[..., 3] = 1
    rows = [(x / cell[1], y / cell[0]) for x, y in rows_px]
    if not rows:
        return t
    cc = np.arange(gc)[None, :] + 0.5
    rr_ = np.arange(gr)[:, None] + 0.5
    best = np.full((gr, gc), np.inf)
    for u, v in rows:
        du, dv = np.abs(cc - u), np.abs(rr_ - v)
        d = np.broadcast_to(dv + 0.01 * du, (gr, gc))
        near = (du <= 1.6) & (dv <= 1.1) & (d < best)
        pos = (du <= 1.0) & (dv <= 0.75)
        for r, c in zip(*np.nonzero(near)):
            best[r, c] = d[r, c]
            t[r, c, 0] = u - c
            t[r, c, 1] = v - r
            t[r, c, 4] = 1
            t[r, c, 2] = 1.0 if pos[r, c] else 0.0
            t[r, c, 3] = 1.0 if pos[r, c] else 0.0
    return t


def loc_set(rng, strips, rows, copies=2):
    xs, ys = [], []
    for i in range(len(strips)):
        real = [(x, y) for x, y in rows[i] if x >= 0]
        for _ in range(copies):
            p = int(rng.integers(0, 5))
            img = rr.localisation_pass(strips[i], p)
            mx, my = PASS_MOVES[p]
            ex, ey = int(rng.integers(-6, 7)), int(rng.integers(-8, 9))
            img = shift_image(img, ex, ey, int(img[-1, -1]))
            pts = [(x + mx + ex, y + my + ey) for x, y in real]
            pts = [(x, y) for x, y in pts if 0 <= y < 640]
            xs.append(img)
            ys.append(loc_targets(pts))
    return np.array(xs, np.uint8)[..., None], np.array(ys, np.float32)


def head_targets(anchor, grid=(13, 16), cell=(20, 30)):
    gr, gc = grid
    t = np.zeros((gr, gc, 5), np.float32)
    t[..., 3] = 1
    if anchor is None:
        return t
    u, v = anchor[0] / cell[1], anchor[1] / cell[0]
    col, row = int(np.floor(u)), int(np.floor(v))
    for r in range(row - 1, row + 2):
        for c in range(col - 1, col + 2):
            if 0 <= r < gr and 0 <= c < gc:
                t[r, c, 0] = u - c
                t[r, c, 1] = v - r
                t[r, c, 4] = 1
    if 0 <= row < gr and 0 <= col < gc:
        t[row, col, 2] = 1
    return t


def head_set(rng, bands, anchors, copies=3):
    xs, ys = [], []
    for i in range(len(bands)):
        a = anchors[i]
        has = a[0] >= 0
        for _ in range(copies):
            ex, ey = int(rng.integers(-12, 13)), int(rng.integers(-10, 11))
            img = shift_image(bands[i], ex, ey, int(bands[i][0, 0]))
            xs.append(img)
            ys.append(head_targets((a[0] + ex, a[1] + ey) if has else None))
    return np.array(xs, np.uint8)[..., None], np.array(ys, np.float32)
