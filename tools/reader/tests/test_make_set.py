import json
import os
import sys

import cv2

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
