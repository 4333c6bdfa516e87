#pragma once
// A report file as the report views read it. Teachers open these files in a
// spreadsheet and save them again: blank lines appear, a "Fin" row goes
// missing, a mark becomes a word, the text comes back in UTF-8 with a BOM.
// What can be read is read; every line that cannot is named, so that the
// window says where the file is damaged. Reading never writes.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "reports/report_store.h"

namespace elvan::reports {

struct ReadProblem {
  size_t line = 0;   // 1-based line of the file
  std::string what;  // French, for the window
  friend bool operator==(const ReadProblem&, const ReadProblem&) = default;
};

struct CheckedReport {
  // The rows that carry something, in file order: empty lines and rows of
  // empty fields (";;;;" of a spreadsheet) are left out, so that a stray blank
  // line inside a block does not shift its scale rows.
  CsvTable table;
  std::vector<size_t> lines;  // the file line of each row of table
  std::vector<ReadProblem> problems;
};


CheckedReport check_report_text(std::string_view bytes);
// nullopt when the file does not exist or cannot be read.
std::optional<CheckedReport> read_checked_report(const std::filesystem::path& path);

// "Ligne 12 : ..." for the first few problems, one per line; "" when none.
std::string problems_text(const std::vector<ReadProblem>& problems, size_t shown = 4);

}  // namespace elvan::reports
