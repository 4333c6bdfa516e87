#pragma once
// A word-processing document as the QCM documents need it: paragraphs of
// text and pictures, page breaks, and tables with merged and shaded cells.
// write_docx and write_odt turn the same content into Office Open XML and
// OpenDocument text.
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace elvan::qcm {

enum class Align { Left, Center, Right };

// A JPEG or PNG file, placed at a width with its proportions kept.
struct Picture {
  std::string bytes;
  std::string extension;  // "jpg" or "png"
  int width_px = 0;
  int height_px = 0;
};
// nullopt when the file is missing or is neither a JPEG nor a PNG.
std::optional<Picture> read_picture(const std::filesystem::path& path);

struct Run {
  enum class Kind { Text, Picture };
  Kind kind = Kind::Text;
  std::string text;      // "\n" is a line break
  bool bold = false;
  double size_pt = 0;    // 0: the document's size (11 pt)
  int picture = -1;      // index into Document::pictures
  double width_cm = 0;   // printed width of the picture
};

struct Paragraph {
  Align align = Align::Left;
  bool bottom_border = false;
  bool keep_next = false;  // on the same page as the next paragraph
  bool page_break_before = false;
  std::vector<Run> runs;
};

struct Cell {
  std::string text;
  bool bold = false;
  double size_pt = 0;
  Align align = Align::Left;
  bool middle = false;  // centred vertically
  std::string fill;     // six hexadecimal digits, empty: none
};

// Cells (row0, col0) to (row1, col1), ends included, shown as one: the
// top-left cell's content and look.
struct Merge {
  int row0, col0, row1, col1;
  friend bool operator==(const Merge&, const Merge&) = default;
};

struct Table {
  std::vector<double> column_cm;        // grid widths
  std::vector<std::vector<Cell>> rows;  // every row has one cell per column
  std::vector<Merge> merges;
  Cell& at(int row, int column) { return rows.at(row).at(column); }
  const Cell& at(int row, int column) const { return rows.at(row).at(column); }
  // The merge whose top-left is there, or that covers it; nullptr for none.
  const Merge* merge_at(int row, int column) const;
};

using Block = std::variant<Paragraph, Table>;

struct Margins {
  double top_cm = 2.5, bottom_cm = 2.5, left_cm = 2.5, right_cm = 2.5;
};

struct Document {
  Margins margins;  // on an A4 page
  std::vector<Block> body;
  std::vector<Picture> pictures;

  Paragraph& paragraph(Align align = Align::Left);
  // A paragraph holding only that text.
  Paragraph& text(const std::string& text, bool bold = false, double size_pt = 0, Align align = Align::Left);
  // A paragraph holding the picture at that width.
  void picture(const Picture& picture, double width_cm, Align align = Align::Left);
  // The next paragraph starts a new page (a break as a paragraph of its own
  // would leave an empty line at the top of that page).
  void page_break() { break_pending_ = true; }
  // Identical pictures share one file of the package.
  int add_picture(const Picture& picture);

 private:
  bool break_pending_ = false;
};

inline constexpr double kPageWidthCm = 21.0;
inline constexpr double kPageHeightCm = 29.7;

// The file's bytes; an empty string when the package could not be built.
std::string write_docx(const Document& doc);
std::string write_odt(const Document& doc);

// Text escaped for XML content and attribute values.
std::string xml_escape(const std::string& text);

// A zip package from (name, bytes) entries in order; the entries named in
// `stored` are kept uncompressed. Empty on failure.
std::string zip_package(const std::vector<std::pair<std::string, std::string>>& entries,
                        const std::vector<std::string>& stored = {});

}  // namespace elvan::qcm
