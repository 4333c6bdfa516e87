/*
 * Reads, edits and totals report tables and writes them back to their files. A table is a flat
 * list of CSV rows; block_places finds the evaluations in it as row ranges, and lookups, removals,
 * insertions and totals work on those ranges, which must be found again once rows have moved.
 * block_rows and parse_block convert between an evaluation and its rows. student_totals and
 * class_totals share accumulate, whose sums competency_percentage turns into text. Before a write,
 * the existing file is looked at for its encoding.
 */
#include "reports/report_store.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "common/atomic_file.h"
#include "common/codepage.h"
#include "common/text.h"

namespace elvan::reports {

namespace fs = std::filesystem;

namespace {

constexpr size_t kHeaderRows = 8;  // Date, Questions and the six scale rows

bool starts(const CsvRow& row, std::string_view label) { return !row.empty() && row[0] == label; }

std::string field(const CsvRow& row, size_t index) { return index < row.size() ? row[index] : std::string(); }

std::vector<std::string> fields_from(const CsvRow& row, size_t first) {
  if (first >= row.size()) return {};
  return {row.begin() + static_cast<std::ptrdiff_t>(first), row.end()};
}

// A number as the reports read it: blanks removed, a decimal comma accepted.
std::optional<double> read_decimal(std::string_view text) {
  std::string compact;
  for (char c : text)
    if (c != ' ' && c != '\t') compact.push_back(c);
  const auto n = common::parse_number(compact);
  if (!n) return std::nullopt;
  return n->as_double();
}

bool not_marked(const std::string& points) { return points.empty() || points == " "; }

// Adds one scored student row of the block at `place` to the totals.
void accumulate(const CsvTable& table, const BlockPlace& place, int n, const CsvRow& row, CompetencyTotals& t) {
  // Subject B's rows are 5 to 7 of the block, subject A's 2 to 4.
  const size_t base = place.date_row + (field(row, static_cast<size_t>(n) + 2) == "1" ? 5 : 2);
  // for_each_student_row has checked that the eight header rows exist, so base + 2, at most offset
  // 7 of the block, stays inside the table.
  const CsvRow& maxima = table[base];
  const CsvRow& types = table[base + 1];
  const CsvRow& coefs = table[base + 2];
  for (int j = 1; j <= n; ++j) {
    // Field 1 is the mark here and the total or a blank in the scale rows, so question 1 is field
    // 2 in all four rows.
    const size_t at = static_cast<size_t>(j) + 1;
    // No points is not the same as 0: a 0 still adds the maximum and lowers the percentage, an
    // unmarked question stays out of both sums.
    if (at >= row.size() || not_marked(row[at])) continue;
    const auto p = read_decimal(row[at]);
    const auto k = read_decimal(field(types, at));
    // A points field that is no number, or a competency without a slot, counts for nothing.
    if (!p || !k || *k < 0 || *k >= kCompetencySlots) continue;
    // A competency of 2.7 goes to slot 2. Negative ones are refused before the truncation, which
    // would turn -0.5 into slot 0.
    const int slot = static_cast<int>(std::trunc(*k));
    const double m = read_decimal(field(maxima, at)).value_or(0);
    const double w = read_decimal(field(coefs, at)).value_or(0);
    // 3 points out of 4 with coefficient 2 add 8 to tot_types and 6 to note_types, hence 75
    // percent. An unreadable maximum or coefficient counts as 0.
    t.tot_types[slot] += m * w;
    t.note_types[slot] += *p * w;
  }
}

int questions_of(const CsvTable& table, const BlockPlace& place) {
  if (place.date_row + 1 >= table.size() || !starts(table[place.date_row + 1], kQuestionsRow)) return 0;
  const auto n = common::parse_number(common::trim(field(table[place.date_row + 1], 1)));
  // is_whole is tested before std::get, which throws when the number is of the other kind. A
  // refused count gives 0, and accumulate then has no question to go through.
  if (!n || !n->is_whole() || std::get<long long>(n->value) < 0 || std::get<long long>(n->value) > 100000) return 0;
  return static_cast<int>(std::get<long long>(n->value));
}

// Student rows of a closed block whose header rows are all there.
template <class F>
void for_each_student_row(const CsvTable& table, const BlockPlace& place, F f) {
  // A block that fails this test gives no row at all, so neither total takes points from it. f
  // receives references into the table and must not change it.
  if (!place.closed || place.date_row + kHeaderRows > place.fin_row) return;
  for (size_t r = place.date_row + kHeaderRows; r < place.fin_row; ++r)
    if (!table[r].empty()) f(table[r]);
}

// Year first, so that comparing two keys as text compares the days: 05/03/2024 becomes 2024/03/05.
// The text must have passed is_day, which fixes its length.
std::string day_key(std::string_view ddmmyyyy) {
  return std::string(ddmmyyyy.substr(6, 4)) + "/" + std::string(ddmmyyyy.substr(3, 2)) + "/" +
         std::string(ddmmyyyy.substr(0, 2));
}

bool is_day(std::string_view s) {
  if (s.size() != 10 || s[2] != '/' || s[5] != '/') return false;
  for (size_t i : {0, 1, 3, 4, 6, 7, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

fs::path report_file(const common::WorkingFolder& folder, std::string_view class_file_name) {
  return folder.path(common::paths::kBilans) / ("Bilans_" + std::string(class_file_name));
}

int EvaluationBlock::question_count() const {
  const auto n = common::parse_number(common::trim(questions));
  if (!n || !n->is_whole() || std::get<long long>(n->value) < 0) return 0;
  return static_cast<int>(std::min<long long>(std::get<long long>(n->value), 100000));
}

ScaleRows scale_rows(const std::vector<Number>& maxima, const std::vector<Number>& competencies,
                     const std::vector<Number>& coefficients) {
  ScaleRows s;
  // The sum keeps the maxima's kind: whole when every maximum is.
  bool whole = true;
  // Both sums run together because a decimal maximum may come last: 2 and 3 use the whole sum, 5,
  // while 2 and 2.5 use the double, 4.5.
  long long whole_sum = 0;
  double sum = 0;
  for (const Number& m : maxima) {
    whole = whole && m.is_whole();
    if (m.is_whole()) whole_sum += std::get<long long>(m.value);
    sum += m.as_double();
    s.maxima.push_back(m.text());
  }
  s.total = whole ? common::whole_text(whole_sum) : common::decimal_text(sum);
  for (const Number& c : competencies) s.competencies.push_back(c.text());
  for (const Number& c : coefficients) s.coefficients.push_back(c.text());
  return s;
}

StudentRow scored_row(std::string name, Number mark, const std::vector<std::optional<Number>>& points,
                      int subject) {
  StudentRow r{std::move(name), mark.text(), {}, subject == 1 ? "1" : "0"};
  for (const auto& p : points) r.points.push_back(p ? p->text() : std::string());
  return r;
}

StudentRow unscored_row(std::string name, int subject) {
  return {std::move(name), std::string(kUnscoredMark), {}, subject == 1 ? "1" : "0"};
}

CsvTable block_rows(const EvaluationBlock& b) {
  CsvTable rows;
  CsvRow date{std::string(kDateRow), b.name};
  date.insert(date.end(), b.date_extra.begin(), b.date_extra.end());
  rows.push_back(std::move(date));
  rows.push_back({std::string(kQuestionsRow), b.questions});
  for (const auto& [label, scale] : {std::pair<const char*, const ScaleRows*>{"Bareme A", &b.a}, {"Bareme B", &b.b}}) {
    // The blank in field 1 stands where the Bareme row has its total, so that the maximum,
    // competency and coefficient of a question share one column.
    CsvRow bareme{label, scale->total}, type{"Type", " "}, coef{"Coef", " "};
    bareme.insert(bareme.end(), scale->maxima.begin(), scale->maxima.end());
    type.insert(type.end(), scale->competencies.begin(), scale->competencies.end());
    coef.insert(coef.end(), scale->coefficients.begin(), scale->coefficients.end());
    rows.push_back(std::move(bareme));
    rows.push_back(std::move(type));
    rows.push_back(std::move(coef));
  }
  for (const StudentRow& s : b.students) {
    CsvRow row{s.name, s.mark};
    row.insert(row.end(), s.points.begin(), s.points.end());
    row.push_back(s.subject);
    rows.push_back(std::move(row));
  }
  rows.push_back({std::string(kFinRow), "n"});
  return rows;
}

// Takes the rows of one block with or without its Fin row, so what block_by_name returns fits.
// Only the first two labels are checked; the scale rows are read by position.
std::optional<EvaluationBlock> parse_block(const CsvTable& rows) {
  if (rows.size() < kHeaderRows || !starts(rows[0], kDateRow) || !starts(rows[1], kQuestionsRow))
    return std::nullopt;
  EvaluationBlock b;
  b.name = field(rows[0], 1);
  b.date_extra = fields_from(rows[0], 2);
  b.questions = field(rows[1], 1);
  ScaleRows* scales[] = {&b.a, &b.b};
  for (int s = 0; s < 2; ++s) {
    const size_t at = 2 + 3 * static_cast<size_t>(s);
    scales[s]->total = field(rows[at], 1);
    scales[s]->maxima = fields_from(rows[at], 2);
    scales[s]->competencies = fields_from(rows[at + 1], 2);
    scales[s]->coefficients = fields_from(rows[at + 2], 2);
  }
  for (size_t r = kHeaderRows; r < rows.size() && !starts(rows[r], kFinRow); ++r) {
    const CsvRow& row = rows[r];
    if (row.empty()) continue;
    StudentRow s{row[0], field(row, 1), {}, {}};
    // Between name and mark in front and the subject at the end lie the points: X;12;3;4;0 gives
    // points 3 and 4 and subject 0. With two fields the range would end before it begins.
    if (row.size() >= 3) {
      s.points.assign(row.begin() + 2, row.end() - 1);
      s.subject = row.back();
    }
    b.students.push_back(std::move(s));
  }
  return b;
}

// fin_row is where a block's rows stop: its Fin row when closed, else the next Date row or the
// table's end. Date rows at 0 and 9 and a Fin row at 20 give 0 to 9 unclosed and 9 to 20 closed. A
// Fin row outside a block is passed over.
std::vector<BlockPlace> block_places(const CsvTable& table) {
  std::vector<BlockPlace> places;
  bool open = false;
  for (size_t r = 0; r < table.size(); ++r) {
    if (starts(table[r], kDateRow)) {
      if (open) places.back().fin_row = r;  // a block cut short: it ends here
      places.push_back({field(table[r], 1), r, r, false});
      open = true;
    } else if (open && starts(table[r], kFinRow)) {
      places.back().fin_row = r;
      places.back().closed = true;
      open = false;
    }
  }
  if (open) places.back().fin_row = table.size();
  return places;
}

std::optional<std::string> evaluation_date_key(std::string_view name) {
  // "... dd/mm/yyyy HH:MM:SS": the date that the saving put at the end.
  if (name.size() >= 19) {
    // The 19 characters are 10 for the day, a blank and 8 for the time. This ending is tried
    // first, so it wins over a date earlier in the name.
    const std::string_view tail = name.substr(name.size() - 19);
    if (is_day(tail.substr(0, 10)) && tail[10] == ' ' && tail[13] == ':' && tail[16] == ':')
      return day_key(tail.substr(0, 10));
  }
  const size_t slash = name.find('/');
  // slash < 2 is tested before the subtraction, which would wrap around in size_t. In "Test
  // 05/03/2024" the slash is at 7, so the day starts at 5 and its 10 characters just fit the 15.
  if (slash == std::string_view::npos || slash < 2 || slash - 2 + 10 > name.size()) return std::nullopt;
  const std::string_view day = name.substr(slash - 2, 10);
  if (!is_day(day)) return std::nullopt;
  return day_key(day);
}

bool Period::contains(std::string_view evaluation_name) const {
  const auto d = evaluation_date_key(evaluation_name);
  if (!d || !is_day(from) || !is_day(to)) return false;
  // Both ends are excluded: from 01/03/2024 to 31/03/2024 takes the 2nd to the 30th.
  return day_key(from) < *d && *d < day_key(to);
}

bool Selection::selects(std::string_view evaluation_name) const {
  return name ? *name == evaluation_name : period.contains(evaluation_name);
}

std::vector<std::string> evaluation_names(const CsvTable& table, const std::optional<Period>& period) {
  std::vector<std::string> names;
  for (const CsvRow& row : table)
    if (starts(row, kDateRow) && (!period || period->contains(field(row, 1)))) names.push_back(field(row, 1));
  return names;
}

std::optional<CsvTable> block_by_name(const CsvTable& table, std::string_view name) {
  for (const BlockPlace& p : block_places(table))
    if (p.name == name)
      return CsvTable(table.begin() + static_cast<std::ptrdiff_t>(p.date_row),
                      table.begin() + static_cast<std::ptrdiff_t>(p.fin_row));
  return std::nullopt;
}

size_t remove_blocks(CsvTable& table, std::string_view name) {
  const auto places = block_places(table);
  size_t removed = 0;
  // Back to front, so that erasing a block leaves the places of those still to visit valid.
  for (auto it = places.rbegin(); it != places.rend(); ++it) {
    if (it->name != name) continue;
    // The end of an unclosed block may be the next evaluation's Date row, which must stay.
    const size_t end = it->closed ? it->fin_row + 1 : it->fin_row;
    table.erase(table.begin() + static_cast<std::ptrdiff_t>(it->date_row),
                table.begin() + static_cast<std::ptrdiff_t>(end));
    ++removed;
  }
  return removed;
}

bool remove_student_row(CsvTable& table, std::string_view block_name, std::string_view student) {
  for (const BlockPlace& p : block_places(table)) {
    if (p.name != block_name) continue;
    // Student rows only: a student called "Type" leaves the scale rows alone.
    for (size_t r = p.date_row + kHeaderRows; r < p.fin_row; ++r)
      if (starts(table[r], student)) {
        table.erase(table.begin() + static_cast<std::ptrdiff_t>(r));
        return true;
      }
    return false;  // the search ends with the first block of that name
  }
  return false;
}

// The block is named by its Date row's index, and its question count must match because points are
// read by column. Both refusals come before any change to the table. A name already in the block
// is passed to replace; false keeps the old row and drops the new one.
InsertOutcome insert_student_rows(CsvTable& table, size_t date_row, int question_count,
                                  const std::vector<CsvRow>& rows,
                                  const std::function<bool(const std::string& name)>& replace) {
  const auto places = block_places(table);
  const BlockPlace* place = nullptr;
  for (const auto& p : places)
    if (p.date_row == date_row) place = &p;
  if (!place || place->date_row + kHeaderRows > place->fin_row) return InsertOutcome::no_such_block;
  if (questions_of(table, *place) != question_count) return InsertOutcome::question_count_differs;

  const size_t first = date_row + kHeaderRows;
  size_t end = place->fin_row;  // moves as rows come and go
  std::set<std::string> present;
  for (size_t r = first; r < end; ++r)
    if (!table[r].empty()) present.insert(table[r][0]);
  for (const CsvRow& row : rows) {
    if (row.empty()) continue;
    if (present.count(row[0])) {
      if (!replace(row[0])) continue;
      for (size_t r = first; r < end; ++r)
        if (starts(table[r], row[0])) {
          table.erase(table.begin() + static_cast<std::ptrdiff_t>(r));
          --end;
          break;
        }
    }
    // New rows go behind the first student row, or to the front when there is none: with X
    // present, inserting A then B gives X, B, A. A replacing row goes there too, not to where the
    // old one was.
    const size_t at = end > first ? first + 1 : first;
    table.insert(table.begin() + static_cast<std::ptrdiff_t>(at), row);
    ++end;
  }
  return InsertOutcome::inserted;
}

CompetencyTotals student_totals(const CsvTable& table, std::string_view student, const Selection& selection) {
  CompetencyTotals t;
  for (const BlockPlace& p : block_places(table)) {
    if (!selection.selects(p.name)) continue;
    const int n = questions_of(table, p);
    for_each_student_row(table, p, [&](const CsvRow& row) {
      if (row[0] != student) return;
      // An unscored row counts as an evaluation too, but adds nothing to the sums.
      ++t.evaluations;
      if (field(row, 1) != kUnscoredMark) accumulate(table, p, n, row, t);
    });
  }
  return t;
}

CompetencyTotals class_totals(const CsvTable& table, const std::vector<std::string>& class_names,
                              const Selection& selection) {
  const std::set<std::string> names(class_names.begin(), class_names.end());
  CompetencyTotals t;
  for (const BlockPlace& p : block_places(table)) {
    if (!p.closed || !selection.selects(p.name)) continue;
    ++t.evaluations;
    const int n = questions_of(table, p);
    for_each_student_row(table, p, [&](const CsvRow& row) {
      if (names.count(row[0]) && field(row, 1) != kUnscoredMark) accumulate(table, p, n, row, t);
    });
  }
  // Several blocks may bear the selected name; their points are all summed, but they count as one
  // evaluation.
  if (selection.name && t.evaluations > 1) t.evaluations = 1;
  return t;
}

std::string competency_percentage(const CompetencyTotals& t, int k) {
  if (k < 0 || k >= kCompetencySlots || t.tot_types[k] == 0) return "Vide";
  return common::decimal_text(common::round_decimals(t.note_types[k] / t.tot_types[k] * 100, 1));
}

std::optional<CsvTable> read_report(const fs::path& path) {
  return common::read_csv_file(path);
}

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

struct FileEncoding {
  common::CodePage page = common::system_code_page();
  bool bom = false;
};

// A report a spreadsheet saved as UTF-8 stays UTF-8, so that the spreadsheet
// still reads the letters of the rows this program adds.
FileEncoding encoding_of(const fs::path& path) {
  FileEncoding e;
  if (e.page == common::CodePage::Utf8) return e;
  // A BOM settles the matter; without one the text itself is looked at. A file that cannot be read
  // leaves the system's code page.
  if (const auto old = common::read_file(path)) {
    e.bom = std::string_view(*old).starts_with(kUtf8Bom);
    if (e.bom || common::looks_utf8(*old)) e.page = common::CodePage::Utf8;
  }
  return e;
}

}  // namespace

common::Status append_block(const fs::path& path, const CsvTable& rows) {
  return common::append_csv_rows(path, rows, encoding_of(path).page);
}

common::Status write_report(const fs::path& path, const CsvTable& table) {
  // Must come before the write, which replaces the very file looked at here.
  const FileEncoding e = encoding_of(path);
  if (!e.bom) return common::write_csv_file(path, table, e.page);
  return common::write_file_atomically(path, std::string(kUtf8Bom) + common::format_csv(table));
}

common::Status replace_block(const fs::path& path, std::string_view name, const CsvTable& rows) {
  std::error_code ec;
  CsvTable table;
  if (fs::exists(path, ec)) {
    auto read = read_report(path);
    // An unreadable file is not an empty one: it must not be replaced by one block.
    if (!read) return common::Status::failure("Impossible de lire le fichier « " + path.filename().string() + " ».");
    table = std::move(*read);
  }
  // Every block of that name goes and the new one is put at the end, so a replaced evaluation
  // moves behind the others. The rows must bring their own Fin row, since none is added here.
  remove_blocks(table, name);
  table.insert(table.end(), rows.begin(), rows.end());
  return write_report(path, table);
}

}  // namespace elvan::reports
