"""Header patches of camera frames as the program reads them: the frame goes
through the driver's page preparation (the sheet found and framed, elvan-lit
--prepare) before the reader normalises it, so that the code network learns
the header a framed frame gives. The crop is the one the reader cuts: the
shipped header anchor (or the one in --anchor-models) run on the framed
sheet, a few pixels of jitter around it. Frames whose anchor lands more
than 10 px from where a perfect framing puts the header (the sheet not
found, a desk framed with it) are left out.

--rows writes answer-row patches instead (rows.npz, as dataset.py --rows-only),
for the ticks network: first and later pages, each row cut where its truth
lands on the framed sheet, a few pixels of jitter. Frames whose framing
puts a page corner more than 10 % of the page's diagonal off are left out.

usage: framed.py OUT_DIR --pages N --seed S [--wide W] [--workers W] [--lit PATH] [--anchor-models DIR]
                 [--rows [--light L] [--small S] [--natural N] [--edge E] [--shade H] [--mixed M]]
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "synth"))
sys.path.insert(0, os.path.join(ROOT, "tools", "sheets"))
import dataset  # noqa: E402
import geometry as g  # noqa: E402
import reader_ref as rr  # noqa: E402
import synth  # noqa: E402

KIND = synth.KINDS.index("webcam")


def _frame(job):
    """One webcam first page: writes its frame, returns its truth."""
    import cv2
    cv2.setNumThreads(1)
    seed, wide, folder, *_ = job
    rng = np.random.default_rng(seed)
    is_wide = bool(rng.random() < wide)
    page, truth = synth.layout_page(rng, first=True, wide=is_wide, n_rows=1)
    x, mat = synth.degrade_wide(rng, page, "webcam") if is_wide else synth.degrade(rng, page, "webcam")
    name = os.path.join(folder, f"f{seed}.png")
    cv2.imwrite(name, x)
    anchor = synth.sheet_truth(truth, mat)["anchor"]
    if anchor is not None:   # upright sheet pixels -> the frame's (page top to the right)
        anchor = (synth.SHEET_H - 1 - anchor[1], anchor[0])
    return {"file": name, "code": truth["code"], "subject": truth["subject"], "anchor": anchor,
            "marks": dataset.grid_marks(truth.get("code_ticks", [])).tolist(), "seed": seed}


def _row_frame(job):
    """One webcam page, first or later: writes its frame, returns its rows and corners."""
    import cv2
    cv2.setNumThreads(1)
    seed, wide, folder, light, small, natural, edge, shade, mixed = job
    rng = np.random.default_rng(seed)
    is_wide = bool(rng.random() < wide)
    first = bool(rng.random() < 0.6)
    is_light = light > 0 and bool(rng.random() < light)
    is_small = small > 0 and bool(rng.random() < small)
    is_natural = natural > 0 and bool(rng.random() < natural)
    is_edge = edge > 0 and bool(rng.random() < edge)
    is_shade = shade > 0 and bool(rng.random() < shade)
    is_mixed = mixed > 0 and bool(rng.random() < mixed)
    page, truth = synth.layout_page(rng, first=first, wide=is_wide, light=is_light, small=is_small, natural=is_natural,
                                    edge=is_edge, shade=is_shade, mixed=is_mixed)
    x, mat = synth.degrade_wide(rng, page, "webcam") if is_wide else synth.degrade(rng, page, "webcam")
    name = os.path.join(folder, f"f{seed}.png")
    cv2.imwrite(name, x)
    rows = [((synth.SHEET_H - 1 - r["y"], r["x"]), [int(v) for v in r["ticks"]], int(r["type"]))
            for r in synth.sheet_truth(truth, mat)["rows"]]   # upright sheet -> frame, as the anchor
    return {"file": name, "rows": rows, "corners": synth.frame_corners(mat), "seed": seed}


def _row_patches(job):
    import cv2
    cv2.setNumThreads(1)
    items, = job
    out, dropped = [], 0
    for it in items:
        sheet = cv2.imread(it["sheet"], cv2.IMREAD_GRAYSCALE)
        rng = np.random.default_rng(it["seed"] + 7)
        for (x, y), ticks, typ in it["rows"]:
            if not (0 <= x < synth.SHEET_W and 0 <= y < synth.SHEET_H):
                dropped += 1
                continue
            for _ in range(2):
                jx, jy = rng.uniform(-3, 3, 2)
                w = rr.answer_window(sheet, x + jx, y + jy)
                out.append((w.copy(), ticks, typ))
    return out, dropped


def _framing_off(s, truth_corners):
    """A corner beyond 10 % of the page's diagonal from the truth (a frame used
    whole where its page fills it is kept: the reader gets the same)."""
    c, t = np.float64(s["corners"]), np.float64(truth_corners)
    return np.hypot(*(c - t).T).max() > 0.1 * np.hypot(*(t[2] - t[0]))


def _to_sheet(corners):
    import cv2
    w, h = synth.SHEET_W, synth.SHEET_H
    m = cv2.getPerspectiveTransform(np.float32(corners), np.float32(
        [(-0.5, -0.5), (w - 0.5, -0.5), (w - 0.5, h - 0.5), (-0.5, h - 0.5)]))

    def f(p):
        q = m @ np.array([*p, 1.0])
        return (q[0] / q[2], q[1] / q[2])
    return f


def _pool(workers):
    """Workers in fresh interpreters: a forked child inherits the threads of
    OpenCV (or of tests run before) half-held and can hang."""
    from multiprocessing import get_context
    return get_context("spawn").Pool(workers)


def _chunks(items, workers):
    """`items` in one run per worker, in order."""
    n = max(1, -(-len(items) // workers))
    return [items[i:i + n] for i in range(0, len(items), n)]


def _framed(pool, draw, seeds, wide, tmp, workers, lit, folder, light=0.0, small=0.0, natural=0.0, edge=0.0,
            shade=0.0, mixed=0.0):
    """The frames `draw` writes for seeds, and their framed sheets (elvan-lit, one call per worker)."""
    draws = [(s, wide, tmp, light, small, natural, edge, shade, mixed) for s in seeds]
    items = list(pool.imap(draw, draws, chunksize=16))
    jobs, start = [], 0
    for part in _chunks(items, workers):
        jobs.append((lit, folder, [it["file"] for it in part], start, os.path.join(tmp, "sheets")))
        start += len(part)
    return items, [s for part in pool.map(_sheets, jobs) for s in part]


def build_rows(out_dir, pages, seed, workers, wide, lit, light=0.0, small=0.0, natural=0.0, edge=0.0, shade=0.0,
               mixed=0.0):
    os.makedirs(out_dir, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="framed-", dir=out_dir)
    seeds = [seed * 1_000_003 + i for i in range(pages)]
    with _pool(workers) as pool:
        items, sheets = _framed(pool, _row_frame, seeds, wide, tmp, workers, lit, os.path.join(ROOT, "share"),
                                light, small, natural, edge, shade, mixed)
        kept = []
        for it, s in zip(items, sheets):
            if _framing_off(s, it["corners"]):
                continue
            f = _to_sheet(s["corners"])   # the truth through the framing's warp
            it["sheet"] = s["sheet"]
            it["rows"] = [(f(p), ticks, typ) for p, ticks, typ in it["rows"]]
            kept.append(it)
        parts = pool.map(_row_patches, [(part,) for part in _chunks(kept, workers)])
    rows = [r for p, _ in parts for r in p]
    np.savez(os.path.join(out_dir, "rows.npz"), x=np.array([r[0] for r in rows], np.uint8),
             ticks=np.array([r[1] for r in rows], np.uint8), type=np.array([r[2] for r in rows], np.uint8),
             kind=np.full(len(rows), KIND, np.uint8))
    shutil.rmtree(tmp)
    print(f"{out_dir}: {len(rows)} rows of {pages} framed frames, {pages - len(kept)} frames left out "
          f"(framing), {sum(d for _, d in parts)} rows off the sheet")


def _sheets(job):
    """Frames -> normalised sheets of the framed pages, through elvan-lit."""
    lit, folder, files, start, out = job
    os.makedirs(out, exist_ok=True)
    r = subprocess.run([lit, "--kind", "video", "--prepare", "--folder", folder, "--page", str(start),
                        "--dump-sheets", out, *files], capture_output=True, text=True, check=True)
    return [json.loads(line) for line in r.stdout.splitlines() if line.startswith("{")]


def _patches(job):
    import cv2
    cv2.setNumThreads(1)
    from ai_edge_litert.interpreter import Interpreter
    models, items = job
    it_ = Interpreter(model_path=os.path.join(models, "model_Entete_place.tflite"), num_threads=1)
    it_.allocate_tensors()
    i_, o_ = it_.get_input_details()[0], it_.get_output_details()[0]

    def head(band):
        it_.set_tensor(i_["index"], band.reshape(i_["shape"]))
        it_.invoke()
        return it_.get_tensor(o_["index"]).reshape(-1)

    out, dropped = [], 0
    for it in items:
        sheet = cv2.imread(it["sheet"], cv2.IMREAD_GRAYSCALE)
        o = head(sheet[:250].astype(np.float32)).reshape(208, 3)
        cs = o[:, 2]
        k = int(np.argmax(np.where(cs > 0, cs, -np.inf))) if (cs > 0).any() else 0
        dx, dy = (o[k, 0], o[k, 1]) if (cs > 0).any() else (0.0, 0.0)
        rng = np.random.default_rng(it["seed"] + 7)
        if it["anchor"] is None:
            px, py = int(rng.integers(0, 261)), int(rng.integers(0, 191))
            out.append((sheet[py:py + 60, px:px + 220].copy(), 0, 2, np.zeros(20, np.uint8)))
            continue
        found = ((k // 13 + dx) * 30, (k % 13 + dy) * 20)
        if np.hypot(found[0] - it["anchor"][0], found[1] - it["anchor"][1]) > 10:
            dropped += 1
            continue
        px0, py0 = rr.header_corner(dx, dy, k)
        for _ in range(3):
            px = min(max(px0 + int(rng.integers(-4, 5)), 0), 260)
            py = min(max(py0 + int(rng.integers(-3, 4)), 0), 190)
            out.append((sheet[py:py + 60, px:px + 220].copy(), it["code"], it["subject"],
                        np.array(it["marks"], np.uint8)))
    return out, dropped


def build(out_dir, pages, seed, workers, wide, lit, anchor_models):
    os.makedirs(out_dir, exist_ok=True)
    tmp = tempfile.mkdtemp(prefix="framed-", dir=out_dir)
    seeds = [seed * 1_000_003 + i for i in range(pages)]
    with _pool(workers) as pool:
        items, sheets = _framed(pool, _frame, seeds, wide, tmp, workers, lit, anchor_models)
        for it, s in zip(items, sheets):
            it["sheet"] = s["sheet"]
            if it["anchor"] is not None:   # through the framing's warp
                it["anchor"] = _to_sheet(s["corners"])(it["anchor"])
        parts = pool.map(_patches, [(anchor_models, part) for part in _chunks(items, workers)])
    heads = [h for p, _ in parts for h in p]
    dropped = sum(d for _, d in parts)
    np.savez(os.path.join(out_dir, "heads.npz"), x=np.array([h[0] for h in heads], np.uint8),
             code=np.array([h[1] for h in heads], np.int32), subject=np.array([h[2] for h in heads], np.int32),
             marks=np.array([h[3] for h in heads], np.uint8), kind=np.full(len(heads), KIND, np.uint8))
    shutil.rmtree(tmp)
    print(f"{out_dir}: {len(heads)} headers of {pages} framed frames, {dropped} frames left out (framing)")


if __name__ == "__main__":
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--pages", type=int, default=3000)
    ap.add_argument("--seed", type=int, default=41)
    ap.add_argument("--workers", type=int, default=6)
    ap.add_argument("--wide", type=float, default=0.5, help="share of frames drawn with synth.degrade_wide")
    ap.add_argument("--rows", action="store_true", help="answer-row patches (rows.npz) instead of headers")
    ap.add_argument("--light", type=float, default=0.0, help="with --rows, share of pages drawn with the light pens")
    ap.add_argument("--small", type=float, default=0.0, help="with --rows, share of pages drawn with small marks")
    ap.add_argument("--natural", type=float, default=0.0, help="with --rows, share of pages drawn with a hand's pen")
    ap.add_argument("--edge", type=float, default=0.0, help="with --rows, share of pages with ticks at their boxes' edges")
    ap.add_argument("--shade", type=float, default=0.0, help="with --rows, share of pages with boxes shaded lightly")
    ap.add_argument("--mixed", type=float, default=0.0,
                    help="with --rows, share of pages whose rows press some boxes harder")
    ap.add_argument("--lit", default=os.path.join(ROOT, "build", "apps", "elvan-lit", "elvan-lit"))
    ap.add_argument("--anchor-models", default=os.path.join(ROOT, "share"),
                    help="folder whose header anchor places the crops")
    a = ap.parse_args()
    if a.rows:
        build_rows(a.out, a.pages, a.seed, a.workers, a.wide, a.lit, a.light, a.small, a.natural, a.edge, a.shade,
                   a.mixed)
    else:
        build(a.out, a.pages, a.seed, a.workers, a.wide, a.lit, os.path.abspath(a.anchor_models))
