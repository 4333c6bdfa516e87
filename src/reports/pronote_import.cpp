/*
 * Copies marks from the bytes of a CSV export into the mark cells of a grid. integre_pronote
 * decodes the bytes, finds the delimiter from the first line, parses the rows and matches them to
 * the students by position. It relies on the columns being set up beforehand, which
 * import_precheck tests separately. Marks are written while the rows are read, so a stop partway
 * leaves the earlier rows filled in.
 */
#include "reports/pronote_import.h"

#include "common/codepage.h"
#include "common/csv.h"
#include "common/text.h"

namespace elvan::reports {

namespace {

// The lead byte gives the length of a character, and the bytes after it must have the form
// 10xxxxxx. A Windows-1252 "é" (E9) announces three bytes, so one followed by a plain letter, or
// standing last, fails the test.
bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    i += len;
  }
  return true;
}

}  // namespace

std::string import_precheck(const ManualGrid& grid) {
  if (grid.columns.empty()) return std::string(pronote_text::kNoColumn);
  for (size_t i = 0; i < grid.columns.size(); ++i) {
    const CriterionColumn& c = grid.columns[i];
    const std::string entry = std::to_string(i);
    if (!cell_number(c.competency)) return "Le critère de l'entrée " + entry + " n'est pas un nombre.";
    if (!cell_number(c.coefficient)) return "Le coefficient de l'entrée " + entry + " n'est pas un nombre.";
    if (!cell_number(c.maximum)) return "Le maximum de l'entrée " + entry + " n'est pas un nombre.";
  }
  return {};
}

std::optional<std::string> decode_export(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) return std::nullopt;
  if (bytes.starts_with("\xEF\xBB\xBF")) return common::decode(bytes.substr(3), common::CodePage::Utf8);
  // UTF-8 is tried first because accented Windows-1252 text rarely passes its test, whereas UTF-8
  // read as Windows-1252 would turn "é" into two characters. Plain ASCII reads the same either
  // way.
  if (valid_utf8(bytes)) return std::string(bytes);
  return common::decode(bytes, common::CodePage::Windows1252);
}

char export_delimiter(std::string_view text) {
  const std::string_view line = text.substr(0, text.find_first_of("\r\n"));
  bool quoted = false, comma = false;
  for (char c : line) {
    // A doubled quote inside a quoted field flips the state twice and so leaves it unchanged.
    if (c == '"') quoted = !quoted;
    if (quoted) continue;
    // A semicolon wins at once, even after commas: "12,5;3" gives ";", with the comma left to the
    // decimals.
    if (c == ';') return ';';
    comma = comma || c == ',';
  }
  return comma ? ',' : 0;
}

PronoteImport integre_pronote(ManualGrid& grid, std::string_view bytes) {
  PronoteImport out;
  const auto text = decode_export(bytes);
  if (!text) {
    out.warning = pronote_text::kUtf16;
    return out;
  }
  common::CsvTable rows;
  const char delim = export_delimiter(*text);
  // With no delimiter, a first line that holds text is refused, while a blank one leaves rows
  // empty and leads to the kEmpty warning.
  if (delim != 0) {
    rows = common::parse_csv(*text, delim);
  } else if (!common::trim(text->substr(0, text->find_first_of("\r\n"))).empty()) {
    out.warning = pronote_text::kNoDelimiter;
    return out;
  }
  // Blank lines after the last student are what spreadsheets leave at the end.
  while (!rows.empty() && (rows.back().empty() || (rows.back().size() == 1 && common::trim(rows.back()[0]).empty())))
    rows.pop_back();
  if (rows.empty()) {
    out.warning = pronote_text::kEmpty;
    return out;
  }
  // With "," an unquoted 12,5 splits into two marks, which the names cannot
  // reveal: such a file is refused whole rather than read shifted.
  if (delim == ',')
    for (const common::CsvRow& row : rows)
      if (row.size() != rows.front().size()) {
        out.warning = pronote_text::kCommaAmbiguous;
        return out;
      }
  // Fewer rows than students is accepted: the students after the last row keep the marks they had.
  const size_t k = grid.columns.size();
  for (size_t r = 0; r < rows.size(); ++r) {
    const common::CsvRow& row = rows[r];
    const std::string line = "Ligne " + std::to_string(r + 1);
    // The order of the tests matters: the first protects row[0] and the second students[r]. A line
    // of column titles at the top also stops here, as it does not match the first student.
    if (row.empty() || r >= grid.students.size() || common::trim(row[0]) != common::trim(grid.students[r])) {
      out.warning = pronote_text::kNames;
      if (row.empty())
        out.detail = line + " : ligne vide.";
      else if (r >= grid.students.size())
        out.detail = line + " : « " + row[0] + " », mais la classe n'a que " + std::to_string(grid.students.size()) +
                     " élèves.";
      else
        out.detail = line + " : « " + row[0] + " » au lieu de « " + grid.students[r] + " ».";
      return out;
    }
    // Three criteria need at least five fields. Further fields are accepted and ignored.
    if (row.size() < k + 2) {
      out.warning = pronote_text::kFieldCount;
      out.detail = line + " (" + grid.students[r] + ") : " + std::to_string(row.size()) + " colonnes, il en faut " +
                   std::to_string(k + 2) + " (nom, classe, puis une note par critère).";
      return out;
    }
    for (size_t j = 0; j < k; ++j) {
      CriterionColumn& column = grid.columns[j];
      if (column.marks.size() < grid.students.size()) column.marks.resize(grid.students.size());
      const std::string& raw = row[j + 2];
      const std::string value = compact_number_text(raw);
      const auto mark = value.empty() ? std::nullopt : common::parse_number(value);
      // Cleared before the mark is judged, so that an empty or non-numeric field does not leave an
      // earlier mark standing as if it were imported.
      column.marks[r].clear();
      if (!mark) {
        // An empty field is skipped silently; text such as "Abs" is listed for the teacher.
        if (!value.empty())
          out.not_imported.push_back(grid.students[r] + ", critère " + std::to_string(j + 1) + " : " +
                                     common::trim(raw));
        continue;
      }
      const auto max = cell_number(column.maximum);
      if (max && mark->as_double() > max->as_double()) {
        out.warning = pronote_text::kAboveMaximum;
        out.detail = line + " (" + grid.students[r] + "), critère " + std::to_string(j + 1) + " : " + value +
                     " pour un maximum de " + column.maximum + ".";
        return out;
      }
      // The compacted text is stored, so 12,5 appears in the cell as 12.5.
      column.marks[r] = value;
    }
    // Counts rows completed, including those where some fields were not numbers.
    ++out.students_filled;
  }
  return out;
}

}  // namespace elvan::reports
