#!/usr/bin/env python3
"""A teacher's evening of correcting: a class of 10, a generated QCM of 12
questions over 2 pages (the editor's generator, printed with LibreOffice),
its barème, and the 10 copies ticked with the synthetic pen and photographed
whole on a desk with a phone (tools/synth/photo.py): 20 JPEG photos named
"IMG_0001.jpg"... in the copies' order.

    teacher_photos.py OUT [--build BUILD] [--seed 12]

OUT/Classes/3E_Teacher.csv   the class (Windows-1252, "NAME;code")
OUT/QCM.bar                  the barème of subjects A and B
OUT/photos/IMG_00NN.jpg      the photos, two per copy
OUT/truth.json               per copy: student code and name, subject, points, note, files
"""
import argparse
import json
import os
import shutil
import subprocess
import sys

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tools", "synth"))
sys.path.insert(0, os.path.join(ROOT, "tools", "sheets"))
import geometry as g  # noqa: E402
import photo  # noqa: E402
import roundtrip as rt  # noqa: E402
import synth  # noqa: E402

# A class file's codes are its rows' positions, as the class manager writes them.
NAMES = ["BERNARD Léa", "DUBOIS Théo", "FOURNIER Chloé", "GARNIER Hugo", "LEFÈVRE Inès", "MARTIN Lucas",
         "MOREAU Zoé", "PETIT Maël", "ROUSSEAU Jade", "THOMAS Noé"]
STUDENTS = [(name, k + 1) for k, name in enumerate(NAMES)]
# The copies come in another order than the class list's.
ORDER = [2, 7, 0, 9, 4, 1, 8, 5, 3, 6]
CLASS = "3E_Teacher"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--seed", type=int, default=12)
    args = ap.parse_args()
    out = os.path.abspath(args.out)
    os.makedirs(os.path.join(out, "photos"), exist_ok=True)
    os.makedirs(os.path.join(out, "Classes"), exist_ok=True)
    tool = os.path.join(args.build, "tests", "qcm", "qcm_document")
    rng = np.random.default_rng(args.seed)
    work = os.path.join(out, "work")
    os.makedirs(work, exist_ok=True)
    qcm = rt.make_qcm(rng)
    with open(os.path.join(work, "qcm.qcm"), "w", encoding="utf-8") as f:
        json.dump(qcm, f, ensure_ascii=False, indent=4)
    docx, bar, orders_file = (os.path.join(work, n) for n in ("QCM.docx", "QCM.bar", "orders.json"))
    rt.run([tool, "qcm", os.path.join(work, "qcm.qcm"), "--out", docx, "--pages", str(rt.PAGES),
            "--folder", rt.SHARE, "--seed", str(args.seed), "--bareme", bar, "--orders", orders_file])
    shutil.copy(bar, os.path.join(out, "QCM.bar"))
    profile = "file://" + os.path.join(work, "lo-profile")
    rt.run(["soffice", f"-env:UserInstallation={profile}", "--headless", "--convert-to", "pdf", "--outdir", work,
            docx], timeout=300)
    pdf = os.path.join(work, "QCM.pdf")
    w, h = int(synth.PAGE_W * synth.PX), int(synth.PAGE_H * synth.PX)
    rt.run(["pdftoppm", "-png", "-scale-to-x", str(w), "-scale-to-y", str(h), pdf, os.path.join(work, "page")])
    n_pages = 1 + 2 * rt.PAGES
    rendered = [cv2.imread(os.path.join(work, f"page-{p}.png"), cv2.IMREAD_COLOR) for p in range(1, n_pages + 1)]
    orders = json.load(open(orders_file))
    subjects = {"A": (rendered[1:1 + rt.PAGES], rt.printed_points(qcm, orders["A"])),
                "B": (rendered[1 + rt.PAGES:1 + 2 * rt.PAGES], rt.printed_points(qcm, orders["B"]))}
    strip, marking = synth.picture("R.jpg"), synth.picture("R_prof.jpg")
    header = {"A": synth.picture("Sujet_A.jpg"), "B": synth.picture("Sujet_B.jpg")}
    places = {}
    for s, (pgs, points) in subjects.items():
        rows = []
        for p in pgs:
            grey = cv2.cvtColor(p, cv2.COLOR_BGR2GRAY)
            found = rt.find(grey, strip, g.ROW_W, 0.9) + rt.find(grey, marking, g.ROW_W, 0.9)
            found.sort(key=lambda q: q[1])
            rows.append([q for k, q in enumerate(found) if k == 0 or abs(q[1] - found[k - 1][1]) > 5])
        marks = rt.find(cv2.cvtColor(pgs[0], cv2.COLOR_BGR2GRAY), header[s], g.SUJET_W)
        if sum(len(r) for r in rows) != len(points) or len(marks) != 1:
            sys.exit(f"subject {s}: found {[len(r) for r in rows]} answer strips and {len(marks)} header")
        places[s] = (rows, marks[0])

    with open(os.path.join(out, "Classes", CLASS + ".csv"), "w", encoding="cp1252", newline="") as f:
        f.write("".join(f"{name};{code}\r\n" for name, code in STUDENTS))
    truth, n = [], 0
    for c, (name, code) in enumerate(STUDENTS[k] for k in ORDER):
        s = "A" if c % 2 == 0 else "B"
        pgs, points = subjects[s]
        rows, (hx, hy) = places[s]
        ticks_all, files = [], []
        pos = 0
        for p, page in enumerate(pgs):
            page = page.copy()
            if p == 0:
                synth._tick_code(page, rng, hx, hy, code, "normal")
            for (x, y) in rows[p]:
                ticks = rt.choose_ticks(rng, points[pos])
                ink = synth.INKS[rng.integers(len(synth.INKS))]
                for k in range(8):
                    if ticks[k]:
                        box = g.row_box(k)
                        synth.draw_tick(page, rng, (box[0] + x, box[1] + y, box[2] + x, box[3] + y), None, ink)
                ticks_all.append(ticks)
                pos += 1
            # A phone photo of the whole page on the desk, upright or turned as it lies.
            img, _corners, _quarter = photo.make_photo(rng, page, size=(4032, 3024) if n % 5 == 0 else (2016, 1512))
            n += 1
            fname = f"IMG_{n:04d}.jpg"
            cv2.imwrite(os.path.join(out, "photos", fname), img, [cv2.IMWRITE_JPEG_QUALITY, 90])
            files.append(fname)
        deserved = [rt.open_points(ticks_all[k]) if points[k] is None else
                    rt.expected_points(points[k], ticks_all[k][:len(points[k])]) for k in range(len(points))]
        note = max(0.0, float(f"{sum(deserved):.1f}"))
        truth.append({"name": name, "code": code, "subject": s, "points": deserved, "note": note, "files": files})
    with open(os.path.join(out, "truth.json"), "w", encoding="utf-8") as f:
        json.dump({"class": CLASS, "copies": truth}, f, ensure_ascii=False, indent=1)
    print(f"photos={n}")


if __name__ == "__main__":
    main()
