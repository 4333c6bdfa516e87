"""Phone photos of whole pages lying on a desk: the synthetic page (synth.py)
seen by a camera tilted up to about 25 degrees, turned on the desk (small
angles and quarter turns), filling 40 to 100 % of the picture, on wood, cloth,
a darker paper or a plain desk, under uneven light with a shadow, then
blurred, noised and saved as a JPEG would be.

Every photo comes with its truth: the page's corners in photo pixels (pixel
centres at whole coordinates), top-left, top-right, bottom-right, bottom-left
of the upright page, and the quarter turn of the page in the picture.
"""
import math

import cv2
import numpy as np

import synth

PAGE_W, PAGE_H = synth.PAGE_W, synth.PAGE_H
BACKGROUNDS = ("wood", "cloth", "paper", "plain")


# ---------------------------------------------------------------- desks

def _noise_field(rng, h, w, scale):
    """Smooth random field in [-1, 1] with features about `scale` pixels."""
    sh, sw = max(2, int(h / scale) + 2), max(2, int(w / scale) + 2)
    f = rng.normal(0, 1, (sh, sw)).astype(np.float32)
    f = cv2.resize(f, (w, h), interpolation=cv2.INTER_CUBIC)
    return f / max(1e-6, float(np.abs(f).max()))


def desk(rng, h, w, kind=None):
    """A desk or table top, BGR float32 0..255."""
    kind = kind or BACKGROUNDS[rng.integers(len(BACKGROUNDS))]
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    if kind == "wood":
        base = np.array([rng.uniform(30, 110), rng.uniform(70, 150), rng.uniform(110, 210)], np.float32)  # BGR
        a = rng.uniform(0, math.pi)
        u = xx * math.cos(a) + yy * math.sin(a)
        v = -xx * math.sin(a) + yy * math.cos(a)
        period = rng.uniform(0.01, 0.04) * max(h, w)
        warp = _noise_field(rng, h, w, max(h, w) / 3) * period * 2
        grain = np.sin((v + warp) / period * 2 * math.pi) * 0.5 + 0.5 * _noise_field(rng, h, w, period / 3)
        streak = _noise_field(rng, h, w, max(h, w) / 10)
        _ = u
        shade = 1 + rng.uniform(0.08, 0.25) * grain + 0.1 * streak
        img = base[None, None, :] * shade[..., None]
    elif kind == "cloth":
        base = rng.uniform(20, 200, 3).astype(np.float32)
        pitch = rng.uniform(2, 6)
        weave = (np.sin(xx / pitch * math.pi) * np.sin(yy / pitch * math.pi)).astype(np.float32)
        img = base[None, None, :] * (1 + 0.12 * weave[..., None])
        if rng.random() < 0.35:  # a checked tablecloth
            sq = rng.uniform(0.03, 0.08) * max(h, w)
            check = ((np.floor(xx / sq) + np.floor(yy / sq)) % 2).astype(np.float32)
            other = rng.uniform(20, 200, 3).astype(np.float32)
            img = img * (1 - check[..., None]) + other[None, None, :] * check[..., None]
        img = img * (1 + 0.08 * _noise_field(rng, h, w, max(h, w) / 5))[..., None]
    elif kind == "paper":  # kraft, a coloured or a grey paper, darker than the sheet
        if rng.random() < 0.5:
            base = np.array([rng.uniform(60, 120), rng.uniform(110, 160), rng.uniform(150, 200)], np.float32)
        else:
            g = rng.uniform(90, 185)
            base = np.array([g, g, g], np.float32) * rng.uniform(0.9, 1.1, 3).astype(np.float32)
        img = base[None, None, :] * (1 + 0.05 * _noise_field(rng, h, w, 3))[..., None]
        img = img * (1 + 0.05 * _noise_field(rng, h, w, max(h, w) / 4))[..., None]
    else:  # a plain desk: laminate, metal, dark plastic
        g = rng.uniform(25, 170)
        base = np.array([g, g, g], np.float32) * rng.uniform(0.8, 1.2, 3).astype(np.float32)
        img = base[None, None, :] * (1 + 0.04 * _noise_field(rng, h, w, max(h, w) / 6))[..., None]
    if rng.random() < 0.3:  # a pen or a phone left on the desk
        c = rng.uniform(10, 200, 3)
        p0 = (rng.uniform(0, w), rng.uniform(0, h))
        a = rng.uniform(0, math.pi)
        L = rng.uniform(0.1, 0.3) * max(h, w)
        p1 = (p0[0] + L * math.cos(a), p0[1] + L * math.sin(a))
        cv2.line(img, (int(p0[0]), int(p0[1])), (int(p1[0]), int(p1[1])), c.tolist(),
                 max(2, int(rng.uniform(0.005, 0.03) * max(h, w))), cv2.LINE_AA)
    return np.clip(img, 0, 255).astype(np.float32)


# ---------------------------------------------------------------- camera

def _rot(ax, ay, az):
    cx, sx, cy, sy, cz, sz = math.cos(ax), math.sin(ax), math.cos(ay), math.sin(ay), math.cos(az), math.sin(az)
    rx = np.array([[1, 0, 0], [0, cx, -sx], [0, sx, cx]])
    ry = np.array([[cy, 0, sy], [0, 1, 0], [-sy, 0, cy]])
    rz = np.array([[cz, -sz, 0], [sz, cz, 0], [0, 0, 1]])
    return rx @ ry @ rz


def page_corners(rng, w, h, fill, tilt_deg, turn_deg, quarter):
    """The page's corners (TL, TR, BR, BL of the upright page) in the picture."""
    # The page in mm on the desk plane, centred, turned; the camera tilted.
    pts = np.array([[-PAGE_W / 2, -PAGE_H / 2, 0], [PAGE_W / 2, -PAGE_H / 2, 0],
                    [PAGE_W / 2, PAGE_H / 2, 0], [-PAGE_W / 2, PAGE_H / 2, 0]], np.float64)
    az = math.radians(turn_deg) + quarter * math.pi / 2
    tilt = math.radians(tilt_deg)
    tdir = rng.uniform(0, 2 * math.pi)
    r = _rot(tilt * math.cos(tdir), tilt * math.sin(tdir), 0) @ _rot(0, 0, -az)
    f = 1.1 * max(PAGE_W, PAGE_H)        # a phone's field of view, about 65 degrees
    cam = (r @ pts.T).T + np.array([0, 0, 1.6 * max(PAGE_W, PAGE_H)])
    proj = cam[:, :2] / cam[:, 2:3] * f
    # Scaled to the page fill, placed anywhere it fits.
    area = abs(cv2.contourArea(proj.astype(np.float32)))
    s = math.sqrt(fill * w * h / area)
    proj *= s
    lo, hi = proj.min(axis=0), proj.max(axis=0)
    span = hi - lo
    if span[0] > w - 1 or span[1] > h - 1:
        proj *= min((w - 1) / span[0], (h - 1) / span[1]) * 0.999
        lo, hi = proj.min(axis=0), proj.max(axis=0)
        span = hi - lo
    off = np.array([rng.uniform(0, max(0.0, w - 1 - span[0])), rng.uniform(0, max(0.0, h - 1 - span[1]))]) - lo
    return proj + off


def _light(rng, h, w):
    """Illumination: a gradient, a vignette, sometimes a soft shadow (a hand, the phone)."""
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    gx, gy = rng.uniform(-1, 1), rng.uniform(-1, 1)
    strength = rng.uniform(0.05, 0.4)
    light = 1 - strength * (0.5 + 0.5 * (gx * (xx / w - 0.5) + gy * (yy / h - 0.5)) * 2) / 2
    r2 = ((xx / w - 0.5) ** 2 + (yy / h - 0.5) ** 2)
    light *= 1 - rng.uniform(0, 0.3) * r2
    if rng.random() < 0.5:
        mask = np.zeros((h, w), np.float32)
        c = np.array([rng.uniform(0, w), rng.uniform(0, h)])
        n = int(rng.integers(3, 7))
        rad = rng.uniform(0.15, 0.45) * max(h, w)
        poly = np.array([c + rad * rng.uniform(0.5, 1.3) * np.array([math.cos(a), math.sin(a)])
                         for a in np.sort(rng.uniform(0, 2 * math.pi, n))], np.int32)
        cv2.fillPoly(mask, [poly], 1.0)
        soft = rng.uniform(0.01, 0.06) * max(h, w)
        mask = cv2.GaussianBlur(mask, (0, 0), soft)
        light *= 1 - rng.uniform(0.15, 0.45) * mask
    return light


def make_photo(rng, page, size=(2016, 1512), fill=None, tilt=None, turn=None, quarter=None, background=None,
               jpeg_quality=None):
    """A photo of `page` (BGR at synth.PX px/mm). Returns (photo BGR uint8, corners 4x2, quarter turn)."""
    w, h = size
    if quarter is None:
        quarter = int(rng.choice([0, 0, 0, 1, 2, 3]))
    if fill is None:
        fill = rng.uniform(0.4, 1.0) if rng.random() < 0.85 else 1.0
    if tilt is None:
        tilt = rng.uniform(0, 25) * (1 - max(0.0, fill - 0.85) / 0.15 * 0.9)
    if turn is None:
        turn = rng.uniform(-8, 8) * (1 - max(0.0, fill - 0.85) / 0.15 * 0.9)
    # The photo's own orientation follows the page's, mostly.
    portrait_page = quarter % 2 == 0
    if (h > w) != portrait_page and rng.random() < 0.8:
        w, h = h, w
    corners = page_corners(rng, w, h, fill, tilt, turn, quarter)
    ph, pw = page.shape[:2]
    px = synth.PX
    # Page pixel centres are at (j + 0.5) / PX mm; page mm corners map to `corners`.
    mm = np.array([[0, 0], [PAGE_W, 0], [PAGE_W, PAGE_H], [0, PAGE_H]], np.float32)
    hmm = cv2.getPerspectiveTransform(mm, corners.astype(np.float32))
    to_mm = np.array([[1 / px, 0, 0.5 / px], [0, 1 / px, 0.5 / px], [0, 0, 1]])
    m = hmm @ to_mm
    paper = rng.uniform(0.88, 1.0) * rng.uniform(0.96, 1.0, 3)
    sheet = page.astype(np.float32) * paper[None, None, :].astype(np.float32)
    # Anti-alias when the photo shows the page smaller than it is drawn.
    shrink = math.sqrt(abs(np.linalg.det(m[:2, :2])))
    if shrink < 0.8:
        sheet = cv2.GaussianBlur(sheet, (0, 0), 0.5 / shrink)
    img = desk(rng, h, w, background)
    warped = cv2.warpPerspective(sheet, m, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT,
                                 borderValue=(0, 0, 0))
    cover = cv2.warpPerspective(np.ones((ph, pw), np.float32), m, (w, h), flags=cv2.INTER_LINEAR,
                                borderMode=cv2.BORDER_CONSTANT, borderValue=0)
    if rng.random() < 0.6:  # the sheet's own shadow on the desk
        off = rng.uniform(0.002, 0.01) * max(h, w)
        sh = cv2.GaussianBlur(cover, (0, 0), off * 2)
        sh = np.roll(sh, (int(off), int(off * rng.uniform(-1, 1))), axis=(0, 1))
        img *= (1 - 0.35 * sh * (1 - cover))[..., None]
    img = img * (1 - cover[..., None]) + warped * cover[..., None]
    img *= _light(rng, h, w)[..., None]
    tint = rng.uniform(0.9, 1.06, 3).astype(np.float32)
    img *= tint[None, None, :]
    img = cv2.GaussianBlur(img, (0, 0), rng.uniform(0.4, 1.4) * max(w, h) / 2016)
    img += rng.normal(0, rng.uniform(1.5, 5), img.shape).astype(np.float32)
    photo = np.clip(img, 0, 255).astype(np.uint8)
    q = int(jpeg_quality or rng.uniform(70, 95))
    ok, buf = cv2.imencode(".jpg", photo, [cv2.IMWRITE_JPEG_QUALITY, q])
    photo = cv2.imdecode(buf, cv2.IMREAD_COLOR)
    return photo, corners, quarter


def make_desk_photo(rng, size=(2016, 1512)):
    """A photo of a desk with no sheet on it."""
    w, h = size
    img = desk(rng, h, w) * _light(rng, h, w)[..., None]
    img += rng.normal(0, 3, img.shape).astype(np.float32)
    return np.clip(img, 0, 255).astype(np.uint8)
