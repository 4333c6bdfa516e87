#!/usr/bin/env python3
"""Writes a held-out set of synthetic copies for tools/reader/evaluate.

Pages are the synthetic generator's (tools/synth), as the correction driver
hands them to the reader: scans and photos 480 x 640 upright, webcam frames
640 x 480 with the page top to the right. Copy i is drawn from the seed
sequence [seed, i]; training draws its pages from plain integer seeds, and
its own held-out pages from another sequence, so no page of this set was
seen in training.

    python tools/reader/make_set.py OUT [--pages 330] [--seed 606060] [--independent [--kind K]] [--workers W]
    python tools/reader/make_set.py OUT --photos [--pages 600] [--size 2016x1512]
    python tools/reader/make_set.py OUT --wide-webcam [--textured-desks] [--pages 600] [--seed 727272] [--workers W]

--independent draws the copies with the second, evaluation-only generator
(tools/evalset), whose pen and degradations training never sees.

With --photos every page is a phone photo of the whole page on a desk
(tools/synth/photo.py), to be framed by the driver's page preparation; each
page also gives the sheet's corners in the photo and its quarter turn, and
its rows are in the framed page's sheet.

OUT/set.json lists the copies in order, each with its kind, its subject and
student code, and per page the image file and the rows (centre in sheet
pixels, type, ticks).
"""
import argparse
import json
import multiprocessing
import os
import sys

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "synth"))
sys.path.insert(0, os.path.join(HERE, "..", "sheets"))
sys.path.insert(0, os.path.join(HERE, "..", "evalset"))
import photo  # noqa: E402
import synth  # noqa: E402

DEFAULT_SEED = 606060
INDEPENDENT_SEED = 515151
PHOTO_SEED = 707070
WIDE_SEED = 727272
TEXTURED_SEED = 737373


def write_copy(out, i, kind, pages, ext="png", jpeg_quality=None, decimals=None):
    """Writes the page images of copy i; returns its entry of set.json."""
    first = pages[0][1]
    copy = {"kind": kind, "subject": int(first["subject"]), "code": int(first["code"]), "pages": []}
    params = [cv2.IMWRITE_JPEG_QUALITY, jpeg_quality] if jpeg_quality else []
    pos = (lambda v: round(float(v), decimals)) if decimals is not None else float
    for p, (_sheet, truth, x) in enumerate(pages):
        name = f"copy{i:04d}_p{p}.{ext}"
        # Scans and photos come as RGB, webcam frames as BGR: stored in their natural colours.
        img = x if kind == "webcam" else cv2.cvtColor(x, cv2.COLOR_RGB2BGR)
        cv2.imwrite(os.path.join(out, name), img, params)
        rows = [{"x": pos(r["x"]), "y": pos(r["y"]), "type": int(r["type"]),
                 "ticks": [int(t) for t in r["ticks"]],
                 "styles": list(r.get("styles", []))} for r in truth["rows"]]
        entry = {"file": name, "rows": rows}
        if "corners" in truth:   # a webcam frame: where the page lies in it
            entry.update(frame_corners=truth["corners"], size=[int(img.shape[1]), int(img.shape[0])])
        copy["pages"].append(entry)
    return copy


def _independent_copy(job):
    import second_look
    cv2.setNumThreads(1)
    out, seed, i = job
    kind = second_look.KINDS[i % len(second_look.KINDS)]
    pages = second_look.make_copy(np.random.default_rng([seed, i]), kind)
    copy = write_copy(out, i, kind, [(None, truth, x) for x, truth, _a in pages])
    # the code's marks (pen and shape), for telling why a code was misread
    copy["code_styles"] = sorted({m[2] for m in pages[0][1].get("code_ticks", [])})
    return copy


def _wide_copy(job):
    cv2.setNumThreads(1)
    out, seed, i, textured = job
    rng = np.random.default_rng([seed, i])
    return write_copy(out, i, "webcam", synth.make_copy(rng, "webcam", wide=True, textured_desk=textured))


def _pooled(draw, jobs, pages_wanted, out, workers):
    """The copies drawn by draw(job) in parallel, the first ones up to the
    pages wanted (copies average 2.5 pages: jobs holds enough of them); the
    images of the copies drawn beyond are removed."""
    from multiprocessing import Pool
    copies, total = [], 0
    with Pool(workers) as pool:
        for copy in pool.imap(draw, jobs, chunksize=4):
            copies.append(copy)
            total += len(copy["pages"])
            if total >= pages_wanted:
                break   # leaving the pool stops the copies still being drawn
    kept = {p["file"] for c in copies for p in c["pages"]}
    for name in os.listdir(out):
        if name.startswith("copy") and name not in kept:
            os.remove(os.path.join(out, name))
    return copies, total


def _write_list(out, copies):
    with open(os.path.join(out, "set.json"), "w", encoding="utf-8") as f:
        json.dump({"copies": copies}, f, indent=1)


def write_wide_set(out, pages_wanted, seed, workers=1, textured=False):
    """Webcam frames drawn with the training generator's wide pens and
    degradations (synth.degrade_wide: the page 75-105 % of the frame's long
    side on a desk of any colour, any light and cast): a hard set for the
    camera path's framing, from the generator the networks learnt on.
    `textured`: desks of wood, cloth or paper, some as light as the sheet,
    which training never draws."""
    os.makedirs(out, exist_ok=True)
    n = int(pages_wanted / 2.2) + 12
    copies, total = _pooled(_wide_copy, [(out, seed, i, textured) for i in range(n)], pages_wanted, out, workers)
    _write_list(out, copies)
    return total


def write_set(out, pages_wanted, seed, independent=False, workers=1, kind=None):
    os.makedirs(out, exist_ok=True)
    copies, total, i = [], 0, 0
    if independent:
        # one kind keeps the copies of that kind the whole set would hold, under the same numbers
        import second_look
        n = int(pages_wanted / 2.2) + 12
        step = 1 if kind is None else len(second_look.KINDS)
        first = 0 if kind is None else second_look.KINDS.index(kind)
        jobs = [(out, seed, i) for i in range(first, first + n * step, step)]
        copies, total = _pooled(_independent_copy, jobs, pages_wanted, out, workers)
    while total < pages_wanted:
        kind = synth.KINDS[i % len(synth.KINDS)]
        rng = np.random.default_rng([seed, i])
        pages = synth.make_copy(rng, kind)
        copies.append(write_copy(out, i, kind, pages))
        total += len(pages)
        i += 1
    _write_list(out, copies)
    return total


def _photo_copy(job):
    out, seed, i, n, size, grain = job
    rng = np.random.default_rng([seed, i])
    rng.integers(1, 4)  # the page count, drawn by write_photo_set
    subject, code = int(rng.choice([0, 1])), synth.random_code(rng)
    copy = {"kind": "photo", "subject": subject, "code": code, "pages": []}
    framed = synth._base_matrix()
    for p in range(n):
        page, truth = synth.layout_page(rng, first=(p == 0), subject=subject if p == 0 else None, code=code)
        img, corners, quarter = photo.make_photo(rng, page, size)
        if grain:  # the fine grain of paper, desk and sensor that a real photo file carries
            img = np.clip(img + rng.normal(0, grain, img.shape), 0, 255).astype(np.uint8)
        name = f"copy{i:04d}_p{p}.jpg"
        cv2.imwrite(os.path.join(out, name), img, [cv2.IMWRITE_JPEG_QUALITY, 92])
        st = synth.sheet_truth(truth, framed)
        if p == 0:
            copy["subject"], copy["code"] = int(st["subject"]), int(st["code"])
        rows = [{"x": float(r["x"]), "y": float(r["y"]), "type": int(r["type"]),
                 "ticks": [int(t) for t in r["ticks"]], "styles": list(r.get("styles", []))}
                for r in st["rows"]]
        copy["pages"].append({"file": name, "rows": rows, "corners": corners.round(2).tolist(),
                              "quarter": quarter, "size": [img.shape[1], img.shape[0]]})
    return copy


def _desk_photo(job):
    out, seed, d, size = job
    rng = np.random.default_rng([seed, 1_000_000 + d])
    name = f"desk{d:04d}.jpg"
    cv2.imwrite(os.path.join(out, name), photo.make_desk_photo(rng, size), [cv2.IMWRITE_JPEG_QUALITY, 92])
    return {"kind": "desk", "subject": 0, "code": 0, "pages": [{"file": name, "rows": [], "corners": None}]}


def write_photo_set(out, pages_wanted, seed, size=(2016, 1512), desks=0, jobs=1, grain=0.0):
    """Copies of one to three pages photographed on desks; `desks` more photos
    show a desk without any sheet (kind "desk")."""
    os.makedirs(out, exist_ok=True)
    plan, total, i = [], 0, 0
    while total < pages_wanted:
        n = min(int(np.random.default_rng([seed, i]).integers(1, 4)), pages_wanted - total)
        plan.append((out, seed, i, n, size, grain))
        total += n
        i += 1
    desk_plan = [(out, seed, d, size) for d in range(desks)]
    if jobs > 1:
        with multiprocessing.Pool(jobs) as pool:
            copies = pool.map(_photo_copy, plan) + pool.map(_desk_photo, desk_plan)
    else:
        copies = [_photo_copy(j) for j in plan] + [_desk_photo(j) for j in desk_plan]
    _write_list(out, copies)
    return total


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--pages", type=int, default=330)
    ap.add_argument("--seed", type=int)
    ap.add_argument("--photos", action="store_true", help="phone photos of whole pages on desks")
    ap.add_argument("--size", default="2016x1512", help="photo size WxH (--photos)")
    ap.add_argument("--desks", type=int, default=0, help="photos without a sheet (--photos)")
    ap.add_argument("--jobs", type=int, default=1, help="processes drawing the photos")
    ap.add_argument("--grain", type=float, default=0.0, help="extra noise of the saved photos (--photos)")
    ap.add_argument("--independent", action="store_true", help="the evaluation-only generator's copies")
    ap.add_argument("--workers", type=int, default=1)
    ap.add_argument("--kind", choices=("scan", "photo", "webcam"), help="only copies of this kind (--independent)")
    ap.add_argument("--wide-webcam", action="store_true",
                    help="webcam frames with the training generator's wide degradations (framing)")
    ap.add_argument("--textured-desks", action="store_true",
                    help="those frames on desks of wood, cloth or paper, some as light as the sheet (--wide-webcam)")
    a = ap.parse_args()
    if a.kind and not a.independent:
        ap.error("--kind goes with --independent")
    if a.wide_webcam and (a.independent or a.photos):
        ap.error("--wide-webcam is a set of its own")
    if a.textured_desks and not a.wide_webcam:
        ap.error("--textured-desks goes with --wide-webcam")
    if a.wide_webcam:
        seed = (TEXTURED_SEED if a.textured_desks else WIDE_SEED) if a.seed is None else a.seed
        n = write_wide_set(a.out, a.pages, seed, a.workers, a.textured_desks)
    elif a.photos:
        w, h = (int(v) for v in a.size.lower().split("x"))
        n = write_photo_set(a.out, a.pages, PHOTO_SEED if a.seed is None else a.seed, (w, h), a.desks, a.jobs, a.grain)
    else:
        seed = a.seed if a.seed is not None else INDEPENDENT_SEED if a.independent else DEFAULT_SEED
        n = write_set(a.out, a.pages, seed, a.independent, a.workers, a.kind)
    print(f"pages={n}")


if __name__ == "__main__":
    main()
