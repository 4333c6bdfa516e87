"""The rendered pictures in share/Ressources match their sources and what the windows load."""
import pathlib
import shutil
import struct
import subprocess

import pytest

HERE = pathlib.Path(__file__).resolve().parent.parent
RESSOURCES = HERE.parent.parent / "share" / "Ressources"


def listing():
    rows = {}
    for line in (HERE / "pictures.txt").read_text(encoding="utf-8").splitlines():
        if line.strip() and not line.startswith("#"):
            name, w, h = line.split()
            rows[name] = (int(w), int(h))
    return rows


PICTURES = listing()

# What the windows load, with the size they show it at: every file must be at least that big.
# The answer-sheet pictures (Sujet_A.jpg, R.jpg...) are not drawn here.
SHOWN = {
    "record.png": (33, 33), "stop_record.png": (33, 33),
    "Logo_Camera.png": (75, 125), "Logo_Photo.png": (75, 125), "Logo_Pdf.png": (75, 125),
    **{n: (35, 35) for n in (
        "Logo_fleche_gauche.png", "Logo_fleche_droite.png", "Logo_Engrenage.png", "Logo_Gomme.png",
        "Logo_Erreur.png", "Logo_Retouches.png", "Logo_Chemin.png", "Logo_Resultats.png",
        "Logo_Sujet_A.png", "Logo_Sujet_B.png", "Logo_A_B.png", "Logo_Sauver.png",
        "Logo_Supprimer.png", "Logo_Charger.png", "Logo_Selection_Classes.png",
        "Logo_Liste_Eleves.png", "Btn_criteres_2.png", "Logo_Gestion_Bilans.png",
        "Logo_Gestion_Classes.png", "Logo_Edition_Qcm.png", "Logo_Video.png", "Logo_Aide.png",
        "Logo_Corriges_2.png", "Logo_Corrections.png", "Logo_Notes.png", "Logo_Copies.png")},
    **{f"Logo_{k}_{c}.png": (20, 20) for k in ("Suj", "Quest", "ID") for c in ("vert", "rouge")},
    "Logo_Suppr_crit.png": (40, 40),
    # shown at its own size on the home canvas (top-left at (100, 50), texts from y = 230)
    "Logo_Elvan_IA_edited_petit.png": (200, 170),
    # splash window is 885 x 725 and shows the picture from its top-left corner
    "Logo_Elvan_v4.jpg": (885, 725),
}


def png_header(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    w, h, _depth, colour = struct.unpack(">IIBB", data[16:26])
    return w, h, colour


def jpeg_size(data):
    assert data[:2] == b"\xff\xd8"
    i = 2
    while i < len(data):
        marker, length = data[i + 1], struct.unpack(">H", data[i + 2:i + 4])[0]
        if 0xC0 <= marker <= 0xCF and marker not in (0xC4, 0xC8, 0xCC):
            h, w = struct.unpack(">HH", data[i + 5:i + 9])
            return w, h
        i += 2 + length
    raise AssertionError("no frame header")


def test_every_loaded_picture_is_listed_and_nothing_else():
    assert set(PICTURES) == set(SHOWN)
    sources = {p.stem for p in (HERE / "svg").glob("*.svg")}
    assert sources == {pathlib.Path(n).stem for n in PICTURES}


@pytest.mark.parametrize("name", sorted(PICTURES))
def test_rendered_file_has_its_size(name):
    data = (RESSOURCES / name).read_bytes()
    want = PICTURES[name]
    if name.endswith(".png"):
        w, h, colour = png_header(data)
        assert colour in (4, 6), "needs an alpha channel for a transparent background"
    else:
        w, h = jpeg_size(data)
    assert (w, h) == want
    shown = SHOWN[name]
    assert w >= shown[0] and h >= shown[1]
    # same shape as shown, so scaling does not distort
    assert abs(w / h - shown[0] / shown[1]) < 0.02


@pytest.mark.skipif(shutil.which("rsvg-convert") is None, reason="needs rsvg-convert")
def test_png_files_are_up_to_date_with_their_sources(tmp_path):
    stale = []
    for name, (w, h) in PICTURES.items():
        if not name.endswith(".png"):
            continue
        out = tmp_path / name
        subprocess.run(["rsvg-convert", "-w", str(w), "-h", str(h), "-o", str(out),
                        str(HERE / "svg" / (pathlib.Path(name).stem + ".svg"))], check=True)
        if out.read_bytes() != (RESSOURCES / name).read_bytes():
            stale.append(name)
    assert stale == [], "run tools/pictures/render"
