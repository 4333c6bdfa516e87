"""The reader's normalisation (elvan-lit --dump-sheets) against the one the
training pages go through (tools/synth): the networks must see in the
program what they saw in training."""
import json
import os
import subprocess
import sys

import cv2
import numpy as np
import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "synth"))
import synth  # noqa: E402

LIT = os.environ.get("ELVAN_LIT") or os.path.join(ROOT, os.environ.get("ELVAN_BUILD", "build"),
                                                  "apps", "elvan-lit", "elvan-lit")
pytestmark = pytest.mark.skipif(not os.path.exists(LIT), reason="elvan-lit not built")


def reader_sheet(tmp_path, image, kind):
    page = tmp_path / "page.png"
    cv2.imwrite(str(page), image)
    out = tmp_path / "sheets"
    out.mkdir(exist_ok=True)
    run = subprocess.run([LIT, "--kind", kind, "--seed", "5", "--dump-sheets", str(out), str(page)],
                         capture_output=True, text=True, timeout=60, check=True)
    line = json.loads(run.stdout.splitlines()[0])
    return cv2.imread(line["sheet"], cv2.IMREAD_GRAYSCALE)


def test_webcam_frames_normalise_identically(tmp_path):
    _sheet, _truth, frame = synth.make_page(np.random.default_rng(31), "webcam")
    mine = reader_sheet(tmp_path, frame, "video")
    assert np.array_equal(mine, synth.normalise(frame, 0))


def test_photo_pages_agree_but_for_the_noise(tmp_path):
    _sheet, _truth, x = synth.make_page(np.random.default_rng(32), "photo")
    mine = reader_sheet(tmp_path, cv2.cvtColor(x, cv2.COLOR_RGB2BGR), "photo")
    ref = synth.normalise(x, 1, np.random.default_rng(3))
    diff = np.abs(mine.astype(int) - ref.astype(int))
    assert abs(float(mine.mean()) - float(ref.mean())) < 1.0
    assert diff.mean() < 6
