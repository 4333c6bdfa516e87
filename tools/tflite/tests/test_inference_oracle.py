"""Live comparison of the official TFLite interpreter with the fixtures and with ours.

The C++ tests hold our runtime to the outputs stored when the fixtures were
built. Here the official interpreter of today runs the same files: if it
drifts from the stored outputs, or from our runtime (inference_run, built in
the tree), the difference shows at once. The installation's model files in
share/ are compared the same way, on grey-level inputs, once they exist.
"""
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]
sys.path.insert(0, str(ROOT / "tools" / "tflite"))
import oracle  # noqa: E402

ORACLE = ROOT / "tests" / "data" / "inference" / "oracle"
PRODUCTION = ["model_localisation", "model_Entete_place", "model_ID_2", "model_ABO",
              "model_8_rep_double", "model_type_rep_2"]
FIXTURES = sorted(p.stem for p in ORACLE.glob("*.tflite"))
SHIPPED = [ROOT / "share" / f"{name}.tflite" for name in PRODUCTION if (ROOT / "share" / f"{name}.tflite").exists()]


def runner():
    for c in (os.environ.get("ELVAN_INFERENCE_RUN"), ROOT / "build" / "tests" / "inference" / "inference_run"):
        if c and pathlib.Path(c).is_file():
            return pathlib.Path(c)
    pytest.skip("inference_run is not built (scripts/build builds it)")


def ours(model, x, tmp_path):
    inp, out = tmp_path / "in.f32", tmp_path / "out.f32"
    oracle.write_f32(inp, x)
    done = subprocess.run([str(runner()), str(model), str(inp), str(out)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return oracle.read_f32(out)


def assert_agree(got, want, tolerance=None):
    got, want = np.ravel(got), np.ravel(want)
    assert got.shape == want.shape
    diff = oracle.max_difference(got, want)
    tolerance = oracle.tolerance(want) if tolerance is None else tolerance
    assert diff <= tolerance, f"max difference {diff:g}, tolerance {tolerance:g}"


def test_fixtures_exist():
    assert len(FIXTURES) >= 30
    for name in FIXTURES:
        assert (ORACLE / f"{name}.input").exists() and (ORACLE / f"{name}.expected").exists()


@pytest.mark.parametrize("name", FIXTURES)
def test_official_still_gives_the_stored_outputs(name):
    x = oracle.read_f32(ORACLE / f"{name}.input")
    assert_agree(oracle.run(ORACLE / f"{name}.tflite", x), oracle.read_f32(ORACLE / f"{name}.expected"))


@pytest.mark.parametrize("name", FIXTURES)
def test_ours_agrees_with_official(name, tmp_path):
    model = ORACLE / f"{name}.tflite"
    x = oracle.read_f32(ORACLE / f"{name}.input")
    assert_agree(ours(model, x, tmp_path), oracle.run(model, x))


@pytest.mark.parametrize("model", SHIPPED, ids=[p.stem for p in SHIPPED])
def test_shipped_model_agrees_with_official(model, tmp_path):
    x = oracle.grey_input(oracle.input_shape(model), seed=3)
    want = oracle.run(model, x)
    # On a deep network the official interpreter's own two kernel sets part
    # by more than the fixed tolerance; each of three float orders may be that
    # far from the exact result, so ours may part from it by twice that.
    spread = oracle.max_difference(oracle.run(model, x, reference=True), want)
    got = ours(model, x, tmp_path)
    assert_agree(got, want, max(oracle.tolerance(want), 2 * spread))
