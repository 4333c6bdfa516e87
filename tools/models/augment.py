"""Random changes of look drawn afresh for each answer-row patch at training
time: levels and contrast, gamma, blur or sharpening, noise of several kinds,
JPEG re-encoding, a small shift and scale and, when asked, a stroke a pixel
thicker or thinner. The ranges go well beyond what
the reader's normalisation hands the ticks network, so that a look the
synthetic pages never drew (another camera, another scanner, a pencil left
grey) is nearer the middle of what it learned than its edge. Only numpy and
OpenCV: the tools' own environment tests it without TensorFlow.

randomise(x, rng, strength) takes and gives uint8 patches (N, H, W); at
strength 0 it gives them back unchanged. The code network's header patches
ask for a wider jitter and the stroke change (HEADS).
"""
import cv2
import numpy as np

# Geometry stays small: the reader's five passes shift its cut by about 2 px
# and the truth is per box, so a jitter past that would move a tick across
# the box's edge.
SHIFT_PX = 1.5
SCALE = 0.04
# The header's zone follows the anchor network's point, which is off by a
# couple of px and a few % of the block's size; its marks are per grid box,
# so the stroke change only thickens or thins them.
HEADS = {"shift": 2.5, "scale": 0.05, "stroke": 0.3}


def _geometry(p, rng, s, shift=SHIFT_PX, scale=SCALE):
    h, w = p.shape
    k = 1.0 + rng.uniform(-scale, scale) * s
    dx, dy = rng.uniform(-shift, shift, 2) * s
    cx, cy = (w - 1) / 2.0, (h - 1) / 2.0
    m = np.float32([[k, 0, cx - k * cx + dx], [0, k, cy - k * cy + dy]])
    return cv2.warpAffine(p, m, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)


def _stroke(p, rng, s):
    # the darker ink a pixel thicker (grey erosion) or thinner (dilation):
    # another pen, or a print a little heavier or lighter
    k = np.ones((2, 2), np.uint8)
    return cv2.erode(p, k) if rng.random() < 0.5 else cv2.dilate(p, k)


def _levels(p, rng, s):
    # black point raised and white point lowered (a washed-out page), or a
    # harder contrast that clips, then a shift of the whole level
    if rng.random() < 0.6:
        lo, hi = rng.uniform(0, 90 * s), 255 - rng.uniform(0, 90 * s)
        p = lo + (hi - lo) * p / 255.0
    else:
        mid = rng.uniform(60, 200)
        p = (p - mid) * np.exp(rng.uniform(-0.3, 0.5) * s) + mid
    return p + rng.uniform(-30, 30) * s


def _gamma(p, rng, s):
    return 255.0 * (np.clip(p, 0, 255) / 255.0) ** np.exp(rng.uniform(-0.8, 0.8) * s)


def _focus(p, rng, s):
    # x + a (x - blur): a = -1 is the blur itself, a > 0 sharpens
    sigma = rng.uniform(0.5, 0.5 + 1.1 * s)
    blurred = cv2.GaussianBlur(p, (0, 0), sigma, borderType=cv2.BORDER_REPLICATE)
    a = rng.uniform(-1.0, 1.5) * s
    return p + a * (p - blurred)


def _noise(p, rng, s):
    kind = rng.integers(4)
    if kind == 0:      # sensor noise
        return p + rng.normal(0, rng.uniform(0, 14) * s, p.shape)
    if kind == 1:      # noise that grows with the level (speckle)
        return p * (1 + rng.normal(0, rng.uniform(0, 0.18) * s, p.shape))
    if kind == 2:      # dust and dead pixels
        q = p.copy()
        hit = rng.random(p.shape) < rng.uniform(0, 0.012) * s
        q[hit] = rng.choice([0.0, 255.0], int(hit.sum()))
        return q
    # uneven light: a smooth field over the patch
    h, w = p.shape
    coarse = rng.normal(0, rng.uniform(0, 25) * s, (3, 6)).astype(np.float32)
    return p + cv2.resize(coarse, (w, h), interpolation=cv2.INTER_CUBIC)


def _jpeg(p, rng, s):
    q = int(round(95 - rng.uniform(0, 70) * s))
    ok, buf = cv2.imencode(".jpg", np.clip(p + 0.5, 0, 255).astype(np.uint8), [cv2.IMWRITE_JPEG_QUALITY, q])
    return cv2.imdecode(buf, cv2.IMREAD_GRAYSCALE).astype(np.float32)


# (change, probability for a patch that is changed at all), in the order applied
STEPS = ((_geometry, 0.5), (_levels, 0.6), (_gamma, 0.5), (_focus, 0.5), (_noise, 0.6), (_jpeg, 0.3))


def randomise(x, rng, strength=1.0, share=0.6, shift=SHIFT_PX, scale=SCALE, stroke=0.0):
    """A changed copy of the uint8 patches x (N, H, W): each patch is changed
    with probability share (the rest are left as drawn, so the network still
    sees the reader's own look), by each step with its own probability.
    shift and scale bound the jitter; stroke is the chance of the stroke
    change, 0 leaving the draws (and so a seed's patches) as without it."""
    out = x.copy()
    if strength <= 0:
        return out
    steps = [(lambda p, r, s: _geometry(p, r, s, shift, scale), STEPS[0][1])]
    if stroke > 0:
        steps.append((_stroke, stroke))
    steps += STEPS[1:]
    for i in np.nonzero(rng.random(len(x)) < share)[0]:
        p = x[i].astype(np.float32)
        for step, prob in steps:
            if rng.random() < prob:
                p = step(p, rng, strength).astype(np.float32)
        out[i] = np.clip(p + 0.5, 0, 255).astype(np.uint8)
    return out
