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


def heads(n=12):
    """Light header patches with dark crosses of ink 2 px wide in a few boxes."""
    x = np.full((n, 60, 220), 200, np.uint8)
    for i in range(n):
        b = 10 + 9 * (i % 10)
        x[i, 20:28, b:b + 2] = 30
        x[i, 23:25, b - 3:b + 5] = 30
    return x


def ink(p):
    return int(np.sum(p < 115))


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_the_stroke_change_thickens_or_thins_the_ink_by_a_pixel(seed):
    rng = np.random.default_rng(seed)
    p = heads(1)[0].astype(np.float32)
    sizes = {ink(augment._stroke(p, rng, 1.0)) for _ in range(40)}
    # a 2 x 2 grey erosion adds a pixel's ring on two sides, a dilation takes
    # one off: never the ink as it was, and both ways drawn
    assert ink(p) not in sizes and min(sizes) < ink(p) < max(sizes)
    assert min(sizes) > 0 and max(sizes) < 3 * ink(p)


def test_without_the_stroke_change_the_draws_are_those_of_before():
    # stroke 0 must leave a seed's ticks patches exactly as they were drawn
    x = rows()
    a = augment.randomise(x, np.random.default_rng(5), 1.0)
    b = augment.randomise(x, np.random.default_rng(5), 1.0, stroke=0.0)
    c = augment.randomise(x, np.random.default_rng(5), 1.0, **augment.HEADS)
    assert np.array_equal(a, b) and not np.array_equal(a, c)


def test_the_headers_jitter_is_wider_and_still_bounded():
    p = heads(1)[0].astype(np.float32)
    p[:5], p[-5:], p[:, :5], p[:, -5:] = 20, 20, 20, 20   # the dark border of the cut
    shift, scale = augment.HEADS["shift"], augment.HEADS["scale"]
    rng = np.random.default_rng(13)
    moved = [np.abs(strip_middle(augment._geometry(p, rng, 1.0, shift, scale)) - strip_middle(p)).max()
             for _ in range(200)]
    assert 1.5 < max(moved) <= shift + 0.5
