#!/usr/bin/env python3
"""Writes the SVG sources of the answer-sheet pictures (tools/sheets/svg).

Plain Python with no dependency, so that the drawing is read and changed
here and the SVG files stay generated. Units are millimetres.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import geometry as g  # noqa: E402

FONT = "DejaVu Sans"


def svg(w, h, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}mm" height="{h}mm" '
            f'viewBox="0 0 {w} {h}">\n<rect width="{w}" height="{h}" fill="white"/>\n'
            + "\n".join(body) + "\n</svg>\n")


def rect(x0, y0, x1, y1, stroke=0.35, fill="none", colour="black"):
    return (f'<rect x="{x0:.2f}" y="{y0:.2f}" width="{x1 - x0:.2f}" height="{y1 - y0:.2f}" '
            f'fill="{fill}" stroke="{colour}" stroke-width="{stroke}"/>')


def text(x, y, s, size, anchor="start", weight="normal", colour="black"):
    return (f'<text x="{x:.2f}" y="{y:.2f}" font-family="{FONT}" font-size="{size}" '
            f'font-weight="{weight}" text-anchor="{anchor}" fill="{colour}">{s}</text>')


def sujet(letter):
    b = [rect(0.6, 0.6, g.SUJET_W - 0.6, g.SUJET_H - 0.6, stroke=0.9),
         f'<line x1="{g.GRID_SPLIT}" y1="0.6" x2="{g.GRID_SPLIT}" y2="{g.SUJET_H - 0.6}" '
         'stroke="black" stroke-width="0.5"/>',
         text(g.GRID_X0, 3.9, "Dizaines", 2.6, weight="bold"),
         text(g.GRID_X0, 19.9, "Unités", 2.6, weight="bold")]
    for d in range(10):
        for row in (0, 1):
            b.append(rect(*g.grid_box(row, d), stroke=0.3))
        x0, _, x1, _ = g.grid_box(0, d)
        b.append(text((x0 + x1) / 2, 11.9, str(d), 3.1, anchor="middle", weight="bold"))
    mx0, my0, mx1, my1 = g.MARK_RECT
    cx, base = (mx0 + mx1) / 2, my1 - 2.6
    if letter == "A":
        b.append(rect(mx0, my0, mx1, my1, stroke=1.4))
        b.append(text(cx, base, "A", 15, anchor="middle", weight="bold"))
    else:
        b.append(rect(mx0, my0, mx1, my1, stroke=1.4, fill="black"))
        b.append(text(cx, base, "B", 15, anchor="middle", weight="bold", colour="white"))
    return svg(g.SUJET_W, g.SUJET_H, b)


def titre():
    b = [text(1, 7, "Nom :", 5, weight="bold"),
         text(72, 7, "Prénom :", 5, weight="bold"),
         text(136, 7, "Classe :", 5, weight="bold"),
         '<line x1="0" y1="10" x2="180" y2="10" stroke="black" stroke-width="0.4"/>',
         text(1, 16, "Cochez d’une croix votre code (une case des dizaines, une des unités), "
              "puis la case de chaque réponse choisie :", 3.1),
         rect(173, 12.6, 176.6, 16.2, stroke=0.3),
         '<path d="M173.4 13 L176.2 15.8 M176.2 13 L173.4 15.8" stroke="black" stroke-width="0.5"/>']
    return svg(g.TITRE_W, g.TITRE_H, b)


def row(prof):
    x0, y0, x1, y1 = g.FRAME
    b = []
    labels = ["1", "2", "3", "4", "5", "6", "+½", "−"] if prof else [str(k + 1) for k in range(8)]
    if prof:
        b.append(rect(x0, y0, x1, g.ROW_BOX_Y0 - 0.6, stroke=0, fill="black"))
    sw = 1.0 if prof else 0.6
    sx, sy = g.FRAME_SHADOW
    b.append(rect(x0 + 1.0, y1 - sw / 2, x1 + sw / 2 + sx, y1 + sw / 2 + sy, stroke=0, fill="black"))
    b.append(rect(x1 - sw / 2, y0 + 1.0, x1 + sw / 2 + sx, y1 + sw / 2 + sy, stroke=0, fill="black"))
    b.append(rect(x0, y0, x1, y1, stroke=sw))
    for k in range(8):
        bx0, by0, bx1, by1 = g.row_box(k)
        b.append(rect(bx0, by0, bx1, by1, stroke=0.35))
        b.append(text((bx0 + bx1) / 2, g.ROW_LABEL_BASE, labels[k], 2.6, anchor="middle", weight="bold",
                      colour="white" if prof else "black"))
    return svg(g.ROW_W, g.ROW_H, b)


def main(out):
    os.makedirs(out, exist_ok=True)
    files = {"Sujet_A.svg": sujet("A"), "Sujet_B.svg": sujet("B"), "Image_Titre.svg": titre(),
             "R.svg": row(False), "R_prof.svg": row(True)}
    for name, content in files.items():
        with open(os.path.join(out, name), "w", encoding="utf-8") as f:
            f.write(content)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "svg"))
