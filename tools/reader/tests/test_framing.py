"""Framing of synthetic phone photos by the driver's page preparation
(reader_evaluate --framing-only): corners within 1 % of the page diagonal,
and desks without a sheet flagged; and of webcam frames of pages on desks
of any colour, in any light.

The goal is 99.5 % of the photos, which the framing reaches on this set
(the sheet from the colour's outline, or from the picture's straight edges
where a side of that outline lies on no edge); the bound holds it there."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import make_set  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[3]


def evaluator():
    for c in (os.environ.get("ELVAN_READER_EVALUATE"), ROOT / "build" / "tests" / "reader" / "reader_evaluate"):
        if c and pathlib.Path(c).is_file():
            return str(c)
    pytest.skip("reader_evaluate is not built (scripts/build builds it)")


def test_corners_found_on_photos_of_whole_pages(tmp_path):
    exe = evaluator()
    make_set.write_photo_set(str(tmp_path), 200, 424242, (1008, 756), desks=10, jobs=4)
    done = subprocess.run([exe, "--set", str(tmp_path), "--framing-only", "--verbose"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    out = dict(re.findall(r"(\w+)=([\d.]+)", done.stdout))
    assert int(out["framing_pages"]) == 200
    assert float(out["corners_within_1pct"]) >= 99.5, done.stderr
    assert out["desks_flagged"] == out["desks"] == "10", done.stderr


def test_webcam_frames_on_any_desk_in_any_light_are_framed(tmp_path):
    # Pages short of the frame on yellow, green or grey desks, dim rooms and
    # colour casts: framing by plain grey lost a page in twelve here by more
    # than 6 % of its diagonal (12 of 153 frames), a miss that costs the
    # reading; framed against the paper's own colour, 3. A page running off
    # the frame misses by 2.5-4 % whatever the framing does: not counted.
    exe = evaluator()
    # (a process of its own: its pool must not fork this one's OpenCV threads)
    tool = os.path.join(os.path.dirname(HERE), "make_set.py")
    drawn = subprocess.run([sys.executable, tool, str(tmp_path), "--wide-webcam", "--pages", "150", "--seed", "434343",
                            "--workers", "4"], capture_output=True, text=True)
    assert drawn.returncode == 0, drawn.stderr
    n = int(drawn.stdout.split("pages=")[1])
    done = subprocess.run([exe, "--set", str(tmp_path), "--camera-path", "--framing-only", "--verbose"],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    out = dict(re.findall(r"(\w+)=([\d.]+)", done.stdout))
    assert int(out["camera_frames"]) == n
    gross = [float(m) for m in re.findall(r": framing ([\d.]+) %", done.stderr) if float(m) > 6]
    assert len(gross) <= 5, done.stderr


def test_photo_truth_corners_lie_on_the_sheet():
    import numpy as np
    sys.path.insert(0, str(ROOT / "tools" / "synth"))
    import photo
    import synth
    rng = np.random.default_rng(7)
    page, _ = synth.layout_page(rng, first=True, n_rows=3)
    page[:] = 255
    img, corners, quarter = photo.make_photo(rng, page, (800, 600), fill=0.6, background="plain")
    h, w = img.shape[:2]
    assert ((corners >= 0) & (corners <= [w - 1, h - 1])).all()
    centre = corners.mean(axis=0)
    # Just inside each corner the sheet (white paper) shows; the centre too.
    for c in corners:
        x, y = (c + (centre - c) * 0.03).round().astype(int)
        assert img[y, x].mean() > img.mean() * 0.9
    assert quarter in (0, 1, 2, 3)
