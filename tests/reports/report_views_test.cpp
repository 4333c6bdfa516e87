#include "reports/report_views.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/atomic_file.h"
#include "common/csv.h"
#include "reports/report_files.h"
#include "reports/report_reading.h"
#include "test_support/temp_dir.h"

using namespace elvan::reports;
using elvan::common::Number;
namespace fs = std::filesystem;

namespace {

using Points = std::vector<std::optional<Number>>;

// One question per competency listed; subject B asks the same questions in
// the reverse order.
EvaluationBlock block(std::string name, std::vector<Number> maxima, std::vector<Number> competencies,
                      std::vector<Number> coefs) {
  EvaluationBlock b;
  b.name = std::move(name);
  b.questions = std::to_string(maxima.size());
  b.a = scale_rows(maxima, competencies, coefs);
  std::reverse(maxima.begin(), maxima.end());
  std::reverse(competencies.begin(), competencies.end());
  std::reverse(coefs.begin(), coefs.end());
  b.b = scale_rows(maxima, competencies, coefs);
  return b;
}

CsvTable file_of(const std::vector<EvaluationBlock>& blocks) {
  CsvTable t;
  for (const auto& b : blocks) {
    const auto rows = block_rows(b);
    t.insert(t.end(), rows.begin(), rows.end());
  }
  return t;
}

const std::vector<std::string> kClass = {" ", "ALBERT Léa", "BERNARD Tom", "CHEVALIER Zoé"};

// A school year: three evaluations over two competencies and competency 0.
//   E1 (10/09): Léa 8/10 on k1; Tom 4/10 on k1; Zoé unscored.
//   E2 (15/01): Léa 5/10 on k2 with coefficient 2 (subject B); Tom 10/10 on k2; Zoé absent.
//   E3 (20/06): only competency 0 questions; Zoé 3/4, Léa unmarked.
CsvTable year() {
  auto e1 = block("Fractions 10/09/2025 08:00:00", {10LL}, {1LL}, {1.0});
  e1.students = {scored_row("ALBERT Léa", 8LL, Points{8LL}, 0), scored_row("BERNARD Tom", 4LL, Points{4LL}, 0),
                 unscored_row("CHEVALIER Zoé", 0), scored_row("Erreur", 10LL, Points{10LL}, 0),
                 scored_row("PARTI Max", 10LL, Points{10LL}, 0)};
  auto e2 = block("Géométrie 15/01/2026 10:00:00", {10LL, 10LL}, {2LL, 0LL}, {2.0, 1.0});
  // Subject B: question 1 of B is question 2 of A (competency 0), question 2 is competency 2.
  e2.students = {scored_row("ALBERT Léa", 5LL, Points{std::nullopt, 5LL}, 1),
                 scored_row("BERNARD Tom", 10LL, Points{10LL, std::nullopt}, 0)};
  auto e3 = block(" 20/06/2026 09:00:00", {4LL}, {0LL}, {1.0});
  e3.students = {scored_row("CHEVALIER Zoé", 3LL, Points{3LL}, 0),
                 scored_row("ALBERT Léa", 0LL, Points{std::nullopt}, 0)};
  return file_of({e1, e2, e3});
}

const Period kYear{"01/09/2025", "30/06/2026"};

}  // namespace

TEST(ReportViews, StudentAndClassFiguresOverSelections) {
  const CsvTable t = year();
  struct Case {
    const char* what;
    std::string student;
    Selection selection;
    std::string k1, k2, class_k1, class_k2;
    int n, m;
  };
  const Case cases[] = {
      {"all year, present everywhere", "ALBERT Léa", Selection::all_in(kYear), "80.0", "50.0", "60.0", "75.0", 3, 3},
      // Pooled class points: k1 (8 + 4) / 20, k2 (5*2 + 10*2) / 40 (Erreur and a departed student count for nobody).
      {"absent from one evaluation, unscored in another", "CHEVALIER Zoé", Selection::all_in(kYear), "Vide", "Vide",
       "60.0", "75.0", 2, 3},
      {"blank entry", " ", Selection::all_in(kYear), "Vide", "Vide", "60.0", "75.0", 0, 3},
      {"one evaluation by name", "BERNARD Tom", Selection::by_name("Géométrie 15/01/2026 10:00:00"), "Vide", "100.0",
       "Vide", "75.0", 1, 1},
      {"by name ignores the period", "ALBERT Léa", Selection::by_name("Fractions 10/09/2025 08:00:00"), "80.0",
       "Vide", "60.0", "Vide", 1, 1},
      {"a name of no block", "ALBERT Léa", Selection::by_name("Absent 01/01/2026 00:00:00"), "Vide", "Vide", "Vide",
       "Vide", 0, 0},
      // Bounds excluded: the first evaluation's day and the last one's.
      {"period from the first day", "ALBERT Léa", Selection::all_in({"10/09/2025", "20/06/2026"}), "Vide", "50.0",
       "Vide", "75.0", 1, 1},
      {"period from the day before", "ALBERT Léa", Selection::all_in({"09/09/2025", "21/06/2026"}), "80.0", "50.0",
       "60.0", "75.0", 3, 3},
      {"period upside down", "ALBERT Léa", Selection::all_in({"30/06/2026", "01/09/2025"}), "Vide", "Vide", "Vide",
       "Vide", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const StudentReport r = rapport_eleve(t, c.student, kClass, c.selection);
    EXPECT_EQ(r.pourcentages[1], c.k1);
    EXPECT_EQ(r.pourcentages[2], c.k2);
    EXPECT_EQ(r.pourcentages_classe[1], c.class_k1);
    EXPECT_EQ(r.pourcentages_classe[2], c.class_k2);
    EXPECT_EQ(r.nbr_eval, c.n);
    EXPECT_EQ(r.nbr_eval_tot, c.m);
  }
}

TEST(ReportViews, MarkOnTwentyIsTheWeightedRatioRoundedAsHeld) {
  struct Case {
    const char* what;
    std::vector<std::pair<double, double>> evaluations;  // (points, coefficient), each out of 10
    std::string mark;
  };
  const Case cases[] = {
      // (8 + 5 x 2) / (10 + 10 x 2) x 20
      {"two coefficients", {{8, 1}, {5, 2}}, "12.0"},
      {"nothing marked", {}, "Vide"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<EvaluationBlock> blocks;
    int day = 10;
    for (const auto& [p, w] : c.evaluations) {
      auto b = block("E " + std::to_string(day++) + "/10/2025 08:00:00", {10LL}, {1LL}, {w});
      b.students = {scored_row("ALBERT Léa", p, Points{p}, 0)};
      blocks.push_back(b);
    }
    EXPECT_EQ(mark_on_20(student_totals(file_of(blocks), "ALBERT Léa", Selection::all_in(kYear))), c.mark);
  }
  // Out of 20 with coefficient 1 the mark is the points: the rounding is that
  // of the held double, ties to even, never of the value times ten.
  const std::pair<double, const char*> rounding[] = {
      {12.25, "12.2"}, {15.75, "15.8"}, {0.35, "0.3"}, {12.85, "12.8"}, {13.0, "13.0"}, {19.96, "20.0"}};
  for (const auto& [points, mark] : rounding) {
    SCOPED_TRACE(points);
    auto b = block("E 10/10/2025 08:00:00", {20LL}, {1LL}, {1.0});
    b.students = {scored_row("ALBERT Léa", points, Points{points}, 0)};
    EXPECT_EQ(mark_on_20(student_totals(file_of({b}), "ALBERT Léa", Selection::all_in(kYear))), mark);
  }
}

TEST(ReportViews, SummaryRowsHave102FieldsForEveryStudent) {
  const CsvTable t = year();
  const std::vector<std::string> names(kClass.begin() + 1, kClass.end());
  const auto rows = class_summary(t, names, Selection::all_in(kYear));
  ASSERT_EQ(rows.size(), 3u);
  for (const auto& r : rows) EXPECT_EQ(r.size(), 102u);
  // Léa: (8 + 10 + 0) / (10 + 20 + 0) x 20; her unmarked competency-0 question weighs nothing.
  EXPECT_EQ(rows[0][1], "12.0");
  EXPECT_EQ(rows[0][2], "80.0");
  // Zoé: only competency 0 counted: a mark, and no competency percentage.
  EXPECT_EQ(rows[2][1], "15.0");
  EXPECT_EQ(std::count(rows[2].begin() + 2, rows[2].end(), "Vide"), 100);
  // No mark at all in the selection: "Vide" 101 times after the name.
  const auto none = class_summary(t, names, Selection::by_name("Absent 01/01/2026 00:00:00"));
  EXPECT_EQ(std::count(none[1].begin() + 1, none[1].end(), "Vide"), 101);
}

TEST(ReportViews, LineColourLeavesExactlyFivePointsAlone) {
  struct Case {
    const char *student, *klass;
    LineColour colour;
  };
  const Case cases[] = {
      {"55.0", "50.0", LineColour::none},  {"55.1", "50.0", LineColour::above}, {"44.9", "50.0", LineColour::below},
      {"45.0", "50.0", LineColour::none},  {"38.3", "33.3", LineColour::none},  {"28.3", "33.3", LineColour::none},
      {"Vide", "50.0", LineColour::none},  {"0.0", "Vide", LineColour::none},   {"100.0", "0.0", LineColour::above},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.student) + " vs " + c.klass);
    EXPECT_EQ(line_colour(c.student, c.klass), c.colour);
  }
}

TEST(ReportViews, TableHasOneLinePerCompetencyRow) {
  TempDir dir;
  const fs::path file = dir.path() / "criteres.csv";
  // The third row lost its name: it still has its line, shown "Vide".
  ASSERT_TRUE(elvan::common::write_file_atomically(file, "1-;Calculer\r\n2-;Lire un graphique\r\n3-\r\n"));
  const auto texts = competency_texts(file);
  ASSERT_EQ(texts, (std::vector<std::string>{"1-Calculer", "2-Lire un graphique", "Vide"}));
  EXPECT_EQ(competency_names(file), (std::vector<std::string>{"Calculer", "Lire un graphique", ""}));
  const auto r = rapport_eleve(year(), "ALBERT Léa", kClass, Selection::all_in(kYear));
  const auto lines = table_lines(r, texts);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].points, "10.0");
  EXPECT_EQ(lines[0].colour, LineColour::above);  // 80.0 against 60.0
  EXPECT_EQ(lines[1].points, "20.0");             // 10 x 2
  EXPECT_EQ(lines[1].colour, LineColour::below);  // 50.0 against 75.0
  EXPECT_EQ(lines[2].eleve, "Vide");
  EXPECT_EQ(counter_text(r.nbr_eval, r.nbr_eval_tot), "Nombre d'évaluations : 3 / 3");
}

TEST(ReportViews, PeriodListsSpan400Days) {
  using namespace std::chrono;
  const auto dates = period_dates(year_month_day{2024y, March, 1d});
  ASSERT_EQ(dates.size(), 400u);
  EXPECT_EQ(dates.front(), "02/03/2023");  // 365 days before, over 29/02/2024
  EXPECT_EQ(dates[365], "01/03/2024");
  EXPECT_EQ(dates.back(), "04/04/2024");
  EXPECT_NE(std::find(dates.begin(), dates.end(), "29/02/2024"), dates.end());
}

TEST(ReportViews, PrintedValuesAndCount) {
  const auto r = rapport_eleve(year(), "CHEVALIER Zoé", kClass, Selection::all_in(kYear));
  const auto p = printed_report("CHEVALIER Zoé", "3A.csv", "01/09/2025", "30/06/2026", r, {"1-Calculer", "2-Lire"});
  EXPECT_EQ(p.title, "CHEVALIER Zoé   3A");
  EXPECT_EQ(p.period, "Période du 01/09/2025 au 30/06/2026");
  EXPECT_EQ(p.count, "Nombre d'évaluations : 2/3");
  EXPECT_EQ(p.student_values, (std::vector<std::string>{"---", "---"}));
  EXPECT_EQ(p.class_values, (std::vector<std::string>{"60.0 %", "75.0 %"}));
  EXPECT_FALSE(p.student_bars[0]);
  EXPECT_EQ(p.class_bars[1], 75.0);
  // The class PDF opens on the blank entry: no student figures, the class's own.
  const auto all = class_reports(year(), kClass, "3A.csv", kYear, {"1-Calculer", "2-Lire"});
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].title, "    3A");
  EXPECT_EQ(all[0].count, "Nombre d'évaluations : 0/3");
  EXPECT_EQ(all[0].class_values[0], "60.0 %");
  EXPECT_EQ(all[1].student_values[0], "80.0 %");
}

TEST(ReportReading, HandEditedFilesAreReadAsFarAsTheyMakeSense) {
  const std::string good = elvan::common::format_csv(year());
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<size_t> lines;  // lines named as unreadable
    std::string lea_k1;         // what survives
  };
  std::string blank_lines = good;
  blank_lines.insert(good.find("Questions"), "\r\n;;;\r\n");  // inside the first block's header
  std::string no_fin = good;
  no_fin.erase(no_fin.find("Fin;n\r\n"), 7);  // the first block loses its end
  std::string word_mark = good;
  word_mark.replace(word_mark.find("BERNARD Tom;4"), 13, "BERNARD Tom;abs");
  std::string utf8_bom = "\xEF\xBB\xBF" + good;  // our text is UTF-8 in memory
  std::string cp1252 = *elvan::common::encode(good, elvan::common::CodePage::Windows1252);
  std::string stray = "Bilan de l'année\r\n" + cp1252;
  // Saved in UTF-8 by a spreadsheet, then a block appended in the code page.
  const size_t second = good.find("Date;G");
  std::string mixed = "\xEF\xBB\xBF" + good.substr(0, second) +
                      *elvan::common::encode(good.substr(second), elvan::common::CodePage::Windows1252);
  const Case cases[] = {
      {"as written", cp1252, {}, "80.0"},
      {"blank lines inside a block", *elvan::common::encode(blank_lines, elvan::common::CodePage::Windows1252), {},
       "80.0"},
      {"missing Fin", *elvan::common::encode(no_fin, elvan::common::CodePage::Windows1252), {1}, "Vide"},
      {"a word for a mark", *elvan::common::encode(word_mark, elvan::common::CodePage::Windows1252), {10}, "80.0"},
      {"UTF-8 with a BOM", utf8_bom, {}, "80.0"},
      {"UTF-8 without a BOM", good, {}, "80.0"},
      {"a title line above", stray, {1}, "80.0"},
      {"UTF-8 then the code page", mixed, {}, "80.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const CheckedReport r = check_report_text(c.bytes);
    std::vector<size_t> lines;
    for (const auto& p : r.problems) lines.push_back(p.line);
    EXPECT_EQ(lines, c.lines) << problems_text(r.problems);
    const auto s = rapport_eleve(r.table, "ALBERT Léa", kClass, Selection::all_in(kYear));
    EXPECT_EQ(s.pourcentages[1], c.lea_k1);
  }
  const auto m = rapport_eleve(check_report_text(mixed).table, "ALBERT Léa", kClass, Selection::all_in(kYear));
  EXPECT_EQ(m.pourcentages[2], "50.0");  // her row of the appended block, read with its accent
  const CheckedReport r = check_report_text(*elvan::common::encode(word_mark, elvan::common::CodePage::Windows1252));
  EXPECT_EQ(problems_text(r.problems), "Ligne 10 : note illisible « abs » de « BERNARD Tom ».");
}

TEST(ReportFiles, ReplacedFilesKeepTheOldOneWhenTheyCannotBeWritten) {
  TempDir dir;
  const fs::path pdf = dir.path() / "Bilan_classe.pdf";
  ASSERT_TRUE(elvan::common::write_file_atomically(pdf, "old"));
  const auto reports = class_reports(year(), kClass, "3A.csv", kYear, {"1-Calculer"});
  // A folder where the file should be: refused with a message, nothing torn.
  const fs::path busy = dir.path() / "busy.pdf";
  fs::create_directory(busy);
  const auto s = write_reports_pdf(busy, reports);
  EXPECT_FALSE(s);
  EXPECT_NE(s.message.find("busy.pdf"), std::string::npos);
  ASSERT_TRUE(write_reports_pdf(pdf, reports));
  EXPECT_EQ(elvan::common::read_file(pdf)->substr(0, 5), "%PDF-");
  EXPECT_FALSE(write_summary_workbook(busy, {"Calculer"}, {}));
  EXPECT_FALSE(write_export_workbook(busy, year()));
}
