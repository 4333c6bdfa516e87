"""Lays every rendered picture out at the size the windows show it, to check them by eye."""
import sys
from PIL import Image, ImageDraw

# Display sizes in the windows (the files are rendered larger).
SHOWN = {"Logo_Camera.png": (75, 125), "Logo_Photo.png": (75, 125), "Logo_Pdf.png": (75, 125),
         "Logo_Suppr_crit.png": (40, 40), "Logo_Elvan_IA_edited_petit.png": (200, 170),
         "Logo_Elvan_v4.jpg": (442, 362)}
STATUS = ("Logo_Suj_", "Logo_Quest_", "Logo_ID_")


def shown_size(name):
    if name in SHOWN:
        return SHOWN[name]
    if name.startswith(STATUS):
        return (20, 20)
    return (35, 35)


def main(listing, folder, out):
    names = [l.split()[0] for l in open(listing, encoding="utf-8") if l.strip() and not l.startswith("#")]
    small = [n for n in names if shown_size(n)[1] <= 40]
    large = [n for n in names if n not in small]
    cols, cell = 8, 60
    rows = (len(small) + cols - 1) // cols
    width = max(cols * cell, sum(shown_size(n)[0] + 20 for n in large)) + 20
    height = rows * cell + 20 + max(shown_size(n)[1] for n in large) + 40
    sheet = Image.new("RGB", (width, height), (224, 224, 224))
    for i, n in enumerate(small):
        w, h = shown_size(n)
        img = Image.open(f"{folder}/{n}").convert("RGBA").resize((w, h), Image.LANCZOS)
        x = 10 + (i % cols) * cell + (cell - w) // 2
        y = 10 + (i // cols) * cell + (cell - h) // 2
        sheet.paste(img, (x, y), img)
    x, y = 10, rows * cell + 30
    for n in large:
        w, h = shown_size(n)
        img = Image.open(f"{folder}/{n}").convert("RGBA").resize((w, h), Image.LANCZOS)
        if n.endswith(".png") and "Elvan" in n:
            ImageDraw.Draw(sheet).rectangle([x, y, x + w, y + h], fill=(255, 255, 240))
        sheet.paste(img, (x, y), img)
        x += w + 20
    sheet.save(out)


if __name__ == "__main__":
    main(*sys.argv[1:4])
