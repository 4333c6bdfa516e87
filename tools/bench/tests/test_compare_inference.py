"""compare_inference prints one line per model and "ratio R" last (no timing is judged here)."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]
ORACLE = ROOT / "tests" / "data" / "inference" / "oracle"


def runner():
    for c in (os.environ.get("ELVAN_INFERENCE_RUN"), ROOT / "build" / "tests" / "inference" / "inference_run"):
        if c and pathlib.Path(c).is_file():
            return str(c)
    pytest.skip("inference_run is not built (scripts/build builds it)")


def compare(*args):
    return subprocess.run([sys.executable, str(ROOT / "tools" / "bench" / "compare_inference"), *args],
                          capture_output=True, text=True)


def test_last_line_is_the_overall_ratio():
    models = [str(ORACLE / "conv_same.tflite"), str(ORACLE / "net_answer_row.tflite")]
    done = compare("--repeat", "3", "--rounds", "1", "--runner", runner(), *models)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.strip().splitlines()
    assert len(lines) == 5
    assert lines[0].startswith("conv_same.tflite  ours ") and " ratio " in lines[0]
    assert re.search(r"  batch 1  ours_per_patch \d+\.\d us  ratio_batched ", lines[0])
    assert re.fullmatch(r"ratio_batch1 \d+\.\d{3}", lines[-3])
    assert re.fullmatch(r"ratio_batched \d+\.\d{3}", lines[-2])
    assert re.fullmatch(r"ratio \d+\.\d{3}", lines[-1])


def test_batch_option_times_batches_that_agree():
    done = compare("--repeat", "4", "--rounds", "1", "--batch", "3", "--runner", runner(),
                   str(ORACLE / "net_answer_row.tflite"))
    assert done.returncode == 0, done.stderr
    assert "  batch 3  ours_per_patch " in done.stdout and "DISAGREE" not in done.stdout


def test_a_bad_file_is_reported_and_fails(tmp_path):
    bad = tmp_path / "bad.tflite"
    bad.write_bytes(b"not a model")
    done = compare("--repeat", "2", "--rounds", "1", "--runner", runner(), str(bad), str(ORACLE / "relu.tflite"))
    assert done.returncode != 0
    assert "bad.tflite  error:" in done.stdout
    assert done.stdout.strip().splitlines()[-1].startswith("ratio ")
