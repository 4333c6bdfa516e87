"""The documents of a school year's reports, read back by other programs:
openpyxl for the workbooks, poppler for the class PDF, and the marks on 20
computed again here from the report file itself."""
import csv
import io
import os
import pathlib
import re
import shutil
import subprocess
from decimal import ROUND_HALF_EVEN, Decimal

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[3]
CLASS = "3ème A"
STUDENTS, EVALUATIONS, COMPETENCIES = 35, 40, 21


@pytest.fixture(scope="module")
def year(tmp_path_factory):
    bench = ROOT / os.environ.get("ELVAN_BUILD", "build") / "tests" / "reports" / "reports_bench"
    if not bench.is_file():
        pytest.skip("reports_bench is not built (scripts/build builds it)")
    folder = tmp_path_factory.mktemp("year")
    done = subprocess.run([str(bench), "--keep", str(folder)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    assert re.fullmatch(r"seconds=\d+\.\d{3}", done.stdout.strip().splitlines()[-1])
    return folder


def rows_of(path):
    text = path.read_bytes().decode("cp1252")
    return list(csv.reader(io.StringIO(text, newline=""), delimiter=";"))


def number(text):
    return float(text.replace(" ", "").replace(",", "."))


def marks_on_20(report_rows, names):
    """The weighted ratio of every student, slot by slot in file order, as the program adds it."""
    tot = {n: [0.0] * 101 for n in names}
    note = {n: [0.0] * 101 for n in names}
    r = 0
    while r < len(report_rows):
        assert report_rows[r][0] == "Date"
        n = int(report_rows[r + 1][1])
        end = next(k for k in range(r, len(report_rows)) if report_rows[k][0] == "Fin")
        for row in report_rows[r + 8:end]:
            if row[0] not in tot or row[1] == "999":
                continue
            base = r + (5 if row[n + 2] == "1" else 2)
            for j in range(1, n + 1):
                p = row[j + 1]
                if p in ("", " "):
                    continue
                k = int(number(report_rows[base + 1][j + 1]))
                w = number(report_rows[base + 2][j + 1])
                tot[row[0]][k] += number(report_rows[base][j + 1]) * w
                note[row[0]][k] += number(p) * w
        r = end + 1
    out = {}
    for name in names:
        t = sum(tot[name])  # slots 0..100 in order
        v = sum(note[name]) / t * 20 if t else None
        out[name] = "Vide" if v is None else str(Decimal(v).quantize(Decimal("0.1"), rounding=ROUND_HALF_EVEN))
    return out


def test_summary_csv_holds_every_student_and_the_marks_computed_here(year):
    names = [r[0] for r in rows_of(year / "Classes" / f"{CLASS}.csv")]
    raw = (year / "Résultats" / f"Bilan_{CLASS}.csv").read_bytes()
    assert b"\r\n" in raw and "é".encode("cp1252") in raw
    summary = rows_of(year / "Résultats" / f"Bilan_{CLASS}.csv")
    assert [r[0] for r in summary] == names
    assert all(len(r) == 102 for r in summary)
    expected = marks_on_20(rows_of(year / "Bilans" / f"Bilans_{CLASS}.csv"), names)
    assert {r[0]: r[1] for r in summary} == expected
    # Competencies beyond the list have no figure.
    assert all(r[2 + COMPETENCIES:] == ["Vide"] * (100 - COMPETENCIES) for r in summary)


def test_summary_workbook_heads_numbers_and_layout(year):
    openpyxl = pytest.importorskip("openpyxl")
    ws = openpyxl.load_workbook(year / "Bilans" / f"Bilan_{CLASS}.xlsx").active
    rows = list(ws.iter_rows(values_only=True))
    head = [v for v in rows[0] if v is not None]
    assert head[:2] == ["NOM Prénom", "Moyenne"] and len(head) == 2 + COMPETENCIES
    assert head[2] == "Compétence n°1"
    assert len(rows) == 1 + STUDENTS
    csv_rows = rows_of(year / "Résultats" / f"Bilan_{CLASS}.csv")
    for got, want in zip(rows[1:], csv_rows):
        assert len([v for v in got if v is not None]) == 102
        for cell, text in zip(got, want):
            if text == "Vide":
                assert cell == "Vide"
            elif cell != want[0]:
                assert isinstance(cell, (int, float)) and cell == float(text)
    assert ws.column_dimensions["A"].width == pytest.approx(40, abs=1)
    assert ws.column_dimensions["B"].width == pytest.approx(15, abs=1)
    assert ws["A2"].font.b and ws["A1"].alignment.horizontal == "center"
    assert ws["C5"].alignment.horizontal == "center" and ws["C5"].alignment.vertical == "center"
    assert ws["C5"].alignment.wrap_text


def test_export_workbook_is_the_report_file_without_fin_rows(year):
    openpyxl = pytest.importorskip("openpyxl")
    report = rows_of(year / "Bilans" / f"Bilans_{CLASS}.csv")
    ws = openpyxl.load_workbook(year / "Bilans" / f"Bilans_{CLASS}.xlsx").active
    rows = [[v for v in r] for r in ws.iter_rows(values_only=True)]
    kept = [r for r in report if r[0] != "Fin"]
    assert len(rows) == len(kept) == len(report) - EVALUATIONS
    merged = {str(m) for m in ws.merged_cells.ranges}
    line = 0
    for r, src in enumerate(kept, start=1):
        got = ["" if v is None else v for v in rows[r - 1]]
        while len(got) < len(src) + 4:
            got.append("")
        if src[0] == "Date":
            assert f"B{r}:E{r}" in merged and got[1] == src[1] and ws.cell(r, 2).font.b
        elif src[0] == "Questions":
            n = int(src[1])
            assert got[: n + 4] == ["Questions", src[1], "N°"] + [str(j) for j in range(1, n + 1)] + ["Sujet"]
        elif src[0] in ("Bareme A", "Type", "Coef", "Bareme B"):
            assert got[: len(src)] == src  # a scale row keeps its last field, even "1"
        else:
            subject = {"0": "A", "1": "B"}[src[-1]]
            assert got[len(src) - 1] == subject and got[: len(src) - 1] == src[:-1]
            line += 1
        assert all(isinstance(v, str) for v in got)
        assert ws.cell(r, 1).font.b
    assert line > STUDENTS * EVALUATIONS * 0.8
    assert ws.column_dimensions["A"].width == pytest.approx(40, abs=1)


def pdf_text(pdf, page):
    return subprocess.run(["pdftotext", "-f", str(page), "-l", str(page), "-layout", str(pdf), "-"],
                          capture_output=True, text=True, check=True).stdout


@pytest.mark.skipif(not shutil.which("pdftotext"), reason="poppler-utils is not installed")
def test_class_pdf_pages_text_and_vector_charts(year):
    pdf = year / "Résultats" / "Bilan_classe.pdf"
    info = subprocess.run(["pdfinfo", str(pdf)], capture_output=True, text=True, check=True).stdout
    # 21 competencies: two pages a report, the blank entry's pair first.
    assert re.search(r"Pages:\s+72\b", info) and "595 x 842" in info
    first = pdf_text(pdf, 1)
    assert "Nombre d'évaluations : 0/40" in first and "Période du 01/09/2025 au 10/07/2026" in first
    assert re.search(r"1-Compétence n°1\s+---\s+\d+\.\d %", first)
    second = pdf_text(pdf, 2)
    lines = [l.strip() for l in second.splitlines() if "Compétence n°" in l]
    assert len(lines) == 1 and lines[0].startswith("21-Compétence n°21")
    # ... on the page's first line, baseline y = 200 under the repeated header (baseline 150).
    boxes = subprocess.run(["pdftotext", "-bbox", "-f", "2", "-l", "2", str(pdf), "-"],
                           capture_output=True, text=True, check=True).stdout
    word = re.search(r'<word xMin="([\d.]+)" yMin="[\d.]+" xMax="[\d.]+" yMax="([\d.]+)">21-Compétence<', boxes)
    head = re.search(r'<word xMin="([\d.]+)" yMin="[\d.]+" xMax="[\d.]+" yMax="([\d.]+)">Compétence<', boxes)
    assert float(word.group(1)) == pytest.approx(40) and 200 < float(word.group(2)) < 205
    assert float(head.group(1)) == pytest.approx(40) and 150 < float(head.group(2)) < 156
    third = pdf_text(pdf, 3)
    assert third.lstrip().startswith("DUPONT Léa   3ème A") or "DUPONT Léa" in third.splitlines()[0]
    assert re.search(r"Nombre d'évaluations : \d+/40", third)
    # Bars as vector paths, not pictures: one track and up to two bars per line.
    svg = subprocess.run(["pdftocairo", "-svg", "-f", "3", "-l", "3", str(pdf), "-"],
                         capture_output=True, text=True, check=True).stdout
    assert "<image" not in svg
    fills = re.findall(r"fill:rgb\(20\.\d+%, ?43\.\d+%, ?51\.\d+%\)", svg)
    assert len(fills) >= 15
    # For people to look at.
    shots = ROOT / os.environ.get("ELVAN_BUILD", "build") / "screenshots"
    shots.mkdir(parents=True, exist_ok=True)
    subprocess.run(["pdftoppm", "-f", "3", "-l", "3", "-r", "80", "-png", "-singlefile", str(pdf),
                    str(shots / "bilan_classe_page3")], check=True)
