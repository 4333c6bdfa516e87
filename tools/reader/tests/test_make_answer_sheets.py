import json
import os
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
TOOL = os.path.join(ROOT, os.environ.get("ELVAN_BUILD", "build"), "tests", "reader", "answer_sheet_tool")


@pytest.mark.skipif(not os.path.exists(TOOL), reason="answer_sheet_tool not built")
def test_one_kind_draws_the_sheets_of_the_whole_set(tmp_path):
    # one kind's sheets under the same numbers, so that figures on it stand
    # beside those of the whole set
    script = os.path.join(os.path.dirname(HERE), "make_answer_sheets.py")
    whole, one = tmp_path / "whole", tmp_path / "one"
    for out, more in ((whole, []), (one, ["--kinds", "webcam"])):
        subprocess.run([sys.executable, script, str(out), "--tool", TOOL, "--per-kind", "2", "--seed", "77",
                        "--jobs", "2", *more], check=True, capture_output=True)
    rows = lambda d: [json.loads(l) for l in (d / "index.jsonl").read_text().splitlines()]
    want = [r for r in rows(whole) if r["kind"] == "webcam"]
    got = rows(one)
    assert len(got) == 2 and got == want
    for r in got:
        assert (one / r["file"]).read_bytes() == (whole / r["file"]).read_bytes()
    bad = subprocess.run([sys.executable, script, str(tmp_path / "bad"), "--tool", TOOL, "--kinds", "video"],
                         capture_output=True, text=True)
    assert bad.returncode != 0 and "--kinds" in bad.stderr
