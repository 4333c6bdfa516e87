// A school year's report file (35 students, 40 evaluations, 21 competencies)
// read as the report browser reads it, every percentage computed, the class
// summary (CSV and workbook), the raw export and the class PDF written.
//   reports_bench [--keep DIR]   (DIR: a working folder left with its files)
// Prints the time of each stage, then "seconds=S" for the whole.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "common/working_folder.h"
#include "reports/report_files.h"
#include "reports/report_reading.h"
#include "reports/report_views.h"
#include "test_support/school_year.h"

using namespace elvan;
using namespace elvan::reports;
namespace fs = std::filesystem;

namespace {

using namespace elvan_test::school_year;

// Writes a school year's test data into a working folder, then times four stages over it: reading
// the report and building every student's table, the class summary, the class PDF and the raw
// export. The report is read once and its table feeds all the later stages, so the read has to
// come first. One clock is restarted for each stage, while a second runs from the first stage to
// the last.
double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root;
  bool keep = false;
  // Only this exact two-argument form keeps the folder; with other arguments the bench works in a
  // temporary one and removes it at the end.
  if (argc == 3 && std::strcmp(argv[1], "--keep") == 0) {
    root = argv[2];
    keep = true;
  } else {
    // The process id keeps two benches running at once out of each other's folder.
    root = fs::temp_directory_path() / ("elvan-reports-bench-" + std::to_string(::getpid()));
  }
  const common::WorkingFolder folder(root);
  fs::create_directories(root);
  const fs::path report = report_file(folder, kClass);
  const auto names = student_names();
  if (!write(folder)) {
    std::fprintf(stderr, "cannot write the working folder %s\n", root.c_str());
    return 1;
  }

  // Started once the folder is written, so making the test data is not counted.
  const auto start = std::chrono::steady_clock::now();
  auto t = start;
  const auto read = read_checked_report(report);
  if (!read) return 1;
  // A single space goes ahead of the names in the list given to the tables and the PDF; the
  // summary takes the names alone.
  std::vector<std::string> liste{" "};
  liste.insert(liste.end(), names.begin(), names.end());
  const Period period{"01/09/2025", "10/07/2026"};
  const auto texts = competency_texts(folder.path(common::paths::kCompetencyFile));
  size_t shown = 0;
  for (const auto& name : liste)
    shown += table_lines(rapport_eleve(read->table, name, liste, Selection::all_in(period)), texts).size();
  std::printf("browser rows=%zu lines=%zu problems=%zu s=%.4f\n", read->table.size(), shown, read->problems.size(),
              since(t));

  t = std::chrono::steady_clock::now();
  const auto rows = class_summary(read->table, names, Selection::all_in(period));
  // A failed CSV skips the workbook, so the time covers both files only when ok=1.
  const bool summary = write_summary_csv(summary_csv_path(folder, kClass), rows) &&
                       write_summary_workbook(summary_workbook_path(folder, kClass),
                                              competency_names(folder.path(common::paths::kCompetencyFile)), rows);
  std::printf("summary ok=%d s=%.4f\n", summary, since(t));

  t = std::chrono::steady_clock::now();
  const auto reports = class_reports(read->table, liste, kClass, period, texts);
  const bool pdf = write_reports_pdf(class_pdf_path(folder), reports).ok;
  std::printf("class_pdf reports=%zu ok=%d s=%.4f\n", reports.size(), pdf, since(t));

  t = std::chrono::steady_clock::now();
  const bool exported = write_export_workbook(export_workbook_path(folder, kClass), read->table).ok;
  std::printf("export ok=%d s=%.4f\n", exported, since(t));

  // Taken before the folder is removed, so the deletion is not counted.
  const double total = since(start);
  if (!keep) fs::remove_all(root);
  std::printf("seconds=%.3f\n", total);
  return summary && pdf && exported ? 0 : 1;
}
