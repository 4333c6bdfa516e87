"""Writes the fixture patches of the models' contract tests
(tests/data/models): a few patches of held-out synthetic pages, cut as the
reader cuts them, as PGM files, with cases.txt giving what each model must
answer. Only patches that the official interpreter reads right are kept,
so that the C++ test checks our runtime and the files, not the training.

usage: make_fixtures.py [--models DIR] [--out DIR]
"""
import argparse
import os
import sys

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tools", "synth"))
import evaluate as ev  # noqa: E402
import reader_ref as rr  # noqa: E402
import synth  # noqa: E402

SEED = 515151


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--models", default=os.path.join(ROOT, "share"))
    ap.add_argument("--out", default=os.path.join(ROOT, "tests", "data", "models"))
    a = ap.parse_args()
    nets = ev.load_nets(a.models)
    os.makedirs(a.out, exist_ok=True)
    cases = []
    want = {"row0": 2, "row1": 1, "head_code": 2, "head_empty": 1, "head_double": 1, "abo2": 1, "band": 1, "strip": 1}
    got = {k: 0 for k in want}
    i = 0
    while any(got[k] < want[k] for k in want) and i < 400:
        rng = np.random.default_rng([SEED, i])
        kind = synth.KINDS[i % 3]
        i += 1
        style = "normal"
        if got["head_empty"] < want["head_empty"] and i % 2:
            style = "empty"
        elif got["head_double"] < want["head_double"] and i % 3 == 0:
            style = "double"     # two ticks in one digit row: code 0, not a wrong student
        sub = 2 if got["abo2"] < want["abo2"] and i % 5 == 0 else int(i % 2)
        sheet, truth, _ = synth.make_page(rng, kind, first=True, subject=sub, code_style=style)
        name = f"p{i:03d}"
        for j, r in enumerate(truth["rows"]):
            key = f"row{r['type']}"
            if got[key] >= want[key] or not any(r["ticks"]):
                continue
            rc = rr.recentre(sheet, r["x"], r["y"], 0.9)
            if rc is None:
                continue
            w = rr.answer_window(sheet, *rc)
            ticks = (nets["ticks"](w.astype(np.float32)) > 0.5).astype(int).tolist()
            typ = int(np.argmax(nets["type"](w.astype(np.float32))))
            if ticks == r["ticks"] and typ == r["type"]:
                f = f"{name}_row{j}.pgm"
                cv2.imwrite(os.path.join(a.out, f), w)
                cases.append(f"{ev.FILES['ticks']} {f} ticks {''.join(map(str, r['ticks']))}")
                cases.append(f"{ev.FILES['type']} {f} class {r['type']}")
                got[key] += 1
        if truth["anchor"] is not None:
            px, py = rr.corner_of_anchor(*truth["anchor"])
            zone = sheet[py:py + 60, px:px + 220]
            code = int(np.argmax(nets["id"](zone.astype(np.float32))))
            subj = int(np.argmax(nets["abo"](zone[:, 110:].astype(np.float32))))
            key = {"empty": "head_empty", "double": "head_double"}.get(style, "abo2" if truth["subject"] == 2 else "head_code")
            if got[key] < want[key] and code == truth["code"] and subj == truth["subject"]:
                f = f"{name}_zone.pgm"
                cv2.imwrite(os.path.join(a.out, f), zone)
                cases.append(f"{ev.FILES['id']} {f} class {truth['code']}")
                f2 = f"{name}_mark.pgm"
                cv2.imwrite(os.path.join(a.out, f2), np.ascontiguousarray(zone[:, 110:]))
                cases.append(f"{ev.FILES['abo']} {f2} class {truth['subject']}")
                got[key] += 1
            if got["band"] < want["band"]:
                band = sheet[:250]
                _, _, anchor = ev.read_header(nets, sheet)
                if np.hypot(anchor[0] - truth["anchor"][0], anchor[1] - truth["anchor"][1]) <= 4:
                    f = f"{name}_band.pgm"
                    cv2.imwrite(os.path.join(a.out, f), band)
                    cases.append(f"{ev.FILES['head']} {f} point {truth['anchor'][0]:.1f} {truth['anchor'][1]:.1f}")
                    got["band"] += 1
        if got["strip"] < want["strip"] and len(truth["rows"]) >= 3:
            found = ev.find_rows(nets, sheet)
            if len(found) == len(truth["rows"]):
                f = f"{name}_strip.pgm"
                cv2.imwrite(os.path.join(a.out, f), np.ascontiguousarray(sheet[:, 240:]))
                pts = " ".join(f"{r['x'] - 240:.1f} {r['y']:.1f}" for r in truth["rows"])
                cases.append(f"{ev.FILES['loc']} {f} rows {pts}")
                got["strip"] += 1
    # patches of an earlier run that no case names any more
    named = {c.split()[1] for c in cases}
    for f in os.listdir(a.out):
        if f.endswith(".pgm") and f not in named:
            os.remove(os.path.join(a.out, f))
    with open(os.path.join(a.out, "cases.txt"), "w") as fh:
        fh.write("# model patch kind expected (written by tools/models/make_fixtures.py)\n")
        fh.write("\n".join(cases) + "\n")
    print(got)


if __name__ == "__main__":
    main()
