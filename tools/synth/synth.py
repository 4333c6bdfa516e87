"""Synthetic copies: A4 pages laid out as the QCM document lays them out,
ticked by hand-like marks, degraded as a scan, a phone photo or a webcam
frame, then normalised as the reader normalises its input.

Every page comes with its truth in sheet pixels (480 x 640 normalised
sheet): row centres, types and ticks, header anchor, subject and code.
"""
import functools
import math
import os
import sys

import cv2
import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "sheets"))
import geometry as g  # noqa: E402

RES = os.path.join(ROOT, "share", "Ressources")
PX = 4.0                      # render scale, pixels per millimetre
PAGE_W, PAGE_H = 210.0, 297.0
MARGIN_T, MARGIN_B, MARGIN_L, MARGIN_R = 10.0, 15.0, 20.0, 20.0
SHEET_W, SHEET_H = 480, 640
KINDS = ("scan", "photo", "webcam")

INKS = [(40, 30, 20), (150, 60, 20), (30, 30, 170), (30, 120, 30), (20, 20, 20), (90, 90, 90)]  # BGR

_pictures = {}


def picture(name):
    if name not in _pictures:
        img = cv2.imread(os.path.join(RES, name), cv2.IMREAD_COLOR)
        if img is None:
            raise FileNotFoundError(os.path.join(RES, name))
        _pictures[name] = img
    return _pictures[name]


def _paste(page, img, x_mm, y_mm, w_mm):
    h_mm = w_mm * img.shape[0] / img.shape[1]
    x0, y0 = int(round(x_mm * PX)), int(round(y_mm * PX))
    w, h = int(round(w_mm * PX)), int(round(h_mm * PX))
    small = cv2.resize(img, (w, h), interpolation=cv2.INTER_AREA)
    hh, ww = min(h, page.shape[0] - y0), min(w, page.shape[1] - x0)
    if hh > 0 and ww > 0:
        page[y0:y0 + hh, x0:x0 + ww] = np.minimum(page[y0:y0 + hh, x0:x0 + ww], small[:hh, :ww])
    return h_mm


# ---------------------------------------------------------------- pen marks

def _pt(x, y):
    return (int(round(x * PX * 8)), int(round(y * PX * 8)))


# Least share of a box's inside that a tick's ink covers, about one 0.5 mm
# stroke across it: a scribble of random points sometimes folds into a speck or a
# hair line, or a mark lands beside its box; at sheet resolution that is a
# pixel or two that nobody could call a tick.
MIN_TICK_COVER = 0.12
# A scribble blackens its box; one folded into a short squiggle of a thin pen
# is a hair line at sheet resolution.
MIN_SCRIBBLE_COVER = 0.30
# A box shaded lightly is inked over most of its inside, if faintly.
MIN_SHADE_COVER = 0.45


def _inside_px(box):
    """The page pixels (x0, y0, x1, y1) of a box's inside, 0.75 mm in from its
    edges: ink that only doubles the printed outline marks nothing (within a
    sheet pixel, 0.44 mm, it merges with it)."""
    return tuple(int(round(v * PX)) for v in (box[0] + 0.75, box[1] + 0.75, box[2] - 0.75, box[3] - 0.75))


def _ink_inside(before, after, box):
    x0, y0, x1, y1 = _inside_px(box)
    drop = before[y0:y1, x0:x1].astype(np.int16) - after[y0:y1, x0:x1].astype(np.int16)
    return int((drop.mean(axis=2) >= 40).sum()), max(1, (x1 - x0) * (y1 - y0))


def _cross(page, cx, cy, s, ink, th, sh=3):
    cv2.line(page, _pt(cx - s, cy - s), _pt(cx + s, cy + s), ink, th, cv2.LINE_AA, sh)
    cv2.line(page, _pt(cx + s, cy - s), _pt(cx - s, cy + s), ink, th, cv2.LINE_AA, sh)


def _check(page, cx, cy, s, ink, th, sh=3):
    pts = np.array([_pt(cx - s, cy), _pt(cx - 0.3 * s, cy + s), _pt(cx + 1.1 * s, cy - 1.2 * s)], np.int32)
    cv2.polylines(page, [pts], False, ink, th, cv2.LINE_AA, sh)


def _redrawn(page, box, draw_once, least):
    """Calls draw_once() over box until its ink covers the share `least` of
    the box's inside (20 tries, the last one kept)."""
    r0, r1, c0, c1, before, local = _around(page, box)
    for attempt in range(20):
        draw_once()
        inside, area = _ink_inside(before, page[r0:r1, c0:c1], local)
        if inside >= least * area or attempt == 19:
            break
        page[r0:r1, c0:c1] = before


def _around(page, box, m=3.0):
    """The page window a mark over box may touch (marks may run m mm over the
    edge): its rows and columns, a copy of it, and box in its millimetres."""
    x0, y0, x1, y1 = box
    r0, r1 = max(0, int((y0 - m) * PX)), min(page.shape[0], int((y1 + m) * PX) + 1)
    c0, c1 = max(0, int((x0 - m) * PX)), min(page.shape[1], int((x1 + m) * PX) + 1)
    return r0, r1, c0, c1, page[r0:r1, c0:c1].copy(), (x0 - c0 / PX, y0 - r0 / PX, x1 - c0 / PX, y1 - r0 / PX)


def draw_tick(page, rng, box, style=None, ink=None, wide=False):
    """Draws one mark over box (x0, y0, x1, y1) in mm, redrawn until it covers
    a visible part of the box. `wide` draws pens beyond the usual ones: any
    stroke width from a hair to a felt tip, ink laid on at part strength."""
    r0, r1, c0, c1, before, local = _around(page, box)
    for attempt in range(20):
        drawn = _draw_tick_once(page, rng, box, style, ink, wide)
        if wide and rng.random() < 0.5:
            level = rng.uniform(0.45, 1.0)
            page[r0:r1, c0:c1] = np.rint(before + level * (page[r0:r1, c0:c1].astype(np.float32) - before)).astype(np.uint8)
        inside, area = _ink_inside(before, page[r0:r1, c0:c1], local)
        least = MIN_SCRIBBLE_COVER if drawn == "scribble" else MIN_TICK_COVER
        if inside >= least * area or attempt == 19:
            break
        page[r0:r1, c0:c1] = before
    return drawn


def _draw_tick_once(page, rng, box, style, ink, wide=False):
    x0, y0, x1, y1 = box
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    s = (x1 - x0) / 2 * rng.uniform(0.7, 1.35)     # may run over the edge
    cx += rng.normal(0, 0.12 * s)
    cy += rng.normal(0, 0.12 * s)
    style = style or rng.choice(["cross", "cross", "check", "fill", "scribble", "pencil", "dot", "slash"])
    if ink is None:
        ink = INKS[rng.integers(len(INKS))]
    th = max(1, int(round(rng.uniform(0.25, 1.4 if wide else 0.6) * PX)))
    drawn = style
    if style == "pencil":
        # A light HB stroke, 0.35-0.55 mm: a 0.25 mm line is finer than a
        # webcam sheet pixel and vanishes in its noise, so no reader (nor the
        # teacher looking at the frame) could see the tick it stands for.
        # Whole pixels of the render: rounding alone would draw one 0.25 mm
        # pixel for the finer leads.
        grey = int(rng.integers(110, 165))
        th = max(int(math.ceil(0.35 * PX)), int(round(rng.uniform(0.35, 0.55) * PX)))
        ink = (grey, grey, grey)
        style = rng.choice(["cross", "check"])
    sh = 3  # 1/8 pixel precision
    if style == "cross":
        a, b = s * rng.uniform(0.8, 1.1), s * rng.uniform(0.8, 1.1)
        cv2.line(page, _pt(cx - a, cy - b), _pt(cx + a, cy + b), ink, th, cv2.LINE_AA, sh)
        cv2.line(page, _pt(cx + a, cy - b), _pt(cx - a, cy + b), ink, th, cv2.LINE_AA, sh)
    elif style == "slash":
        cv2.line(page, _pt(cx + s, cy - s), _pt(cx - s, cy + s), ink, th + 1, cv2.LINE_AA, sh)
    elif style == "check":
        _check(page, cx, cy, s, ink, th, sh)
    elif style == "fill":
        f = rng.uniform(0.75, 1.05)
        pts = np.array([_pt(cx - f * s, cy - f * s), _pt(cx + f * s, cy - f * s),
                        _pt(cx + f * s, cy + f * s), _pt(cx - f * s, cy + f * s)], np.int32)
        cv2.fillPoly(page, [pts], ink, cv2.LINE_AA, sh)
    elif style == "dot":
        cv2.circle(page, _pt(cx, cy), int(s * 0.75 * PX * 8), ink, -1, cv2.LINE_AA, sh)
    else:  # scribble
        n = int(rng.integers(5, 12))
        pts = np.array([_pt(cx + rng.uniform(-s, s), cy + rng.uniform(-s, s)) for _ in range(n)], np.int32)
        cv2.polylines(page, [pts], False, ink, th, cv2.LINE_AA, sh)
    return drawn


def draw_hard_negative(page, rng, box):
    """Ink that is not a tick: an erased cross, a slip of the pen just outside
    the box, a darker smudge."""
    x0, y0, x1, y1 = box
    u = rng.random()
    if u < 0.4:
        m = 2.0
        r0, r1, c0, c1 = (int((y0 - m) * PX), int((y1 + m) * PX), int((x0 - m) * PX), int((x1 + m) * PX))
        before = page[r0:r1, c0:c1].astype(np.float32)
        _draw_tick_once(page, rng, box, rng.choice(["cross", "check"]), (90, 90, 90))
        after = cv2.GaussianBlur(page[r0:r1, c0:c1].astype(np.float32), (0, 0), rng.uniform(0.8, 2.0))
        page[r0:r1, c0:c1] = np.rint(before + rng.uniform(0.05, 0.2) * (after - before)).astype(np.uint8)
        return "erased"
    if u < 0.8:
        ink = INKS[rng.integers(len(INKS))]
        side = rng.choice([-1, 1])
        yy = y1 + rng.uniform(0.8, 1.6) if side > 0 else y0 - rng.uniform(0.8, 1.6)
        xx = rng.uniform(x0, x1)
        cv2.line(page, _pt(xx - rng.uniform(0.3, 1.2), yy), _pt(xx + rng.uniform(0.3, 1.2), yy + rng.uniform(-0.3, 0.3)),
                 ink, max(1, int(round(rng.uniform(0.3, 0.6) * PX))), cv2.LINE_AA, 3)
        return "beside"
    grey = int(rng.integers(165, 225))
    cx, cy = rng.uniform(x0, x1), rng.uniform(y0, y1)
    radius = int(rng.uniform(0.3, 0.9) * PX * 8)
    # A dark wide smudge inks its box as a small mark does, yet is labelled
    # empty: lighter until it leaves less than half a small mark's ink.
    r0, r1, c0, c1, before, local = _around(page, box)
    while True:
        cv2.circle(page, _pt(cx, cy), radius, (grey, grey, grey), -1, cv2.LINE_AA, 3)
        inside, area = _ink_inside(before, page[r0:r1, c0:c1], local)
        if inside < 0.5 * MIN_SMALL_COVER * area or grey >= 250:
            return "smudge"
        page[r0:r1, c0:c1] = before
        grey += 6


# Pens lighter than the usual ones: a quick hook, a short bar, a dot and a
# dash, one stroke of a cross, a hair line of a light lead. Still plainly
# darker than paper (75 grey levels or more), and crisp where a rubbed-out
# tick (draw_erased) is smeared.
LIGHT_STYLES = ("hook", "bar", "dotdash", "partial", "thin")


def draw_light_tick(page, rng, box, style=None):
    """A light mark over box, redrawn until it covers as much of the box as
    any tick must (MIN_TICK_COVER)."""
    style = style or LIGHT_STYLES[rng.integers(len(LIGHT_STYLES))]
    _redrawn(page, box, lambda: _draw_light_once(page, rng, box, style), MIN_TICK_COVER)
    return "light-" + style


def _draw_light_once(page, rng, box, style):
    x0, y0, x1, y1 = box
    cx, cy = (x0 + x1) / 2 + rng.normal(0, 0.25), (y0 + y1) / 2 + rng.normal(0, 0.25)
    s = (x1 - x0) / 2 * rng.uniform(0.6, 1.1)
    if rng.random() < 0.5:   # a light lead
        grey = int(rng.integers(120, 180))
        ink = (grey, grey, grey)
    else:                    # a pen running dry: its ink at part strength
        level = rng.uniform(0.45, 0.75)
        ink = tuple(int(round(255 - level * (255 - v))) for v in INKS[rng.integers(len(INKS))])
    th = 2 if style != "thin" or max(ink) > 150 else 1
    sh = 3
    if style == "hook":
        f = rng.uniform(0.45, 0.9)
        pts = np.array([_pt(cx - f * s, cy - 0.1 * f * s), _pt(cx - 0.25 * f * s, cy + 0.7 * f * s),
                        _pt(cx + f * s, cy - f * s * rng.uniform(0.6, 1.2))], np.int32)
        cv2.polylines(page, [pts], False, ink, th, cv2.LINE_AA, sh)
    elif style == "bar":
        a, half = rng.uniform(0, math.pi), s * rng.uniform(0.55, 1.0)
        dx, dy = half * math.cos(a), half * math.sin(a)
        cv2.line(page, _pt(cx - dx, cy - dy), _pt(cx + dx, cy + dy), ink, th, cv2.LINE_AA, sh)
    elif style == "dotdash":
        r = s * rng.uniform(0.2, 0.35)
        cv2.circle(page, _pt(cx - 0.45 * s, cy + rng.uniform(-0.3, 0.3) * s), int(r * PX * 8), ink, -1, cv2.LINE_AA, sh)
        a = rng.uniform(-0.6, 0.6)
        cv2.line(page, _pt(cx - 0.1 * s, cy), _pt(cx + 0.8 * s, cy + math.tan(a) * 0.9 * s), ink, th, cv2.LINE_AA, sh)
    elif style == "partial":   # a cross or a check cut short
        if rng.random() < 0.5:
            t = rng.uniform(0.35, 0.7)
            cv2.line(page, _pt(cx - s, cy - s), _pt(cx + s, cy + s), ink, th, cv2.LINE_AA, sh)
            cv2.line(page, _pt(cx + s, cy - s), _pt(cx + s - 2 * t * s, cy - s + 2 * t * s), ink, th, cv2.LINE_AA, sh)
        else:
            cv2.line(page, _pt(cx - 0.3 * s, cy + s), _pt(cx + s * rng.uniform(0.4, 1.1), cy - s * rng.uniform(0.4, 1.2)),
                     ink, th, cv2.LINE_AA, sh)
    else:   # thin: a whole cross or check of a hair-fine stroke
        (_cross if rng.random() < 0.5 else _check)(page, cx, cy, s, ink, th, sh)


# Small marks anywhere in the box: a short dash, a dot, a tiny check or cross,
# a little ring, or a tick pushed to one side so that it runs out of the box.
# A pen was put to the box on purpose, so each is a tick, though it covers
# half as much of the box as MIN_TICK_COVER asks of the others.
SMALL_STYLES = ("dash", "dot", "tinycheck", "tinycross", "ring", "aside")
MIN_SMALL_COVER = 0.06


def draw_small_tick(page, rng, box, style=None):
    """A small mark over box, redrawn until it covers MIN_SMALL_COVER."""
    style = style or SMALL_STYLES[rng.integers(len(SMALL_STYLES))]
    _redrawn(page, box, lambda: _draw_small_once(page, rng, box, style), MIN_SMALL_COVER)
    return "small-" + style


def _draw_small_once(page, rng, box, style):
    x0, y0, x1, y1 = box
    u = rng.random()
    if u < 0.5:
        ink = INKS[rng.integers(len(INKS))]
    elif u < 0.75:   # a pen running dry
        level = rng.uniform(0.5, 1.0)
        ink = tuple(int(round(255 - level * (255 - v))) for v in INKS[rng.integers(len(INKS))])
    else:            # a lead, darker than a smudge
        grey = int(rng.integers(70, 150))
        ink = (grey, grey, grey)
    th = max(1, int(round(rng.uniform(0.3, 0.9) * PX)))
    sh = 3
    m = 1.1   # keeps the mark off the outline, where it would merge with it
    cx, cy = rng.uniform(x0 + m, x1 - m), rng.uniform(y0 + m, y1 - m)
    if style == "dash":
        a = rng.normal(0, 0.25) if rng.random() < 0.6 else rng.uniform(0, math.pi)
        half = rng.uniform(0.6, 1.5)
        dx, dy = half * math.cos(a), half * math.sin(a)
        cv2.line(page, _pt(cx - dx, cy - dy), _pt(cx + dx, cy + dy), ink, th, cv2.LINE_AA, sh)
    elif style == "dot":
        cv2.circle(page, _pt(cx, cy), int(rng.uniform(0.35, 0.8) * PX * 8), ink, -1, cv2.LINE_AA, sh)
    elif style == "tinycheck":
        _check(page, cx, cy, rng.uniform(0.6, 1.2), ink, th, sh)
    elif style == "tinycross":
        _cross(page, cx, cy, rng.uniform(0.5, 1.1), ink, th, sh)
    elif style == "ring":
        r = rng.uniform(0.6, 1.3)
        cv2.circle(page, _pt(cx, cy), int(r * PX * 8), ink, th, cv2.LINE_AA, sh)
    else:   # aside: a whole tick off the middle, its own middle still well inside the box
        w = x1 - x0
        cx = (x0 + x1) / 2 + rng.choice([-1, 1]) * rng.uniform(0.12, 0.28) * w
        cy = (y0 + y1) / 2 + rng.uniform(-0.28, 0.28) * w
        s = w / 2 * rng.uniform(0.5, 1.1)
        (_cross if rng.random() < 0.5 else _check)(page, cx, cy, s, ink, th, sh)


# A hand's pen rather than a ruler's: each stroke follows a smooth curve
# through a few jittered points, and the pressure along it (rising from the
# touch, wavering, lifting at the end) sets both the stroke's width and how
# much ink it lays; ink darkens the paper under it (multiplied, not pasted),
# and a lead leaves grains and gaps where the paper's tooth stands up.
NATURAL_SHAPES = ("check", "cross", "hook", "bar", "scrawl", "hatch", "loop")
NATURAL_PENS = ("ballpoint", "felt", "gel", "lead")
_SS = 4   # a natural stroke is rendered at four times the page's scale, then averaged down


def _through(ctrl, step_mm=0.05):
    """Points of a Catmull-Rom curve through ctrl (k x 2, mm), about step_mm apart."""
    p = np.vstack([ctrl[:1], ctrl, ctrl[-1:]])
    out = []
    for i in range(1, len(p) - 2):
        p0, p1, p2, p3 = p[i - 1], p[i], p[i + 1], p[i + 2]
        n = max(2, int(np.linalg.norm(p2 - p1) / step_mm))
        t = np.linspace(0, 1, n, endpoint=False)[:, None]
        out.append(0.5 * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t ** 2
                          + (3 * p1 - p0 - 3 * p2 + p3) * t ** 3))
    out.append(ctrl[-1:])
    return np.vstack(out)


def _pressure(rng, n):
    t = np.linspace(0, 1, n)
    rise, lift = rng.uniform(0.03, 0.3), rng.uniform(0.05, 0.45)
    ends = rng.uniform(0.1, 0.6)
    p = ends + (1 - ends) * np.clip(np.minimum(t / rise, (1 - t) / lift), 0, 1)
    waver = np.interp(t, np.linspace(0, 1, 6), rng.normal(0, rng.uniform(0.03, 0.2), 6))
    return np.clip(p * (1 + waver), 0.05, 1.0)


def _natural_strokes(rng, shape, cx, cy, s):
    """Control points (mm) of the strokes of one mark of half-size s."""
    def j(pts, f=0.12):
        pts = np.asarray(pts, np.float64) * s
        return pts + rng.normal(0, f * s, pts.shape) + (cx, cy)
    if shape == "check":
        return [j([(-0.85, 0.0), (-0.35, 0.75), (0.95, -1.05)])]
    if shape == "hook":
        return [j([(-0.5, -0.1), (-0.15, 0.45), (0.6, -0.65)])]
    if shape == "cross":
        return [j([(-0.9, -0.9), (0.0, 0.0), (0.9, 0.9)]), j([(0.9, -0.9), (0.0, 0.0), (-0.9, 0.9)])]
    if shape == "bar":
        a, h = rng.normal(0, 0.3) if rng.random() < 0.6 else rng.uniform(0, math.pi), rng.uniform(0.45, 1.0)
        d = np.array([math.cos(a), math.sin(a)]) * h
        return [j([-d, d * rng.uniform(-0.1, 0.1), d], 0.06)]
    if shape == "scrawl":
        return [j(rng.uniform(-0.8, 0.8, (int(rng.integers(4, 9)), 2)), 0.0)]
    if shape == "shade":   # strokes close together over the whole box, at any slant, or a dense scrawl
        if rng.random() < 0.3:
            return [j(rng.uniform(-0.8, 0.8, (int(rng.integers(10, 17)), 2)), 0.0)]
        n, a = int(rng.integers(5, 10)), rng.uniform(-0.7, 0.7) + (math.pi / 2 if rng.random() < 0.3 else 0.0)
        ys = np.linspace(-0.75, 0.75, n)
        pts = np.array([(-0.8 if k % 2 == 0 else 0.8, y) for k, y in enumerate(ys)])
        rot = np.array([[math.cos(a), -math.sin(a)], [math.sin(a), math.cos(a)]])
        return [j(np.clip(pts @ rot.T, -0.85, 0.85), 0.06)]
    if shape == "hatch":
        n = int(rng.integers(3, 6))
        ys = np.linspace(-0.7, 0.7, n)
        return [j([(-0.75 if k % 2 == 0 else 0.75, y) for k, y in enumerate(ys)], 0.08)]
    a = np.linspace(0, 2 * math.pi * rng.uniform(0.85, 1.15), 12)   # loop: a ring round the box's middle
    r = rng.uniform(0.45, 0.9)
    return [j(np.stack([r * np.cos(a), r * np.sin(a)], 1), 0.05)]


def _natural_once(page, rng, box, shape, pen, hand, scale=1.0, strokes=None):
    """One mark of the hand's pen over box: of `shape`, or along `strokes`
    (rng -> control points of each stroke) when given."""
    x0, y0, x1, y1 = box
    if strokes is None:
        s = (x1 - x0) / 2 * rng.uniform(0.6, 1.2) * scale
        cx, cy = (x0 + x1) / 2 + rng.normal(0, 0.12 * s), (y0 + y1) / 2 + rng.normal(0, 0.12 * s)
    r0, r1, c0, c1, _before, _local = _around(page, box)
    mask = np.zeros(((r1 - r0) * _SS, (c1 - c0) * _SS), np.float32)
    w0 = {"ballpoint": (0.3, 0.5), "felt": (0.55, 1.1), "gel": (0.35, 0.7), "lead": (0.35, 0.7)}[pen]
    width = rng.uniform(*w0)
    for ctrl in (_natural_strokes(rng, shape, cx, cy, s) if strokes is None else strokes(rng)):
        pts = _through(ctrl)
        p = _pressure(rng, len(pts))
        xs, ys = (pts[:, 0] * PX - c0) * _SS, (pts[:, 1] * PX - r0) * _SS
        rad = width * (0.6 + 0.4 * p) * PX * _SS / 2
        lay = hand * (0.55 + 0.45 * p)
        for x, y, r, v in zip(xs, ys, rad, lay):   # later stamps cover earlier ones, as a pen does not add up
            cv2.circle(mask, (int(round(x * 8)), int(round(y * 8))), max(4, int(round(r * 8))), float(v), -1,
                       cv2.LINE_AA, 3)
    if pen == "lead":   # the paper's tooth: a lead pressed lightly skips the hollows
        grain = cv2.GaussianBlur(rng.normal(0, 1, mask.shape).astype(np.float32), (0, 0), 0.5 * _SS)
        grain /= grain.std() + 1e-6
        mask *= np.clip(1 + rng.uniform(0.3, 0.9) * grain - 0.3 * (1 - hand), 0, 1)
    m = cv2.resize(mask, (c1 - c0, r1 - r0), interpolation=cv2.INTER_AREA)[..., None]
    if pen == "lead":
        g = int(rng.integers(35, 110))
        ink = np.array([g, g, g], np.float32)
    else:
        ink = np.array(INKS[rng.integers(len(INKS) - 1)], np.float32)   # the grey ink is a lead's
    win = page[r0:r1, c0:c1].astype(np.float32)
    page[r0:r1, c0:c1] = np.clip(np.rint(win * (1 - m * (1 - ink / 255))), 0, 255).astype(np.uint8)


def draw_natural_tick(page, rng, box, shape=None, pen=None, hand=None, scale=1.0):
    """A tick of a hand's pen over box (see above), redrawn until it covers
    as much of its box as any tick must (MIN_TICK_COVER): once scanned and
    blurred, a hair-thin hook or bar that covers less is gone from the sheet.
    `hand` is how much ink the pen lays at full pressure (0.5 a light hand,
    1 a heavy one)."""
    shape = shape or NATURAL_SHAPES[rng.integers(len(NATURAL_SHAPES))]
    pen = pen or NATURAL_PENS[rng.integers(len(NATURAL_PENS))]
    hand = float(rng.uniform(0.5, 1.0)) if hand is None else hand
    _pressed(page, box, lambda h: _natural_once(page, rng, box, shape, pen, h, scale), hand, MIN_TICK_COVER)
    return f"natural-{pen}-{shape}"


def _pressed(page, box, draw, hand, least, darkest=160):
    """draw(hand) over box, redrawn until it covers `least` of the box
    (_redrawn) and is somewhere as dark as a rubbed-out tick never is (grey
    `darkest` or below), else pressed harder (six tries, the last one kept)."""
    r0, r1, c0, c1, before, _ = _around(page, box)
    x0, y0, x1, y1 = _inside_px(box)
    for attempt in range(6):
        _redrawn(page, box, lambda: draw(hand), least)
        if page[y0:y1, x0:x1].mean(axis=2).min() <= darkest or attempt == 5:
            break
        page[r0:r1, c0:c1] = before
        hand = min(1.0, hand + 0.15)


def draw_shade_tick(page, rng, box):
    """A box shaded lightly, a tick all the same: strokes close together (or a
    dense scrawl) of a light hand's pen over most of its inside
    (MIN_SHADE_COVER), faint but somewhere 35 % of the way to black, above
    the 25 % a rubbed-out tick keeps at most (draw_erased). Blurred, such a
    shading is an even grey over the box, as a rubbed-out tick's haze is,
    only darker."""
    pen = NATURAL_PENS[rng.integers(len(NATURAL_PENS))]
    hand = float(rng.uniform(0.25, 0.5))
    _pressed(page, box, lambda h: _natural_once(page, rng, box, "shade", pen, h), hand, MIN_SHADE_COVER, darkest=166)
    return f"shade-{pen}"


# A mark at a box's edge: a dash along one side, a little hook or a scrawl
# whose middle lies 0.7-1.3 mm inside that side, free to run over the printed
# outline (at a row's ends, the strip's frame and its shadow). Nearer, it
# merges with the outline at the sheet's 0.44 mm pixels, and nobody could
# tell it from a thick print. Still a tick: a share of the box's inside is
# inked (MIN_SMALL_COVER).
EDGE_SHAPES = ("dash", "hook", "scrawl")


def _edge_strokes(box, side, shape):
    x0, y0, x1, y1 = box
    w = x1 - x0

    def place(uv):   # (along the side, in from it) -> page mm
        u, v = uv[:, 0], uv[:, 1]
        xy = {0: (x0 + v, y0 + u), 1: (x1 - v, y0 + u), 2: (x0 + u, y0 + v), 3: (x0 + u, y1 - v)}[side]
        return np.stack(xy, 1)

    def strokes(rng):
        along, d = rng.uniform(0.3, 0.7) * w, rng.uniform(0.7, 1.3)
        if shape == "dash":
            half = rng.uniform(0.18, 0.4) * w
            uv = np.array([(along - half, d), (along, d + rng.normal(0, 0.1)), (along + half, d)])
        elif shape == "hook":
            r = rng.uniform(0.7, 1.2)
            uv = np.array([(along - r, d - 0.2 * r), (along - 0.3 * r, d + 0.5 * r), (along + r, d - 0.7 * r)])
        else:
            n = int(rng.integers(4, 8))
            uv = np.stack([along + rng.uniform(-0.25, 0.25, n) * w, d + rng.uniform(-0.9, 0.6, n)], 1)
        return [place(uv + rng.normal(0, 0.08, uv.shape))]
    return strokes


def draw_edge_tick(page, rng, box, sides=(0, 1, 2, 3), pen=None, hand=None):
    """A tick of the hand's pen at one of `sides` of box (0 left, 1 right,
    2 top, 3 bottom)."""
    side = int(sides[rng.integers(len(sides))])
    shape = EDGE_SHAPES[rng.integers(len(EDGE_SHAPES))]
    pen = pen or NATURAL_PENS[rng.integers(len(NATURAL_PENS))]
    hand = float(rng.uniform(0.5, 1.0)) if hand is None else hand
    strokes = _edge_strokes(box, side, shape)
    _pressed(page, box, lambda h: _natural_once(page, rng, box, shape, pen, h, strokes=strokes), hand, MIN_SMALL_COVER)
    return f"edge-{pen}-{shape}"


def draw_erased(page, rng, box):
    """What is left of a cross or a tick rubbed out: 5-25 % of its ink,
    smeared along the rubbing, sometimes only part of it, with a faint haze
    of graphite around. Never as much ink in the box as a tick leaves."""
    r0, r1, c0, c1, before, local = _around(page, box)
    ink = INKS[rng.integers(len(INKS))] if rng.random() < 0.4 else (int(rng.integers(60, 140)),) * 3
    _draw_tick_once(page, rng, box, ["cross", "check", "slash", "scribble"][rng.integers(4)], ink)
    mark = page[r0:r1, c0:c1].astype(np.float32) - before
    page[r0:r1, c0:c1] = before
    h, w = mark.shape[:2]
    if rng.random() < 0.4:   # part of it left: the rest rubbed clean
        yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
        a = rng.uniform(0, 2 * math.pi)
        d = (xx - w / 2) * math.cos(a) + (yy - h / 2) * math.sin(a) - rng.uniform(-0.2, 0.2) * w
        mark *= (1 / (1 + np.exp(-d / rng.uniform(1.0, 4.0))))[..., None]
    if rng.random() < 0.5:   # smeared along the rubbing
        n = int(rng.integers(3, 10))
        k = np.zeros((n, n), np.float32)
        k[n // 2, :] = 1
        k = cv2.warpAffine(k, cv2.getRotationMatrix2D((n / 2 - 0.5, n / 2 - 0.5), rng.uniform(0, 180), 1), (n, n))
        mark = cv2.filter2D(mark, -1, k / max(k.sum(), 1e-6))
    mark = cv2.GaussianBlur(mark, (0, 0), rng.uniform(0.6, 2.0))
    # its darkest point 5-25 % of the way from paper to black
    mark *= rng.uniform(0.05, 0.25) * 255 / max(1.0, float(-mark.mean(axis=2).min()))
    if rng.random() < 0.5:   # graphite haze where the eraser went
        yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
        ex, ey = rng.uniform(0.3, 0.7) * w, rng.uniform(0.3, 0.7) * h
        haze = np.exp(-(((xx - ex) / (rng.uniform(0.25, 0.5) * w)) ** 2 + ((yy - ey) / (rng.uniform(0.2, 0.4) * h)) ** 2))
        mark += (-rng.uniform(5, 18) * haze)[..., None]
    for _ in range(8):
        page[r0:r1, c0:c1] = np.clip(np.rint(before + mark), 0, 255).astype(np.uint8)
        inside, area = _ink_inside(before, page[r0:r1, c0:c1], local)
        if inside < 0.5 * MIN_TICK_COVER * area:
            break
        mark *= 0.8
    return "erased"


def draw_stray(page, rng, box):
    """A faint smudge that is not a tick (erased mark, dust)."""
    x0, y0, x1, y1 = box
    grey = int(rng.integers(200, 235))
    cx, cy = rng.uniform(x0, x1), rng.uniform(y0, y1)
    cv2.circle(page, _pt(cx, cy), int(rng.uniform(0.2, 0.6) * PX * 8), (grey, grey, grey), -1, cv2.LINE_AA, 3)


# ---------------------------------------------------------------- page layout

WORDS = ("le la les un une des de du et ou que qui quel quelle est sont fait calcul "
         "valeur nombre figure triangle cercle aire volume vitesse masse énergie atome "
         "cellule réponse question exercice donner choisir lequel combien pourquoi "
         "période siècle guerre roi carte fleuve climat verbe phrase mot texte").split()


def _sentence(rng, chars):
    out = []
    while sum(len(w) + 1 for w in out) < chars:
        out.append(WORDS[rng.integers(len(WORDS))])
    return " ".join(out)


def _text(page, x_mm, y_mm, s, size_mm, bold=False, colour=(0, 0, 0)):
    scale = size_mm * PX / 22.0
    th = 2 if bold else 1
    cv2.putText(page, s.encode("ascii", "replace").decode(), (int(x_mm * PX), int(y_mm * PX)),
                cv2.FONT_HERSHEY_SIMPLEX, scale, colour, th, cv2.LINE_AA)


def _illustration(page, rng, x_mm, y_mm, w_mm, h_mm):
    x0, y0, x1, y1 = [int(v * PX) for v in (x_mm, y_mm, x_mm + w_mm, y_mm + h_mm)]
    cv2.rectangle(page, (x0, y0), (x1, y1), (80, 80, 80), 1)
    for _ in range(int(rng.integers(3, 9))):
        c = tuple(int(v) for v in rng.integers(0, 200, 3))
        p = (int(rng.integers(x0, x1)), int(rng.integers(y0, y1)))
        q = (int(rng.integers(x0, x1)), int(rng.integers(y0, y1)))
        if rng.random() < 0.5:
            cv2.line(page, p, q, c, int(rng.integers(1, 4)), cv2.LINE_AA)
        else:
            cv2.circle(page, p, int(rng.integers(5, max(6, (y1 - y0) // 3))), c, int(rng.integers(-1, 3)) or 1)


def random_code(rng):
    return int(rng.integers(1, 100))


def layout_page(rng, first=True, subject=None, code=None, code_style=None, n_rows=None, wide=False, light=False,
                small=False, natural=False, edge=False, shade=False, mixed=False):
    """Draws one page. Returns (page BGR uint8 at PX px/mm, truth dict in mm).
    `wide`: pens beyond the usual ones and ink that is not a tick. `light`:
    some rows ticked with light pens (draw_light_tick), some empty boxes with
    a tick rubbed out (draw_erased). `small`: some rows ticked with small
    marks anywhere in their boxes (draw_small_tick), and some codes marked
    with light or small marks; no more rubbed-out ticks than `light` draws.
    `natural`: half the rows, and half the codes, ticked by a hand's pen
    (draw_natural_tick), one pen and hand to a row. `edge`: some rows ticked
    at their boxes' edges (draw_edge_tick); the code grid's boxes touch, so
    codes are not. `shade`: some rows ticked by shading boxes lightly
    (draw_shade_tick), beside rubbed-out ticks. `mixed`: some rows ticked by
    one hand's pen pressing harder on some boxes than on others, a quarter
    of the boxes shaded lightly (in any pen), beside rubbed-out ticks.
    Without any of these the draws are the same as before, seed for seed."""
    page = np.full((int(PAGE_H * PX), int(PAGE_W * PX), 3), 255, np.uint8)
    truth = {"rows": [], "header": None, "subject": 2, "code": 0}
    y = MARGIN_T
    line = rng.uniform(4.6, 5.6)      # one line of 11 pt text with its spacing
    if first:
        if subject is None:
            subject = int(rng.choice([0, 1, 2], p=[0.45, 0.45, 0.1]))
        header_kind = "block" if subject in (0, 1) or rng.random() < 0.5 else "none"
        if header_kind == "block":
            name = "Sujet_A.jpg" if subject == 0 else "Sujet_B.jpg"
            img = picture(name).copy()
            if subject == 2:  # a header whose mark is missing
                sx = int(img.shape[1] * g.GRID_SPLIT / g.SUJET_W) + 8
                img[:, sx:] = 255
                cv2.rectangle(img, (0, 0), (img.shape[1] - 1, img.shape[0] - 1), (0, 0, 0), 10)
            hx, hy = MARGIN_L, y + rng.uniform(0, 0.8)
            h_mm = _paste(page, img, hx, hy, g.SUJET_W)
            truth["header"] = {"x": hx, "y": hy}
            truth["subject"] = subject
            code, ticks = _tick_code(page, rng, hx, hy, code, code_style, wide, small, natural)
            truth["code"] = code
            truth["code_ticks"] = ticks
            y = hy + h_mm + line
        else:
            truth["subject"] = 2
        h_mm = _paste(page, picture("Image_Titre.jpg"), MARGIN_L, y, g.TITRE_W)
        if rng.random() < 0.8:  # the student's name, handwritten-ish
            _text(page, MARGIN_L + 16, y + 7, _sentence(rng, 12), 4.5, colour=INKS[rng.integers(len(INKS))])
        y += h_mm + rng.uniform(1, 4)
    else:
        y += rng.uniform(0, 6)
    bottom = PAGE_H - MARGIN_B
    max_rows = n_rows if n_rows is not None else int(rng.integers(1, 31))
    qn = int(rng.integers(1, 40))
    row_x = PAGE_W - MARGIN_R - g.ROW_W
    while len(truth["rows"]) < max_rows:
        lines = int(rng.choice([1, 1, 1, 2, 2, 3, 4, 5]))
        opened = rng.random() < 0.15
        illus = rng.random() < 0.08
        answers = [] if opened else [_sentence(rng, int(rng.integers(2, 40))) for _ in range(int(rng.integers(2, 7)))]
        one_line = all(len(a) <= 25 for a in answers)
        need = lines * line + (0 if opened else (1 if one_line else len(answers)) * line) + g.ROW_H
        if illus:
            ih = rng.uniform(15, 45)
            need += ih + 2
        if y + need > bottom:
            break
        for k in range(lines):
            s = (f"Q.{qn} " if k == 0 else "") + _sentence(rng, int(rng.integers(20, 70)))
            _text(page, MARGIN_L, y + line * 0.75, s, 3.6, bold=True)
            y += line
        if illus:
            _illustration(page, rng, MARGIN_L + rng.uniform(0, 60), y + 1, 100 * rng.uniform(0.5, 1), ih)
            y += ih + 2
        if answers:
            if one_line:
                s = "    ".join(f"{k + 1}. {a}" for k, a in enumerate(answers))
                _text(page, MARGIN_L, y + line * 0.75, s, 3.6)
                y += line
            else:
                for k, a in enumerate(answers):
                    _text(page, MARGIN_L, y + line * 0.75, f"{k + 1}. {a}", 3.6)
                    y += line
        y_row = y + rng.uniform(-0.6, 0.3)
        _paste(page, picture("R_prof.jpg" if opened else "R.jpg"), row_x, y_row, g.ROW_W)
        ticks, styles = _tick_row(page, rng, row_x, y_row, opened, wide, light, small, natural, edge,
                                  shade, mixed)
        cx, cy = g.row_centre()
        truth["rows"].append({"x": row_x + cx, "y": y_row + cy, "type": int(opened), "ticks": ticks,
                              "styles": styles})
        y = y_row + g.ROW_H + rng.uniform(0, 3)
        qn += 1
    return page, truth


def _shift(box, dx, dy):
    return (box[0] + dx, box[1] + dy, box[2] + dx, box[3] + dy)


def _tick_row(page, rng, x, y, opened, wide=False, light=False, small=False, natural=False, edge=False,
              shade=False, mixed=False):
    p = rng.choice([0.0, 0.12, 0.25, 0.5])
    ticks = [int(rng.random() < p) for _ in range(8)]
    if opened and rng.random() < 0.7:  # the teacher ticks one point box, maybe a half
        ticks = [0] * 8
        ticks[int(rng.integers(0, 6))] = 1
        ticks[6] = int(rng.random() < 0.3)
        ticks[7] = int(rng.random() < 0.1)
    ink = INKS[rng.integers(len(INKS))] if rng.random() < 0.8 else None
    style = rng.choice(["cross", "check", "fill", "scribble", "pencil", "dot", "slash"]) if rng.random() < 0.7 else None
    styles = [None] * 8
    light_row = light and rng.random() < 0.3
    small_row = small and rng.random() < 0.35
    erase = 0.12 if light and rng.random() < 0.5 else 0.0
    hand = None
    if natural and rng.random() < 0.5:   # one pen and one hand to the row, mostly one shape
        pen, hand = NATURAL_PENS[rng.integers(len(NATURAL_PENS))], float(rng.uniform(0.5, 1.0))
        shape = NATURAL_SHAPES[rng.integers(len(NATURAL_SHAPES))]
    edge_row = edge and rng.random() < 0.35
    shade_row = shade and rng.random() < 0.4   # (no draw without `shade` or `mixed`: old seeds keep their pages)
    mixed_row = mixed and rng.random() < 0.5
    if mixed_row:   # one pen and mostly one shape; the pressure box by box
        mpen, mshape = NATURAL_PENS[rng.integers(len(NATURAL_PENS))], NATURAL_SHAPES[rng.integers(len(NATURAL_SHAPES))]
    for k in range(8):
        box = _shift(g.row_box(k), x, y)
        if ticks[k] and edge_row and rng.random() < 0.6:
            styles[k] = draw_edge_tick(page, rng, box)
        elif ticks[k] and mixed_row:
            if rng.random() < 0.25:
                styles[k] = draw_shade_tick(page, rng, box)
            else:
                press = [(0.3, 0.5), (0.6, 0.85), (0.9, 1.0)][rng.integers(3)]
                styles[k] = draw_natural_tick(page, rng, box, mshape if rng.random() < 0.7 else None, mpen,
                                              float(rng.uniform(*press)))
        elif not ticks[k] and mixed_row and rng.random() < 0.1:
            styles[k] = draw_erased(page, rng, box)
        elif ticks[k] and shade_row and rng.random() < 0.7:
            styles[k] = draw_shade_tick(page, rng, box)
        elif not ticks[k] and shade_row and rng.random() < 0.15:   # the boundary from both sides
            styles[k] = draw_erased(page, rng, box)
        elif ticks[k] and hand is not None:
            styles[k] = draw_natural_tick(page, rng, box, shape if rng.random() < 0.7 else None, pen, hand)
        elif ticks[k] and light_row:
            styles[k] = draw_light_tick(page, rng, box)
        elif ticks[k] and small_row and rng.random() < 0.7:
            styles[k] = draw_small_tick(page, rng, box)
        elif ticks[k]:
            styles[k] = draw_tick(page, rng, box, style, ink, wide)
        elif erase and rng.random() < erase:
            styles[k] = draw_erased(page, rng, box)
        elif wide and rng.random() < 0.06:
            styles[k] = draw_hard_negative(page, rng, box)
        elif rng.random() < 0.03:
            draw_stray(page, rng, box)
            styles[k] = "stray"
    return ticks, styles


def _draw_small_in_grid(page, rng, box):
    # never "aside": the grid's boxes touch, so it would mark the next one too
    return draw_small_tick(page, rng, box, SMALL_STYLES[rng.integers(len(SMALL_STYLES) - 1)])


def _tick_code(page, rng, x, y, code, style, wide=False, small=False, natural=False):
    """Ticks a code in the grid. Returns (the code the reader must give, [tens, units]).
    `small`: half the time the code is marked with a light pen or small marks.
    `natural`: half the time with a hand's pen, kept to the box (the grid's boxes touch)."""
    style = style or rng.choice(["normal"] * 8 + ["empty", "double"])
    if style == "empty":
        return 0, []
    if code is None:
        code = random_code(rng)
    tens, units = divmod(code, 10)
    marks = [(0, tens), (1, units)]
    if style == "double":
        row = int(rng.integers(0, 2))
        other = (marks[row][1] + int(rng.integers(1, 10))) % 10
        marks.append((row, other))
    ink = INKS[rng.integers(len(INKS))]
    st = rng.choice(["cross", "check", "fill", "scribble", "pencil", "dot", "slash"])
    pen = None
    if small and rng.random() < 0.5:
        pen = draw_light_tick if rng.random() < 0.5 else _draw_small_in_grid
    if natural and pen is None and rng.random() < 0.5:
        np_pen, np_hand = NATURAL_PENS[rng.integers(len(NATURAL_PENS))], float(rng.uniform(0.5, 1.0))
        pen = functools.partial(draw_natural_tick, pen=np_pen, hand=np_hand, scale=0.8)
    for row, d in marks:
        box = _shift(g.grid_box(row, d), x, y)
        drawn = pen(page, rng, box) if pen else draw_tick(page, rng, box, st, ink, wide)
    if wide and rng.random() < 0.15:   # ink in a box of the grid that is not a mark
        row, d = int(rng.integers(0, 2)), int(rng.integers(0, 10))
        if (row, d) not in marks:
            draw_hard_negative(page, rng, _shift(g.grid_box(row, d), x, y))
    return (0 if style == "double" else code), [(row, d, drawn) for row, d in marks]


# ---------------------------------------------------------------- degradation

def _base_matrix():
    """Page millimetres to sheet pixels of a perfectly framed page."""
    return np.array([[SHEET_W / PAGE_W, 0, 0], [0, SHEET_H / PAGE_H, 0], [0, 0, 1]], np.float64)


def _jitter_matrix(rng, rot_deg, shift_px, persp):
    cx, cy = SHEET_W / 2, SHEET_H / 2
    a = math.radians(rng.uniform(-rot_deg, rot_deg))
    s = rng.uniform(0.98, 1.02)
    r = np.array([[s * math.cos(a), -s * math.sin(a), 0], [s * math.sin(a), s * math.cos(a), 0], [0, 0, 1]])
    t0 = np.array([[1, 0, -cx], [0, 1, -cy], [0, 0, 1]], np.float64)
    t1 = np.array([[1, 0, cx + rng.uniform(-shift_px, shift_px)], [0, 1, cy + rng.uniform(-shift_px, shift_px)], [0, 0, 1]])
    p = np.eye(3)
    p[2, 0] = rng.uniform(-persp, persp)
    p[2, 1] = rng.uniform(-persp, persp)
    return t1 @ p @ r @ t0


def _light(rng, img, strength, shadow=True):
    h, w = img.shape[:2]
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    gx, gy = rng.uniform(-1, 1), rng.uniform(-1, 1)
    grad = 1 - strength * (0.5 + 0.5 * (gx * (xx / w - 0.5) + gy * (yy / h - 0.5)))
    if shadow and rng.random() < 0.4:  # a soft shadow across the page
        x0 = rng.uniform(0, w)
        sh = 1 - rng.uniform(0.15, 0.4) / (1 + np.exp(np.clip(-(xx - x0 - 0.3 * (yy - h / 2)) / rng.uniform(5, 30), -50, 50)))
        grad = grad * sh
    tint = rng.uniform(0.9, 1.05, 3).astype(np.float32)
    out = img.astype(np.float32) * grad[..., None] * tint
    return np.clip(out, 0, 255)


def _motion_blur(rng, img, length):
    k = np.zeros((length, length), np.float32)
    k[length // 2, :] = 1
    m = cv2.getRotationMatrix2D((length / 2 - 0.5, length / 2 - 0.5), rng.uniform(0, 180), 1)
    k = cv2.warpAffine(k, m, (length, length))
    k /= max(k.sum(), 1e-6)
    return cv2.filter2D(img, -1, k)


def _jpeg(img, q):
    ok, buf = cv2.imencode(".jpg", img, [cv2.IMWRITE_JPEG_QUALITY, int(q)])
    return cv2.imdecode(buf, cv2.IMREAD_COLOR)


# Sensor noise of a webcam frame (grey levels per channel; webcams denoise
# their frames). Beyond about 4.5, the specks it leaves on the normalised
# sheet join the answer strip's outline in box recentring.
WEBCAM_NOISE = (1.5, 4.5)


def degrade(rng, page, kind, info=None, scale=1):
    """Returns (X as the reader receives it, 3x3 matrix page mm -> sheet px).
    `info`, a dict, receives the drawn settings (for diagnosis). `scale` > 1
    gives scans and photos at that many times the sheet's size (the picture
    before the driver shrinks it), with the same blur and light; a webcam
    frame is 640 x 480 whatever the scale."""
    info = {} if info is None else info
    if kind == "scan":
        m = _jitter_matrix(rng, 3.0, 6.0, 0.0)
        # The sheet is about 58 dpi: a 150-300 dpi scanner's own blur is
        # below a pixel of it.
        blur = rng.uniform(0.3, 0.6) + 0.2 * (300 / rng.uniform(150, 300) - 1)
    elif kind == "photo":
        m = _jitter_matrix(rng, 2.0, 10.0, 4e-5)
        blur = rng.uniform(0.4, 1.3)
    else:
        m = _jitter_matrix(rng, 2.5, 12.0, 6e-5)
        blur = rng.uniform(0.5, 1.2)
    mat = m @ _base_matrix()
    # A phone photo is taken at several times the sheet's size (here twice,
    # the least a phone gives) and reaches the reader resized with area
    # averaging: its sensor noise and JPEG blocks are a photo pixel's, not a
    # sheet pixel's.
    scale = 1 if kind == "webcam" else scale
    up = (2 if kind == "photo" else 1) * scale
    src = cv2.GaussianBlur(page, (0, 0), 0.8 * PX / (up * SHEET_W / PAGE_W))   # anti-alias before shrinking
    # photo pixel k covers sheet pixel k // up; their centres agree after averaging
    to_up = np.array([[up, 0, (up - 1) / 2], [0, up, (up - 1) / 2], [0, 0, 1]], np.float64)
    to_src = to_up @ mat @ np.diag([1 / PX, 1 / PX, 1])
    paper = tuple(int(v) for v in rng.integers(225, 256, 3))
    img = cv2.warpPerspective(src, to_src, (up * SHEET_W, up * SHEET_H), flags=cv2.INTER_LINEAR,
                              borderMode=cv2.BORDER_CONSTANT, borderValue=paper)
    img = cv2.GaussianBlur(img, (0, 0), up * blur)
    info["blur"] = blur
    if kind == "scan":
        f = _light(rng, img, rng.uniform(0.0, 0.08), shadow=False)
        info["noise"] = rng.uniform(1, 5)
        f += rng.normal(0, info["noise"], f.shape)
        x = np.clip(f, 0, 255).astype(np.uint8)
        x = _jpeg(x, rng.uniform(60, 95)) if rng.random() < 0.5 else x
        return cv2.cvtColor(x, cv2.COLOR_BGR2RGB), mat
    if kind == "photo":
        f = _light(rng, img, rng.uniform(0.1, 0.45))
        info["noise"] = rng.uniform(2, 7)
        f += rng.normal(0, info["noise"], f.shape)
        x = _jpeg(np.clip(f, 0, 255).astype(np.uint8), rng.uniform(40, 90))
        x = cv2.resize(x, (scale * SHEET_W, scale * SHEET_H), interpolation=cv2.INTER_AREA)
        return cv2.cvtColor(x, cv2.COLOR_BGR2RGB), mat
    # webcam: the page top towards the right edge of a 640 x 480 BGR frame
    f = _light(rng, img, rng.uniform(0.1, 0.5))
    x = np.clip(f, 0, 255).astype(np.uint8)
    info["motion"] = 0
    if rng.random() < 0.6:
        info["motion"] = int(rng.integers(2, 6))
        x = _motion_blur(rng, x, info["motion"])
    info["gain"], info["noise"] = rng.uniform(0.7, 1.1), rng.uniform(*WEBCAM_NOISE)
    x = np.clip(x.astype(np.float32) * info["gain"] + rng.normal(0, info["noise"], x.shape), 0, 255)
    x = x.astype(np.uint8)
    if rng.random() < 0.5:
        x = _jpeg(x, rng.uniform(50, 90))
    return cv2.rotate(x, cv2.ROTATE_90_CLOCKWISE), mat


def _on_textured_desk(rng, img, src_shape, to_src, paper):
    """The warped page (float BGR) laid on a desk picture: wood, cloth, a
    darker paper or a plain top, half of the time brought up to 80-105 % of
    the paper's own light (a pale wood or a white table)."""
    import photo  # photo imports synth: here, once synth is loaded
    h, w = img.shape[:2]
    desk_img = photo.desk(rng, h, w)
    if rng.random() < 0.5:
        level = float(np.mean(paper) * 245) * rng.uniform(0.8, 1.05)
        desk_img = desk_img * (level / max(1.0, float(desk_img.mean())))
    inside = cv2.warpPerspective(np.ones(src_shape[:2], np.float32), to_src, (w, h),
                                 flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT, borderValue=0)
    return img * inside[..., None] + np.clip(desk_img, 0, 255) * (1 - inside[..., None])


def degrade_wide(rng, page, kind, textured_desk=False):
    """degrade() with every setting drawn well beyond what a real scanner,
    phone or webcam gives, so that the networks learn what does not change:
    the sheet 10 % larger or smaller (a webcam frame's page 75-105 % of its
    long side, proportions kept), light from half to one and a half the
    usual (a well-lit frame saturates the paper once the video path's
    contrast and brightness are applied), colour casts, gamma, blur or
    sharpening, sensors averaged down from 1-3 times the frame, noise and
    JPEG from none to heavy, papers of any white. `textured_desk` puts a
    webcam frame's page on a desk of wood, cloth or paper, as light as the
    sheet or darker (photo.desk), instead of one plain colour: for telling
    how framing holds, never drawn for training."""
    cx, cy = SHEET_W / 2, SHEET_H / 2
    if kind == "webcam":
        k = SHEET_H / PAGE_H * rng.uniform(0.75, 1.05)
        base = np.array([[k * rng.uniform(0.97, 1.03), 0, cx - k * PAGE_W / 2], [0, k, cy - k * PAGE_H / 2], [0, 0, 1]])
        slack = max(4.0, (SHEET_H - k * PAGE_H) / 2)
        up = int(rng.choice([1, 2, 3]))
    else:
        f = rng.uniform(0.9, 1.1)
        base = np.array([[1, 0, cx], [0, 1, cy], [0, 0, 1]]) @ np.diag([f, f * rng.uniform(0.97, 1.03), 1]) @ \
            np.array([[1, 0, -cx], [0, 1, -cy], [0, 0, 1]]) @ _base_matrix()
        slack = 10.0
        up = 2 if kind == "scan" else int(rng.choice([2, 3]))
    m = _jitter_matrix(rng, 3.0, slack, 0.0 if kind == "scan" else 7e-5)
    mat = m @ base
    src = cv2.GaussianBlur(page, (0, 0), 0.8 * PX / (up * SHEET_W / PAGE_W))
    to_up = np.array([[up, 0, (up - 1) / 2], [0, up, (up - 1) / 2], [0, 0, 1]], np.float64)
    to_src = to_up @ mat @ np.diag([1 / PX, 1 / PX, 1])
    paper = rng.uniform(0.75, 1.0) * rng.uniform(0.93, 1.0, 3)
    desk = tuple(float(v) for v in rng.uniform(20, 230, 3)) if kind == "webcam" else tuple(float(v) for v in paper * 245)
    img = cv2.warpPerspective((src.astype(np.float32) * paper.astype(np.float32)), to_src, (up * SHEET_W, up * SHEET_H),
                              flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT, borderValue=desk)
    if textured_desk and kind == "webcam":
        img = _on_textured_desk(rng, img, src.shape, to_src, paper)
    img = cv2.GaussianBlur(img, (0, 0), up * rng.uniform(0.2, 1.8))
    if rng.random() < 0.4:   # in-camera sharpening
        img = img + rng.uniform(0.3, 1.5) * (img - cv2.GaussianBlur(img, (0, 0), up * 0.9))
    if kind == "scan":
        f = _light(rng, img, rng.uniform(0.0, 0.15), shadow=False) * rng.uniform(0.9, 1.15)
    else:
        f = _light(rng, img, rng.uniform(0.0, 0.6)) * rng.uniform(0.45, 1.6) * rng.uniform(0.75, 1.2, 3).astype(np.float32)
    f = 255.0 * (np.clip(f, 0, 255) / 255.0) ** rng.uniform(0.6, 1.6)
    sigma = rng.uniform(0.5, 10.0)
    noise = rng.normal(0, sigma, f.shape[:2] if rng.random() < 0.5 else f.shape)
    f = f + (noise[..., None] if noise.ndim == 2 else noise)
    if kind == "webcam" and rng.random() < 0.5:
        x = _motion_blur(rng, np.clip(f, 0, 255).astype(np.uint8), int(rng.integers(2, 5)))
    else:
        x = np.clip(f, 0, 255).astype(np.uint8)
    if up > 1 and kind == "webcam":
        x = cv2.resize(x, (SHEET_W, SHEET_H), interpolation=cv2.INTER_AREA)
    if rng.random() < 0.85:
        x = _jpeg(x, rng.uniform(20, 98))
    if up > 1 and kind != "webcam":
        x = cv2.resize(x, (SHEET_W, SHEET_H), interpolation=cv2.INTER_AREA)
    if kind == "webcam":
        return cv2.rotate(x, cv2.ROTATE_90_CLOCKWISE), mat
    return cv2.cvtColor(x, cv2.COLOR_BGR2RGB), mat


# ---------------------------------------------------------------- normalisation

def _round_half_up(v):
    return int(math.floor(v + 0.5))


def enhance(grey, contrast, brightness):
    """Contrast about the rounded mean, then brightness; truncation and clipping as the reader does."""
    m = _round_half_up(float(grey.mean(dtype=np.float64)))
    v = grey.astype(np.float64)
    v = np.clip(np.trunc(m + contrast * (v - m)), 0, 255)
    v = np.clip(np.trunc(brightness * v), 0, 255)
    return v.astype(np.uint8)


def normalise(x, a, rng=None, contrast=None, brightness=None, noise=None):
    """The reader's normalisation of an incoming image into the 480 x 640 grey sheet.

    `noise` (photos only) may give the rounded normal draws, so that a test
    can compare with another implementation; else they come from rng.
    """
    video = a == 0
    if contrast is None:
        contrast = 1.8 if video else 1.4
    if brightness is None:
        brightness = 1.2 if video else 1.0
    rgb = cv2.cvtColor(x, cv2.COLOR_BGR2RGB) if video else x
    grey = cv2.cvtColor(rgb, cv2.COLOR_RGB2GRAY)
    grey = enhance(grey, contrast, brightness)
    if not video:
        if noise is None:
            rng = rng or np.random.default_rng()
            noise = np.clip(np.rint(rng.normal(0, 5, grey.shape)), 0, 255).astype(np.uint8)
        grey = cv2.add(grey, noise)
        grey = cv2.GaussianBlur(grey, (3, 3), 0.8)
    grey = cv2.createCLAHE(clipLimit=2.0, tileGridSize=(8, 8)).apply(grey)
    grey = 255 - grey
    if video:
        grey = cv2.rotate(grey, cv2.ROTATE_90_COUNTERCLOCKWISE)
    return grey


# ---------------------------------------------------------------- whole copies

def to_sheet(mat, x_mm, y_mm):
    p = mat @ np.array([x_mm, y_mm, 1.0])
    return (p[0] / p[2], p[1] / p[2])


def sheet_truth(truth, mat):
    """The page truth in sheet pixels."""
    out = {"subject": truth["subject"], "code": truth["code"], "rows": [], "anchor": None,
           "code_ticks": truth.get("code_ticks", [])}
    for r in truth["rows"]:
        x, y = to_sheet(mat, r["x"], r["y"])
        out["rows"].append({"x": x, "y": y, "type": r["type"], "ticks": r["ticks"], "styles": r["styles"]})
    h = truth["header"]
    if h is not None:
        ax, ay = g.header_anchor_mm()
        x, y = to_sheet(mat, h["x"] + ax, h["y"] + ay)
        out["anchor"] = (x, y + 5.0)
    return out


def frame_corners(mat):
    """The page's corners in a webcam frame (geometry.webcam_frame_corners)."""
    return g.webcam_frame_corners(lambda x, y: to_sheet(mat, x, y), PAGE_W, PAGE_H, SHEET_H)


def make_page(rng, kind, first=True, wide=False, textured_desk=False, **kw):
    """One synthetic page: (normalised sheet, truth in sheet pixels, incoming image).
    `wide` draws the wider pens and degradations (degrade_wide). A webcam
    frame's truth also gives the page's corners in the frame."""
    page, truth = layout_page(rng, first=first, wide=wide, **kw)
    x, mat = degrade_wide(rng, page, kind, textured_desk) if wide else degrade(rng, page, kind)
    sheet = normalise(x, 0 if kind == "webcam" else 1, rng)
    st = sheet_truth(truth, mat)
    if kind == "webcam":
        st["corners"] = frame_corners(mat)
    return sheet, st, x


def make_copy(rng, kind, pages=None, wide=False, textured_desk=False):
    """A copy of one to four pages; only its first page carries the header."""
    pages = pages or int(rng.integers(1, 5))
    subject = int(rng.choice([0, 1]))
    code = random_code(rng)
    return [make_page(rng, kind, first=(p == 0), wide=wide, textured_desk=textured_desk,
                      subject=subject if p == 0 else None, code=code) for p in range(pages)]
