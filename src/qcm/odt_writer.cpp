// OpenDocument text with the same content as the Office Open XML writer:
// LibreOffice and every other word processor open it as what its name says.
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "qcm/document.h"

namespace elvan::qcm {

namespace {

// Three decimals at most: 1.8542 becomes "1.854cm". Widths that agree to a thousandth of a
// centimetre therefore give the same text, and so the same style.
std::string cm(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3fcm", v);
  return buf;
}

// One decimal is kept, so 14 gives "14.0pt" and half sizes survive.
std::string pt(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1fpt", v);
  return buf;
}

// "start" and "end" follow the writing direction, which makes them left and right in French text.
// Every alignment other than Center and Right falls to "start".
const char* fo_align(Align a) {
  switch (a) {
    case Align::Center: return "center";
    case Align::Right: return "end";
    default: return "start";
  }
}

// Runs of blanks, tabs and line breaks survive only as elements.
std::string odf_text(const std::string& text, bool& at_start) {
  // Ordinary characters gather in piece and are escaped only on flush, while elements go straight
  // to out. Each element must therefore be preceded by a flush: without it the order would change,
  // and putting the tags in piece would escape them as text.
  std::string out, piece;
  auto flush = [&] {
    out += xml_escape(piece);
    piece.clear();
  };
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == ' ') {
      size_t n = 0;
      while (i + n < text.size() && text[i + n] == ' ') ++n;
      // A lone blank inside text can stay a plain character. One at the start of a paragraph or
      // line would be dropped by the reader, and a run would shrink to a single blank, so these
      // become a counted element: "a  b" gives a, an element with count 2, then b.
      if (n == 1 && !at_start) {
        piece += ' ';
      } else {
        flush();
        out += "<text:s text:c=\"" + std::to_string(n) + "\"/>";
      }
      i += n;
      at_start = false;
      continue;
    }
    if (c == '\n') {
      flush();
      out += "<text:line-break/>";
      // A blank right after a line break counts as leading again.
      at_start = true;
    } else if (c == '\t') {
      flush();
      out += "<text:tab/>";
      // A carriage return reaches neither branch and is dropped, so "\r\n" gives one line break.
      at_start = false;
    } else if (c != '\r') {
      piece += c;
      at_start = false;
    }
    ++i;
  }
  flush();
  return out;
}

// Builds content.xml in a single walk over the document. Styles are created on demand while
// paragraphs, pictures and tables are written, and each method returns its own piece of XML. It
// keeps only a reference, so the document must outlive it, and one Writer serves one content_xml
// call: a second would go on counting frames and tables from where the first stopped.
class Writer {
 public:
  explicit Writer(const Document& doc) : doc_(doc) {}

  std::string content_xml() {
    // The body is built first although it is printed last: building it fills automatic_, which has
    // to stand before the body in the file.
    std::string body;
    for (const auto& block : doc_.body) {
      if (const auto* p = std::get_if<Paragraph>(&block)) {
        body += paragraph(*p);
      } else {
        body += table(std::get<Table>(block));
      }
    }
    std::ostringstream o;
    o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content" << ns()
      << " office:version=\"1.3\"><office:font-face-decls><style:font-face style:name=\"Arial\" "
         "svg:font-family=\"Arial\" style:font-family-generic=\"swiss\"/></office:font-face-decls>"
         "<office:automatic-styles>"
      << automatic_ << "</office:automatic-styles><office:body><office:text>" << body
      << "</office:text></office:body></office:document-content>";
    return o.str();
  }

  static std::string ns() {
    return " xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\""
           " xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\""
           " xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\""
           " xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\""
           " xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""
           " xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\""
           " xmlns:xlink=\"http://www.w3.org/1999/xlink\""
           " xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\""
           " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\"";
  }

 private:
  // One automatic style per distinct set of properties.
  std::string style(const std::string& family, const std::string& props) {
    // The family is part of the key because the name returned is valid for that family only.
    const std::string key = family + "|" + props;
    auto it = styles_.find(key);
    if (it != styles_.end()) return it->second;
    // The number counts the styles of all families together. That keeps names distinct although
    // text, table, table-column and table-cell all begin with "t": after a paragraph style p1 and
    // a text style t2, a table style becomes t3. The size is read before the new entry goes in.
    const std::string name = family.substr(0, 1) + std::to_string(styles_.size() + 1);
    styles_[key] = name;
    // Only paragraph styles name a parent; "Standard" is the one that styles_xml declares, so the
    // two names must stay the same.
    automatic_ += "<style:style style:name=\"" + name + "\" style:family=\"" + family + "\"" +
                  (family == "paragraph" ? " style:parent-style-name=\"Standard\"" : "") + ">" + props +
                  "</style:style>";
    return name;
  }

  // Attributes are added in a fixed order and only when their flag is set, so paragraphs with
  // equal settings produce equal text and share one style.
  std::string paragraph_style(Align align, bool border, bool keep_next, bool page_before) {
    std::string props = std::string("<style:paragraph-properties fo:text-align=\"") + fo_align(align) + "\"";
    if (border) props += " fo:border-bottom=\"0.035cm solid #000000\" fo:padding-bottom=\"0.018cm\"";
    if (keep_next) props += " fo:keep-with-next=\"always\"";
    if (page_before) props += " fo:break-before=\"page\"";
    props += "/>";
    return style("paragraph", props);
  }

  std::string text_style(bool bold, double size_pt) {
    std::string props = "<style:text-properties";
    if (bold) props += " fo:font-weight=\"bold\" style:font-weight-complex=\"bold\"";
    // A size of 0 or less writes no font size, and the text keeps the 11 pt of the default style.
    if (size_pt > 0) props += " fo:font-size=\"" + pt(size_pt) + "\" style:font-size-complex=\"" + pt(size_pt) + "\"";
    props += "/>";
    return style("text", props);
  }

  // Plain text with no size of its own goes without a span, which spares a style with no
  // properties.
  std::string spans(const std::string& text, bool bold, double size_pt, bool& at_start) {
    const std::string inner = odf_text(text, at_start);
    if (!bold && size_pt <= 0) return inner;
    return "<text:span text:style-name=\"" + text_style(bold, size_pt) + "\">" + inner + "</text:span>";
  }

  std::string paragraph(const Paragraph& p) {
    std::string out = "<text:p text:style-name=\"" +
                      paragraph_style(p.align, p.bottom_border, p.keep_next, p.page_break_before) + "\">";
    // One flag runs through all the runs of the paragraph, so a blank opening the second run,
    // after a word in the first, is not taken for a leading one.
    bool at_start = true;
    for (const auto& r : p.runs) {
      if (r.kind == Run::Kind::Text) out += spans(r.text, r.bold, r.size_pt, at_start);
      if (r.kind == Run::Kind::Picture) {
        out += picture(r);
        // A picture is content on the line, so a blank after it is no longer at the start.
        at_start = false;
      }
    }
    return out + "</text:p>";
  }

  // The run gives the width, and the height follows from the pixel ratio: 4.8 cm wide with 600 x
  // 150 pixels gives 1.2 cm. The picture must have a non-zero pixel width, and an index outside
  // doc_.pictures throws.
  std::string picture(const Run& r) {
    const Picture& pic = doc_.pictures.at(static_cast<size_t>(r.picture));
    const double h = r.width_cm * pic.height_px / pic.width_px;
    const std::string frame = style(
        "graphic",
        "<style:graphic-properties style:vertical-pos=\"top\" style:vertical-rel=\"baseline\" "
        "fo:padding=\"0cm\" fo:border=\"none\" style:mirror=\"none\" fo:clip=\"rect(0cm, 0cm, 0cm, 0cm)\"/>");
    // Frames are counted apart from pictures: one picture shown twice gets two frame names but a
    // single file, whose number is its index plus one. That file name must match the one write_odt
    // gives the entry.
    ++frames_;
    return "<draw:frame draw:style-name=\"" + frame + "\" draw:name=\"Image" + std::to_string(frames_) +
           "\" text:anchor-type=\"as-char\" svg:width=\"" + cm(r.width_cm) + "\" svg:height=\"" + cm(h) +
           "\" draw:z-index=\"" + std::to_string(frames_) + "\"><draw:image xlink:href=\"Pictures/image" +
           std::to_string(r.picture + 1) + "." + pic.extension +
           "\" xlink:type=\"simple\" xlink:show=\"embed\" xlink:actuate=\"onLoad\"/></draw:frame>";
  }

  // The fill is six hexadecimal digits without the leading #, which is added here; an empty fill
  // leaves the cell without a background.
  std::string cell_style(const Cell& c) {
    std::string props =
        "<style:table-cell-properties fo:border=\"0.5pt solid #000000\" fo:padding-left=\"0.05cm\" "
        "fo:padding-right=\"0.05cm\" fo:padding-top=\"0cm\" fo:padding-bottom=\"0cm\"";
    if (!c.fill.empty()) props += " fo:background-color=\"#" + c.fill + "\"";
    props += c.middle ? " style:vertical-align=\"middle\"" : " style:vertical-align=\"top\"";
    props += "/>";
    return style("table-cell", props);
  }

  std::string table(const Table& t) {
    ++tables_;
    // The table's width is the sum of its columns, so the two cannot disagree.
    double width = 0;
    for (double w : t.column_cm) width += w;
    std::string out = "<table:table table:name=\"Tableau" + std::to_string(tables_) + "\" table:style-name=\"" +
                      style("table", "<style:table-properties style:width=\"" + cm(width) +
                                         "\" table:align=\"left\"/>") +
                      "\">";
    // Columns of equal width end up on the same style, since style() finds the text it already
    // knows.
    for (double w : t.column_cm)
      out += "<table:table-column table:style-name=\"" +
             style("table-column", "<style:table-column-properties style:column-width=\"" + cm(w) + "\"/>") +
             "\"/>";
    const int columns = static_cast<int>(t.column_cm.size());
    for (int r = 0; r < static_cast<int>(t.rows.size()); ++r) {
      out += "<table:table-row>";
      for (int c = 0; c < columns; ++c) {
        // Each position in the grid must appear in its row, even under a merge. For the merge of
        // row 3, columns 1 to 10, the first cell is written with a span of 10 and the nine others
        // as covered cells; a merge over rows 3 to 5 leaves a covered cell in rows 4 and 5.
        const Merge* m = t.merge_at(r, c);
        if (m && (r != m->row0 || c != m->col0)) {
          out += "<table:covered-table-cell/>";
          continue;
        }
        const Cell& cell = t.at(r, c);
        out += "<table:table-cell table:style-name=\"" + cell_style(cell) + "\"";
        // Both ends of a merge are included, hence the + 1: columns 1 to 10 span 10.
        if (m)
          out += " table:number-columns-spanned=\"" + std::to_string(m->col1 - m->col0 + 1) +
                 "\" table:number-rows-spanned=\"" + std::to_string(m->row1 - m->row0 + 1) + "\"";
        out += " office:value-type=\"string\"><text:p text:style-name=\"" +
               paragraph_style(cell.align, false, false, false) + "\">";
        bool at_start = true;
        // An empty cell still gets its paragraph, only without a span inside.
        if (!cell.text.empty()) out += spans(cell.text, cell.bold, cell.size_pt, at_start);
        out += "</text:p></table:table-cell>";
      }
      out += "</table:table-row>";
    }
    return out + "</table:table>";
  }

  const Document& doc_;
  // Maps family and properties to the style name already given out.
  std::map<std::string, std::string> styles_;
  // The XML of the styles in the order they were created; it grows only when style() meets a new
  // set of properties.
  std::string automatic_;
  int frames_ = 0;
  int tables_ = 0;
};

// Holds what the automatic styles build on: the default font and size, paragraphs without space
// above or below, and the page. The master page refers to the layout "pm1", through which the page
// size and the document's margins take effect.
std::string styles_xml(const Margins& m) {
  std::ostringstream o;
  o << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-styles" << Writer::ns()
    << " office:version=\"1.3\"><office:font-face-decls><style:font-face style:name=\"Arial\" "
       "svg:font-family=\"Arial\" style:font-family-generic=\"swiss\"/></office:font-face-decls><office:styles>"
       "<style:default-style style:family=\"paragraph\"><style:paragraph-properties fo:margin-top=\"0cm\" "
       "fo:margin-bottom=\"0cm\" fo:line-height=\"100%\"/><style:text-properties style:font-name=\"Arial\" "
       "fo:font-size=\"11pt\" fo:language=\"fr\" fo:country=\"FR\"/></style:default-style>"
       "<style:style style:name=\"Standard\" style:family=\"paragraph\" style:class=\"text\"/>"
       "</office:styles><office:automatic-styles><style:page-layout style:name=\"pm1\">"
       "<style:page-layout-properties fo:page-width=\""
    << cm(kPageWidthCm) << "\" fo:page-height=\"" << cm(kPageHeightCm)
    << "\" style:print-orientation=\"portrait\" fo:margin-top=\"" << cm(m.top_cm) << "\" fo:margin-bottom=\""
    << cm(m.bottom_cm) << "\" fo:margin-left=\"" << cm(m.left_cm) << "\" fo:margin-right=\"" << cm(m.right_cm)
    << "\"/></style:page-layout></office:automatic-styles><office:master-styles><style:master-page "
       "style:name=\"Standard\" style:page-layout-name=\"pm1\"/></office:master-styles></office:document-styles>";
  return o.str();
}

}  // namespace

std::string write_odt(const Document& doc) {
  Writer w(doc);
  std::vector<std::pair<std::string, std::string>> entries;
  const std::string mime = "application/vnd.oasis.opendocument.text";
  // The media type comes first and uncompressed, so that it can be read at a fixed offset.
  entries.emplace_back("mimetype", mime);
  entries.emplace_back("content.xml", w.content_xml());
  entries.emplace_back("styles.xml", styles_xml(doc.margins));
  entries.emplace_back("meta.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-meta" + Writer::ns() +
                           " office:version=\"1.3\"><office:meta><meta:generator>Elvan</meta:generator>"
                           "</office:meta></office:document-meta>");
  // The manifest names the package itself and its content files. The media type entry and the
  // manifest are not listed in it, as the OpenDocument format expects.
  std::string manifest =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<manifest:manifest "
      "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" manifest:version=\"1.3\">"
      "<manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.3\" manifest:media-type=\"" + mime + "\"/>"
      "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
      "<manifest:file-entry manifest:full-path=\"styles.xml\" manifest:media-type=\"text/xml\"/>"
      "<manifest:file-entry manifest:full-path=\"meta.xml\" manifest:media-type=\"text/xml\"/>";
  for (size_t i = 0; i < doc.pictures.size(); ++i) {
    const auto& p = doc.pictures[i];
    // The same numbering as in Writer::picture: index 0 is stored as image1. If one side changed
    // alone, the frames would point at entries that do not exist.
    const std::string name = "Pictures/image" + std::to_string(i + 1) + "." + p.extension;
    manifest += "<manifest:file-entry manifest:full-path=\"" + name + "\" manifest:media-type=\"" +
                (p.extension == "png" ? "image/png" : "image/jpeg") + "\"/>";
    entries.emplace_back(name, p.bytes);
  }
  manifest += "</manifest:manifest>";
  // Added last because its text is complete only once the pictures have been listed.
  entries.emplace_back("META-INF/manifest.xml", manifest);
  return zip_package(entries, {"mimetype"});
}

}  // namespace elvan::qcm
