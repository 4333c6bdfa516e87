// Office Open XML word-processing document: only the parts the QCM
// documents use (paragraphs, runs, inline pictures, tables, one section).
#include <cmath>
#include <sstream>
#include <string>

#include "qcm/document.h"

namespace elvan::qcm {

namespace {

// A twip is 1/1440 inch: the page width of 21.0 cm gives 11905.51, rounded to 11906.
long twips(double cm) { return std::lround(cm / 2.54 * 1440.0); }
// Drawings are measured in EMU, 360000 to the centimetre, so 5 cm is 1800000.
long emu(double cm) { return std::lround(cm * 360000.0); }
// Font sizes are written in half points: 11 pt is 22 and 10.5 pt is 21.
long half_points(double pt) { return std::lround(pt * 2.0); }

const char* jc(Align a) {
  switch (a) {
    case Align::Center: return "center";
    case Align::Right: return "right";
    default: return "left";
  }
}

// Each prefix used in the document part must be declared here, or the XML is not well formed. The
// leading space separates the first attribute from the element name it is appended to.
const char* kNs =
    " xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\""
    " xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\""
    " xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\""
    " xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\""
    " xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"";

// Returns nothing for plain text at size 0, so that the defaults in kStyles apply. The bCs and
// szCs twins carry the same look to complex scripts. Bold at 12 pt gives b, bCs, then sz and szCs
// with the value 24, in the order the schema sets.
std::string run_properties(bool bold, double size_pt) {
  std::string p;
  if (bold) p += "<w:b/><w:bCs/>";
  if (size_pt > 0)
    p += "<w:sz w:val=\"" + std::to_string(half_points(size_pt)) + "\"/><w:szCs w:val=\"" +
         std::to_string(half_points(size_pt)) + "\"/>";
  return p.empty() ? p : "<w:rPr>" + p + "</w:rPr>";
}

// Text with its line breaks; tabs as tab runs.
std::string text_runs(const std::string& text, bool bold, double size_pt) {
  // The whole text is one run, so the properties are written once; breaks and tabs sit between its
  // text elements.
  const std::string rpr = run_properties(bold, size_pt);
  std::string out = "<w:r>" + rpr;
  std::string piece;
  // Writes the text gathered so far and skips empty pieces: "a\n\nb" becomes a, two breaks, b.
  // Without xml:space, spaces at the ends of a piece could be lost.
  auto flush = [&] {
    if (!piece.empty()) out += "<w:t xml:space=\"preserve\">" + xml_escape(piece) + "</w:t>";
    piece.clear();
  };
  // Going byte by byte cannot split a character, since UTF-8 uses these ASCII values for nothing
  // else. Carriage returns are dropped, so "\r\n" makes one break.
  for (char c : text) {
    if (c == '\n') {
      flush();
      out += "<w:br/>";
    } else if (c == '\t') {
      flush();
      out += "<w:tab/>";
    } else if (c != '\r') {
      piece += c;
    }
  }
  flush();
  return out + "</w:r>";
}

// Produces the main document part for one Document, which it borrows and which must outlive it.
// The only state of its own is the drawing counter.
class Writer {
 public:
  explicit Writer(const Document& doc) : doc_(doc) {}

  std::string document_xml() {
    std::ostringstream o;
    o << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document" << kNs << "><w:body>";
    for (const auto& block : doc_.body) {
      if (const auto* p = std::get_if<Paragraph>(&block))
        o << paragraph(*p);
      else
        o << table(std::get<Table>(block));
    }
    // The section properties must be the last child of the body; they set the page size and
    // margins for the whole document.
    const Margins& m = doc_.margins;
    o << "<w:sectPr><w:pgSz w:w=\"" << twips(kPageWidthCm) << "\" w:h=\"" << twips(kPageHeightCm)
      << "\"/><w:pgMar w:top=\"" << twips(m.top_cm) << "\" w:right=\"" << twips(m.right_cm)
      << "\" w:bottom=\"" << twips(m.bottom_cm) << "\" w:left=\"" << twips(m.left_cm)
      << "\" w:header=\"283\" w:footer=\"283\" w:gutter=\"0\"/></w:sectPr></w:body></w:document>";
    return o.str();
  }

 private:
  std::string paragraph(const Paragraph& p) {
    // The schema fixes the order of these properties: keepNext, pageBreakBefore, pBdr, jc. A new
    // one has to go in at its place in that sequence.
    std::string out = "<w:p><w:pPr>";
    if (p.keep_next) out += "<w:keepNext/>";
    if (p.page_break_before) out += "<w:pageBreakBefore/>";
    if (p.bottom_border)
      out += "<w:pBdr><w:bottom w:val=\"single\" w:sz=\"10\" w:space=\"1\" w:color=\"auto\"/></w:pBdr>";
    out += std::string("<w:jc w:val=\"") + jc(p.align) + "\"/></w:pPr>";
    for (const auto& r : p.runs) {
      switch (r.kind) {
        case Run::Kind::Text: out += text_runs(r.text, r.bold, r.size_pt); break;
        case Run::Kind::Picture: out += picture(r); break;
      }
    }
    return out + "</w:p>";
  }

  std::string picture(const Run& r) {
    // at throws for an index outside the list, including the default -1, which becomes a huge
    // value in the cast.
    const Picture& pic = doc_.pictures.at(static_cast<size_t>(r.picture));
    const long cx = emu(r.width_cm);
    // The height follows from the pixel proportions: 800 by 600 at 4 cm gives cx 1440000 and cy
    // 1080000. Working in double keeps the product from overflowing a 32-bit long. width_px must
    // not be zero, which read_picture guarantees for the pictures it returns.
    const long cy = std::lround(static_cast<double>(cx) * pic.height_px / pic.width_px);
    // Counts drawings, not pictures: an image placed twice gets two ids here while both share one
    // relationship and one file.
    const std::string id = std::to_string(++drawing_);
    // Must match the relationship id that write_docx builds, with the same shift by one: picture 0
    // is rIdImg1.
    const std::string rid = "rIdImg" + std::to_string(r.picture + 1);
    std::ostringstream o;
    o << "<w:r><w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent cx=\"" << cx
      << "\" cy=\"" << cy << "\"/><wp:effectExtent l=\"0\" t=\"0\" r=\"0\" b=\"0\"/><wp:docPr id=\"" << id
      << "\" name=\"Image " << id
      << "\"/><wp:cNvGraphicFramePr><a:graphicFrameLocks noChangeAspect=\"1\"/></wp:cNvGraphicFramePr>"
         "<a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
         "<pic:pic><pic:nvPicPr><pic:cNvPr id=\""
      << id << "\" name=\"image" << (r.picture + 1) << "." << pic.extension
      << "\"/><pic:cNvPicPr/></pic:nvPicPr><pic:blipFill><a:blip r:embed=\"" << rid
      << "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/>"
         "<a:ext cx=\""
      << cx << "\" cy=\"" << cy
      << "\"/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic>"
         "</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
    return o.str();
  }

  // Writes the grid, then each row from left to right. A merged area becomes one wide cell in
  // every row it touches, tied together vertically by vMerge.
  std::string table(const Table& t) {
    std::ostringstream o;
    const char* border = "w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"";
    o << "<w:tbl><w:tblPr><w:tblStyle w:val=\"TableGrid\"/><w:tblW w:w=\"0\" w:type=\"auto\"/>"
      << "<w:tblBorders><w:top " << border << "/><w:left " << border << "/><w:bottom " << border
      << "/><w:right " << border << "/><w:insideH " << border << "/><w:insideV " << border
      << "/></w:tblBorders><w:tblLayout w:type=\"fixed\"/><w:tblCellMar><w:left w:w=\"28\" w:type=\"dxa\"/>"
         "<w:right w:w=\"28\" w:type=\"dxa\"/></w:tblCellMar><w:tblLook w:val=\"04A0\"/></w:tblPr><w:tblGrid>";
    for (double w : t.column_cm) o << "<w:gridCol w:w=\"" << twips(w) << "\"/>";
    o << "</w:tblGrid>";
    // The grid widths decide how many cells are read, so a shorter row makes at throw and extra
    // cells are not written.
    const int columns = static_cast<int>(t.column_cm.size());
    for (int r = 0; r < static_cast<int>(t.rows.size()); ++r) {
      o << "<w:tr>";
      // The step is at the end of the body, since a merged cell advances by its whole span.
      for (int c = 0; c < columns;) {
        const Merge* m = t.merge_at(r, c);
        int span = 1;
        const char* vmerge = nullptr;
        const Cell* cell = &t.at(r, c);
        // For a merge from (0,0) to (1,1) in a three-column table, both rows write a cell of span
        // 2 and then column 2; the first row says "restart", the second "continue". Cells covered
        // on the right are never written.
        if (m) {
          span = m->col1 - m->col0 + 1;
          // Continued rows take their look from the top-left cell as well, so fill and alignment
          // are the same over the whole area.
          cell = &t.at(m->row0, m->col0);
          // A merge within a single row needs only the span.
          if (m->row1 > m->row0) vmerge = r == m->row0 ? "restart" : "continue";
        }
        double width = 0;
        // Adds up the grid columns covered; a merge that runs past the last column throws here.
        for (int k = c; k < c + span; ++k) width += t.column_cm.at(static_cast<size_t>(k));
        o << "<w:tc><w:tcPr><w:tcW w:w=\"" << twips(width) << "\" w:type=\"dxa\"/>";
        // The order of the cell properties is the schema's as well: width, span, vertical merge,
        // shading, vertical alignment.
        if (span > 1) o << "<w:gridSpan w:val=\"" << span << "\"/>";
        if (vmerge) o << "<w:vMerge w:val=\"" << vmerge << "\"/>";
        if (!cell->fill.empty()) o << "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"" << cell->fill << "\"/>";
        if (cell->middle) o << "<w:vAlign w:val=\"center\"/>";
        // A cell must contain a paragraph, even an empty one. The run properties inside pPr format
        // the paragraph mark, so an empty cell takes its line height from the cell's size, not the
        // default.
        o << "</w:tcPr><w:p><w:pPr><w:jc w:val=\"" << jc(cell->align) << "\"/>"
          << run_properties(cell->bold, cell->size_pt) << "</w:pPr>";
        // The text is written in the first row of the area only; later rows keep an empty
        // paragraph.
        const bool continued = vmerge && std::string(vmerge) == "continue";
        if (!continued && !cell->text.empty()) o << text_runs(cell->text, cell->bold, cell->size_pt);
        o << "</w:p></w:tc>";
        c += span;
      }
      o << "</w:tr>";
    }
    o << "</w:tbl>";
    return o.str();
  }

  const Document& doc_;
  int drawing_ = 0;
};

// The default size of 22 half points is the 11 pt that a size of 0 stands for, so the two must
// change together. Spacing after paragraphs is zero, and TableGrid is the style that Writer names
// in each table.
const char* kStyles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<w:styles xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
    "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:eastAsia=\"Arial\" "
    "w:cs=\"Arial\"/><w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/><w:lang w:val=\"fr-FR\" w:eastAsia=\"en-US\" "
    "w:bidi=\"ar-SA\"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:spacing w:after=\"0\" w:line=\"240\" "
    "w:lineRule=\"auto\"/></w:pPr></w:pPrDefault></w:docDefaults>"
    "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/><w:qFormat/>"
    "</w:style>"
    "<w:style w:type=\"table\" w:default=\"1\" w:styleId=\"TableNormal\"><w:name w:val=\"Normal Table\"/>"
    "<w:uiPriority w:val=\"99\"/><w:semiHidden/><w:unhideWhenUsed/><w:tblPr><w:tblInd w:w=\"0\" w:type=\"dxa\"/>"
    "<w:tblCellMar><w:top w:w=\"0\" w:type=\"dxa\"/><w:left w:w=\"108\" w:type=\"dxa\"/><w:bottom w:w=\"0\" "
    "w:type=\"dxa\"/><w:right w:w=\"108\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr></w:style>"
    "<w:style w:type=\"table\" w:styleId=\"TableGrid\"><w:name w:val=\"Table Grid\"/><w:basedOn "
    "w:val=\"TableNormal\"/><w:uiPriority w:val=\"59\"/><w:tblPr><w:tblBorders>"
    "<w:top w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/><w:left w:val=\"single\" w:sz=\"4\" "
    "w:space=\"0\" w:color=\"auto\"/><w:bottom w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/>"
    "<w:right w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/><w:insideH w:val=\"single\" "
    "w:sz=\"4\" w:space=\"0\" w:color=\"auto\"/><w:insideV w:val=\"single\" w:sz=\"4\" w:space=\"0\" "
    "w:color=\"auto\"/></w:tblBorders></w:tblPr></w:style></w:styles>";

}  // namespace

// Assembles the package: content types, relationships, main part, styles and images. The parts
// refer to each other by name and id, so a renamed entry must also change in the types and
// relationships that point to it.
std::string write_docx(const Document& doc) {
  Writer w(doc);
  // Images get their type from the file extension, so a picture's extension has to be one of the
  // two declared here.
  std::string types =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Default Extension=\"jpg\" ContentType=\"image/jpeg\"/>"
      "<Default Extension=\"png\" ContentType=\"image/png\"/>"
      "<Override PartName=\"/word/document.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
      "<Override PartName=\"/word/styles.xml\" "
      "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
      "</Types>";
  std::string rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"word/document.xml\"/></Relationships>";
  // Left open on purpose: the loop below adds one relationship per picture before the closing tag.
  // Targets are relative to the word folder.
  std::string doc_rels =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rIdStyles\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" Target=\"styles.xml\"/>";
  std::vector<std::pair<std::string, std::string>> entries;
  // Goes through all stored pictures, including any that no run uses.
  for (size_t i = 0; i < doc.pictures.size(); ++i) {
    const std::string name = "image" + std::to_string(i + 1) + "." + doc.pictures[i].extension;
    doc_rels += "<Relationship Id=\"rIdImg" + std::to_string(i + 1) +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                "Target=\"media/" + name + "\"/>";
  }
  doc_rels += "</Relationships>";
  entries.emplace_back("[Content_Types].xml", types);
  entries.emplace_back("_rels/.rels", rels);
  entries.emplace_back("word/document.xml", w.document_xml());
  entries.emplace_back("word/styles.xml", kStyles);
  entries.emplace_back("word/_rels/document.xml.rels", doc_rels);
  // Builds the names exactly as the loop above does; a difference would leave a relationship
  // pointing to nothing.
  for (size_t i = 0; i < doc.pictures.size(); ++i)
    entries.emplace_back("word/media/image" + std::to_string(i + 1) + "." + doc.pictures[i].extension,
                         doc.pictures[i].bytes);
  // No entry is named as stored, so all are deflated. A failure comes back as the empty string.
  return zip_package(entries);
}

}  // namespace elvan::qcm
