"""The packages the QCM writers produce, opened with Python's own zip and XML
readers: every part is well-formed XML, the Office Open XML parts are all
declared and related, and the OpenDocument files start with their media type,
stored, as readers expect."""
import json
import os
import subprocess
import zipfile
import xml.etree.ElementTree as ET

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
TOOL = os.path.join(ROOT, "build", "tests", "qcm", "qcm_document")
SHARE = os.path.join(ROOT, "share")

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
REL = "{http://schemas.openxmlformats.org/package/2006/relationships}"
CT = "{http://schemas.openxmlformats.org/package/2006/content-types}"


def qcm_file(tmp_path):
    questions = [{"enonce": "Ligne 1\nLigne 2 & <suite>", "reponses": ["a < b", "« oui »", "non"],
                  "bonnes": ["« oui »"], "points_reponse": {"« oui »": 1.0}, "points_total": 1.0,
                  "competence": 1, "ouverte": False, "image": None},
                 {"enonce": "Ouverte", "ouverte": True, "points_total": 2.0}]
    path = tmp_path / "t.qcm"
    path.write_text(json.dumps({"meta": {"titre": "T"}, "questions": questions}, ensure_ascii=False),
                    encoding="utf-8")
    return str(path)


@pytest.mark.parametrize("mode", ["qcm", "template", "fiche"])
@pytest.mark.parametrize("ext", ["docx", "odt"])
def test_packages_are_well_formed(tmp_path, mode, ext):
    if not os.path.exists(TOOL):
        pytest.skip("qcm_document is not built")
    out = tmp_path / f"doc.{ext}"
    args = [TOOL, mode] + ([qcm_file(tmp_path)] if mode == "qcm" else []) + ["--out", str(out), "--folder", SHARE]
    if mode == "fiche":  # one page per sheet picture
        args += ["--picture", os.path.join(SHARE, "Ressources", "Sujet_A.jpg")] * 2
    subprocess.run(args, check=True)
    with zipfile.ZipFile(out) as z:
        assert z.testzip() is None
        names = z.namelist()
        parts = {n: z.read(n) for n in names}
        for n, data in parts.items():
            if n.endswith(".xml") or n.endswith(".rels"):
                ET.fromstring(data)  # raises on malformed XML
        if ext == "odt":
            first = z.infolist()[0]
            assert first.filename == "mimetype" and first.compress_type == zipfile.ZIP_STORED
            assert parts["mimetype"] == b"application/vnd.oasis.opendocument.text"
            manifest = ET.fromstring(parts["META-INF/manifest.xml"])
            listed = {e.get("{urn:oasis:names:tc:opendocument:xmlns:manifest:1.0}full-path") for e in manifest}
            assert {n for n in names if n not in ("mimetype", "META-INF/manifest.xml")} <= listed
            return
        types = ET.fromstring(parts["[Content_Types].xml"])
        defaults = {e.get("Extension") for e in types.iter(CT + "Default")}
        overrides = {e.get("PartName") for e in types.iter(CT + "Override")}
        for n in names:
            assert "/" + n in overrides or n.rsplit(".", 1)[-1] in defaults, n
        rels = ET.fromstring(parts["word/_rels/document.xml.rels"])
        targets = {e.get("Id"): e.get("Target") for e in rels.iter(REL + "Relationship")}
        for t in targets.values():
            assert "word/" + t in parts, t
        doc = ET.fromstring(parts["word/document.xml"])
        embeds = {e.get("{http://schemas.openxmlformats.org/officeDocument/2006/relationships}embed")
                  for e in doc.iter("{http://schemas.openxmlformats.org/drawingml/2006/main}blip")}
        assert embeds and embeds <= set(targets)
        ids = [e.get("id") for e in doc.iter("{http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing}docPr")]
        assert len(ids) == len(set(ids))  # Word refuses repeated drawing ids
        if mode == "qcm":
            text = "".join(t.text or "" for t in doc.iter(W + "t"))
            assert "Ligne 2 & <suite>" in text and "a < b" in text
