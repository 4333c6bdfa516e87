"""Prints every row of a workbook's first sheet as tab-separated values, then
the layout the tests check: column widths, row 1 height, the sheet's name,
fonts and alignments of A1, B1 and B2. Used by the result files' tests as a
reader independent of the writer."""
import sys

import openpyxl

wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
for row in ws.iter_rows(values_only=True):
    print("\t".join("" if v is None else repr(v) if isinstance(v, float) else str(v) for v in row))
print("#sheet", ws.title)
print("#width A", ws.column_dimensions["A"].width)
print("#width B", ws.column_dimensions["B"].width)
print("#height 1", ws.row_dimensions[1].height)
for ref in ("A1", "B1", "B2"):
    c = ws[ref]
    print("#cell", ref, "bold" if c.font.b else "plain", c.alignment.horizontal, c.alignment.vertical,
          "wrap" if c.alignment.wrap_text else "nowrap")
