"""train.py's held-back patches: those a repeated folder also put among the
training ones do not count as held out."""
import pathlib
import sys

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tools" / "models"))
import dataset  # noqa: E402


def test_copies_of_training_patches_are_not_held_out():
    rng = np.random.default_rng(3)
    folder = rng.integers(0, 256, (40, 45, 150, 1), np.uint8)
    other = rng.integers(0, 256, (20, 45, 150, 1), np.uint8)
    # one folder passed twice beside another, shuffled as train.py merges them
    x = np.concatenate([folder, folder, other])[rng.permutation(100)]
    cut = 95
    val = dataset.held_out(x, cut)
    train = {p.tobytes() for p in x[:cut]}
    assert 0 < len(val) < 100 - cut   # this draw puts copies on both sides of the cut
    assert all(x[i].tobytes() not in train for i in val)
    # every held-back patch that is no copy is kept, in order
    assert list(val) == [i for i in range(cut, 100) if x[i].tobytes() not in train]
    # distinct patches all stay held out
    assert list(dataset.held_out(other, 15)) == [15, 16, 17, 18, 19]
