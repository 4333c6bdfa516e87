import os
import re
import sys

import cv2
import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.dirname(HERE))
import second_look as sl  # noqa: E402


def _upright_grey(x, a):
    if a == 0:
        x = cv2.rotate(x, cv2.ROTATE_90_COUNTERCLOCKWISE)
    return cv2.cvtColor(x, cv2.COLOR_BGR2GRAY if a == 0 else cv2.COLOR_RGB2GRAY).astype(float)


@pytest.mark.parametrize("kind", sl.KINDS)
def test_truth_matrix_places_ink_where_it_lands(kind):
    # Every kind is drawn at 1-3 times the sheet and averaged down, webcam
    # pages smaller than the frame and turned: the truth must still name the
    # sheet pixel where a mark ends up.
    errs = []
    for seed in range(8):
        page = np.ones((int(sl.A4_H * sl.PPM), int(sl.A4_W * sl.PPM), 3), np.float32)
        cx, cy = 150.0, 200.0
        cv2.circle(page, (int(round(cx * sl.PPM)), int(round(cy * sl.PPM))), int(2 * sl.PPM), (0, 0, 0), -1)
        x, a, mat = sl.degrade(np.random.default_rng(seed), page, kind)
        assert x.shape == ((480, 640, 3) if kind == "webcam" else (640, 480, 3)) and a == (0 if kind == "webcam" else 1)
        ex, ey = sl._apply(mat, cx, cy)
        grey = _upright_grey(x, a)
        y0, x0 = int(ey) - 12, int(ex) - 12
        win = grey[y0:y0 + 25, x0:x0 + 25]
        ink = np.clip(np.median(win) - win - 15, 0, None)
        yy, xx = np.mgrid[0:25, 0:25]
        errs.append((x0 + (ink * xx).sum() / ink.sum() - ex, y0 + (ink * yy).sum() / ink.sum() - ey))
    assert (np.abs(np.mean(errs, axis=0)) < 0.3).all(), errs


def _box_page():
    box = (6.0, 6.0, 10.0, 10.0)
    return np.ones((int(16 * sl.PPM), int(16 * sl.PPM), 3), np.float32), box


def _inside(page, box, inset=0.7):
    x0, y0, x1, y1 = (int(v * sl.PPM) for v in (box[0] + inset, box[1] + inset, box[2] - inset, box[3] - inset))
    return page[y0:y1, x0:x1].mean(axis=2)


@pytest.mark.parametrize("shape", sl.SHAPES)
def test_a_tick_is_ink_inside_its_box_and_a_slip_is_not(shape):
    rng = np.random.default_rng(3)
    for pen in sl.PENS:
        for heavy in ("light", "normal", "heavy"):
            page, box = _box_page()
            sl.mark(page, rng, box, pen, shape, heavy)
            assert (_inside(page, box) < 0.8).mean() >= 0.08, (pen[0], heavy)
    for _ in range(20):
        page, box = _box_page()
        sl.beside(page, rng, box, sl.PENS[1])
        sl.erased(page, rng, box)
        assert (_inside(page, box, 0.3) < 0.8).mean() < 0.02


def test_copies_carry_one_header_and_rows_in_order():
    pages = sl.make_copy(np.random.default_rng(9), "webcam", pages=2)
    first, later = pages[0][1], pages[1][1]
    assert first["anchor"] is not None and later["anchor"] is None
    assert first["code"] == 10 * first["code_ticks"][0][1] + first["code_ticks"][1][1]
    ys = [r["y"] for r in first["rows"] + later["rows"][:0]]
    assert ys == sorted(ys) and all(240 < r["x"] < 480 for r in first["rows"])


def test_training_never_sees_the_evaluation_generator():
    # Its pens and degradations are worth something only while no network
    # has been fitted to them.
    training = [os.path.join(ROOT, "tools", "synth", f) for f in os.listdir(os.path.join(ROOT, "tools", "synth"))
                if f.endswith(".py")]
    models = ("dataset.py", "framed.py", "train.py", "nets.py", "targets.py", "augment.py", "teacher.py", "blend.py")
    training += [os.path.join(ROOT, "tools", "models", f) for f in models]
    for path in training:
        with open(path, encoding="utf-8") as f:
            assert not re.search(r"second_look|evalset", f.read()), path
