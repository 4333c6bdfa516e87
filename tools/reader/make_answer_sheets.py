#!/usr/bin/env python3
"""Writes a set of synthetic answer sheets for answer_sheet_tool evaluate.

The printed sheet is the program's own drawing (answer_sheet_tool render) at
the synthetic pen's scale; its boxes come from answer_sheet_tool layout, so
that the sheet, its ticks and the reader share one layout. Each sheet is
ticked by the synthetic pen (the student code in the header grid, then 20
to 60 questions), degraded as a scan, a phone photo or a webcam frame
(tools/synth), and stored as the driver hands it to the reader: scans and
photos framed at --scale times the 480 x 640 sheet (the driver reads answer
sheets at 1440 x 1920), webcam frames at 640 x 480.

    python tools/reader/make_answer_sheets.py OUT --tool TOOL [--per-kind 300] [--seed 242424] [--jobs 4] [--scale 3]
        [--kinds webcam]

OUT/index.jsonl: one line per sheet: file, kind, questions, code, subject,
ticks and styles per question.
"""
import argparse
import json
import os
import subprocess
import sys
import tempfile
from multiprocessing import Pool

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "synth"))
import synth  # noqa: E402

_state = {}


def _init(pages, layout, scale=1):
    _state["pages"] = pages
    _state["layout"] = layout
    _state["scale"] = scale


def tick_sheet(rng, page, layout, questions):
    """Ticks `questions` rows of the sheet; returns (ticks, styles)."""
    ticks, styles = [], []
    p = rng.choice([0.12, 0.25, 0.4])
    ink = synth.INKS[rng.integers(len(synth.INKS))] if rng.random() < 0.8 else None
    style = rng.choice(["cross", "check", "fill", "scribble", "pencil", "dot", "slash"]) if rng.random() < 0.6 else None
    for q in range(questions):
        row_t, row_s = [], []
        for k in range(8):
            box = tuple(layout["boxes"][q][k])
            t = int(rng.random() < p)
            s = None
            if t:
                s = synth.draw_tick(page, rng, box, style, ink)
            elif rng.random() < 0.03:
                synth.draw_stray(page, rng, box)
                s = "stray"
            row_t.append(t)
            row_s.append(s)
        ticks.append(row_t)
        styles.append(row_s)
    return ticks, styles


def ticked_page(seed, i):
    """Sheet i of a set drawn from `seed`, ticked but not yet degraded:
    (rng as it then stands, page, code, subject, questions, ticks, styles)."""
    rng = np.random.default_rng([seed, i])
    subject = int(rng.integers(0, 2))
    layout = _state["layout"]
    page = _state["pages"][subject].copy()
    hx, hy = layout["header_mm"][0], layout["header_mm"][1]
    code, _ = synth._tick_code(page, rng, hx, hy, None, None)
    questions = int(rng.integers(20, 61))
    ticks, styles = tick_sheet(rng, page, layout, questions)
    return rng, page, code, subject, questions, ticks, styles


def make_sheet(args):
    out, i, kind, seed = args
    rng, page, code, subject, questions, ticks, styles = ticked_page(seed, i)
    info = {}
    x, _mat = synth.degrade(rng, page, kind, info, _state.get("scale", 1))
    img = x if kind == "webcam" else cv2.cvtColor(x, cv2.COLOR_RGB2BGR)
    name = f"sheet{i:04d}_{kind}.png"
    cv2.imwrite(os.path.join(out, name), img)
    return {"file": name, "kind": kind, "questions": questions, "code": int(code), "subject": subject,
            "ticks": ticks, "styles": styles,
            "degradation": {k: round(float(v), 3) for k, v in info.items()}}


def sheet_layout_and_pages(tool):
    """The layout (answer_sheet_tool layout) and the empty sheets of subjects
    A and B drawn at the synthetic pen's scale."""
    share = os.path.join(ROOT, "share")
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([tool, "layout", "--out", os.path.join(tmp, "layout.json")], check=True)
        with open(os.path.join(tmp, "layout.json"), encoding="utf-8") as f:
            layout = json.load(f)
        pages = []
        for s in ("A", "B"):
            png = os.path.join(tmp, f"{s}.png")
            subprocess.run([tool, "render", "--subject", s, "--px", str(synth.PX), "--out", png, "--folder", share],
                           check=True)
            img = cv2.imread(png, cv2.IMREAD_COLOR)
            want = (int(synth.PAGE_H * synth.PX), int(synth.PAGE_W * synth.PX))
            pages.append(cv2.resize(img, (want[1], want[0]), interpolation=cv2.INTER_AREA)
                         if img.shape[:2] != want else img)
    return layout, pages


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("out")
    ap.add_argument("--tool", required=True)
    ap.add_argument("--per-kind", type=int, default=300)
    ap.add_argument("--seed", type=int, default=242424)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--scale", type=int, default=3)
    ap.add_argument("--kinds", default=",".join(synth.KINDS),
                    help="only these kinds (comma separated); each sheet is drawn as in the whole set")
    a = ap.parse_args()
    os.makedirs(a.out, exist_ok=True)
    layout, pages = sheet_layout_and_pages(a.tool)
    kinds = set(a.kinds.split(","))
    if not kinds <= set(synth.KINDS):
        ap.error(f"--kinds: one of {', '.join(synth.KINDS)}")
    jobs = [(a.out, i, synth.KINDS[i % 3], a.seed) for i in range(3 * a.per_kind) if synth.KINDS[i % 3] in kinds]
    with Pool(a.jobs, initializer=_init, initargs=(pages, layout, a.scale)) as pool:
        rows = pool.map(make_sheet, jobs, chunksize=8)
    with open(os.path.join(a.out, "index.jsonl"), "w", encoding="utf-8") as f:
        for r in rows:
            f.write(json.dumps(r) + "\n")
    print(f"sheets={len(rows)}")


if __name__ == "__main__":
    main()
