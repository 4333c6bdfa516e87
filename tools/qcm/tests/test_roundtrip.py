"""A generated QCM is read right by the program that prints it: a few copies
of the end-to-end loop (tools/qcm/roundtrip runs 40)."""
import os
import shutil
import subprocess
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
BUILD = os.path.join(ROOT, "build")


def test_generated_subjects_read_back():
    if not shutil.which("soffice") or not shutil.which("pdftoppm"):
        pytest.skip("LibreOffice (libreoffice-writer-nogui) or poppler-utils is not installed")
    for exe in ("tests/qcm/qcm_document", "apps/elvan-corrige/elvan-corrige"):
        if not os.path.exists(os.path.join(BUILD, exe)):
            pytest.skip(f"{exe} is not built")
    out = subprocess.run([sys.executable, os.path.join(HERE, "..", "roundtrip.py"), "--build", BUILD,
                          "--copies", "8", "--seed", "11",
                          "--screenshots", os.path.join(BUILD, "screenshots")], capture_output=True, text=True, timeout=600)
    assert out.returncode == 0, out.stdout + out.stderr
    lines = out.stdout.strip().splitlines()
    # Scans are read without a fault; one photo copy of eight may miss (the networks' figure is 99 %).
    assert "scan: 8/8" in out.stdout, out.stdout
    assert lines[-1].startswith("copies_right=") and float(lines[-1].split("=")[1]) >= 93.0, out.stdout
