#pragma once
// A class's report file, Bilans/Bilans_<class file name>: its evaluations one
// after the other in the order they were kept, each a block of rows
//
//   Date;<evaluation name>[;1]          (the 1 marks a block entered by hand)
//   Questions;N
//   Bareme A;<sum>;max 1..N     Type; ;competency 1..N     Coef; ;coef 1..N
//   Bareme B;<sum>;max 1..N     Type; ;competency 1..N     Coef; ;coef 1..N
//   <name>;<mark>;points 1..N;<subject 0 = A, 1 = B>    one row per copy
//   Fin;n
//
// An unscored copy has the mark 999 and may have only name, 999, subject.
// Fields are kept as the text they are written with, so that a block read and
// written again is the same bytes; numbers are read from them by the rules
// below. Every operation reads the file whole and writes it whole and
// atomically: a save interrupted at any moment leaves the file as before or as
// after, never a torn row.
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/csv.h"
#include "common/number_text.h"
#include "common/status.h"
#include "common/working_folder.h"

namespace elvan::reports {

using common::CsvRow;
using common::CsvTable;
using common::Number;

inline constexpr std::string_view kDateRow = "Date";
inline constexpr std::string_view kQuestionsRow = "Questions";
inline constexpr std::string_view kFinRow = "Fin";
inline constexpr std::string_view kUnscoredMark = "999";
// Competency numbers 0 (none) to 100.
inline constexpr int kCompetencySlots = 101;

// Bilans/Bilans_3A.csv for the class file 3A.csv.
std::filesystem::path report_file(const common::WorkingFolder& folder, std::string_view class_file_name);

// One subject's three scale rows, question by question.
struct ScaleRows {
  std::string total;  // field 2 of the Bareme row: the sum of the maxima
  std::vector<std::string> maxima, competencies, coefficients;
  friend bool operator==(const ScaleRows&, const ScaleRows&) = default;
};

struct StudentRow {
  std::string name;
  std::string mark;
  std::vector<std::string> points;  // "" or " " = not marked; none in a three-field unscored row
  std::string subject;              // "0" = A, "1" = B
  bool unscored() const { return mark == kUnscoredMark; }
  bool subject_b() const { return subject == "1"; }
  friend bool operator==(const StudentRow&, const StudentRow&) = default;
};

struct EvaluationBlock {
  std::string name;                 // typed name, a blank, "%d/%m/%Y %H:%M:%S"
  std::vector<std::string> date_extra;  // Date row fields after the name ("1" for a block entered by hand)
  std::string questions;            // N as written
  ScaleRows a, b;
  std::vector<StudentRow> students;
  int question_count() const;       // N, 0 when unreadable
  friend bool operator==(const EvaluationBlock&, const EvaluationBlock&) = default;
};

// Rows written by the program itself, from numbers.
ScaleRows scale_rows(const std::vector<Number>& maxima, const std::vector<Number>& competencies,
                     const std::vector<Number>& coefficients);
// points: nullopt for a question left unmarked (an empty field).
StudentRow scored_row(std::string name, Number mark, const std::vector<std::optional<Number>>& points,
                      int subject);
StudentRow unscored_row(std::string name, int subject);

// The block's rows, Date row through Fin row.
CsvTable block_rows(const EvaluationBlock& block);
// The rows of one block from its Date row, with or without its Fin row.
// nullopt when they do not start with a Date row followed by the Questions
// row and the six scale rows.
std::optional<EvaluationBlock> parse_block(const CsvTable& rows);

// Where each block of a file stands: its name, the row of its Date row and
// of its Fin row. A block without a Fin row ends where the next Date row or
// the file begins or ends (fin_row is then that row), and counts in no total.
struct BlockPlace {
  std::string name;
  size_t date_row = 0;
  size_t fin_row = 0;
  bool closed = false;
  friend bool operator==(const BlockPlace&, const BlockPlace&) = default;
};
std::vector<BlockPlace> block_places(const CsvTable& table);

// The date of an evaluation name as "yyyy/mm/dd", which compares as text.
// Read from the date and time that end the name; a name without them is read
// at its first "/" (the ten characters starting two before it).
std::optional<std::string> evaluation_date_key(std::string_view name);

// A period of the report views: days "%d/%m/%Y", both bounds excluded.
struct Period {
  std::string from, to;
  bool contains(std::string_view evaluation_name) const;
};

// Which blocks a view counts: those of one name, or ("Tous") those dated
// strictly inside a period.
struct Selection {
  std::optional<std::string> name;
  Period period;
  static Selection by_name(std::string name) { return {std::move(name), {}}; }
  static Selection all_in(Period period) { return {std::nullopt, std::move(period)}; }
  bool selects(std::string_view evaluation_name) const;
};

// Field 2 of every Date row in file order; with a period, only the names dated
// strictly inside it.
std::vector<std::string> evaluation_names(const CsvTable& table, const std::optional<Period>& period = {});

// The rows of the first block of that name, Date row to the row before Fin.
std::optional<CsvTable> block_by_name(const CsvTable& table, std::string_view name);

// Rewrites without every block of that name, Date row through Fin row.
// Returns how many blocks went.
size_t remove_blocks(CsvTable& table, std::string_view name);

// Drops the first row of the student inside the (first) block of that name;
// false when there is no such block or row.
bool remove_student_row(CsvTable& table, std::string_view block_name, std::string_view student);

// Adds student rows inside the block whose Date row is at date_row: each row
// goes right after the block's first student row, or becomes its only one.
// A row of a student already in the block replaces the old row when
// `replace(name)` says so, and is left out otherwise.
enum class InsertOutcome { inserted, no_such_block, question_count_differs };
InsertOutcome insert_student_rows(CsvTable& table, size_t date_row, int question_count,
                                  const std::vector<CsvRow>& rows,
                                  const std::function<bool(const std::string& name)>& replace);

// Totals per competency number: possible and obtained points times the
// coefficients, over the selected blocks.
struct CompetencyTotals {
  std::array<double, kCompetencySlots> tot_types{};
  std::array<double, kCompetencySlots> note_types{};
  int evaluations = 0;
  friend bool operator==(const CompetencyTotals&, const CompetencyTotals&) = default;
};

// One student: every row of that name in a selected, closed block; the count
// grows by one per row, unscored copies included.
CompetencyTotals student_totals(const CsvTable& table, std::string_view student, const Selection& selection);
// The class: the rows of every name of the class list; the count is the
// number of selected blocks ("Tous"), or 1 when a block of the name exists.
CompetencyTotals class_totals(const CsvTable& table, const std::vector<std::string>& class_names,
                              const Selection& selection);

// note / tot x 100 to one decimal ("66.7", "100.0"), or "Vide" when tot is 0.
std::string competency_percentage(const CompetencyTotals& totals, int competency);

// The report file whole (decoded as common::decode_text_file does); nullopt
// when it does not exist or cannot be read.
std::optional<CsvTable> read_report(const std::filesystem::path& path);
// Appends the block after the last line (creating the file), as one atomic
// replacement of the whole file; earlier bytes are kept as they are. A file
// a spreadsheet saved in UTF-8 goes on in UTF-8, else in the system code page.
common::Status append_block(const std::filesystem::path& path, const CsvTable& rows);
// Writes the whole table back, atomically, in the file's own encoding: UTF-8 as
// it was (with its BOM if it had one), or the system code page.
common::Status write_report(const std::filesystem::path& path, const CsvTable& table);
// Remove blocks by name, then append the new block: it moves to the end.
common::Status replace_block(const std::filesystem::path& path, std::string_view name, const CsvTable& rows);

}  // namespace elvan::reports
