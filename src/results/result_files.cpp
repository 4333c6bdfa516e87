/*
 * Writes the files of a corrected run and records the evaluation in the class's report.
 * sauvegarde_fichiers produces the marks files, one PDF per copy and three PDFs of the whole run
 * in the working folder; valide_evaluation appends the block to the report, then exports copies of
 * those files under the evaluation's name, so the save has to come first. Output bytes go through
 * the write hook, and a file that fails gives a warning without stopping the rest. Both functions
 * share the run state and change it: the closing row, the block's name and the per-page results.
 */
#include "results/result_files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <system_error>
#include <unistd.h>

#include <xlsxwriter.h>

#include "common/atomic_file.h"
#include "common/codepage.h"
#include "common/csv.h"
#include "common/text.h"
#include "reports/report_store.h"
#include "common/image_pdf.h"

namespace elvan::results {

namespace fs = std::filesystem;
using common::ImagePdf;
using run::CopyResult;

std::string copy_pdf_warning(std::string_view file_name) {
  return "Le fichier pdf « " + std::string(file_name) +
         " » est déjà ouvert.\nVeuillez le fermer et relancer la correction pour procéder à la sauvegarde";
}

FileWriter atomic_writer() {
  return [](const fs::path& path, std::string_view bytes) { return common::write_file_atomically(path, bytes); };
}

// Orders by name, then mark, then subject. Names compare byte by byte, so "Éva" comes after "Zoé":
// its first byte is 0xC3, against 0x5A for Z.
bool marks_less(const CopyResult& a, const CopyResult& b) {
  if (a.name != b.name) return a.name < b.name;  // std::string compares as unsigned bytes: code order
  const double ma = a.note.as_double(), mb = b.note.as_double();
  if (ma != mb) return ma < mb;
  return a.subject < b.subject;
}

// Works on its own copy, because the caller still needs the original order to match results with
// pages. The stable sort leaves entries equal on all three keys in the order they came.
std::vector<CopyResult> sorted_marks(std::vector<CopyResult> entries) {
  std::stable_sort(entries.begin(), entries.end(), marks_less);
  return entries;
}

std::optional<std::string> marks_csv(const std::vector<CopyResult>& sorted) {
  common::CsvTable rows;
  rows.reserve(sorted.size());
  for (const CopyResult& r : sorted) rows.push_back({r.name, r.note.text(), std::to_string(r.subject)});
  return common::encode(common::format_csv(rows));
}

namespace {

// libxlsxwriter writes to a named file only; the file is made in the
// temporary folder, read back, and the caller replaces the target atomically.
fs::path scratch_path(std::string_view what) {
  // The process id separates running instances and the counter separates calls within one, as in
  // "elvan-4321-1-notes.xlsx".
  static int serial = 0;
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  return dir / ("elvan-" + std::to_string(::getpid()) + "-" + std::to_string(++serial) + "-" + std::string(what));
}

}  // namespace

// Returns no value when the workbook can't be created, closed or read back. The creation time
// comes from the caller, which takes it from its clock hook.
std::optional<std::string> marks_workbook(const std::vector<CopyResult>& sorted, std::time_t created) {
  const fs::path tmp = scratch_path("notes.xlsx");
  lxw_workbook* wb = workbook_new(tmp.c_str());
  if (!wb) return {};
  lxw_doc_properties props{};
  props.created = created;
  workbook_set_properties(wb, &props);
  lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
  lxw_format* head = workbook_add_format(wb);
  format_set_bold(head);
  format_set_align(head, LXW_ALIGN_CENTER);
  format_set_align(head, LXW_ALIGN_VERTICAL_CENTER);
  format_set_text_wrap(head);
  lxw_format* centred = workbook_add_format(wb);
  format_set_align(centred, LXW_ALIGN_CENTER);
  format_set_align(centred, LXW_ALIGN_VERTICAL_CENTER);
  format_set_text_wrap(centred);
  worksheet_set_column(ws, 0, 0, 40, nullptr);
  worksheet_set_column(ws, 1, 1, 6, centred);
  worksheet_set_row(ws, 0, 20, nullptr);
  worksheet_write_string(ws, 0, 0, "NOM Prénom", head);
  worksheet_write_string(ws, 0, 1, "Note", head);
  // Row 0 holds the headings, so the marks start at row 1.
  lxw_row_t row = 1;
  for (const CopyResult& r : sorted) {
    worksheet_write_string(ws, row, 0, r.name.c_str(), nullptr);
    worksheet_write_number(ws, row, 1, r.note.as_double(), centred);
    ++row;
  }
  // Closing is what writes the file, and it frees the workbook with its sheets and formats even on
  // error; none of those pointers may be used afterwards.
  const lxw_error err = workbook_close(wb);
  std::optional<std::string> bytes;
  if (err == LXW_NO_ERROR) bytes = common::read_file(tmp);
  // The scratch file goes whether or not the close succeeded, and a failed removal is ignored
  // since the bytes are already in memory.
  std::error_code ec;
  fs::remove(tmp, ec);
  return bytes;
}

// Removes every ".csv", searching again from the start after each cut, so "3A.csv.csv" gives "3A".
// export_class_name takes off one at the end only and would give "3A.csv".
std::string class_name(std::string_view label) {
  std::string s(label);
  for (size_t at; (at = s.find(".csv")) != std::string::npos;) s.erase(at, 4);
  return s;
}

std::string export_class_name(std::string_view label) {
  std::string s(label);
  if (s.ends_with(".csv")) s.resize(s.size() - 4);
  return s;
}

namespace {

// Counted in bytes, so an "é" uses two. Extensions and the " (2)" of repeated names are added
// after the cut and come on top of it.
constexpr size_t kNameBytes = 200;

// Tells whether Windows would take the name for a device, whatever its case or extension.
bool reserved_device(std::string_view name) {
  // The part before the first dot counts: "CON.txt" is CON too.
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const std::set<std::string> fixed = {"CON", "PRN", "AUX", "NUL"};
  if (fixed.count(stem)) return true;
  // Exactly four characters: "COM1" is reserved, "COM10" and "COMA" are not.
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9')
    return true;
  return false;
}

void strip_trailing(std::string& s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

// Cuts to at most n bytes without splitting a UTF-8 character.
void cut_utf8(std::string& s, size_t n) {
  if (s.size() <= n) return;
  // s[at] is the first byte to be dropped. If it continues a character, the cut moves back to
  // where that character starts: "aé" cut to 2 bytes would split the "é", so only "a" remains.
  size_t at = n;
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  s.resize(at);
}

std::string lower_ascii(std::string s) {
  // The cast matters: tolower is undefined for the negative values that UTF-8 bytes can have as
  // plain char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Turns any text into one usable file name: "3A/B?" becomes "3A_B_" and "..." becomes "_". Bytes
// can be tested one at a time because the refused characters are all ASCII and never occur inside
// a multi-byte UTF-8 character.
std::string safe_file_name(std::string_view name) {
  std::string s;
  s.reserve(name.size());
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    const bool refused = c < 0x20 || c == 0x7F || std::string_view("/\\:*?\"<>|").find(ch) != std::string_view::npos;
    s.push_back(refused ? '_' : ch);
  }
  strip_trailing(s);
  cut_utf8(s, kNameBytes);
  // Trimmed a second time because the cut may have left a space or a dot at the end.
  strip_trailing(s);
  if (s.empty()) return "_";
  if (reserved_device(s)) {
    // The added "_" can push a 200-byte name to 201, hence the second cut.
    s.insert(s.begin(), '_');
    cut_utf8(s, kNameBytes);
    strip_trailing(s);
  }
  return s;
}

// Names follow the order of the entries, so index c is copy c. Two entries "Dupont" give
// "Dupont.pdf" and "Dupont (2).pdf"; the number rises until the name is free, which also covers a
// student whose own name ends in " (2)".
std::vector<std::string> copy_pdf_names(const std::vector<CopyResult>& entries, size_t copies) {
  std::vector<std::string> names;
  std::set<std::string> taken;  // compared without case: desktop file systems often ignore it
  for (size_t c = 0; c < copies && c < entries.size(); ++c) {
    const std::string base = safe_file_name(entries[c].name);
    std::string name = base + ".pdf";
    for (int k = 2; taken.count(lower_ascii(name)); ++k) name = base + " (" + std::to_string(k) + ").pdf";
    taken.insert(lower_ascii(name));
    names.push_back(std::move(name));
  }
  return names;
}

// "3A.csv" with the typed name "Bio" gives "3A_Bio_Resultats.xlsx" and three PDFs with the same
// beginning.
ExportNames export_names(std::string_view class_label, std::string_view typed_name) {
  const std::string stem = export_class_name(class_label) + "_" + std::string(typed_name);
  // The suffix is kept whole: the stem is what gets cut when too long.
  auto name = [&](std::string_view suffix, std::string_view ext) {
    std::string s = safe_file_name(stem + std::string(suffix));
    if (!s.ends_with(suffix)) s = safe_file_name(stem.substr(0, kNameBytes - suffix.size())) + std::string(suffix);
    return s + std::string(ext);
  };
  return {name("_Resultats", ".xlsx"), name("_Corriges", ".pdf"), name("_Corrections", ".pdf"),
          name("_Copies", ".pdf")};
}

// Returns the images in numeric order, so page 10 follows page 9 and not page 1. A folder that
// can't be opened gives an empty list.
std::vector<fs::path> page_images(const fs::path& folder, std::string_view prefix, std::string_view extension) {
  std::vector<std::pair<long long, fs::path>> found;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (!e.is_regular_file(ec)) continue;
    const std::string n = e.path().filename().string();
    // The length test requires at least one character between prefix and extension, which also
    // keeps the subtraction below from wrapping.
    if (n.size() <= prefix.size() + extension.size() || !n.starts_with(prefix) || !n.ends_with(extension)) continue;
    const std::string digits = n.substr(prefix.size(), n.size() - prefix.size() - extension.size());
    // Only digits may stand in the middle: "Correction_vide_3.jpg" starts with "Correction_" too,
    // but "vide_3" rules it out. Nine digits at most keep stoll within range.
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    found.emplace_back(std::stoll(digits), e.path());
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> out;
  out.reserve(found.size());
  for (auto& [k, p] : found) out.push_back(std::move(p));
  return out;
}

std::string evaluation_name(std::string_view date_field, std::string_view typed,
                            std::chrono::system_clock::time_point now) {
  // Counts characters and not bytes, by skipping UTF-8 continuation bytes, so accents don't
  // lengthen the field.
  const size_t chars = static_cast<size_t>(std::count_if(
      date_field.begin(), date_field.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  // A field of up to 19 characters is kept as the date. A longer one is replaced by the current
  // time, as when the block already carries a name: "Bio" before a 19-character date makes 23.
  if (chars <= 19) return std::string(typed) + " " + std::string(date_field);
  return std::string(typed) + " " + common::date_time_text(now);
}

namespace {

// The summary is optional: valide_evaluation has none, and its warnings reach the hook alone.
void warn(const SaveHooks& hooks, SaveSummary* summary, std::string_view text) {
  if (summary) summary->warnings.emplace_back(text);
  if (hooks.warn) hooks.warn(kWarningTitle, text);
}

// One whole-run PDF of a folder's images; false when it could not be written.
bool write_pdf(const std::vector<fs::path>& images, const fs::path& target, const SaveHooks& hooks,
               const std::function<void()>& tick) {
  ImagePdf pdf;
  for (const fs::path& image : images) {
    pdf.add_page(image);
    tick();
  }
  if (pdf.pages() == 0) return true;  // nothing to show: the old file stays
  const std::optional<std::string> bytes = pdf.bytes();
  return bytes && hooks.write(target, *bytes).ok;
}

// Lets both functions below add the closing row only when it is absent, so running one after the
// other leaves a single one.
bool last_row_is_fin(const std::vector<run::Row>& rows) {
  return !rows.empty() && !rows.back().empty() && run::cell_text(rows.back().front()) == reports::kFinRow;
}

}  // namespace

// x holds the results in copy order, since x[c] names the PDF made from the c-th run of pages. The
// write and now hooks must be set, as they are called untested; the others may be empty. An empty
// report block returns before any hook is called or file written.
SaveSummary sauvegarde_fichiers(run::RunState& st, const common::WorkingFolder& folder,
                                const std::vector<CopyResult>& x, const SaveHooks& hooks) {
  SaveSummary summary;
  if (st.rapport.empty()) return summary;
  summary.written = true;
  if (hooks.start) hooks.start();
  if (!last_row_is_fin(st.rapport)) st.rapport.push_back({std::string(reports::kFinRow), std::string("n")});

  namespace p = common::paths;
  std::error_code ec;
  fs::create_directories(folder.path(p::kResultats), ec);

  // Marks files; a CSV that fails skips the workbook.
  {
    const std::vector<CopyResult> sorted = sorted_marks(x);
    const std::optional<std::string> csv = marks_csv(sorted);
    bool ok = csv && hooks.write(folder.path(files::kMarksCsv), *csv).ok;
    if (ok) {
      const auto created = std::chrono::system_clock::to_time_t(hooks.now());
      const std::optional<std::string> xlsx = marks_workbook(sorted, created);
      ok = xlsx && hooks.write(folder.path(files::kMarksWorkbook), *xlsx).ok;
    }
    if (!ok) warn(hooks, &summary, kCsvWarning);
  }

  const std::vector<fs::path> corrected = page_images(folder.path(p::kImagesCorrections), "Correction_", ".jpg");
  const std::vector<fs::path> blank = page_images(folder.path(p::kImagesCorrectionsVide), "Correction_vide_", ".jpg");
  const std::vector<fs::path> as_read = page_images(folder.path(p::kImagesQcm), "QCM Page ", ".png");
  summary.corrected_pages = static_cast<int>(corrected.size());
  // Corrected pages are drawn twice, in the copy PDFs and in the whole-run PDF, and the blank and
  // as-read sets are taken to be as large: 10 corrected pages give 40 steps. The min in tick stops
  // the count from passing the total when those sets are larger.
  const int total = 4 * static_cast<int>(corrected.size());
  int counter = 0;
  auto tick = [&] {
    ++counter;
    if (hooks.progress && total > 0) hooks.progress(std::min(counter, total), total);
  };

  // Copy PDFs: runs of P corrected pages, one document per copy; a final run
  // shorter than P is left out. New files are written before the old ones go,
  // so a failure leaves the folder's earlier PDFs in place.
  {
    const fs::path dir = folder.path(p::kCopiesEleves) / fs::path(std::u8string(
                             reinterpret_cast<const char8_t*>(safe_file_name(class_name(st.classe_nom)).c_str())));
    fs::create_directories(dir, ec);
    const size_t pp = static_cast<size_t>(std::max(1, st.v));
    // Only full runs with a result count: 11 pages with P = 2 give 5 copies, and the last page
    // gets no PDF of its own.
    const size_t copies = std::min(corrected.size() / pp, x.size());
    const std::vector<std::string> names = copy_pdf_names(x, copies);
    std::set<fs::path> kept;
    bool all_ok = true, warned = false;
    for (size_t i = 0; i < corrected.size(); i += pp) {
      const size_t c = i / pp;
      if (c >= copies) {
        // The pages left over still advance the counter, so the progress doesn't fall behind the
        // total.
        for (size_t k = i; k < corrected.size(); ++k) tick();
        break;
      }
      ImagePdf pdf;
      // No bound check is needed on k: c is below copies, so the whole run lies within the
      // corrected pages.
      for (size_t k = i; k < i + pp; ++k) {
        pdf.add_page(corrected[k]);
        tick();
      }
      const fs::path target = dir / fs::path(std::u8string(reinterpret_cast<const char8_t*>(names[c].c_str())));
      const std::optional<std::string> bytes = pdf.pages() > 0 ? pdf.bytes() : std::nullopt;
      if (bytes && hooks.write(target, *bytes).ok) {
        kept.insert(target);
        ++summary.copy_pdfs;
      } else {
        all_ok = false;
        // Only the first copy that fails is named, which avoids one message per student when the
        // whole folder is unwritable.
        if (!warned) warn(hooks, &summary, copy_pdf_warning(names[c]));
        warned = true;
      }
    }
    if (all_ok) {
      // Removes the PDFs of an earlier save whose names are no longer used, along with every other
      // regular file there, whatever its type.
      for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file(ec) && !kept.count(e.path())) fs::remove(e.path(), ec);
    }
  }

  if (!write_pdf(corrected, folder.path(files::kCorriges), hooks, tick)) warn(hooks, &summary, kCorrigesWarning);
  if (!write_pdf(blank, folder.path(files::kCorrections), hooks, tick)) warn(hooks, &summary, kCorrectionsWarning);
  if (!write_pdf(as_read, folder.path(files::kCopies), hooks, tick)) warn(hooks, &summary, kCopiesWarning);

  // Asked once the files are on disk, because valide_evaluation exports them from there.
  if (hooks.keep && hooks.keep() && hooks.name_dialog) hooks.name_dialog();
  if (hooks.browsing) hooks.browsing();
  if (st.v_3 == 0) {
    // Rebuilt with P entries per copy, so copy c has sheets c * P to c * P + P - 1, the layout
    // IdentityCorrection::validate indexes. The page is shown after that, from the new list.
    st.bilan_feuilles.clear();
    const int pp = std::max(1, st.v);
    for (const CopyResult& r : x)
      for (int k = 0; k < pp; ++k) st.bilan_feuilles.push_back(r);
    if (hooks.show_page) hooks.show_page(st.correction_visualisee);
  }
  return summary;
}

// Appends the run's block to the class report as text rows, then exports the files if a folder was
// chosen. The first row must have a second cell, which holds the date and later the name.
common::Status valide_evaluation(run::RunState& st, const common::WorkingFolder& folder, std::string_view typed,
                                 const SaveHooks& hooks) {
  if (st.rapport.empty() || st.rapport.front().size() < 2)
    return common::Status::failure("L'évaluation de cette correction est vide.");
  // The block takes its name only once it is in the report file, so that a
  // failed append can be tried again under the same name.
  const std::string name = evaluation_name(run::cell_text(st.rapport.front()[1]), typed, hooks.now());
  if (!last_row_is_fin(st.rapport)) st.rapport.push_back({std::string(reports::kFinRow), std::string("n")});

  common::CsvTable rows;
  rows.reserve(st.rapport.size());
  for (const run::Row& r : st.rapport) {
    common::CsvRow out;
    out.reserve(r.size());
    for (const run::Cell& c : r) out.push_back(run::cell_text(c));
    rows.push_back(std::move(out));
  }
  // Set in the text copy alone; the block in the run state keeps its old field until the append
  // has succeeded.
  rows.front()[1] = name;
  const fs::path report = reports::report_file(folder, st.classe_nom);
  std::error_code ec;
  fs::create_directories(report.parent_path(), ec);
  if (common::Status s = reports::append_block(report, rows); !s) return s;
  st.rapport.front()[1] = name;

  // The evaluation is already recorded at this point, so an export that fails gives a warning and
  // the function still reports success.
  if (!st.chemin_sauvegarde.empty()) {
    const fs::path dir(std::u8string(reinterpret_cast<const char8_t*>(st.chemin_sauvegarde.c_str())));
    const ExportNames names = export_names(st.classe_nom, typed);
    auto copy = [&](std::string_view from, const std::string& to) {
      // Reads what the save left in the working folder; a file that isn't there counts as a failed
      // export.
      const std::optional<std::string> bytes = common::read_file(folder.path(from));
      return bytes && hooks.write(dir / fs::path(std::u8string(reinterpret_cast<const char8_t*>(to.c_str()))), *bytes).ok;
    };
    if (!copy(files::kMarksWorkbook, names.workbook)) warn(hooks, nullptr, kWorkbookExportWarning);
    if (!copy(files::kCorriges, names.corriges)) warn(hooks, nullptr, kCorrigesWarning);
    if (!copy(files::kCorrections, names.corrections)) warn(hooks, nullptr, kCorrectionsWarning);
    if (!copy(files::kCopies, names.copies)) warn(hooks, nullptr, kCopiesWarning);
  }
  return common::Status::success();
}

}  // namespace elvan::results
