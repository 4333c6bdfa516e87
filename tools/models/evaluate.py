"""Measures the six networks on held-out synthetic pages (a seed that
training never uses), through the reader's own chain: the five shifted
passes, the probability map, the place service's merge, box recentring and
the votes. Prints one line per degradation kind and the worst of each.

usage: evaluate.py [--pages N] [--seed S] [--models DIR] [--workers W] [--independent]

--independent draws the pages with the evaluation-only generator
(tools/evalset), whose pen and degradations training never sees, and
normalises them as the reader does.
"""
import argparse
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "synth"))
sys.path.insert(0, os.path.join(ROOT, "tools", "evalset"))
import reader_ref as rr  # noqa: E402
import synth  # noqa: E402

FILES = {"loc": "model_localisation.tflite", "head": "model_Entete_place.tflite", "id": "model_ID_2.tflite",
         "abo": "model_ABO.tflite", "ticks": "model_8_rep_double.tflite", "type": "model_type_rep_2.tflite"}
HELD_OUT_SEED = 424242
INDEPENDENT_SEED = 434343
ROW_DX, ROW_DY = 20, 12   # half the extent of an answer row's box strip, in sheet pixels


class Net:
    def __init__(self, path):
        from ai_edge_litert.interpreter import Interpreter
        self.it = Interpreter(model_path=path, num_threads=1)
        self.it.allocate_tensors()
        self.i = self.it.get_input_details()[0]
        self.o = self.it.get_output_details()[0]

    def __call__(self, patch):
        self.it.set_tensor(self.i["index"], np.asarray(patch, np.float32).reshape(self.i["shape"]))
        self.it.invoke()
        return self.it.get_tensor(self.o["index"]).reshape(-1)


def argmax_low(v):
    return int(np.argmax(v))  # numpy takes the first of equal maxima


# ---------------------------------------------------------------- place service (same merge as src/places)

def row_score(passes, mean_c):
    c = min(max(mean_c, 0.0), 1.0)
    if passes >= 5:
        return 0.65 + 0.3 * c
    if passes >= 2:
        return 0.5 + 0.05 * (passes - 1) * c
    return 0.5 * c


def consolidate(cands, row_tol=12.0, col_tol=40.0):
    order = sorted(range(len(cands)), key=lambda i: -min(max(cands[i][2], 0), 1))
    rows = []
    for i in order:
        x, y, c = cands[i]
        px, py, c = 240 + 20 * x, 30 * y, min(max(c, 0), 1)
        best, bd = None, 0
        for r in rows:
            dx, dy = abs(px - r[0]), abs(py - r[1])
            if dx > col_tol or dy > row_tol:
                continue
            d = dy * dy + 0.25 * dx * dx
            if best is None or d < bd:
                best, bd = r, d
        if best is None:
            best = [px, py, 0.0, []]
            rows.append(best)
        w = max(c, 1e-6)
        best[0] = (best[0] * best[2] + px * w) / (best[2] + w)
        best[1] = (best[1] * best[2] + py * w) / (best[2] + w)
        best[2] += w
        best[3].append(c)
    places, any_row = [], False
    for r in rows:
        cs = sorted(r[3], reverse=True)[:5]
        any_row = any_row or len(cs) >= 2
        places.append((r[0], r[1], row_score(len(cs), sum(cs) / len(cs))))
    if not any_row:
        return []
    return sorted(places, key=lambda p: (p[1], p[0]))


# ---------------------------------------------------------------- the reader's chain

def find_rows(nets, sheet):
    strip = sheet[:, 240:].astype(np.float32)
    outs = [nets["loc"](rr.localisation_pass(strip, i)) for i in range(5)]
    cands, pmap = rr.candidates_and_map(outs)
    centres = []
    for x, y, s in consolidate(cands):
        if rr.map_accepts(pmap, x, y):
            rc = rr.recentre(sheet, x, y, s)
            if rc is not None:
                centres.append(rc)
    return centres


def read_header(nets, sheet):
    out = nets["head"](sheet[:250].astype(np.float32)).reshape(208, 3)
    cs = out[:, 2]
    if (cs > 0).any():
        k = int(np.argmax(np.where(cs > 0, cs, -np.inf)))
        dx, dy = out[k, 0], out[k, 1]
    else:
        k, dx, dy = 0, 0.0, 0.0
    anchor = ((k // 13 + dx) * 30, (k % 13 + dy) * 20)
    px, py = rr.header_corner(dx, dy, k)
    codes, subs = np.zeros(100, int), np.zeros(3, int)
    for p in range(5):
        s = rr.shifted(sheet, p).astype(np.float32)
        codes[argmax_low(nets["id"](s[py:py + 60, px:px + 220]))] += 1
        subs[argmax_low(nets["abo"](s[py:py + 60, px + 110:px + 220]))] += 1
    return argmax_low(codes), argmax_low(subs), anchor


def read_row(nets, sheet, x, y):
    sums, votes = np.zeros(8), np.zeros(2, int)
    for p in range(5):
        s = rr.shifted(sheet, p).astype(np.float32)
        w = rr.answer_window(s, x, y)
        sums += nets["ticks"](w)
        votes[argmax_low(nets["type"](w))] += 1
    return [int(v / 5 > 0.4) for v in sums], int(votes[1] > votes[0])


# ---------------------------------------------------------------- measuring

def _empty_stats():
    return {k: {"boxes": [0, 0], "type": [0, 0], "code": [0, 0], "subject": [0, 0], "anchor": [0, 0],
                "rows": [0, 0], "false": 0, "off_centre": 0, "pages": 0, "anchor_err": []} for k in synth.KINDS}


def _merge(into, part):
    for kind, st in part.items():
        for key, v in st.items():
            if isinstance(v, list) and key != "anchor_err":
                into[kind][key] = [a + b for a, b in zip(into[kind][key], v)]
            else:
                into[kind][key] += v
    return into


def load_nets(models):
    return {k: Net(os.path.join(models, f)) for k, f in FILES.items() if os.path.exists(os.path.join(models, f))}


def _evaluate_part(job):
    models, seed, pages, independent = job
    import cv2
    cv2.setNumThreads(1)
    return evaluate(load_nets(models), pages, seed, independent)


def _page(rng, kind, first, independent):
    """(normalised sheet, truth in sheet pixels) of one page of either generator."""
    if not independent:
        sheet, truth, _ = synth.make_page(rng, kind, first=first)
        return sheet, truth
    import second_look
    x, truth, a = second_look.make_page(rng, kind, first=first)
    return synth.normalise(x, a, rng), truth


def evaluate(nets, pages, seed, independent=False):
    stats = _empty_stats()
    for i in pages:
        rng = np.random.default_rng([seed, i])
        kind = synth.KINDS[i % 3]
        first = rng.random() < 0.6
        sheet, truth = _page(rng, kind, first, independent)
        st = stats[kind]
        st["pages"] += 1
        # rows: every true row must be found once, in order, within 2 px
        found = find_rows(nets, sheet) if "loc" in nets else []
        used, missed = set(), []
        order_ok = True
        last = -1
        true_rows = truth["rows"] if "loc" in nets else []
        for r in true_rows:
            st["rows"][1] += 1
            hit = [j for j, (x, y) in enumerate(found) if abs(x - r["x"]) <= 2 and abs(y - r["y"]) <= 2
                   and j not in used]
            if hit:
                used.add(hit[0])
                order_ok = order_ok and hit[0] > last
                last = hit[0]
                st["rows"][0] += 1 if order_ok else 0
            else:
                missed.append(r)
        # A centre left over is off-centre when it stands on a row that no
        # centre matched (within the row's own extent: it is that row, read
        # more than 2 px away, and already counted as missed above); any
        # other is a false place: where no row is, or a row found twice.
        for j, (x, y) in enumerate(found):
            if j in used:
                continue
            near = [r for r in missed if abs(x - r["x"]) <= ROW_DX and abs(y - r["y"]) <= ROW_DY]
            if near:
                missed.remove(near[0])
                st["off_centre"] += 1
            else:
                st["false"] += 1
        # answers, read at the recentred true centre as the chain gives it
        for r in truth["rows"] if "ticks" in nets and "type" in nets else []:
            rc = rr.recentre(sheet, r["x"], r["y"], 0.9) or (r["x"], r["y"])
            ticks, typ = read_row(nets, sheet, *rc)
            st["boxes"][0] += sum(int(a == b) for a, b in zip(ticks, r["ticks"]))
            st["boxes"][1] += 8
            st["type"][0] += int(typ == r["type"])
            st["type"][1] += 1
        if first and all(k in nets for k in ("head", "id", "abo")):
            code, sub, anchor = read_header(nets, sheet)
            st["subject"][0] += int(sub == truth["subject"])
            st["subject"][1] += 1
            if truth["anchor"] is not None:
                st["code"][0] += int(code == truth["code"])
                st["code"][1] += 1
                err = math.dist(anchor, truth["anchor"])
                st["anchor_err"].append(err)
                st["anchor"][0] += int(err <= 6)
                st["anchor"][1] += 1
    return stats


def pct(a):
    return 100.0 * a[0] / a[1] if a[1] else float("nan")


def main():
    ap = argparse.ArgumentParser()
    # 2000 pages per kind: about 1200 headers, so that one misread header
    # (0.08 %) is well under the gap between a code figure and its target.
    ap.add_argument("--pages", type=int, default=6000)
    ap.add_argument("--seed", type=int)
    ap.add_argument("--independent", action="store_true", help="pages of the evaluation-only generator")
    ap.add_argument("--models", default=os.path.join(ROOT, "share"))
    ap.add_argument("--workers", type=int, default=min(8, os.cpu_count() or 1), help="processes sharing the pages")
    a = ap.parse_args()
    seed = a.seed if a.seed is not None else INDEPENDENT_SEED if a.independent else HELD_OUT_SEED
    missing = sorted(k for k, f in FILES.items() if not os.path.exists(os.path.join(a.models, f)))
    if missing:
        print("not measured (no model file): " + " ".join(missing))
    if a.workers <= 1:
        stats = evaluate(load_nets(a.models), range(a.pages), seed, a.independent)
    else:
        from multiprocessing import Pool
        jobs = [(a.models, seed, range(w, a.pages, a.workers), a.independent) for w in range(a.workers)]
        stats = _empty_stats()
        with Pool(a.workers) as pool:
            for part in pool.imap_unordered(_evaluate_part, jobs):
                _merge(stats, part)
    worst = {"ticks": 100.0, "type": 100.0, "code": 100.0, "subject": 100.0, "anchor": 100.0, "rows": 100.0,
             "false": 0.0}
    for kind, st in stats.items():
        fp = 1000.0 * st["false"] / max(st["pages"], 1)
        oc = 1000.0 * st["off_centre"] / max(st["pages"], 1)
        med = float(np.median(st["anchor_err"])) if st["anchor_err"] else 0.0
        line = {"ticks": pct(st["boxes"]), "type": pct(st["type"]), "code": pct(st["code"]),
                "subject": pct(st["subject"]), "anchor": pct(st["anchor"]), "rows": pct(st["rows"])}
        print(f"{kind:7s} pages={st['pages']} rows={st['rows'][1]} ticks={line['ticks']:.2f} type={line['type']:.2f} "
              f"code={line['code']:.2f} subject={line['subject']:.2f} anchor={line['anchor']:.2f} "
              f"(median {med:.1f} px) rows_found={line['rows']:.2f} false_per_1000={fp:.1f} "
              f"off_centre_per_1000={oc:.1f}")
        for k, v in line.items():
            worst[k] = v if math.isnan(v) or math.isnan(worst[k]) else min(worst[k], v)
        worst["false"] = max(worst["false"], fp)
    print(f"worst ticks={worst['ticks']:.2f} type={worst['type']:.2f} code={worst['code']:.2f} "
          f"subject={worst['subject']:.2f} anchor={worst['anchor']:.2f} rows={worst['rows']:.2f} "
          f"false_per_1000={worst['false']:.1f}")


if __name__ == "__main__":
    main()
