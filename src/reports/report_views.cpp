/*
 * Turns the rows of a report file into the figures and texts that the browser table, the class
 * summary and the printed reports show. Totals come from student_totals and class_totals;
 * fill_percentages renders them as one-decimal strings, and colours, bars and printed values are
 * read back from those strings, so they agree with what is displayed. "Vide" travels as plain text
 * until a display step maps it to no colour, no bar or "---". A competency's number is its place
 * in the list plus one, while slot 0 counts in the mark on 20 and has no line of its own.
 */
#include "reports/report_views.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "common/csv.h"
#include "common/number_text.h"

namespace elvan::reports {

namespace fs = std::filesystem;

// A short row still yields an entry: the place in the list is the competency number, so skipping
// one would shift the later texts onto other competencies' figures. A file that cannot be read
// gives an empty list.
std::vector<std::string> competency_texts(const fs::path& file) {
  std::vector<std::string> texts;
  const auto table = common::read_csv_file(file);
  if (!table) return texts;
  for (const CsvRow& row : *table) texts.push_back(row.size() < 2 ? "Vide" : row[0] + row[1]);
  return texts;
}

// Keeps one entry per row too, so that name i stays with competency i + 1, the order in which
// summary_row writes its percentages.
std::vector<std::string> competency_names(const fs::path& file) {
  std::vector<std::string> names;
  const auto table = common::read_csv_file(file);
  if (!table) return names;
  for (const CsvRow& row : *table) names.push_back(row.size() < 2 ? std::string() : row[1]);
  return names;
}

std::vector<std::string> period_dates(std::chrono::year_month_day today) {
  using namespace std::chrono;
  std::vector<std::string> dates;
  // Counting in whole days lets the calendar types deal with month ends and leap days: from
  // 01/03/2025 the list starts at 01/03/2024, from 01/03/2024 at 02/03/2023.
  const sys_days first = sys_days(today) - days(365);
  for (int k = 0; k < 400; ++k) {
    const year_month_day d{first + days(k)};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02u/%02u/%04d", static_cast<unsigned>(d.day()),
                  static_cast<unsigned>(d.month()), static_cast<int>(d.year()));
    dates.emplace_back(buf);
  }
  return dates;
}

// The local calendar day, which around midnight can differ from the UTC day.
std::chrono::year_month_day local_today(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  const std::time_t tt = system_clock::to_time_t(now);
  std::tm t{};
  localtime_r(&tt, &t);
  // tm counts years from 1900 and months from 0: tm_year 125 with tm_mon 8 is September 2025.
  return year_month_day{year{t.tm_year + 1900}, month{static_cast<unsigned>(t.tm_mon + 1)},
                        day{static_cast<unsigned>(t.tm_mday)}};
}

namespace {

// Needs r.student and r.klass filled first; both counts are copied from their totals.
void fill_percentages(StudentReport& r) {
  for (int k = 0; k < kCompetencySlots; ++k) {
    r.pourcentages[k] = competency_percentage(r.student, k);
    r.pourcentages_classe[k] = competency_percentage(r.klass, k);
  }
  r.nbr_eval = r.student.evaluations;
  r.nbr_eval_tot = r.klass.evaluations;
}

// Printed values: "66.7 %", "---" for "Vide".
std::string printed_value(const std::string& shown) { return shown == "Vide" ? "---" : shown + " %"; }

}  // namespace

// klass is taken as given, so it must come from the same table and selection; otherwise the two
// columns compare different evaluations.
StudentReport rapport_eleve(const CsvTable& table, const std::string& student, const CompetencyTotals& klass,
                            const Selection& selection) {
  StudentReport r;
  r.student = student_totals(table, student, selection);
  r.klass = klass;
  fill_percentages(r);
  return r;
}

StudentReport rapport_eleve(const CsvTable& table, const std::string& student,
                            const std::vector<std::string>& class_names, const Selection& selection) {
  return rapport_eleve(table, student, class_totals(table, class_names, selection), selection);
}

// Parses the displayed text instead of dividing again, so a bar has the length its label
// announces. Text that is no number gives nullopt as well.
std::optional<double> percentage_value(const std::string& shown) {
  if (shown == "Vide") return std::nullopt;
  const auto n = common::parse_number(shown);
  if (!n) return std::nullopt;
  return n->as_double();
}

LineColour line_colour(const std::string& student_percentage, const std::string& class_percentage) {
  const auto s = percentage_value(student_percentage);
  const auto c = percentage_value(class_percentage);
  if (!s || !c) return LineColour::none;
  // Whole tenths make the limit exact: 60.0 against 65.0 compares 600 < 600 and stays uncoloured,
  // 59.9 compares 599 < 600 and is below.
  const long long st = std::llround(*s * 10), ct = std::llround(*c * 10);
  if (st < ct - 50) return LineColour::below;
  if (st > ct + 50) return LineColour::above;
  return LineColour::none;
}

std::vector<TableLine> table_lines(const StudentReport& r, const std::vector<std::string>& competencies) {
  std::vector<TableLine> lines;
  for (size_t i = 0; i < competencies.size(); ++i) {
    const int k = static_cast<int>(i) + 1;
    TableLine line{k, competencies[i], "Vide", "Vide", "0.0", LineColour::none};
    if (k < kCompetencySlots) {
      line.eleve = r.pourcentages[k];
      line.classe = r.pourcentages_classe[k];
      // The points column shows what could be obtained, weighted by the coefficients, not what the
      // student got.
      line.points = common::decimal_text(r.student.tot_types[k]);
      line.colour = line_colour(line.eleve, line.classe);
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string counter_text(int n, int m) {
  return "Nombre d'évaluations : " + std::to_string(n) + " / " + std::to_string(m);
}

// Sums from slot 0, so questions without a competency count here. With 30 points possible and 20
// obtained, 20 / 30 x 20 = 13.33 is rounded to 13.3.
std::string mark_on_20(const CompetencyTotals& t) {
  double tot = 0, note = 0;
  for (int k = 0; k < kCompetencySlots; ++k) {
    tot += t.tot_types[k];
    note += t.note_types[k];
  }
  if (tot == 0) return "Vide";
  return common::decimal_text(common::round_decimals(note / tot * 20, 1));
}

CsvRow summary_row(const std::string& name, const CompetencyTotals& totals) {
  CsvRow row{name, mark_on_20(totals)};
  // Starts at 1 because slot 0 has no column; the mark can therefore include points that no
  // percentage in the row reflects.
  for (int k = 1; k < kCompetencySlots; ++k) row.push_back(competency_percentage(totals, k));
  return row;
}

// Rows follow the order of the class list, and a student without a copy keeps a row: totals of
// zero give "Vide" throughout.
std::vector<CsvRow> class_summary(const CsvTable& table, const std::vector<std::string>& class_names,
                                  const Selection& selection) {
  std::vector<CsvRow> rows;
  rows.reserve(class_names.size());
  for (const std::string& name : class_names) rows.push_back(summary_row(name, student_totals(table, name, selection)));
  return rows;
}

// Only a lower-case ".csv" is removed: "3A.csv" gives "3A", "3A.CSV" stays whole.
std::string class_stem(std::string_view name) {
  if (name.size() >= 4 && name.substr(name.size() - 4) == ".csv") name.remove_suffix(4);
  return std::string(name);
}

fs::path summary_csv_path(const common::WorkingFolder& folder, std::string_view class_file_name) {
  const std::string name = "Bilan_" + std::string(class_file_name);
  // The name holds UTF-8 bytes; passing them as a u8string makes the path read them as such,
  // whatever narrow encoding the platform assumes.
  return folder.path(common::paths::kResultats) / fs::path(std::u8string(name.begin(), name.end()));
}

fs::path summary_workbook_path(const common::WorkingFolder& folder, std::string_view class_file_name) {
  const std::string name = "Bilan_" + class_stem(class_file_name) + ".xlsx";
  return folder.path(common::paths::kBilans) / fs::path(std::u8string(name.begin(), name.end()));
}

// Stands in the same folder as the summary workbook and differs from it by the "s" of "Bilans_"
// alone; with equal prefixes one would overwrite the other.
fs::path export_workbook_path(const common::WorkingFolder& folder, std::string_view class_file_name) {
  const std::string name = "Bilans_" + class_stem(class_file_name) + ".xlsx";
  return folder.path(common::paths::kBilans) / fs::path(std::u8string(name.begin(), name.end()));
}

// One fixed name for all students, so printing another student targets the same file.
fs::path student_pdf_path(const common::WorkingFolder& folder) {
  return folder.path(common::paths::kResultats) / "Bilan_eleve.pdf";
}

fs::path class_pdf_path(const common::WorkingFolder& folder) {
  return folder.path(common::paths::kResultats) / "Bilan_classe.pdf";
}

PrintedReport printed_report(const std::string& student, std::string_view class_file_name, const std::string& from,
                             const std::string& to, const StudentReport& r,
                             const std::vector<std::string>& competencies) {
  PrintedReport p;
  // The class name loses its last four characters, its ".csv".
  const std::string klass(class_file_name.substr(0, class_file_name.size() >= 4 ? class_file_name.size() - 4 : 0));
  p.title = student + "   " + klass;
  p.period = "Période du " + from + " au " + to;
  p.count = "Nombre d'évaluations : " + std::to_string(r.nbr_eval) + "/" + std::to_string(r.nbr_eval_tot);
  for (size_t i = 0; i < competencies.size(); ++i) {
    const size_t k = i + 1;
    const std::string s = k < kCompetencySlots ? r.pourcentages[k] : "Vide";
    const std::string c = k < kCompetencySlots ? r.pourcentages_classe[k] : "Vide";
    // The five lists grow together, one entry each per competency, so an index means the same
    // competency in all of them. "66.7" prints as "66.7 %" with a bar of 66.7; "Vide" prints as
    // "---" without a bar.
    p.competencies.push_back(competencies[i]);
    p.student_values.push_back(printed_value(s));
    p.class_values.push_back(printed_value(c));
    p.student_bars.push_back(percentage_value(s));
    p.class_bars.push_back(percentage_value(c));
  }
  return p;
}

std::vector<PrintedReport> class_reports(const CsvTable& table, const std::vector<std::string>& liste_eleves,
                                         std::string_view class_file_name, const Period& period,
                                         const std::vector<std::string>& competencies) {
  const Selection all = Selection::all_in(period);
  // Computed once and shared by all the reports, since the class figures do not depend on the
  // student.
  const CompetencyTotals klass = class_totals(table, liste_eleves, all);
  std::vector<PrintedReport> reports;
  reports.reserve(liste_eleves.size());
  for (const std::string& name : liste_eleves)
    reports.push_back(printed_report(name, class_file_name, period.from, period.to,
                                     rapport_eleve(table, name, klass, all), competencies));
  return reports;
}

}  // namespace elvan::reports
