"""Builds the training (or held-out) patches of the six networks from
synthetic pages, in parallel, into one .npz file per model.

usage: dataset.py OUT_DIR --pages N --seed S [--workers W]
"""
import argparse
import hashlib
import os
import sys

import numpy as np

ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "synth"))
import reader_ref as rr  # noqa: E402
import synth  # noqa: E402


def held_out(x, cut):
    """Indices from cut on of the patches of x not also among x[:cut]: a
    folder passed twice to train.py (to weigh it more) puts copies of its
    patches on both sides of the cut, and those were never held out."""
    def key(p):
        return hashlib.blake2b(np.ascontiguousarray(p).tobytes(), digest_size=16).digest()
    seen = {key(p) for p in x[:cut]}
    return np.array([i for i in range(cut, len(x)) if key(x[i]) not in seen], np.int64)


def page_patches(seed, heads_only=False, wide=0.0, light=0.0, small=0.0, natural=0.0, edge=0.0, shade=0.0,
                 mixed=0.0):
    """Everything one page gives the six networks; a share `wide` of the
    pages is drawn with the wider pens and degradations, a share `light`
    with the light pens and rubbed-out ticks, a share `small` with small
    marks, a share `natural` with a hand's pen, in rows and codes, a share
    `edge` with ticks at their boxes' edges, in rows, a share `shade` with
    boxes shaded lightly beside rubbed-out ticks, in rows, a share `mixed`
    with one pen pressed box by box, in rows (none: the same pages as
    before)."""
    rng = np.random.default_rng(seed)
    kind = synth.KINDS[seed % 3]
    first = heads_only or rng.random() < 0.6
    is_wide = bool(rng.random() < wide)
    is_light = light > 0 and bool(rng.random() < light)
    is_small = small > 0 and bool(rng.random() < small)
    is_natural = natural > 0 and bool(rng.random() < natural)
    is_edge = edge > 0 and bool(rng.random() < edge)
    is_shade = shade > 0 and bool(rng.random() < shade)
    is_mixed = mixed > 0 and bool(rng.random() < mixed)
    sheet, truth, _ = synth.make_page(rng, kind, first=first, wide=is_wide, light=is_light, small=is_small,
                                      natural=is_natural, edge=is_edge, shade=is_shade, mixed=is_mixed,
                                      **({"n_rows": 1} if heads_only else {}))
    out = {"kind": kind, "rows": [], "strip": sheet[:, 240:].copy(),
           "strip_rows": [(r["x"] - 240, r["y"]) for r in truth["rows"]]}
    for r in truth["rows"]:
        for _ in range(2):
            jx, jy = rng.uniform(-4, 4, 2)
            w = rr.answer_window(sheet, r["x"] + jx, r["y"] + jy)
            out["rows"].append((w.copy(), r["ticks"], r["type"]))
    if first:
        out["band"] = sheet[:250].copy()
        out["anchor"] = truth["anchor"]
        heads = []
        if truth["anchor"] is not None:
            for _ in range(3):
                ax, ay = truth["anchor"]
                px, py = rr.corner_of_anchor(ax + rng.uniform(-5, 5), ay + rng.uniform(-4, 4))
                heads.append((sheet[py:py + 60, px:px + 220].copy(), truth["code"], truth["subject"],
                              grid_marks(truth["code_ticks"])))
        else:
            px, py = int(rng.integers(0, 261)), int(rng.integers(0, 191))
            heads.append((sheet[py:py + 60, px:px + 220].copy(), 0, 2, grid_marks([])))
        out["heads"] = heads
    return out


def grid_marks(ticks):
    """The 20 grid boxes (tens 0-9, then units 0-9), 1 where a mark was drawn."""
    m = np.zeros(20, np.uint8)
    for row, digit, *_ in ticks:
        m[10 * row + digit] = 1
    return m


def _init_worker():
    import cv2
    cv2.setNumThreads(1)   # one thread per worker: others build on this machine


def _patches(job):
    return page_patches(*job)


def build(out_dir, pages, seed, workers, heads_only=False, rows_only=False, wide=0.0, light=0.0, small=0.0,
          natural=0.0, edge=0.0, shade=0.0, mixed=0.0):
    from multiprocessing import Pool
    os.makedirs(out_dir, exist_ok=True)
    seeds = [seed * 1_000_003 + i for i in range(pages)]
    rows_x, rows_t, rows_y, rows_k = [], [], [], []
    heads_x, heads_code, heads_sub, heads_k, heads_m = [], [], [], [], []
    bands, anchors, bands_k = [], [], []
    strips, strip_rows, strips_k = [], [], []
    with Pool(workers, initializer=_init_worker) as pool:
        jobs = [(s, heads_only, wide, light, small, natural, edge, shade, mixed) for s in seeds]
        for p in pool.imap(_patches, jobs, chunksize=8):
            k = synth.KINDS.index(p["kind"])
            if rows_only:
                p.pop("heads", None)
                p.pop("band", None)
            for w, ticks, typ in p["rows"]:
                rows_x.append(w)
                rows_t.append(ticks)
                rows_y.append(typ)
                rows_k.append(k)
            for w, code, sub, marks in p.get("heads", []):
                heads_m.append(marks)
                heads_x.append(w)
                heads_code.append(code)
                heads_sub.append(sub)
                heads_k.append(k)
            if heads_only or rows_only:
                continue
            if "band" in p:
                bands.append(p["band"])
                anchors.append(p["anchor"] if p["anchor"] is not None else (-1.0, -1.0))
                bands_k.append(k)
            strips.append(p["strip"])
            r = np.full((16, 2), -1.0, np.float32)
            for i, (x, y) in enumerate(p["strip_rows"][:16]):
                r[i] = (x, y)
            strip_rows.append(r)
            strips_k.append(k)
    if rows_only:
        np.savez(os.path.join(out_dir, "rows.npz"), x=np.array(rows_x, np.uint8), ticks=np.array(rows_t, np.uint8),
                 type=np.array(rows_y, np.uint8), kind=np.array(rows_k, np.uint8))
        print(f"{out_dir}: {len(rows_x)} rows")
        return
    if heads_only:
        np.savez(os.path.join(out_dir, "heads.npz"), x=np.array(heads_x, np.uint8),
                 code=np.array(heads_code, np.int32), subject=np.array(heads_sub, np.int32),
                 marks=np.array(heads_m, np.uint8), kind=np.array(heads_k, np.uint8))
        print(f"{out_dir}: {len(heads_x)} headers")
        return
    np.savez(os.path.join(out_dir, "rows.npz"), x=np.array(rows_x, np.uint8), ticks=np.array(rows_t, np.uint8),
             type=np.array(rows_y, np.uint8), kind=np.array(rows_k, np.uint8))
    np.savez(os.path.join(out_dir, "heads.npz"), x=np.array(heads_x, np.uint8), code=np.array(heads_code, np.int32),
             subject=np.array(heads_sub, np.int32), marks=np.array(heads_m, np.uint8), kind=np.array(heads_k, np.uint8))
    np.savez(os.path.join(out_dir, "bands.npz"), x=np.array(bands, np.uint8), anchor=np.array(anchors, np.float32),
             kind=np.array(bands_k, np.uint8))
    np.savez(os.path.join(out_dir, "strips.npz"), x=np.array(strips, np.uint8), rows=np.array(strip_rows, np.float32),
             kind=np.array(strips_k, np.uint8))
    print(f"{out_dir}: {len(rows_x)} rows, {len(heads_x)} headers, {len(bands)} bands, {len(strips)} strips")


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--pages", type=int, default=3000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--workers", type=int, default=6)
    ap.add_argument("--heads-only", action="store_true", help="first pages only, for the code and subject networks")
    ap.add_argument("--rows-only", action="store_true", help="answer rows only, for the two row networks")
    ap.add_argument("--wide", type=float, default=0.0, help="share of pages drawn with synth.degrade_wide")
    ap.add_argument("--light", type=float, default=0.0, help="share of pages drawn with the light pens")
    ap.add_argument("--small", type=float, default=0.0, help="share of pages drawn with small marks")
    ap.add_argument("--natural", type=float, default=0.0, help="share of pages drawn with a hand's pen")
    ap.add_argument("--edge", type=float, default=0.0, help="share of pages with ticks at their boxes' edges")
    ap.add_argument("--shade", type=float, default=0.0, help="share of pages with boxes shaded lightly")
    ap.add_argument("--mixed", type=float, default=0.0, help="share of pages whose rows press some boxes harder")
    a = ap.parse_args()
    build(a.out, a.pages, a.seed, a.workers, a.heads_only, a.rows_only, a.wide, a.light, a.small, a.natural, a.edge,
          a.shade, a.mixed)
