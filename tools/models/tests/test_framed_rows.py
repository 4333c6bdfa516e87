"""Answer-row patches of framed webcam frames (framed.py --rows): the truth
carried through the framing's warp puts each row's strip in the middle of
its patch, as the reader cuts it, and a framing far off the page is left out."""
import os
import pathlib
import sys

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tools" / "models"))
import framed  # noqa: E402


def lit():
    for c in (os.environ.get("ELVAN_LIT"), ROOT / "build" / "apps" / "elvan-lit" / "elvan-lit"):
        if c and pathlib.Path(c).is_file():
            return str(c)
    pytest.skip("elvan-lit is not built (scripts/build builds it)")


def strip_middle(patch):
    cols, rows = patch.mean(0), patch.mean(1)
    c = np.nonzero(cols > (cols.min() + cols.max()) / 2)[0]
    r = np.nonzero(rows > (rows.min() + rows.max()) / 2)[0]
    return (c[0] + c[-1]) / 2, (r[0] + r[-1]) / 2


def test_rows_of_framed_frames_sit_where_the_reader_cuts_them(tmp_path):
    framed.build_rows(str(tmp_path), 16, 5, 2, 0.5, lit())
    d = np.load(tmp_path / "rows.npz")
    x = d["x"]
    assert x.ndim == 3 and x.shape[1:] == (45, 150) and len(x) >= 40
    assert d["ticks"].shape == (len(x), 8) and set(np.unique(d["type"])) <= {0, 1}
    assert (d["kind"] == framed.KIND).all()
    # the strip is the bright span of a normalised row; where the reader's cut puts it on
    # standard rows (dataset.py): its middle at (76.5, 23.5), within the jitter
    middles = np.array([strip_middle(p.astype(np.float32)) for p in x])
    assert np.allclose(np.median(middles, 0), (76.5, 23.5), atol=2)
    assert np.mean(np.abs(middles - (76.5, 23.5)).max(1) <= 6) >= 0.9


@pytest.mark.parametrize("shift, off", [(0.0, False), (20.0, False), (90.0, True)])
def test_a_framing_is_off_beyond_a_tenth_of_the_page_diagonal(shift, off):
    truth = [[600.0, 10.0], [600.0, 470.0], [40.0, 470.0], [40.0, 10.0]]   # diagonal about 723 px
    found = [[u + shift, v] for u, v in truth]
    assert framed._framing_off({"corners": found}, truth) == off


def test_the_framing_warp_takes_the_corners_to_the_sheets():
    corners = [[610.0, 12.0], [598.0, 466.0], [35.0, 470.0], [44.0, 5.0]]
    f = framed._to_sheet(corners)
    for c, want in zip(corners, [(-0.5, -0.5), (479.5, -0.5), (479.5, 639.5), (-0.5, 639.5)]):
        assert np.allclose(f(c), want, atol=1e-3)
