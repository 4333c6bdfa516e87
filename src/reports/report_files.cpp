/*
 * Writes the report table and the summaries as xlsx, CSV and PDF files. The two workbook functions
 * fill a Workbook, which lets the library write a temporary file and moves its bytes to the target
 * in save(). The PDF is built in memory: page_contents assembles the drawing operators of a page
 * from text, rect and bar, and reports_pdf_bytes wraps these pages into a document. Failures come
 * back as a Status with a message for the user, or as nullopt from reports_pdf_bytes.
 */
#include "reports/report_files.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

#include "common/atomic_file.h"
#include "common/codepage.h"
#include "common/csv.h"
#include "common/number_text.h"

namespace elvan::reports {

namespace fs = std::filesystem;

std::string not_written_message(const fs::path& path) {
  return "Le fichier « " + path.filename().string() +
         " » n'a pas pu être enregistré. S'il est ouvert dans un autre programme, fermez-le, puis recommencez.";
}

namespace {

// libxlsxwriter writes to a file name: a private temporary one, whose bytes
// then replace the target atomically.
class Workbook {
 public:
  // The process id keeps two running programs apart, and the atomic counter keeps apart the
  // workbooks of one program, even on several threads.
  Workbook() {
    static std::atomic<int> counter{0};
    temp_ = fs::temp_directory_path() /
            ("elvan-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".xlsx");
    book_ = workbook_new(temp_.c_str());
    if (book_) sheet_ = workbook_add_worksheet(book_, nullptr);
  }
  // The temporary file is removed whether or not save() ran. The error_code form is used so that a
  // file already gone raises nothing in a destructor.
  ~Workbook() {
    if (book_) workbook_close(book_);  // only when save() was not reached
    std::error_code ec;
    fs::remove(temp_, ec);
  }
  Workbook(const Workbook&) = delete;
  Workbook& operator=(const Workbook&) = delete;

  // Must be tested before format(), sheet(), widths() or save(), since these use the two pointers
  // without checking them.
  bool ok() const { return book_ && sheet_; }
  lxw_worksheet* sheet() { return sheet_; }
  // The format belongs to the workbook and is freed when that closes, so callers neither free it
  // nor keep it after save().
  lxw_format* format(bool bold, bool centred) {
    lxw_format* f = workbook_add_format(book_);
    if (bold) format_set_bold(f);
    if (centred) {
      format_set_align(f, LXW_ALIGN_CENTER);
      format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
      format_set_text_wrap(f);
    }
    return f;
  }
  // Column A 40 characters wide, the used columns after it 15.
  void widths(size_t used_columns) {
    worksheet_set_column(sheet_, 0, 0, 40, nullptr);
    // The test also keeps used_columns - 1 from wrapping round when the count is 0.
    if (used_columns > 1) worksheet_set_column(sheet_, 1, static_cast<lxw_col_t>(used_columns - 1), 15, nullptr);
  }
  // To be called once and last: closing writes the file and frees the workbook, after which sheets
  // and formats are gone.
  common::Status save(const fs::path& target) {
    const lxw_error e = workbook_close(book_);
    // Cleared even when closing failed, as the library has freed the workbook by then and the
    // destructor would close it a second time.
    book_ = nullptr;
    const auto bytes = e == LXW_NO_ERROR ? common::read_file(temp_) : std::nullopt;
    if (!bytes) return common::Status::failure(not_written_message(target));
    if (auto s = common::write_file_atomically(target, *bytes); !s)
      return common::Status::failure(not_written_message(target));
    return common::Status::success();
  }

 private:
  fs::path temp_;
  lxw_workbook* book_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
};

bool starts(const CsvRow& row, std::string_view label) { return !row.empty() && row[0] == label; }

}  // namespace

common::Status write_export_workbook(const fs::path& path, const CsvTable& report) {
  Workbook book;
  if (!book.ok()) return common::Status::failure(not_written_message(path));
  lxw_format* column_a = book.format(true, false);
  lxw_format* a1 = book.format(true, true);
  lxw_format* centred = book.format(false, true);
  lxw_format* centred_bold = book.format(true, true);

  // Which rows are student rows: those between a block's scale rows and its end.
  std::vector<bool> student(report.size(), false);
  // With a date row at 10, marking starts at row 18 and stops just before fin_row. The second
  // bound keeps the index inside the table.
  for (const BlockPlace& p : block_places(report))
    for (size_t r = p.date_row + 8; r < p.fin_row && r < report.size(); ++r) student[r] = true;

  // Counts the sheet rows separately from r, because end rows are dropped and would otherwise
  // leave gaps.
  lxw_row_t out = 0;
  size_t used = 1;
  for (size_t r = 0; r < report.size(); ++r) {
    if (starts(report[r], kFinRow)) continue;
    CsvRow row = report[r];
    const bool is_date = starts(row, kDateRow);
    const bool is_questions = starts(row, kQuestionsRow);
    // Only student rows have their last field turned into a letter; a scale row that happens to
    // end in 0 or 1 must keep its number.
    if (student[r] && row.size() >= 3) {
      if (row.back() == "0") row.back() = "A";
      else if (row.back() == "1") row.back() = "B";
    }
    if (is_questions && row.size() >= 2) {
      // Heads of the columns of the student rows below.
      const auto n = common::parse_number(row[1]);
      // A count that is missing, fractional or not a number becomes 0, which leaves just the "N°"
      // and "Sujet" heads.
      const long long count = n && n->is_whole() ? std::get<long long>(n->value) : 0;
      row.resize(2);
      row.push_back("N°");
      // A count of 3 gives the heads 1, 2, 3 between "N°" and "Sujet", seven cells in all. The
      // fixed bound keeps an absurd count in the file from filling memory.
      for (long long j = 1; j <= count && j <= 100000; ++j) row.push_back(std::to_string(j));
      row.push_back("Sujet");
    }
    // The name of a date row is merged over columns B to E, so that row takes five columns
    // whatever its own length.
    used = std::max(used, is_date ? size_t{5} : row.size());
    for (size_t c = 0; c < row.size(); ++c) {
      if (is_date && c >= 1 && c <= 4) continue;  // under the merged name
      // The very first cell of the sheet is centred and wrapped as well as bold; the rest of
      // column A is only bold.
      lxw_format* f = c == 0 ? (out == 0 ? a1 : column_a) : (is_questions ? centred_bold : centred);
      worksheet_write_string(book.sheet(), out, static_cast<lxw_col_t>(c), row[c].c_str(), f);
    }
    if (is_date)
      worksheet_merge_range(book.sheet(), out, 1, out, 4, row.size() > 1 ? row[1].c_str() : "", centred_bold);
    ++out;
  }
  book.widths(used);
  return book.save(path);
}

common::Status write_summary_csv(const fs::path& path, const std::vector<CsvRow>& rows) {
  // A name the code page cannot hold has its own message; any other failure
  // is a file that could not be replaced.
  const std::string text = common::format_csv(rows);
  if (!common::representable(text))
    return common::Status::failure(common::unrepresentable_message(common::first_unrepresentable(text)));
  if (!common::write_csv_file(path, rows)) return common::Status::failure(not_written_message(path));
  return common::Status::success();
}

common::Status write_summary_workbook(const fs::path& path, const std::vector<std::string>& names,
                                      const std::vector<CsvRow>& rows) {
  Workbook book;
  if (!book.ok()) return common::Status::failure(not_written_message(path));
  lxw_format* column_a = book.format(true, false);
  lxw_format* a1 = book.format(true, true);
  lxw_format* centred = book.format(false, true);
  lxw_worksheet* ws = book.sheet();

  worksheet_write_string(ws, 0, 0, "NOM Prénom", a1);
  worksheet_write_string(ws, 0, 1, "Moyenne", centred);
  for (size_t k = 0; k < names.size(); ++k)
    worksheet_write_string(ws, 0, static_cast<lxw_col_t>(k + 2), names[k].c_str(), centred);
  // The two extra columns are the student's name and the average.
  size_t used = names.size() + 2;
  for (size_t r = 0; r < rows.size(); ++r) {
    // Sheet row 0 holds the heads, so data row 0 goes to sheet row 1.
    const auto out = static_cast<lxw_row_t>(r + 1);
    for (size_t c = 0; c < rows[r].size(); ++c) {
      const std::string& v = rows[r][c];
      const auto col = static_cast<lxw_col_t>(c);
      // Values that read as numbers are stored as numbers, so that a spreadsheet can calculate
      // with them; others, such as "Vide", stay text. Column 0 is never tried, which keeps a name
      // made of digits as text.
      const auto n = c == 0 ? std::nullopt : common::parse_number(v);
      if (n)
        worksheet_write_number(ws, out, col, n->as_double(), centred);
      else
        worksheet_write_string(ws, out, col, v.c_str(), c == 0 ? column_a : centred);
    }
    used = std::max(used, rows[r].size());
  }
  book.widths(used);
  return book.save(path);
}

namespace {

// Text for the PDF's Helvetica with WinAnsi encoding: each character in
// Windows-1252, "?" for one it cannot hold; ( ) \ escaped.
std::string pdf_string(const std::string& utf8) {
  std::string bytes;
  // Going one character at a time limits the loss to a single "?" where encoding the whole text at
  // once would fail altogether.
  for (size_t i = 0; i < utf8.size();) {
    size_t len = 1;
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    // substr stops at the end of the text, so a character cut short there is passed on with the
    // bytes it has.
    const auto one = common::encode(utf8.substr(i, len), common::CodePage::Windows1252);
    bytes += one ? *one : "?";
    i += len;
  }
  std::string out = "(";
  for (char ch : bytes) {
    const auto u = static_cast<unsigned char>(ch);
    if (ch == '(' || ch == ')' || ch == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (u < 32 || u > 126) {
      // Three octal digits are always written, so that a digit following in the text is not taken
      // as part of the code: "é1" becomes \3511.
      char oct[8];
      std::snprintf(oct, sizeof oct, "\\%03o", u);
      out += oct;
    } else {
      out.push_back(ch);
    }
  }
  out.push_back(')');
  return out;
}

// An A4 page in points, 72 to the inch.
constexpr double kPageWidth = 595, kPageHeight = 842;
// Lines are 30 points apart from 200 down, so the twentieth stands at 770 and still fits in the
// height of 842.
constexpr int kLinesPerPage = 20;
// The bars of a line run under its texts, from x = 40 to 555 for 100 %.
constexpr double kBarLeft = 40, kBarWidth = 515;

// PDF measures y from the bottom of the page, so a text placed 40 from the top goes to 802. The Tm
// matrix sets an absolute position, independent of the text drawn before.
void text(std::string& c, double x, double y_from_top, int size, const std::string& s) {
  char head[96];
  std::snprintf(head, sizeof head, "BT /Helv %d Tf 1 0 0 1 %.2f %.2f Tm ", size, x, kPageHeight - y_from_top);
  c += head + pdf_string(s) + " Tj ET\n";
}

// The re operator wants the lower left corner, hence the height is subtracted too: top 104 and
// height 6 give 732. The fill colour stays in force afterwards, so callers set black again before
// drawing text.
void rect(std::string& c, double x, double top, double w, double h, double r, double g, double b) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.3f %.3f %.3f rg %.2f %.2f %.2f %.2f re f\n", r, g, b, x, kPageHeight - top - h, w,
                h);
  c += buf;
}

// Student bars in the browser's selection colour, class bars grey.
void bar(std::string& c, double top, const std::optional<double>& pct, bool student) {
  if (!pct) return;
  // 50 % gives 257.5 points. Values above 100 are drawn at full width, so a bar cannot run past
  // its track.
  const double w = std::clamp(*pct, 0.0, 100.0) / 100 * kBarWidth;
  if (w <= 0) return;
  if (student)
    rect(c, kBarLeft, top, w, 4, 0x34 / 255.0, 0x70 / 255.0, 0x83 / 255.0);
  else
    rect(c, kBarLeft, top, w, 4, 0.68, 0.68, 0.68);
}

// first is the index of the page's first competency. The bar and value lists are indexed like
// competencies, so they must be at least as long.
std::string page_contents(const PrintedReport& r, size_t first) {
  std::string c = "0 g\n";
  text(c, 40, 40, 30, r.title);
  text(c, 40, 70, 15, r.period);
  text(c, 370, 70, 15, r.count);
  // The chart's key, between the header and the column heads.
  rect(c, 40, 104, 12, 6, 0x34 / 255.0, 0x70 / 255.0, 0x83 / 255.0);
  rect(c, 150, 104, 12, 6, 0.68, 0.68, 0.68);
  c += "0 g\n";
  text(c, 56, 110, 10, "Barre de l'élève");
  text(c, 166, 110, 10, "Barre de la classe (0 à 100 %)");
  text(c, 40, 150, 20, "Compétence");
  text(c, 400, 150, 20, "Elève");
  text(c, 500, 150, 20, "Classe");
  for (int i = 0; i < kLinesPerPage && first + static_cast<size_t>(i) < r.competencies.size(); ++i) {
    const size_t k = first + static_cast<size_t>(i);
    const double y = 200 + 30.0 * i;
    // The pale track goes first because later shapes cover earlier ones. It spans y + 5 to y + 14:
    // the student bar takes the top 4 points, the class bar the bottom 4, with 1 point between.
    rect(c, kBarLeft, y + 5, kBarWidth, 9, 0.95, 0.95, 0.95);
    bar(c, y + 5, r.student_bars[k], true);
    bar(c, y + 10, r.class_bars[k], false);
    c += "0 g\n";
    text(c, 40, y, 15, r.competencies[k]);
    text(c, 400, y, 15, r.student_values[k]);
    text(c, 500, y, 15, r.class_values[k]);
  }
  return c;
}

}  // namespace

std::optional<std::string> reports_pdf_bytes(const std::vector<PrintedReport>& reports) {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) return std::nullopt;
  std::optional<std::string> result;
  pdf_document* doc = nullptr;
  fz_font* font = nullptr;
  fz_buffer* out_buf = nullptr;
  fz_output* out = nullptr;
  // fz_try is built on setjmp, so a local changed inside it could hold a stale value after an
  // error. fz_var guards against that for the pointers released in fz_always.
  fz_var(doc);
  fz_var(font);
  fz_var(out_buf);
  fz_var(out);
  fz_try(ctx) {
    doc = pdf_create_document(ctx);
    font = fz_new_base14_font(ctx, "Helvetica");
    // The Latin encoding has to agree with the Windows-1252 bytes that pdf_string writes, or
    // accented letters would print as other characters.
    pdf_obj* helv = pdf_add_simple_font(ctx, doc, font, PDF_SIMPLE_ENCODING_LATIN);
    for (const PrintedReport& r : reports) {
      // One page per 20 lines, at least one page for a report.
      const size_t pages = std::max<size_t>(1, (r.competencies.size() + kLinesPerPage - 1) / kLinesPerPage);
      // 21 competencies give 40 / 20 = 2 pages and 20 give 39 / 20 = 1; a report without
      // competencies still gets its page of heads.
      for (size_t p = 0; p < pages; ++p) {
        const std::string contents = page_contents(r, p * kLinesPerPage);
        pdf_obj* resources = pdf_new_dict(ctx, doc, 1);
        pdf_obj* fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1);
        // The name must be the one that text() selects with /Helv, otherwise the page would refer
        // to an unknown font.
        pdf_dict_puts(ctx, fonts, "Helv", helv);
        // The bytes are copied because contents ends with this turn of the loop, while the
        // document is written only after all pages are in.
        fz_buffer* buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(contents.data()),
                                                        contents.size());
        pdf_obj* page = pdf_add_page(ctx, doc, fz_make_rect(0, 0, kPageWidth, kPageHeight), 0, resources, buf);
        // Position -1 appends, so the pages follow the order of the reports.
        pdf_insert_page(ctx, doc, -1, page);
        // The document keeps its own references to what was added; the local ones are released
        // page by page.
        pdf_drop_obj(ctx, page);
        fz_drop_buffer(ctx, buf);
        pdf_drop_obj(ctx, resources);
      }
    }
    out_buf = fz_new_buffer(ctx, 64 * 1024);
    out = fz_new_output_with_buffer(ctx, out_buf);
    pdf_write_options opts = pdf_default_write_options;
    opts.do_compress = 1;
    pdf_write_document(ctx, doc, out, &opts);
    // Closing flushes what the output still holds, so it must come before the buffer is read.
    fz_close_output(ctx, out);
    unsigned char* data = nullptr;
    // data points into the buffer itself, so the bytes are copied into result before fz_always
    // drops it.
    const size_t len = fz_buffer_storage(ctx, out_buf, &data);
    result = std::string(reinterpret_cast<const char*>(data), len);
  }
  fz_always(ctx) {
    // The drop functions accept null, so this block serves equally when an early step failed and
    // the later pointers were never set.
    fz_drop_output(ctx, out);
    fz_drop_buffer(ctx, out_buf);
    fz_drop_font(ctx, font);
    pdf_drop_document(ctx, doc);
  }
  fz_catch(ctx) { result.reset(); }
  fz_drop_context(ctx);
  return result;
}

common::Status write_reports_pdf(const fs::path& path, const std::vector<PrintedReport>& reports) {
  const auto bytes = reports_pdf_bytes(reports);
  // Without bytes the second test is not reached, and a file already at the target is left as it
  // was.
  if (!bytes || !common::write_file_atomically(path, *bytes)) return common::Status::failure(not_written_message(path));
  return common::Status::success();
}

}  // namespace elvan::reports
