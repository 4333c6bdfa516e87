/*
 * Turns a grading scale into rows of text cells for editing, and turns the edited cells back into
 * records. working_copy picks the records to show, entry_cells renders them, cell_keystroke
 * rewrites or refuses text as it is typed, and records_from_cells parses the whole grid at save.
 * Typing and saving both rely on cell_value, so text accepted as a number in a cell also parses at
 * save. No state is kept between calls.
 */
#include "grading/bareme_entry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace elvan::grading {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_separator(char c) { return c == '.' || c == ','; }

// "2", "2.", "2.5", ".5", "-1,5": a leading minus, at most kCellDigits digits
// on each side of one separator, at least one digit in all.
bool decimal_syntax(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && s[i] == '-') ++i;
  size_t whole = 0, decimals = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++whole;
  if (i < s.size() && is_separator(s[i])) {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++decimals;
  }
  return i == s.size() && whole + decimals > 0 && whole <= kCellDigits && decimals <= kCellDigits;
}

std::optional<double> cell_value(std::string_view s) {
  // Must come before the syntax check, which wants at least one digit and would refuse an empty
  // cell.
  if (s.empty()) return 0.0;
  if (!decimal_syntax(s)) return std::nullopt;
  // from_chars knows the point alone, whatever the locale, so a comma is replaced in a copy first.
  std::string text(s);
  for (char& c : text)
    if (c == ',') c = '.';
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

Bareme working_copy(const Bareme& current, int questions) {
  if (questions >= 0 && !current.empty() && current.size() == static_cast<size_t>(questions))
    return current;
  return Bareme(static_cast<size_t>(std::max(questions, 0)), QuestionRecord::fresh());
}

std::vector<EntryRow> entry_cells(const Bareme& working) {
  std::vector<EntryRow> rows;
  rows.reserve(working.size());
  for (const auto& r : working) {
    EntryRow row;
    // Columns count from 0 and fields from 1: column 8 shows field 9, the competence.
    for (int k = 0; k < kEntryColumns; ++k) row[k] = r.field(k + 1).text();
    rows.push_back(row);
  }
  return rows;
}

bool valider_nombre(std::string_view text) { return text.empty() || cell_value(text).has_value(); }

CellKey cell_keystroke(std::string_view typed, int cursor) {
  CellKey key;
  key.text = std::string(typed);
  key.cursor = cursor;
  for (char& c : key.text)
    if (c == ',') c = '.';
  // A separator before any digit: "." -> "0.", "-," -> "-0.".
  const size_t sign = !key.text.empty() && key.text[0] == '-' ? 1 : 0;
  // "-,5" with the cursor at 2 is "-.5" by now; it becomes "-0.5" with the cursor at 3, still
  // behind the point.
  if (key.text.size() > sign && key.text[sign] == '.') {
    key.text.insert(sign, 1, '0');
    if (cursor > static_cast<int>(sign)) ++key.cursor;
  }
  if (valider_nombre(key.text))
    key.state = CellInput::Number;
  else if (key.text == "-")
    key.state = CellInput::Started;
  else
    key = CellKey{CellInput::Refused, std::string(typed), cursor};
  return key;
}

EntryOutcome records_from_cells(const std::vector<EntryRow>& rows, int type) {
  EntryOutcome out;
  Bareme records;
  for (const auto& row : rows) {
    std::array<double, kEntryColumns> v{};
    for (int k = 0; k < kEntryColumns; ++k) {
      auto value = cell_value(row[k]);
      if (!value) {
        out.title = "Erreur";
        out.text = "Certaines valeurs ne sont pas numériques.";
        return out;
      }
      v[k] = *value;
    }
    QuestionRecord r;
    double sum = 0;
    int right = 0;
    for (int k = 0; k < 8; ++k) {
      r.points[k] = Number(v[k]);
      sum += v[k];
      if (v[k] != 0) ++right;
    }
    // A negative point counts as an answer too: 1 and -0.5 in one row are refused under type 0.
    if (type == 0 && right > 1) {
      out.title = "ATTENTION ! !";
      out.text =
          "Vous avez choisi un barème à réponse unique.\nIl ne peut pas y avoir plusieurs réponses "
          "possibles.";
      return out;
    }
    const double total = v[9];
    // Points 0.5 and 1.5 give a maximum of 2 whatever the total says; a row without points takes
    // the typed total.
    if (type == 0 || type == 1)
      r.maximum = Number(sum == 0 ? total : sum);
    else if (type == 4)
      r.maximum = Number(total);
    else
      r.maximum = Number(1);
    r.competence = static_cast<long long>(std::trunc(v[8]));  // six digits at most
    r.type = type;
    r.total = Number(total);
    records.push_back(r);
  }
  // Set after the last row has passed, so a refusal leaves records empty.
  out.records = std::move(records);
  return out;
}

}  // namespace elvan::grading
