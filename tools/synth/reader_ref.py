"""The reader's fixed arithmetic around the networks, in Python: the cuts of
the model inputs, the five shifted passes, the probability map and box
recentring. Training and evaluation cut their patches with it, so that the
networks see what the reader gives them.
"""
import numpy as np
import cv2


def t(v):
    return int(np.trunc(v))


# ---------------------------------------------------------------- header and answers

def header_corner(dx, dy, k):
    px = t(30 * dx + 30 * (k // 13) - 110)
    py = t(20 * dy + 20 * (k % 13) - 35)
    if px < 0:
        px = 0
    if px + 220 > 480:
        px = 260
    if py < 0:
        py = 0
    if py + 60 > 250:
        py = 190
    return px, py


def corner_of_anchor(x, y):
    """The corner the reader derives from an anchor point in sheet pixels."""
    col = min(max(int(x // 30), 0), 15)
    row = min(max(int(y // 20), 0), 12)
    return header_corner(x / 30 - col, y / 20 - row, col * 13 + row)


def shifted(sheet, p):
    """Pass p of the header and answer readings (down, right, up, left, none)."""
    fill = sheet[0, 0]
    out = np.full_like(sheet, fill)
    if p == 0:
        out[2:] = sheet[:-2]
    elif p == 1:
        out[:, 2:] = sheet[:, :-2]
    elif p == 2:
        out[:-2] = sheet[2:]
    elif p == 3:
        out[:, :-2] = sheet[:, 2:]
    else:
        out[:] = sheet
    return out


def answer_corner(x, y):
    xd, yd = t(x - 75), t(y - 22)
    if xd + 150 > 480:
        xd = 329
    if yd + 45 > 640:
        yd = 594
    return max(xd, 0), max(yd, 0)


def answer_window(sheet, x, y):
    xd, yd = answer_corner(x, y)
    return sheet[yd:yd + 45, xd:xd + 150]


# ---------------------------------------------------------------- localisation

PASS_OFFSETS = [(0.0, 0.5), (-0.5, 0.5), (-0.5, 0.0), (0.0, 0.75), (0.0, 0.0)]


def localisation_pass(strip, i):
    s = strip
    out = s.copy()
    if i == 0:
        out[0:625] = s[15:640]
        out[625:640] = s[639, 0]
    elif i == 1:
        fill = s[639, 239]
        out[0:625, 10:240] = s[15:640, 0:230]
        out[625:640, 0:10] = fill
    elif i == 2:
        fill = s[639, 239]
        out[:, 10:240] = s[:, 0:230]
        out[:, 0:10] = fill
    elif i == 3:
        fill = s[639, 239]
        out[0:618] = s[22:640]
        out[618:640] = fill
    return out


def candidates_and_map(outputs, threshold=0.8):
    """outputs: five arrays of 828 values (one per pass). Returns (candidates, map)."""
    cands = []
    pmap = np.zeros((640, 240), np.float64)
    for i, out in enumerate(outputs):
        ox, oy = PASS_OFFSETS[i]
        o = np.asarray(out, np.float64).reshape(276, 3)
        for k in range(276):
            dx, dy, c = o[k]
            x = (k // 23) + dx + ox
            y = (k % 23) + dy + oy
            if c > threshold:
                cands.append((x, y, c))
            r0, c0 = t(30 * y) - 22, t(20 * x) - 75
            if r0 < 0 or c0 < 0 or c == 0:
                continue
            pmap[r0:min(r0 + 44, 640), c0:min(c0 + 150, 240)] += c
    return cands, pmap / 5


def map_accepts(pmap, x, y):
    r0, c0 = t(y) - 22, t(x) - 315
    if r0 < 0 or c0 < 0:
        return False
    w = pmap[r0:min(r0 + 44, 640), c0:min(c0 + 150, 240)]
    if w.size == 0:
        return False
    return float(w.mean()) > 0.95


def recentre(sheet, x, y, s):
    """Box recentring of one accepted place; None when the place is dropped."""
    if 0.65 < s < 2:
        strong = True
    elif 0.5 < s <= 0.65:
        strong = False
    else:
        return None
    xi, yi = t(x), t(y)
    r0, c0 = max(yi - 22, 0), max(xi - 75, 0)
    w = sheet[r0:yi + 22, c0:xi + 75]
    if w.size == 0:
        return None
    w = cv2.GaussianBlur(w, (5, 5), 1.1)
    w = cv2.GaussianBlur(w, (5, 5), 1.1)
    w = cv2.adaptiveThreshold(w, 255, cv2.ADAPTIVE_THRESH_GAUSSIAN_C, cv2.THRESH_BINARY_INV, 5, 2)
    w = cv2.GaussianBlur(w, (5, 5), 1.1)
    contours, _ = cv2.findContours(w, cv2.RETR_TREE, cv2.CHAIN_APPROX_SIMPLE)
    if not contours:
        return None
    areas = [cv2.contourArea(c) for c in contours]
    best = contours[int(np.argmax(areas))]
    area = max(areas)
    if not strong:
        _, _, bw, bh = cv2.boundingRect(best)
        if not (bw > 80 and bh < 40):
            return None
    if area <= 800:
        return None
    m = cv2.moments(best)
    cx, cy = t(m["m10"] / m["m00"]), t(m["m01"] / m["m00"])
    def clamped(x):   # right of 405, back to 404
        return 404 if x > 405 else x
    nx, ny = clamped(xi - 75 + cx), yi - 22 + cy
    # as the reader: a centroid more than 5 px off is not the row's own ring
    if abs(nx - xi) > 5 or abs(ny - yi) > 5:
        return clamped(xi), yi
    return nx, ny
