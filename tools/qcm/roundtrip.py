#!/usr/bin/env python3
"""The loop a teacher makes, end to end: a QCM of 12 questions over 2 pages
is generated (tools/qcm/qcm_document, the editor's generator), LibreOffice
turns it into a PDF, its subject pages are rendered and ticked with the
synthetic pen (tools/synth: the student code in the header grid, the
answers, and the teacher's mark of one open question), degraded as a scan
and as a phone photo, and corrected by the correction driver (elvan-corrige)
with the generated barèmes and a class of 40. A copy is right when its
subject, student, the points of every question and its mark are those its
ticks deserve.

    roundtrip.py --build BUILD [--copies 40] [--seed 1] [--format docx|odt] [--keep DIR] [--screenshots DIR]

Prints one line per kind, then copies_right=P (percentage of all copies).
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "synth"))
sys.path.insert(0, os.path.join(ROOT, "tools", "sheets"))
import geometry as g  # noqa: E402
import synth  # noqa: E402

SHARE = os.path.join(ROOT, "share")
TYPE = 1
PAGES = 2
OPEN = 5  # the editor's question 6 is an open question


def make_qcm(rng):
    """Twelve questions with short answers; some with two right answers."""
    questions = []
    for i in range(12):
        if i == OPEN:  # marked by the teacher in the marking box
            questions.append({"enonce": "Question ouverte : expliquez votre démarche.", "image": None,
                              "ouverte": True, "points_total": 2.0, "reponses": [], "bonnes": [],
                              "points_reponse": {}, "competence": 1})
            continue
        n = int(rng.integers(3, 7))
        answers = [f"Choix {chr(65 + k)}{i + 1}" for k in range(n)]
        right = [int(k) for k in rng.choice(n, size=1 + (i % 3 == 0), replace=False)]
        points = {answers[k]: (1.0 if j == 0 else 0.5) for j, k in enumerate(right)}
        questions.append({"enonce": f"Question numéro {i + 1} : quelle est la bonne réponse ?", "image": None,
                          "ouverte": False, "points_total": sum(points.values()), "reponses": answers,
                          "bonnes": list(points), "points_reponse": points, "competence": 1})
    return {"meta": {"titre": "Contrôle de synthèse", "bareme": TYPE, "nombre_questions": 12},
            "criteres": ["", "Calculer"], "questions": questions}


def printed_points(qcm, order):
    """For each printed position, the points of the printed answers."""
    rows = []
    for n, qi in enumerate(order["questions"]):
        q = qcm["questions"][qi]
        if q["ouverte"]:
            rows.append(None)
            continue
        texts = [q["reponses"][a] for a in order["answers"][n]]
        rows.append([q["points_reponse"].get(t, 0.0) if t in q["bonnes"] else 0.0 for t in texts])
    return rows


def open_points(ticks):
    """The teacher's box: the first ticked of 1 to 6, box 7 a half point, box 8 negative."""
    j = next((k + 1 for k in range(6) if ticks[k]), None)
    p = (0.5 if j is None else j + 0.5) if ticks[6] else (0 if j is None else j)
    return -p if ticks[7] else p


def expected_points(points, ticks):
    """Type 1: the ticked points; one tick too many halves them, two or more give 0."""
    g_ = sum(1 for p in points if p > 0)
    n = sum(ticks)
    s = sum(p for p, t in zip(points, ticks) if t)
    if n > g_:
        return s / 2 if n - g_ == 1 else 0.0
    return s


def find(page_grey, picture, width_mm, threshold=0.75):
    """Top-left corners (mm) of the places where the picture is printed, top to bottom."""
    w = int(round(width_mm * synth.PX))
    h = int(round(w * picture.shape[0] / picture.shape[1]))
    tpl = cv2.resize(cv2.cvtColor(picture, cv2.COLOR_BGR2GRAY), (w, h), interpolation=cv2.INTER_AREA)
    score = cv2.matchTemplate(page_grey, tpl, cv2.TM_CCOEFF_NORMED)
    found = []
    while True:
        _, best, _, (x, y) = cv2.minMaxLoc(score)
        if best < threshold:
            break
        found.append((x / synth.PX, y / synth.PX))
        score[max(0, y - h // 2):y + h // 2, max(0, x - w // 2):x + w // 2] = -1
    return sorted(found, key=lambda p: p[1])


def choose_ticks(rng, points):
    if points is None:  # the teacher gives 0, 1 or 2 points, maybe a half more
        ticks = [0] * 8
        j = int(rng.integers(0, 3))
        if j:
            ticks[j - 1] = 1
        ticks[6] = int(rng.random() < 0.3)
        return ticks
    n = len(points)
    right = [p > 0 for p in points]
    r = rng.random()
    if r < 0.55:
        ticks = [int(x) for x in right]
    elif r < 0.8:
        ticks = [0] * n
        ticks[int(rng.integers(n))] = 1
    elif r < 0.93:
        ticks = [int(x) for x in right]
        wrong = [k for k in range(n) if not right[k]]
        if wrong:
            ticks[int(rng.choice(wrong))] = 1
    else:
        ticks = [0] * n
    return ticks + [0] * (8 - n)


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--copies", type=int, default=40)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--keep")
    ap.add_argument("--format", choices=["docx", "odt"], default="docx", help="Word or Libre Office document")
    ap.add_argument("--screenshots", help="writes the first page of each subject there (PNG)")
    args = ap.parse_args()
    tool = os.path.join(args.build, "tests", "qcm", "qcm_document")
    corrige = os.path.join(args.build, "apps", "elvan-corrige", "elvan-corrige")
    for exe in (tool, corrige):
        if not os.path.exists(exe):
            sys.exit(f"missing {exe}: build first (scripts/build)")
    if not shutil.which("soffice") or not shutil.which("pdftoppm"):
        sys.exit("LibreOffice (soffice) and poppler (pdftoppm) are needed")
    rng = np.random.default_rng(args.seed)
    work = args.keep or tempfile.mkdtemp(prefix="elvan-roundtrip-")
    os.makedirs(work, exist_ok=True)
    try:
        qcm = make_qcm(rng)
        with open(os.path.join(work, "roundtrip.qcm"), "w", encoding="utf-8") as f:
            json.dump(qcm, f, ensure_ascii=False, indent=4)
        docx, bar, orders_file = (os.path.join(work, n) for n in (f"QCM.{args.format}", "QCM.bar", "orders.json"))
        run([tool, "qcm", os.path.join(work, "roundtrip.qcm"), "--out", docx, "--pages", str(PAGES),
             "--folder", SHARE, "--seed", str(args.seed), "--bareme", bar, "--orders", orders_file])
        profile = "file://" + os.path.join(work, "lo-profile")
        run(["soffice", f"-env:UserInstallation={profile}", "--headless", "--convert-to", "pdf", "--outdir", work,
             docx], timeout=300)
        pdf = os.path.join(work, "QCM.pdf")
        info = run(["pdfinfo", pdf]).stdout
        pages = int([line.split()[-1] for line in info.splitlines() if line.startswith("Pages:")][0])
        if pages != 1 + 2 * PAGES:
            sys.exit(f"the PDF has {pages} pages, expected {1 + 2 * PAGES}: each subject must fit {PAGES} pages")
        w, h = int(synth.PAGE_W * synth.PX), int(synth.PAGE_H * synth.PX)
        run(["pdftoppm", "-png", "-scale-to-x", str(w), "-scale-to-y", str(h), pdf, os.path.join(work, "page")])
        if args.screenshots:
            os.makedirs(args.screenshots, exist_ok=True)
            for s, first in (("A", 2), ("B", 2 + PAGES)):
                run(["pdftoppm", "-png", "-r", "80", "-f", str(first), "-l", str(first), "-singlefile", pdf,
                     os.path.join(args.screenshots, f"qcm_sujet_{s}")])
        rendered = [cv2.imread(os.path.join(work, f"page-{p}.png"), cv2.IMREAD_COLOR) for p in range(1, pages + 1)]
        orders = json.load(open(orders_file))
        subjects = {"A": (rendered[1:1 + PAGES], printed_points(qcm, orders["A"])),
                    "B": (rendered[1 + PAGES:1 + 2 * PAGES], printed_points(qcm, orders["B"]))}
        strip, marking = synth.picture("R.jpg"), synth.picture("R_prof.jpg")
        header = {"A": synth.picture("Sujet_A.jpg"), "B": synth.picture("Sujet_B.jpg")}
        places = {}
        for s, (pgs, points) in subjects.items():
            rows = []
            for p in pgs:
                grey = cv2.cvtColor(p, cv2.COLOR_BGR2GRAY)
                # The two strips share their frame: where both match, one row.
                found = find(grey, strip, g.ROW_W, 0.9) + find(grey, marking, g.ROW_W, 0.9)
                found.sort(key=lambda q: q[1])
                rows.append([q for k, q in enumerate(found) if k == 0 or abs(q[1] - found[k - 1][1]) > 5])
            marks = find(cv2.cvtColor(pgs[0], cv2.COLOR_BGR2GRAY), header[s], g.SUJET_W)
            if sum(len(r) for r in rows) != len(points) or len(marks) != 1:
                sys.exit(f"subject {s}: found {[len(r) for r in rows]} answer strips and {len(marks)} header")
            places[s] = (rows, marks[0])

        copies = []
        for c in range(args.copies):
            s = "A" if c % 2 == 0 else "B"
            pgs, points = subjects[s]
            rows, (hx, hy) = places[s]
            code = int(rng.integers(1, 41))
            drawn, ticks_all = [], []
            pos = 0
            for p, page in enumerate(pgs):
                page = page.copy()
                if p == 0:
                    synth._tick_code(page, rng, hx, hy, code, "normal")
                for (x, y) in rows[p]:
                    ticks = choose_ticks(rng, points[pos])
                    ink = synth.INKS[rng.integers(len(synth.INKS))]
                    for k in range(8):
                        if ticks[k]:
                            box = g.row_box(k)
                            synth.draw_tick(page, rng, (box[0] + x, box[1] + y, box[2] + x, box[3] + y), None, ink)
                    ticks_all.append(ticks)
                    pos += 1
                drawn.append(page)
            deserved = [open_points(ticks_all[n]) if points[n] is None else
                        expected_points(points[n], ticks_all[n][:len(points[n])]) for n in range(len(points))]
            note = max(0.0, float(f"{sum(deserved):.1f}"))
            copies.append({"subject": s, "code": code, "points": deserved, "note": note, "pages": drawn})

        # The working folder of the run: the model files, and a class of 40.
        folder = os.path.join(work, "dossier")
        os.makedirs(folder, exist_ok=True)
        for f in os.listdir(SHARE):
            if f.endswith(".tflite") and not os.path.exists(os.path.join(folder, f)):
                os.symlink(os.path.join(SHARE, f), os.path.join(folder, f))
        class_file = os.path.join(work, "Classe.csv")
        with open(class_file, "w", encoding="cp1252", newline="") as f:
            f.write("".join(f"ÉLÈVE {k:02d};{k}\r\n" for k in range(1, 41)))
        results = {}
        for kind in ("scan", "photo"):
            files = []
            for c, copy in enumerate(copies):
                for p, page in enumerate(copy["pages"]):
                    x, _ = synth.degrade(rng, page, kind)
                    name = os.path.join(work, f"{kind}_{c:02d}_{p}.png")
                    cv2.imwrite(name, cv2.cvtColor(x, cv2.COLOR_RGB2BGR))
                    files.append(name)
            out = subprocess.run([corrige, "--folder", folder, "--class", class_file, "--bareme", bar, *files],
                                 capture_output=True, text=True, timeout=1800)
            read = {}
            for line in out.stdout.splitlines():
                if line.startswith("{") and "summary" not in line:
                    j = json.loads(line)
                    read[os.path.basename(j["files"][0])] = j
            if out.returncode != 0:
                sys.exit(f"{kind}: elvan-corrige failed ({out.returncode})\n{out.stderr}")
            right = 0
            for c, copy in enumerate(copies):
                j = read.get(f"{kind}_{c:02d}_0.png")
                if j is None:
                    print(f"{kind} copy {c} ({copy['subject']}, code {copy['code']}): not kept by the run")
                    continue
                points = [float(p) for p in j["points"]]
                wrong = [f"Q{n + 1} {r} for {t}" for n, (r, t) in enumerate(zip(points, copy["points"]))
                         if abs(r - t) > 1e-9]
                if len(points) != len(copy["points"]):
                    wrong.append(f"{len(points)} questions read")
                ok = (j["subject"] == copy["subject"] and j["student_code"] == copy["code"] and not wrong
                      and abs(float(j["note"]) - copy["note"]) < 1e-9)
                right += ok
                if not ok:
                    print(f"{kind} copy {c} ({copy['subject']}, code {copy['code']}): read subject {j['subject']} "
                          f"code {j['student_code']} note {j['note']} (expected {copy['note']}); "
                          f"points: {', '.join(wrong) or 'right'}")
            results[kind] = right
            print(f"{kind}: {right}/{len(copies)} copies right ({100.0 * right / len(copies):.2f} %)")
        total = sum(results.values())
        print(f"copies_right={100.0 * total / (2 * len(copies)):.2f}")
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
