"""Prints the statistics workbook as openpyxl reads it: every row as
tab-separated values, then merges, widths, row 1 height and the look of a few
cells. Used by the statistics tests as a reader independent of the writer."""
import sys

import openpyxl

wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
for row in ws.iter_rows(values_only=True):
    print("\t".join("" if v is None else str(v) for v in row))
print("#rows", ws.max_row, "columns", ws.max_column)
print("#merged", " ".join(sorted(str(r) for r in ws.merged_cells.ranges)))
for col in ("A", "B", "K", "L"):
    print("#width", col, ws.column_dimensions[col].width)
print("#height 1", ws.row_dimensions[1].height)
for ref in ("A1", "B1", "A3", "B3", "K3", "L2", "T3"):
    c = ws[ref]
    print("#cell", ref, type(c.value).__name__, "bold" if c.font.b else "plain", c.alignment.horizontal,
          c.alignment.vertical, "wrap" if c.alignment.wrap_text else "nowrap")
