"""Where things stand on the printed answer-sheet pictures, in millimetres.

The SVG sources, the synthetic copy generator and the model evaluation all
read these numbers, so that a change of the drawing moves the training
targets with it.
"""

# Printed widths (the QCM document places every picture at these widths).
SUJET_W, SUJET_H = 76.0, 22.0
TITRE_W, TITRE_H = 180.0, 20.0
ROW_W, ROW_H = 48.0, 26.0

# Header block: the code grid fills the left 44 mm, the subject mark the rest.
GRID_SPLIT = 44.0
GRID_X0, GRID_PITCH, GRID_BOX = 2.4, 4.1, 3.3
TENS_Y0 = 5.0      # top of the tens boxes
UNITS_Y0 = 13.0    # top of the units boxes
MARK_RECT = (47.0, 3.0, 73.0, 19.0)


def grid_box(row, digit):
    """(x0, y0, x1, y1) of box `digit` in row 0 (tens) or 1 (units)."""
    x0 = GRID_X0 + GRID_PITCH * digit + (GRID_PITCH - GRID_BOX) / 2
    y0 = TENS_Y0 if row == 0 else UNITS_Y0
    return (x0, y0, x0 + GRID_BOX, y0 + GRID_BOX)


# Answer strip (R.jpg and R_prof.jpg share it): a frame holding eight boxes.
# Its centre is the row centre that box recentring finds. Recentring's
# smoothing, adaptive threshold and smoothing again grow every stroke by
# about 6 px of the sheet on each side, and paper noise bridges narrow gaps:
# with 9 mm of blank paper above and below the frame, text stays out of its
# contour (measured on synthetic pages: 7 mm misplaced 8% of the rows by
# more than 2 px, 9 mm 0.9%, 10 mm no better).
FRAME = (0.4, 9.0, 46.8, 17.0)
# Recentring truncates twice (the place, then the centroid), which moves the
# centre it finds up and left by about 0.7 px and 0.85 px of the sheet
# (measured on synthetic pages); a shadow along the right and bottom edges
# of the frame moves the contour's centroid back by as much.
FRAME_SHADOW = (0.6, 0.8)
ROW_BOX = 4.0
ROW_BOX_Y0 = 12.4
ROW_LABEL_BASE = 11.9


def row_centre():
    x0, y0, x1, y1 = FRAME
    return ((x0 + x1) / 2, (y0 + y1) / 2)


def row_box(k):
    """(x0, y0, x1, y1) of box k (0 to 7)."""
    x0, _, x1, _ = FRAME
    pitch = (x1 - x0) / 8
    bx = x0 + pitch * k + (pitch - ROW_BOX) / 2
    return (bx, ROW_BOX_Y0, bx + ROW_BOX, ROW_BOX_Y0 + ROW_BOX)


# The anchor the header network points at: the grid/mark split, at the
# block's middle height plus 5 px of the sheet, so that the reader's corner
# (anchor - (110, 35)) puts the split in the middle of its 220 x 60 zone.
def header_anchor_mm():
    return (GRID_SPLIT, SUJET_H / 2)


def webcam_frame_corners(to_sheet, page_w=210.0, page_h=297.0, sheet_h=640):
    """The page's corners in a webcam frame (top-left, top-right, bottom-right,
    bottom-left of the upright page; frame pixels, a pixel's centre at its
    whole coordinates), from `to_sheet` (page mm -> upright sheet pixels):
    the frame is the upright sheet turned a quarter clockwise."""
    out = []
    for x_mm, y_mm in ((0, 0), (page_w, 0), (page_w, page_h), (0, page_h)):
        u, v = to_sheet(x_mm, y_mm)
        out.append([round(float(sheet_h - 1 - v), 2), round(float(u), 2)])
    return out
