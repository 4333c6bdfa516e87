"""A second generator of synthetic copies, for evaluation only.

Written apart from the training generator (tools/synth) and never imported
by training code: its own pen (strokes of varying pressure and width,
ballpoint, felt, gel and pencil inks, marks that overrun their box,
scribbled-over corrections, very light and very heavy marks), its own page
drawing (another resolution, fonts and paste), and its own degradations
(sharp high-resolution webcams averaged down to 640 x 480, soft cheap
webcams, bright and dim light, colour casts, strong and weak JPEG, the page
filling 85-100 % of a webcam frame, slight defocus, papers of other whites).

Only the printed pictures and their geometry (tools/sheets/geometry.py) are
shared: they are the sheet, not a model of it. The truth has the training
generator's format, in sheet pixels of the 480 x 640 normalised sheet.

    make_page(rng, kind, first) -> (x, truth, a)
x is the image as the correction driver hands it to the reader (scans and
photos 480 x 640 RGB, a = 1; webcam frames 640 x 480 BGR with the page top
to the right, a = 0).
"""
import math
import os
import sys
import unicodedata

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "sheets"))
import geometry as g  # noqa: E402

KINDS = ("scan", "photo", "webcam")
PPM = 5.0                        # drawing scale, pixels per millimetre
A4_W, A4_H = 210.0, 297.0
TOP, BOTTOM, LEFT, RIGHT = 10.0, 15.0, 20.0, 20.0   # the QCM document's margins
SW, SH = 480, 640

# ---------------------------------------------------------------- printed pictures

_cache = {}


def _picture(name, w_mm):
    key = (name, w_mm)
    if key not in _cache:
        img = cv2.imread(os.path.join(ROOT, "share", "Ressources", name), cv2.IMREAD_COLOR)
        if img is None:
            raise FileNotFoundError(name)
        w = int(round(w_mm * PPM))
        h = int(round(w * img.shape[0] / img.shape[1]))
        _cache[key] = cv2.resize(img, (w, h), interpolation=cv2.INTER_CUBIC if w > img.shape[1] else cv2.INTER_AREA)
    return _cache[key]


def _print(page, img, x_mm, y_mm, fade=1.0):
    """Multiplies the picture into the page (toner over paper)."""
    x0, y0 = int(round(x_mm * PPM)), int(round(y_mm * PPM))
    h, w = min(img.shape[0], page.shape[0] - y0), min(img.shape[1], page.shape[1] - x0)
    if h <= 0 or w <= 0:
        return 0.0
    pic = img[:h, :w].astype(np.float32) / 255.0
    if fade != 1.0:   # a worn printer cartridge prints lighter
        pic = 1 - fade * (1 - pic)
    page[y0:y0 + h, x0:x0 + w] *= pic
    return img.shape[0] / PPM


# ---------------------------------------------------------------- the second pen

# (name, BGR colour as it darkens the paper, opacity range)
PENS = [
    ("ballpoint blue", (150, 70, 25), (0.75, 1.0)),
    ("ballpoint black", (35, 30, 30), (0.8, 1.0)),
    ("felt black", (10, 10, 10), (0.95, 1.0)),
    ("gel red", (40, 40, 200), (0.8, 1.0)),
    ("felt green", (60, 140, 30), (0.85, 1.0)),
    ("gel purple", (140, 40, 110), (0.8, 1.0)),
    ("pencil", (70, 70, 70), (0.45, 0.85)),
]
SHAPES = ("x", "v", "hook", "bar", "hatch", "blot", "ring_fill", "double_v", "big_x", "scrawl")


def _bezier(p0, p1, p2, n):
    t = np.linspace(0, 1, n)[:, None]
    return (1 - t) ** 2 * p0 + 2 * (1 - t) * t * p1 + t ** 2 * p2


def _stroke(mask, rng, pts, width_mm, pressure):
    """One stroke along pts (mm) whose width follows the pen's pressure."""
    n = len(pts)
    prof = np.sin(np.linspace(0.15, math.pi - 0.15, n)) ** 0.5          # lighter at both ends
    prof = prof * pressure * (1 + 0.15 * np.sin(np.linspace(0, rng.uniform(3, 9), n)))
    for k in range(n - 1):
        w = max(1, int(round(width_mm * PPM * prof[k])))
        a = tuple(int(round(v * PPM * 4)) for v in pts[k])
        b = tuple(int(round(v * PPM * 4)) for v in pts[k + 1])
        cv2.line(mask, a, b, 1.0, w, cv2.LINE_AA, 2)


def _curve(rng, a, b, bend):
    a, b = np.array(a, float), np.array(b, float)
    mid = (a + b) / 2 + rng.normal(0, bend, 2)
    return _bezier(a, mid, b, 14)


def _shape(mask, rng, shape, box, width, pressure):
    x0, y0, x1, y1 = box
    cx, cy = (x0 + x1) / 2 + rng.normal(0, 0.25), (y0 + y1) / 2 + rng.normal(0, 0.25)
    r = (x1 - x0) / 2
    if shape == "big_x":          # overruns the box by up to a millimetre, short of its neighbours
        r *= rng.uniform(1.25, 1.5)
    else:
        r *= rng.uniform(0.75, 1.3)
    bend = 0.12 * r
    if shape in ("x", "big_x"):
        _stroke(mask, rng, _curve(rng, (cx - r, cy - r), (cx + r, cy + r * rng.uniform(0.8, 1.1)), bend), width, pressure)
        _stroke(mask, rng, _curve(rng, (cx + r, cy - r), (cx - r * rng.uniform(0.8, 1.1), cy + r), bend), width, pressure)
    elif shape in ("v", "double_v"):
        for k in range(1 if shape == "v" else 2):
            o = 0.35 * k * r
            pts = np.vstack([_curve(rng, (cx - r, cy - 0.1 * r + o), (cx - 0.2 * r, cy + r), bend),
                             _curve(rng, (cx - 0.2 * r, cy + r), (cx + 1.2 * r, cy - 1.3 * r + o), bend)])
            _stroke(mask, rng, pts, width, pressure)
    elif shape == "hook":         # a quick flick that starts inside the box
        pts = _curve(rng, (cx - 0.6 * r, cy + 0.2 * r), (cx + 1.3 * r, cy - 1.2 * r), 0.4 * r)
        _stroke(mask, rng, pts, width * 1.3, pressure)
    elif shape == "bar":
        _stroke(mask, rng, _curve(rng, (cx - r, cy + rng.uniform(-0.3, 0.3) * r),
                                  (cx + r, cy + rng.uniform(-0.3, 0.3) * r), bend), width * 1.5, pressure)
    elif shape == "hatch":        # parallel strokes, a zig-zag filling
        n = int(rng.integers(4, 8))
        pts = []
        for k in range(n):
            yy = cy - r + 2 * r * k / (n - 1)
            pts.append((cx - r if k % 2 == 0 else cx + r, yy))
            pts.append((cx + r if k % 2 == 0 else cx - r, yy + r / n))
        _stroke(mask, rng, np.array(pts, float), width, pressure)
    elif shape == "blot":         # a heavy felt blot
        cv2.ellipse(mask, (int(cx * PPM * 4), int(cy * PPM * 4)),
                    (int(r * rng.uniform(0.6, 1.0) * PPM * 4), int(r * rng.uniform(0.6, 1.0) * PPM * 4)),
                    rng.uniform(0, 180), 0, 360, 1.0, -1, cv2.LINE_AA, 2)
    elif shape == "ring_fill":    # a circle drawn then filled round and round
        t = np.linspace(0, 2 * math.pi * rng.uniform(2, 4), 60)
        rr = r * np.linspace(1.0, 0.2, len(t))
        _stroke(mask, rng, np.stack([cx + rr * np.cos(t), cy + rr * np.sin(t)], 1), width, pressure)
    else:                         # scrawl: a fast random loop
        pts = np.cumsum(rng.normal(0, 0.6 * r, (9, 2)), 0)
        pts = pts - pts.mean(0) + (cx, cy)
        pts = np.clip(pts, (cx - r, cy - r), (cx + r, cy + r))
        _stroke(mask, rng, pts, width, pressure)


def _ink(page, mask, colour, opacity, pencil, rng):
    a = np.clip(mask, 0, 1) * opacity
    if pencil:   # graphite grain: the stroke is broken by the paper's tooth
        a = a * np.clip(rng.normal(0.85, 0.3, a.shape), 0.1, 1).astype(np.float32)
    col = np.array(colour, np.float32) / 255.0
    page *= 1 - a[..., None] * (1 - col)


def mark(page, rng, box, pen=None, shape=None, heavy=None):
    """One mark over box (mm). Returns its style name. The mark is drawn again
    until the box's inside (0.7 mm in) has clearly darker pixels, as a reader
    at arm's length would see it."""
    pen = pen or PENS[int(rng.integers(len(PENS)))]
    shape = shape or SHAPES[int(rng.integers(len(SHAPES)))]
    heavy = heavy if heavy is not None else rng.choice(["light", "normal", "normal", "heavy"])
    pad = 9.0
    x0, y0 = max(0, int((box[0] - pad) * PPM)), max(0, int((box[1] - pad) * PPM))
    x1, y1 = min(page.shape[1], int((box[2] + pad) * PPM)), min(page.shape[0], int((box[3] + pad) * PPM))
    local = (box[0] - x0 / PPM, box[1] - y0 / PPM, box[2] - x0 / PPM, box[3] - y0 / PPM)
    before = page[y0:y1, x0:x1].copy()
    ix0, iy0 = int((local[0] + 0.7) * PPM), int((local[1] + 0.7) * PPM)
    ix1, iy1 = int((local[2] - 0.7) * PPM), int((local[3] - 0.7) * PPM)
    for attempt in range(12):
        if attempt == 6 and heavy == "light":   # too faint to call a tick: press harder
            heavy = "normal"
        mask = np.zeros(before.shape[:2], np.float32)
        width = {"light": rng.uniform(0.35, 0.5), "normal": rng.uniform(0.4, 0.7), "heavy": rng.uniform(0.8, 1.3)}[heavy]
        pressure = {"light": rng.uniform(0.6, 0.8), "normal": rng.uniform(0.8, 1.0), "heavy": 1.0}[heavy]
        _shape(mask, rng, shape, local, width, pressure)
        opacity = rng.uniform(*pen[2]) * (rng.uniform(0.65, 0.85) if heavy == "light" else 1.0)
        region = before.copy()
        _ink(region, mask, pen[1], opacity, pen[0] == "pencil", rng)
        # seen at the sheet's scale (about 2.2 px/mm): a hair line fades there
        drop = cv2.GaussianBlur((before - region).mean(2), (0, 0), 0.5 * PPM / 2.2)[iy0:iy1, ix0:ix1]
        if (drop > 0.25).mean() >= 0.15:
            break
    page[y0:y1, x0:x1] = region
    return f"{heavy} {pen[0]} {shape}"


def correction(page, rng, box, pen):
    """A first mark scribbled over until the box is black: still a tick."""
    mark(page, rng, box, pen, shape="x", heavy="normal")
    mark(page, rng, box, pen, shape="hatch", heavy="heavy")
    return f"correction {pen[0]}"


def erased(page, rng, box):
    """What an eraser leaves of a pencil mark: not a tick."""
    x0, y0 = int((box[0] - 1) * PPM), int((box[1] - 1) * PPM)
    x1, y1 = int((box[2] + 1) * PPM), int((box[3] + 1) * PPM)
    mask = np.zeros((y1 - y0, x1 - x0), np.float32)
    _shape(mask, rng, "x", (1, 1, box[2] - box[0] + 1, box[3] - box[1] + 1), 0.5, 0.8)
    mask = cv2.GaussianBlur(mask, (0, 0), 1.5)
    page[y0:y1, x0:x1] *= 1 - np.clip(mask, 0, 1)[..., None] * rng.uniform(0.06, 0.14)
    return "erased"


def beside(page, rng, box, pen):
    """A stray pen touch just outside the box (the student's hand slipped): not a tick."""
    side = rng.choice([-1, 1])
    cx = (box[0] + box[2]) / 2 + rng.uniform(-0.5, 0.5)
    cy = (box[3] + 1.3) if side > 0 else (box[1] - 1.3)
    x0, y0 = int((cx - 3) * PPM), int((cy - 3) * PPM)
    region = page[y0:y0 + int(6 * PPM), x0:x0 + int(6 * PPM)]
    mask = np.zeros(region.shape[:2], np.float32)
    _stroke(mask, rng, _curve(rng, (2.2, 3), (3.8, 3.2), 0.2), 0.35, 0.8)
    _ink(region, mask, pen[1], 0.8, False, rng)
    return "beside"


# ---------------------------------------------------------------- page drawing

VOCAB = ("quelle propriété permet de conclure que les droites sont parallèles on considère la fonction "
         "définie par calculer la moyenne des notes lors de la révolution française le peuple réclame "
         "une réaction chimique conserve la masse totale des réactifs le verbe au passé composé "
         "indiquer la bonne réponse parmi les propositions suivantes sachant que").split()
FONTS = (cv2.FONT_HERSHEY_DUPLEX, cv2.FONT_HERSHEY_COMPLEX, cv2.FONT_HERSHEY_TRIPLEX, cv2.FONT_HERSHEY_PLAIN)


def _words(rng, n):
    return " ".join(VOCAB[int(rng.integers(len(VOCAB)))] for _ in range(n))


def _write(page, rng, x_mm, y_mm, text, h_mm, font, bold):
    text = unicodedata.normalize("NFKD", text).encode("ascii", "ignore").decode()
    top, bottom = max(0, int((y_mm - 2 * h_mm) * PPM)), min(page.shape[0], int((y_mm + h_mm) * PPM))
    canvas = np.full((bottom - top, page.shape[1]), 255, np.uint8)
    scale = h_mm * PPM / (22.0 if font != cv2.FONT_HERSHEY_PLAIN else 12.0)
    cv2.putText(canvas, text, (int(x_mm * PPM), int(y_mm * PPM) - top), font, scale, 0, 2 if bold else 1, cv2.LINE_AA)
    page[top:bottom] *= (canvas.astype(np.float32) / 255.0)[..., None]


def _student_name(page, rng, x_mm, y_mm):
    y0 = int((y_mm - 4) * PPM)
    region = page[y0:y0 + int(6 * PPM)]
    mask = np.zeros(region.shape[:2], np.float32)
    x = x_mm
    for _ in range(int(rng.integers(6, 14))):   # cursive-like loops
        pts = np.array([(x + rng.uniform(0, 2.5), 4 + rng.uniform(-2.5, 0.5)) for _ in range(4)])
        _stroke(mask, rng, pts, 0.4, 1.0)
        x += rng.uniform(2, 3.5)
    _ink(region, mask, PENS[int(rng.integers(6))][1], 0.9, False, rng)


def draw_page(rng, first, subject=None, code=None):
    """The page in mm; returns (page BGR float 0-1 at PPM, truth in mm)."""
    page = np.ones((int(A4_H * PPM), int(A4_W * PPM), 3), np.float32)
    fade = rng.uniform(0.75, 1.0) if rng.random() < 0.2 else 1.0
    truth = {"rows": [], "header": None, "subject": 2, "code": 0, "code_ticks": []}
    font = FONTS[int(rng.integers(len(FONTS)))]
    y = TOP
    if first:
        if subject is None:
            subject = int(rng.choice([0, 1]))
        hx, hy = LEFT, y + rng.uniform(0, 0.6)
        h = _print(page, _picture("Sujet_A.jpg" if subject == 0 else "Sujet_B.jpg", g.SUJET_W), hx, hy, fade)
        truth.update(header={"x": hx, "y": hy}, subject=subject)
        truth["code"], truth["code_ticks"] = _tick_grid(page, rng, hx, hy, code)
        y = hy + h + rng.uniform(4.5, 6.5)
        h = _print(page, _picture("Image_Titre.jpg", g.TITRE_W), LEFT, y, fade)
        if rng.random() < 0.85:
            _student_name(page, rng, LEFT + 18, y + 8)
        y += h + rng.uniform(1.5, 5)
    else:
        y += rng.uniform(0, 8)
    rx = A4_W - RIGHT - g.ROW_W
    wanted = int(rng.integers(1, 28))
    q = int(rng.integers(1, 30))
    while len(truth["rows"]) < wanted:
        step = rng.uniform(4.8, 6.0)
        n_q = int(rng.choice([1, 1, 2, 3]))
        opened = rng.random() < 0.12
        n_a = 0 if opened else int(rng.integers(2, 6))
        need = (n_q + (n_a if rng.random() < 0.5 else min(n_a, 1))) * step + g.ROW_H
        if y + need > A4_H - BOTTOM:
            break
        for k in range(n_q):
            _write(page, rng, LEFT, y + 0.8 * step, (f"{q}) " if k == 0 else "") + _words(rng, int(rng.integers(4, 11))),
                   3.4, font, True)
            y += step
        lines = int(round((need - g.ROW_H) / step)) - n_q
        for k in range(lines):
            _write(page, rng, LEFT + 3, y + 0.8 * step, f"{chr(97 + k)}) " + _words(rng, int(rng.integers(1, 7))),
                   3.3, font, False)
            y += step
        yr = y + rng.uniform(-0.5, 0.4)
        _print(page, _picture("R_prof.jpg" if opened else "R.jpg", g.ROW_W), rx, yr, fade)
        ticks, styles = _tick_row(page, rng, rx, yr, opened)
        cx, cy = g.row_centre()
        truth["rows"].append({"x": rx + cx, "y": yr + cy, "type": int(opened), "ticks": ticks, "styles": styles})
        y = yr + g.ROW_H + rng.uniform(0, 2.5)
        q += 1
    return page, truth


def _box(b, x, y):
    return (b[0] + x, b[1] + y, b[2] + x, b[3] + y)


def _tick_row(page, rng, x, y, opened):
    pen = PENS[int(rng.integers(len(PENS)))]
    one_shape = SHAPES[int(rng.integers(len(SHAPES)))] if rng.random() < 0.6 else None
    p = rng.choice([0.1, 0.2, 0.35, 0.6])
    ticks = [int(rng.random() < p) for _ in range(8)]
    if opened:
        ticks = [0] * 8
        if rng.random() < 0.8:
            ticks[int(rng.integers(0, 8))] = 1
    styles = [None] * 8
    for k in range(8):
        b = _box(g.row_box(k), x, y)
        if ticks[k]:
            styles[k] = correction(page, rng, b, pen) if rng.random() < 0.05 else mark(page, rng, b, pen, one_shape)
        else:
            u = rng.random()
            if u < 0.03:
                styles[k] = erased(page, rng, b)
            elif u < 0.05:
                styles[k] = beside(page, rng, b, pen)
    return ticks, styles


def _tick_grid(page, rng, x, y, code):
    """Both marks of the code grid (tens and units), in one pen and shape."""
    code = int(rng.integers(1, 100)) if code is None else code
    pen = PENS[int(rng.integers(len(PENS)))]
    shape = SHAPES[int(rng.integers(len(SHAPES)))]
    shape = "x" if shape in ("big_x", "hatch") and rng.random() < 0.5 else shape
    heavy = rng.choice(["light", "normal", "normal", "heavy"])
    tens, units = divmod(code, 10)
    marks = []
    for row, d in ((0, tens), (1, units)):
        marks.append((row, d, mark(page, rng, _box(g.grid_box(row, d), x, y), pen, shape, heavy)))
    return code, marks


# ---------------------------------------------------------------- the second degradations

def _sheet_of_page(rng, kind):
    """3x3 matrix: page mm -> upright sheet pixels (480 x 640)."""
    c, s = SW / 2, SH / 2
    ang = math.radians(rng.uniform(-2.5, 2.5))
    if kind == "webcam":
        # the page, its proportions kept, fills 85-100 % of the frame's long side
        k = SH / A4_H * rng.uniform(0.85, 1.0)
        sx, sy = k * rng.uniform(0.98, 1.02), k
    else:
        # a scan or a photo framed onto the page is resized to the sheet whole
        sx, sy = SW / A4_W * rng.uniform(0.985, 1.015), SH / A4_H * rng.uniform(0.985, 1.015)
    m = np.array([[sx * math.cos(ang), -sy * math.sin(ang), 0], [sx * math.sin(ang), sy * math.cos(ang), 0], [0, 0, 1]])
    m = np.array([[1, 0, c], [0, 1, s], [0, 0, 1]]) @ m @ np.array([[1, 0, -A4_W / 2], [0, 1, -A4_H / 2], [0, 0, 1]])
    slack_x = max(2.0, (SW - sx * A4_W) / 2) if kind == "webcam" else 6.0
    slack_y = max(2.0, (SH - sy * A4_H) / 2) if kind == "webcam" else 6.0
    m = np.array([[1, 0, rng.uniform(-slack_x, slack_x)], [0, 1, rng.uniform(-slack_y, slack_y)], [0, 0, 1]]) @ m
    if kind != "scan":
        p = np.eye(3)
        p[2, :2] = rng.uniform(-5e-5, 5e-5, 2)
        m = np.array([[1, 0, c], [0, 1, s], [0, 0, 1]]) @ p @ np.array([[1, 0, -c], [0, 1, -s], [0, 0, 1]]) @ m
    return m


def _background(rng, shape):
    """A desk or a table under the page."""
    base = rng.uniform(40, 200, 3)
    bg = np.ones(shape, np.float32) * base / 255.0
    grain = rng.normal(0, 1, (shape[0] // 4, shape[1] // 4)).astype(np.float32)
    grain = cv2.resize(cv2.GaussianBlur(grain, (0, 0), 1.5), (shape[1], shape[0])) * 2
    return np.clip(bg * (1 + 0.15 * grain[..., None]), 0, 1)


def _lighting(rng, img, kind):
    # the light varies slowly: its field is drawn on a coarse grid
    full_h, full_w = img.shape[:2]
    h, w = full_h // 8, full_w // 8
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    level = {"scan": rng.uniform(0.95, 1.08)}.get(kind)
    if level is None:
        level = rng.choice([rng.uniform(0.55, 0.75), rng.uniform(0.75, 1.05), rng.uniform(1.05, 1.3)])
    ax, ay = rng.uniform(-1, 1, 2)
    fall = 0.0 if kind == "scan" else rng.uniform(0, 0.45)
    light = level * (1 - fall * (0.5 + 0.5 * (ax * (xx / w - 0.5) + ay * (yy / h - 0.5)) * 2) / 2)
    if kind != "scan" and rng.random() < 0.35:   # a hand or a phone shadows part of the page
        cx, cy, r = rng.uniform(0, w), rng.uniform(0, h), rng.uniform(0.2, 0.6) * w
        d = np.sqrt((xx - cx) ** 2 + (yy - cy) ** 2)
        light *= 1 - rng.uniform(0.15, 0.45) * np.clip((r - d) / (0.3 * r), 0, 1)
    cast = rng.uniform(0.82, 1.12, 3) if kind != "scan" else rng.uniform(0.96, 1.03, 3)
    light = cv2.resize(light.astype(np.float32), (full_w, full_h), interpolation=cv2.INTER_LINEAR)
    return img * light[..., None] * cast.astype(np.float32)


def _gamma(rng, img):
    lut = (np.linspace(0, 1, 1024) ** rng.uniform(0.8, 1.3)).astype(np.float32)
    return lut[np.clip(img * 1023, 0, 1023).astype(np.int16)]


def _jpeg(img8, q):
    ok, buf = cv2.imencode(".jpg", img8, [cv2.IMWRITE_JPEG_QUALITY, int(q)])
    return cv2.imdecode(buf, cv2.IMREAD_COLOR)


def _to8(img):
    return np.clip(np.rint(img * 255), 0, 255).astype(np.uint8)


def degrade(rng, page, kind):
    """Returns (x as the driver hands it to the reader, a, matrix page mm -> sheet px)."""
    mat = _sheet_of_page(rng, kind)
    paper = rng.uniform(0.80, 1.0) * rng.uniform(0.95, 1.0, 3)      # recycled, ivory, bluish whites
    page = page * paper.astype(np.float32)
    if kind == "webcam":
        sensor = rng.choice(["sharp", "soft"])
        up = int(rng.choice([2, 3])) if sensor == "sharp" else 1
    else:
        sensor, up = kind, 2 if kind == "scan" else 3
    to_up = np.array([[up, 0, (up - 1) / 2], [0, up, (up - 1) / 2], [0, 0, 1]]) @ mat @ np.diag([1 / PPM, 1 / PPM, 1])
    src = cv2.GaussianBlur(page, (0, 0), max(0.5, 0.45 * PPM / (up * SH / A4_H)))
    w, h = up * SW, up * SH
    img = cv2.warpPerspective(src, to_up, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT,
                              borderValue=(-1, -1, -1))
    outside = img[..., 0] < 0
    if outside.any():
        bg = paper * 0.97 if kind != "webcam" else _background(rng, img.shape)
        img = np.where(outside[..., None], bg, img).astype(np.float32)
    if kind == "scan":
        img = cv2.GaussianBlur(img, (0, 0), up * rng.uniform(0.25, 0.7))
    elif sensor == "soft":
        img = cv2.GaussianBlur(img, (0, 0), rng.uniform(0.6, 1.2))         # cheap plastic lens
    else:
        img = cv2.GaussianBlur(img, (0, 0), up * rng.uniform(0.2, 0.9))    # slight defocus
    img = _gamma(rng, _lighting(rng, img, kind))
    if sensor == "sharp" or (kind == "photo" and rng.random() < 0.5):       # in-camera sharpening
        blur = cv2.GaussianBlur(img, (0, 0), up * 0.8)
        img = img + rng.uniform(0.3, 1.2) * (img - blur)
    noise = {"scan": (0.3, 3), "photo": (2, 8), "sharp": (2, 7), "soft": (3, 8)}[sensor] if kind == "webcam" else \
        {"scan": (0.3, 3), "photo": (2, 8)}[kind]
    grain = np.empty(img.shape, np.float32)
    cv2.setRNGSeed(int(rng.integers(1 << 30)))
    cv2.randn(grain, 0.0, rng.uniform(*noise) / 255.0)
    img = img + grain
    img8 = _to8(img)
    if kind == "scan":
        if rng.random() < 0.7:
            img8 = _jpeg(img8, rng.uniform(30, 98))
        x = cv2.resize(img8, (SW, SH), interpolation=cv2.INTER_AREA)
        return cv2.cvtColor(x, cv2.COLOR_BGR2RGB), 1, mat
    if kind == "photo":
        x = cv2.resize(_jpeg(img8, rng.uniform(30, 97)), (SW, SH), interpolation=cv2.INTER_AREA)
        return cv2.cvtColor(x, cv2.COLOR_BGR2RGB), 1, mat
    if up > 1:   # the camera averages its sensor down to 640 x 480
        img8 = cv2.resize(img8, (SW, SH), interpolation=cv2.INTER_AREA)
    q = rng.uniform(35, 65) if sensor == "soft" else rng.uniform(55, 97)
    img8 = _jpeg(img8, q)
    return cv2.rotate(img8, cv2.ROTATE_90_CLOCKWISE), 0, mat


# ---------------------------------------------------------------- truth and copies

def _apply(mat, x, y):
    p = mat @ np.array([x, y, 1.0])
    return float(p[0] / p[2]), float(p[1] / p[2])


def to_sheet_truth(truth, mat):
    out = {"subject": truth["subject"], "code": truth["code"], "code_ticks": truth["code_ticks"],
           "rows": [], "anchor": None}
    for r in truth["rows"]:
        x, y = _apply(mat, r["x"], r["y"])
        out["rows"].append({"x": x, "y": y, "type": r["type"], "ticks": r["ticks"], "styles": r["styles"]})
    if truth["header"] is not None:
        ax, ay = g.header_anchor_mm()
        x, y = _apply(mat, truth["header"]["x"] + ax, truth["header"]["y"] + ay)
        out["anchor"] = (x, y + 5.0)
    return out


def frame_corners(mat):
    """The page's corners in a webcam frame (geometry.webcam_frame_corners)."""
    return g.webcam_frame_corners(lambda x, y: _apply(mat, x, y), A4_W, A4_H, SH)


def make_page(rng, kind, first=True, subject=None, code=None):
    """A webcam frame's truth also gives the page's corners in the frame."""
    page, truth = draw_page(rng, first, subject, code)
    x, a, mat = degrade(rng, page, kind)
    st = to_sheet_truth(truth, mat)
    if kind == "webcam":
        st["corners"] = frame_corners(mat)
    return x, st, a


def make_copy(rng, kind, pages=None):
    """A copy of one to four pages; the first carries the header."""
    pages = pages or int(rng.integers(1, 5))
    subject, code = int(rng.integers(0, 2)), int(rng.integers(1, 100))
    return [make_page(rng, kind, p == 0, subject, code) for p in range(pages)]
