/*
 * Turns the bytes of a report into rows and tells what in them cannot be read. check_report_text
 * parses the text, drops blank rows and fills table and lines in step, so that a row index leads
 * back to a line of the file. block_places then cuts the table into evaluations, check_block tests
 * each one, and rows outside them are reported too. A row that causes a problem stays in the
 * table; problems_text turns the findings into text for the window.
 */
#include "reports/report_reading.h"

#include "common/atomic_file.h"
#include "common/codepage.h"
#include "common/text.h"

namespace elvan::reports {

namespace {

bool blank_row(const CsvRow& row) {
  for (const auto& f : row)
    if (!common::trim(f).empty()) return false;
  return true;
}

// Line breaks held inside the quoted fields of a row: the row takes that many
// more lines of the file.
size_t breaks_inside(const CsvRow& row) {
  // A \r\n pair counts once, on its \n; a \r counts by itself only when no \n follows it.
  size_t n = 0;
  for (const auto& f : row)
    for (size_t i = 0; i < f.size(); ++i)
      if (f[i] == '\n' || (f[i] == '\r' && (i + 1 >= f.size() || f[i + 1] != '\n'))) ++n;
  return n;
}

// Blanks are dropped anywhere in the text, so "1 5" is tested as "15". read_decimal in
// report_store.cpp does the same; if the two differed, the window would name fields that the
// totals count.
bool is_number(const std::string& text) {
  std::string compact;
  for (char c : text)
    if (c != ' ' && c != '\t') compact.push_back(c);
  return common::parse_number(compact).has_value();
}

std::string quoted(const std::string& s) { return "« " + s + " »"; }

constexpr const char* kHeaderLabels[] = {"Questions", "Bareme A", "Type", "Coef", "Bareme B", "Type", "Coef"};

// Checks one block (rows [from, to) of the table) and adds what it cannot read.
void check_block(const CheckedReport& r, size_t from, size_t to, bool closed, std::vector<ReadProblem>& out) {
  const CsvTable& t = r.table;
  const std::string& name = t[from].size() > 1 ? t[from][1] : std::string();
  auto at = [&](size_t row, std::string what) { out.push_back({r.lines[row], std::move(what)}); };
  if (!closed)
    at(from, "l'évaluation " + quoted(name) + " n'a pas de ligne « Fin » : elle n'est pas comptée.");
  int n = -1;
  for (size_t k = 0; k < 7; ++k) {
    const size_t row = from + 1 + k;
    if (row >= to) {
      at(from, "l'évaluation " + quoted(name) + " n'a pas ses huit lignes d'en-tête : elle ne compte pour rien.");
      return;
    }
    if (t[row].empty() || t[row][0] != kHeaderLabels[k]) {
      at(row, std::string("ligne « ") + kHeaderLabels[k] + " » attendue : l'évaluation " + quoted(name) +
                  " ne compte pour rien.");
      return;
    }
  }
  const auto q = common::parse_number(common::trim(t[from + 1].size() > 1 ? t[from + 1][1] : ""));
  if (!q || !q->is_whole() || std::get<long long>(q->value) < 0) {
    at(from + 1, "nombre de questions illisible : l'évaluation " + quoted(name) + " ne compte pour rien.");
    return;
  }
  n = static_cast<int>(std::get<long long>(q->value));
  for (size_t row = from + 8; row < to; ++row) {
    const CsvRow& s = t[row];
    const std::string mark = s.size() > 1 ? s[1] : std::string();
    // Unscored rows leave before the width test: unscored_row gives them no points, so they have
    // three fields whatever n is.
    if (mark == kUnscoredMark) continue;
    if (!is_number(mark)) {
      at(row, "note illisible " + quoted(mark) + " de " + quoted(s[0]) + ".");
      continue;
    }
    // Name, mark, n points and subject: 4 questions make 7 fields. The loop over the points relies
    // on this test for its indexes.
    if (s.size() != static_cast<size_t>(n) + 3) {
      at(row, "la ligne de " + quoted(s[0]) + " a " + std::to_string(s.size()) + " champs au lieu de " +
                  std::to_string(n + 3) + ".");
      continue;
    }
    for (int j = 0; j < n; ++j) {
      const std::string& p = s[static_cast<size_t>(j) + 2];
      if (p.empty() || p == " " || is_number(p)) continue;
      at(row, "points illisibles " + quoted(p) + " de " + quoted(s[0]) + " à la question " +
                  std::to_string(j + 1) + " : ils ne comptent pas.");
      // Only the first unreadable points field of a row is named; the subject is still checked
      // after the loop.
      break;
    }
    const std::string& subject = s.back();
    if (subject != "0" && subject != "1")
      at(row, "sujet " + quoted(subject) + " de " + quoted(s[0]) + " : ni 0 (A) ni 1 (B), lu comme A.");
  }
}

}  // namespace

CheckedReport check_report_text(std::string_view bytes) {
  const CsvTable raw = common::parse_csv(common::decode_text_file(bytes));
  CheckedReport r;
  size_t line = 1;
  for (const CsvRow& row : raw) {
    if (!blank_row(row)) {
      r.table.push_back(row);
      r.lines.push_back(line);
    }
    line += 1 + breaks_inside(row);
  }
  const auto places = block_places(r.table);
  // Rows before the first block or between a Fin row and the next Date row
  // belong to no evaluation.
  size_t next = 0;
  auto stray = [&](size_t from, size_t to) {
    for (size_t row = from; row < to; ++row)
      r.problems.push_back({r.lines[row], "ligne hors de toute évaluation, ignorée."});
  };
  for (const BlockPlace& p : places) {
    stray(next, p.date_row);
    check_block(r, p.date_row, p.fin_row, p.closed, r.problems);
    // A closed block owns its Fin row, so strays are looked for after it; an unclosed one ends at
    // the next Date row, which must not be skipped.
    next = p.closed ? p.fin_row + 1 : p.fin_row;
  }
  stray(next, r.table.size());
  return r;
}

std::optional<CheckedReport> read_checked_report(const std::filesystem::path& path) {
  const auto bytes = common::read_file(path);
  if (!bytes) return std::nullopt;
  return check_report_text(*bytes);
}

std::string problems_text(const std::vector<ReadProblem>& problems, size_t shown) {
  std::string out;
  for (size_t k = 0; k < problems.size() && k < shown; ++k) {
    if (k) out += "\n";
    out += "Ligne " + std::to_string(problems[k].line) + " : " + problems[k].what;
  }
  // With 4 shown, 5 problems end in "(et 1 autre ligne illisible)" and 6 in "(et 2 autres lignes
  // illisibles)".
  if (problems.size() > shown)
    out += "\n(et " + std::to_string(problems.size() - shown) + " autre" + (problems.size() - shown > 1 ? "s" : "") +
           " ligne" + (problems.size() - shown > 1 ? "s" : "") + " illisible" +
           (problems.size() - shown > 1 ? "s" : "") + ")";
  return out;
}

}  // namespace elvan::reports
