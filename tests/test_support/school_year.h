/*
 * Builds the year from index arithmetic and one generator with a fixed seed, so repeated runs of
 * one build give the same files. write() makes the names once and uses them for both the class
 * file and year_file(), so the students in the report match those of the class. year_file() fills
 * one block per evaluation, turns it into rows and joins them in one table. The generator serves
 * the whole loop: an added draw, or one more student skipped, changes the points drawn afterwards.
 */
#pragma once
// A school year of one class in a working folder: 35 students, 40
// evaluations a week apart from 08/09/2025, 21 competencies (0 used too),
// unscored copies, absent students, half of the copies on subject B, an
// unidentified copy in every evaluation. Written by the reports bench and
// browsed by the window tests.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "common/csv.h"
#include "common/working_folder.h"
#include "reports/report_store.h"

namespace elvan_test::school_year {

using namespace elvan;
using namespace elvan::reports;

constexpr int kStudents = 35, kEvaluations = 40, kCompetencies = 21;
inline constexpr const char* kClass = "3ème A.csv";

inline std::vector<std::string> student_names() {
  const char* last[] = {"DUPONT", "MARTIN", "BERNARD", "PETIT", "DURAND", "LEROY", "MOREAU"};
  const char* first[] = {"Léa", "Zoé", "Noé", "Chloé", "Jérôme"};
  std::vector<std::string> names;
  // Each run of 7 students shares a first name: i = 8 gives MARTIN Zoé. Index 35 would read past
  // the 5 first names, so kStudents cannot go above 35.
  for (int i = 0; i < kStudents; ++i) names.push_back(std::string(last[i % 7]) + " " + first[i / 7]);
  return names;
}

inline CsvTable year_file(const std::vector<std::string>& names) {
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
      // For e = 0 the numbers run 0, 7, 14, 21, 6: modulo 22 keeps them within 0 to 21.
      comps.push_back(static_cast<long long>((j * 7 + e) % (kCompetencies + 1)));  // 0 included
      coefs.push_back(j % 4 == 0 ? 2.0 : 1.0);
    }
    // Subject B has the same questions in reverse order: with n = 8, its question 0 is question 7
    // of A.
    maxima_b.assign(maxima.rbegin(), maxima.rend());
    comps_b.assign(comps.rbegin(), comps.rend());
    coefs_b.assign(coefs.rbegin(), coefs.rend());
    EvaluationBlock b;
    b.name = "Évaluation " + std::to_string(e + 1) + " " + when;
    b.questions = std::to_string(n);
    b.a = scale_rows(maxima, comps, coefs);
    b.b = scale_rows(maxima_b, comps_b, coefs_b);
    for (int s = 0; s < kStudents; ++s) {
      // Tested before the unscored case: student 0 of evaluation 0 meets both conditions and
      // counts as absent.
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
        // Points go by halves: a maximum of 3 draws 0 to 6, which gives 0 to 3.
        const double p = std::uniform_int_distribution<int>(0, static_cast<int>(m[j].as_double() * 2))(rng) / 2.0;
        sum += p;
        // Whole points are stored as integers, so 2.0 becomes 2 while 1.5 stays a decimal.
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

// The class file, the competency file and the report file; false when one
// cannot be written.
inline bool write(const common::WorkingFolder& folder) {
  folder.ensure_data_folders();
  const auto names = student_names();
  CsvTable class_rows, competency_rows;
  for (size_t i = 0; i < names.size(); ++i) class_rows.push_back({names[i], std::to_string(i + 1)});
  for (int k = 1; k <= kCompetencies; ++k)
    competency_rows.push_back({std::to_string(k) + "-", "Compétence n°" + std::to_string(k)});
  // A failed write stops the chain: later files are not written, earlier ones stay.
  return common::write_csv_file(folder.path(common::paths::kClasses) / kClass, class_rows) &&
         common::write_csv_file(folder.path(common::paths::kCompetencyFile), competency_rows) &&
         common::write_csv_file(report_file(folder, kClass), year_file(names));
}

}  // namespace elvan_test::school_year
