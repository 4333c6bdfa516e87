"""The training-time changes of look (augment.py): patches keep their shape
and type, strength 0 leaves them as drawn, a seed draws the same changes, and
the jitter leaves a row's strip where the reader's cut puts it."""
import pathlib
import sys

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tools" / "models"))
import augment  # noqa: E402


def rows(n=40):
    """Dark patches with the bright strip of a normalised row, a tick in a few boxes."""
    x = np.full((n, 45, 150), 20, np.uint8)
    x[:, 16:31, 10:143] = 230
    for i in range(n):
        b = 10 + 16 * (i % 8)
        x[i, 19:28, b + 3:b + 12] = 60
    return x


def strip_middle(p):
    cols, rws = p.mean(0), p.mean(1)
    c = np.nonzero(cols > (cols.min() + cols.max()) / 2)[0]
    r = np.nonzero(rws > (rws.min() + rws.max()) / 2)[0]
    return np.array([(c[0] + c[-1]) / 2, (r[0] + r[-1]) / 2])


@pytest.mark.parametrize("strength, share, changed", [(0.0, 1.0, 0), (1.0, 0.0, 0), (1.0, 1.0, 30), (2.0, 0.6, 15)])
def test_patches_keep_shape_and_type_and_strength_zero_leaves_them(strength, share, changed):
    x = rows()
    y = augment.randomise(x, np.random.default_rng(3), strength, share)
    assert y.shape == x.shape and y.dtype == np.uint8
    assert np.sum((y != x).any((1, 2))) >= changed
    if changed == 0:
        assert np.array_equal(y, x)
    assert np.array_equal(x, rows())   # the input is never written


def test_a_seed_draws_the_same_changes():
    x = rows()
    a = augment.randomise(x, np.random.default_rng(7), 1.0)
    b = augment.randomise(x, np.random.default_rng(7), 1.0)
    c = augment.randomise(x, np.random.default_rng(8), 1.0)
    assert np.array_equal(a, b) and not np.array_equal(a, c)


def test_the_jitter_keeps_the_strip_within_the_readers_shifts():
    p = rows(1)[0].astype(np.float32)
    rng = np.random.default_rng(11)
    moved = [np.abs(strip_middle(augment._geometry(p, rng, 1.0)) - strip_middle(p)).max() for _ in range(200)]
    assert max(moved) <= 2.0 and max(moved) >= 0.5
