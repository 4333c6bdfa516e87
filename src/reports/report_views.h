#pragma once
// What the report windows show, computed from a report file's rows: the
// browser's table, marks on 20 and the class summary, the printed reports.
// Plain data in and out; the windows only draw it.
#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/working_folder.h"
#include "reports/report_store.h"

namespace elvan::reports {

// The competency file as the reports show it: one text per row, the first
// two fields joined ("1-Calculer"), "Vide" for a row of fewer than two fields.
std::vector<std::string> competency_texts(const std::filesystem::path& competency_file);
// Field 2 of every row ("" for a row without one): the summary workbook's heads.
std::vector<std::string> competency_names(const std::filesystem::path& competency_file);

// The 400 days "%d/%m/%Y" of the period lists, from 365 days before `today`
// to 34 days after it.
std::vector<std::string> period_dates(std::chrono::year_month_day today);
std::chrono::year_month_day local_today(std::chrono::system_clock::time_point now);

// The student's and the class's figures over one selection.
struct StudentReport {
  CompetencyTotals student, klass;
  std::array<std::string, kCompetencySlots> pourcentages, pourcentages_classe;
  int nbr_eval = 0;      // n: the student's evaluations, unscored copies included
  int nbr_eval_tot = 0;  // m: the selected evaluations
};
StudentReport rapport_eleve(const CsvTable& table, const std::string& student,
                            const std::vector<std::string>& class_names, const Selection& selection);
// The same with the class totals already computed (the class PDF reuses them).
StudentReport rapport_eleve(const CsvTable& table, const std::string& student, const CompetencyTotals& klass,
                            const Selection& selection);

enum class LineColour { none, below, above };
// Below when the student is more than 5 points under the class, above when
// more than 5 over; "Vide" on either side colours nothing. Compared on the
// shown one-decimal values, in tenths, so that 38.3 against 33.3 is exactly 5.
LineColour line_colour(const std::string& student_percentage, const std::string& class_percentage);

struct TableLine {
  int k = 0;
  std::string competence, eleve, classe, points;
  LineColour colour = LineColour::none;
};
// One line per competency text, k from 1.
std::vector<TableLine> table_lines(const StudentReport& report, const std::vector<std::string>& competencies);

inline constexpr std::string_view kNoReportCounter = "Nombre d'évaluations : ...";
// Shown by the report browser when "criteres.csv" names no competency.
inline constexpr std::string_view kNoCompetencyNotice =
    "Aucune compétence n'est nommée : le bilan reste vide. Nommez les compétences avec le bouton "
    "« Création/Suppression/Modifications des compétences évaluées » du cadre « Classe ».";
std::string counter_text(int n, int m);  // "Nombre d'évaluations : 3 / 5"

// A shown percentage ("66.7") as a number for the charts; nullopt for "Vide".
std::optional<double> percentage_value(const std::string& shown);

// Mark on 20: every slot's obtained over possible points, times 20, to one
// decimal; "Vide" when nothing was possible.
std::string mark_on_20(const CompetencyTotals& totals);

// Name, mark on 20, the percentages of competencies 1 to 100: 102 fields.
CsvRow summary_row(const std::string& name, const CompetencyTotals& totals);
std::vector<CsvRow> class_summary(const CsvTable& table, const std::vector<std::string>& class_names,
                                  const Selection& selection);

// The class file name without ".csv" (its last four characters when it ends so).
std::string class_stem(std::string_view class_file_name);
// Résultats/Bilan_3A.csv, Bilans/Bilan_3A.xlsx, Bilans/Bilans_3A.xlsx.
std::filesystem::path summary_csv_path(const common::WorkingFolder& folder, std::string_view class_file_name);
std::filesystem::path summary_workbook_path(const common::WorkingFolder& folder, std::string_view class_file_name);
std::filesystem::path export_workbook_path(const common::WorkingFolder& folder, std::string_view class_file_name);
std::filesystem::path student_pdf_path(const common::WorkingFolder& folder);
std::filesystem::path class_pdf_path(const common::WorkingFolder& folder);

// One printed report: the header texts and, per competency line, the texts
// and the bar lengths of the chart.
struct PrintedReport {
  std::string title;   // name, three blanks, class name without ".csv"
  std::string period;  // "Période du 01/09/2025 au 30/06/2026"
  std::string count;   // "Nombre d'évaluations : 3/5"
  std::vector<std::string> competencies, student_values, class_values;  // "66.7 %" or "---"
  std::vector<std::optional<double>> student_bars, class_bars;          // percentages
};
PrintedReport printed_report(const std::string& student, std::string_view class_file_name,
                             const std::string& from, const std::string& to, const StudentReport& report,
                             const std::vector<std::string>& competencies);

// The class PDF's reports: one per entry of the student list (its blank
// entry first), over "Tous" with the period.
std::vector<PrintedReport> class_reports(const CsvTable& table, const std::vector<std::string>& liste_eleves,
                                         std::string_view class_file_name, const Period& period,
                                         const std::vector<std::string>& competencies);

}  // namespace elvan::reports
