import json
import os
import subprocess
import sys

import cv2
import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import make_set  # noqa: E402


def test_set_holds_the_pages_as_the_driver_hands_them(tmp_path):
    n = make_set.write_set(str(tmp_path), 4, 606060)
    assert n >= 4
    data = json.loads((tmp_path / "set.json").read_text(encoding="utf-8"))
    pages = [p for c in data["copies"] for p in c["pages"]]
    assert len(pages) == n
    for copy in data["copies"]:
        assert copy["kind"] in ("scan", "photo", "webcam")
        assert copy["subject"] in (0, 1, 2)
        for p in copy["pages"]:
            img = cv2.imread(str(tmp_path / p["file"]))
            assert img.shape == ((480, 640, 3) if copy["kind"] == "webcam" else (640, 480, 3))
            for r in p["rows"]:
                assert len(r["ticks"]) == 8 and r["type"] in (0, 1)
                assert 240 <= r["x"] < 480 and 0 <= r["y"] < 640
    # Rows are listed top to bottom, the order the reader numbers them.
    for p in pages:
        ys = [r["y"] for r in p["rows"]]
        assert ys == sorted(ys)


def test_same_seed_same_set(tmp_path):
    a, b = tmp_path / "a", tmp_path / "b"
    make_set.write_set(str(a), 1, 123)
    make_set.write_set(str(b), 1, 123)
    assert (a / "set.json").read_text() == (b / "set.json").read_text()


def _frame_generators():
    sys.path.insert(0, os.path.join(HERE, "..", "..", "synth"))
    sys.path.insert(0, os.path.join(HERE, "..", "..", "evalset"))
    import second_look
    import synth
    return {
        "training": (lambda rng, page: synth.degrade(rng, page, "webcam"), synth.frame_corners,
                     synth.PX, synth.PAGE_W, synth.PAGE_H, np.uint8, 255),
        "independent": (lambda rng, page: second_look.degrade(rng, page, "webcam")[::2], second_look.frame_corners,
                        second_look.PPM, second_look.A4_W, second_look.A4_H, np.float32, 1.0),
    }


@pytest.mark.parametrize("generator", ["training", "independent"])
def test_frame_corners_place_the_page_in_the_webcam_frame(generator):
    # A dot drawn at a known place of the page, found in the frame and
    # carried through the recorded corners onto the page, lands where it was
    # drawn: the corners' order, the frame's turn and the pixel convention agree.
    degrade, corners_of, ppm, w_mm, h_mm, dtype, white = _frame_generators()[generator]
    errs = []
    for seed in range(6):
        page = np.full((int(h_mm * ppm), int(w_mm * ppm), 3), white, dtype)
        dot = (40.0 + 20 * seed, 60.0 + 30 * seed)
        cv2.circle(page, (int(round(dot[0] * ppm)), int(round(dot[1] * ppm))), int(2 * ppm), (0, 0, 0), -1)
        x, mat = degrade(np.random.default_rng(seed), page)
        grey = cv2.cvtColor(x, cv2.COLOR_BGR2GRAY).astype(float)
        corners = np.array(corners_of(mat), np.float32)
        # the page's edges at the corners; the frame's pixel centres at whole coordinates
        h = cv2.getPerspectiveTransform(corners, np.float32([[0, 0], [w_mm, 0], [w_mm, h_mm], [0, h_mm]]))
        guess = cv2.perspectiveTransform(np.float32([[dot]]), np.linalg.inv(h))[0, 0]
        x0, y0 = int(guess[0]) - 12, int(guess[1]) - 12
        win = grey[y0:y0 + 25, x0:x0 + 25]
        ink = np.clip(np.median(grey) - win - 30, 0, None)
        yy, xx = np.mgrid[0:25, 0:25]
        found = np.float32([[[x0 + (ink * xx).sum() / ink.sum(), y0 + (ink * yy).sum() / ink.sum()]]])
        errs.append(cv2.perspectiveTransform(found, h)[0, 0] - dot)
    assert (np.abs(np.mean(errs, axis=0)) < 0.3).all() and (np.abs(errs) < 0.8).all(), errs


def test_one_kind_holds_that_kind_of_the_whole_set(tmp_path):
    # the same copies under the same numbers, so that figures on one kind
    # stand beside those of the whole set
    # (a process of its own: its pool must not fork this one's OpenCV threads)
    whole, one = tmp_path / "whole", tmp_path / "one"
    tool = os.path.join(os.path.dirname(HERE), "make_set.py")
    for out, more in ((whole, ["--pages", "7"]), (one, ["--pages", "2", "--kind", "webcam"])):
        subprocess.run([sys.executable, tool, str(out), "--independent", "--seed", "123", *more], check=True,
                       capture_output=True)
    want = [c for c in json.loads((whole / "set.json").read_text())["copies"] if c["kind"] == "webcam"]
    got = json.loads((one / "set.json").read_text())["copies"]
    assert want and got == want[:len(got)]
    for p in got[0]["pages"]:
        assert (cv2.imread(str(one / p["file"])) == cv2.imread(str(whole / p["file"]))).all()
