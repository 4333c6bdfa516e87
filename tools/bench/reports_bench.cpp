// A school year's report file (35 students, 40 evaluations, 21 competencies)
// read as the report browser reads it, every percentage computed, the class
// summary (CSV and workbook), the raw export and the class PDF written.
//   reports_bench [--keep DIR]   (DIR: a working folder left with its files)
// Prints the time of each stage, then "seconds=S" for the whole.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

#include "common/atomic_file.h"
#include "common/csv.h"
#include "common/working_folder.h"
#include "reports/report_files.h"
#include "reports/report_reading.h"
#include "reports/report_views.h"

using namespace elvan;
using namespace elvan::reports;
namespace fs = std::filesystem;

namespace {

constexpr int kStudents = 35, kEvaluations = 40, kCompetencies = 21;
const char* kClass = "3ème A.csv";

std::vector<std::string> student_names() {
  const char* last[] = {"DUPONT", "MARTIN", "BERNARD", "PETIT", "DURAND", "LEROY", "MOREAU"};
  const char* first[] = {"Léa", "Zoé", "Noé", "Chloé", "Jérôme"};
  std::vector<std::string> names;
  for (int i = 0; i < kStudents; ++i) names.push_back(std::string(last[i % 7]) + " " + first[i / 7]);
  return names;
}

// Evaluations a week apart from 08/09/2025; some copies unscored, some
// students absent, half of the copies on subject B.
CsvTable year_file(const std::vector<std::string>& names) {
  std::mt19937 rng(17);
  CsvTable table;
  using namespace std::chrono;
  sys_days day = sys_days(year_month_day{2025y, September, 8d});
  for (int e = 0; e < kEvaluations; ++e, day += days(7)) {
    const year_month_day d{day};
    char when[40];
    std::snprintf(when, sizeof when, "%02u/%02u/%04d 10:%02d:00", static_cast<unsigned>(d.day()),
                  static_cast<unsigned>(d.month()), static_cast<int>(d.year()), e % 60);
    const int n = 8 + e % 5;
    std::vector<common::Number> maxima, comps, coefs, maxima_b, comps_b, coefs_b;
    for (int j = 0; j < n; ++j) {
      maxima.push_back(static_cast<long long>(1 + (j + e) % 3));
      comps.push_back(static_cast<long long>((j * 7 + e) % (kCompetencies + 1)));  // 0 included
      coefs.push_back(j % 4 == 0 ? 2.0 : 1.0);
    }
    maxima_b.assign(maxima.rbegin(), maxima.rend());
    comps_b.assign(comps.rbegin(), comps.rend());
    coefs_b.assign(coefs.rbegin(), coefs.rend());
    EvaluationBlock b;
    b.name = "Évaluation " + std::to_string(e + 1) + " " + when;
    b.questions = std::to_string(n);
    b.a = scale_rows(maxima, comps, coefs);
    b.b = scale_rows(maxima_b, comps_b, coefs_b);
    for (int s = 0; s < kStudents; ++s) {
      if ((s + e) % 11 == 0) continue;  // absent
      const int subject = (s + e) % 2;
      if ((s * 3 + e) % 17 == 0) {
        b.students.push_back(unscored_row(names[s], subject));
        continue;
      }
      const auto& m = subject ? maxima_b : maxima;
      std::vector<std::optional<common::Number>> points;
      double sum = 0;
      for (int j = 0; j < n; ++j) {
        if (rng() % 13 == 0) {
          points.push_back(std::nullopt);  // not marked
          continue;
        }
        const double p = std::uniform_int_distribution<int>(0, static_cast<int>(m[j].as_double() * 2))(rng) / 2.0;
        sum += p;
        points.push_back(p == static_cast<long long>(p) ? common::Number(static_cast<long long>(p))
                                                         : common::Number(p));
      }
      b.students.push_back(scored_row(names[s], common::round_decimals(sum, 1), points, subject));
    }
    b.students.push_back(scored_row("Erreur", 3.0, std::vector<std::optional<common::Number>>(n, 0LL), 0));
    const auto rows = block_rows(b);
    table.insert(table.end(), rows.begin(), rows.end());
  }
  return table;
}

double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path root;
  bool keep = false;
  if (argc == 3 && std::strcmp(argv[1], "--keep") == 0) {
    root = argv[2];
    keep = true;
  } else {
    root = fs::temp_directory_path() / ("elvan-reports-bench-" + std::to_string(::getpid()));
  }
  const common::WorkingFolder folder(root);
  fs::create_directories(root);
  folder.ensure_data_folders();
  const auto names = student_names();
  CsvTable class_rows, competency_rows;
  for (size_t i = 0; i < names.size(); ++i) class_rows.push_back({names[i], std::to_string(i + 1)});
  for (int k = 1; k <= kCompetencies; ++k)
    competency_rows.push_back({std::to_string(k) + "-", "Compétence n°" + std::to_string(k)});
  const fs::path report = report_file(folder, kClass);
  if (!common::write_csv_file(folder.path(common::paths::kClasses) / kClass, class_rows) ||
      !common::write_csv_file(folder.path(common::paths::kCompetencyFile), competency_rows) ||
      !common::write_csv_file(report, year_file(names))) {
    std::fprintf(stderr, "cannot write the working folder %s\n", root.c_str());
    return 1;
  }

  const auto start = std::chrono::steady_clock::now();
  auto t = start;
  const auto read = read_checked_report(report);
  if (!read) return 1;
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

  const double total = since(start);
  if (!keep) fs::remove_all(root);
  std::printf("seconds=%.3f\n", total);
  return summary && pdf && exported ? 0 : 1;
}
