/*
 * Checks the path of hand-typed marks from an editing grid to a report file and back. A grid, new
 * or loaded from a stored block, goes through the saving checks, which give a plan holding either
 * a warning, a stop or a block ready to write. The block is then compared as rows, or written to a
 * temporary report, read again and loaded into a new grid. The tests share a class list and a
 * fixed time, so names, dates and totals can be compared exactly. Questions to the user are passed
 * in as callbacks, so no window is needed.
 */
#include <gtest/gtest.h>


#include "common/atomic_file.h"
#include "common/csv.h"
#include "reports/manual_evaluation.h"
#include "reports/python_reader.h"
#include "test_support/temp_dir.h"

namespace elvan::reports {
namespace {

using common::CsvTable;

// The order matters: marks and subject cells are indexed by position in this list, so index 0 is
// Jean, 1 is Léa and 2 is Chloé throughout the tests.
const std::vector<std::string> kClass = {"DUPONT Jean", "MARTIN Léa", "NGUYEN Chloé"};
const std::string kNow = "21/12/2026 08:15:00";

// For savings that must not need an answer: a call fails the test with the question's text. The
// false it returns counts as Non, which ends the saving.
auto never_asked = [](const std::string& q) -> bool {
  ADD_FAILURE() << "unexpected question: " << q;
  return false;
};

// Two columns: competency 3 coef 1 on 20, no competency coef 2 on 5.
ManualGrid two_columns() {
  ManualGrid g = new_grid(kClass);
  // The coefficient comes before the maximum in this call, while the saved block lists the maxima
  // first.
  EXPECT_TRUE(ajout_critere(g, 3, "1", "20"));
  EXPECT_TRUE(ajout_critere(g, 0, "2", "5"));
  return g;
}

TEST(ManualEvaluation, NewEvaluationBlock) {
  ManualGrid g = two_columns();
  // Typed marks are read leniently: a decimal comma is accepted and blanks are dropped even inside
  // the number, so " 1 9 " is saved as 19.0.
  g.columns[0].marks = {"12,5", " 1 9 ", ""};
  g.columns[1].marks = {"5", "", ""};
  // The name differs from the third argument, so this is a new evaluation and the time is appended
  // to its name. When the two are equal, the stored evaluation is overwritten under its old name.
  const SavePlan plan = sauve_bilan_prof(g, "Oral", "Recherche nom", kNow, never_asked);
  ASSERT_TRUE(plan.ready()) << plan.warning;
  EXPECT_FALSE(plan.overwrites);
  EXPECT_FALSE(plan.unnamed);
  // Totals are plain sums without coefficients: Jean has 12.5 + 5.0 = 17.5, although the second
  // column has coefficient 2, and the scale total is 20.0 + 5.0 = 25.0. A new grid has one scale,
  // so the B rows repeat the A rows. The last field of a pupil's row is the subject, 0 for A.
  const CsvTable expected = {
      {"Date", "Oral 21/12/2026 08:15:00", "1"},
      {"Questions", "2"},
      {"Bareme A", "25.0", "20.0", "5.0"},
      {"Type", " ", "3", "0"},
      {"Coef", " ", "1.0", "2.0"},
      {"Bareme B", "25.0", "20.0", "5.0"},
      {"Type", " ", "3", "0"},
      {"Coef", " ", "1.0", "2.0"},
      {"DUPONT Jean", "17.5", "12.5", "5.0", "0"},
      {"MARTIN Léa", "19.0", "19.0", "", "0"},
      {"NGUYEN Chloé", "0", "", "", "0"},  // no mark at all: 0 and empty points
      {"Fin", "n"},
  };
  EXPECT_EQ(block_rows(plan.block), expected);
}

// Adding a column only asks that coefficient and maximum are not blank; a single space counts as
// blank. Whether they are numbers is left to the saving checks.
TEST(ManualEvaluation, AddingNeedsCoefficientAndMaximum) {
  ManualGrid g = new_grid(kClass);
  EXPECT_FALSE(ajout_critere(g, 1, "", "20"));
  EXPECT_FALSE(ajout_critere(g, 1, "1", " "));
  EXPECT_TRUE(ajout_critere(g, 1, "x", "y"));  // checked only when saving
  // One column after three calls shows that the two refused ones left the grid unchanged.
  EXPECT_EQ(g.column_count(), 1u);
  // A new column gets one mark slot per pupil, so marks can be indexed by class position at once.
  EXPECT_EQ(g.columns[0].marks.size(), kClass.size());
}

// The columns start with competencies 3, 0 and 7. Once the first is gone, 0 and 7 move to indexes
// 0 and 1 and must bring their own maximum and marks along, or marks would end up under the wrong
// criterion.
TEST(ManualEvaluation, RemovingTheFirstOfThreeColumnsShiftsTheOthers) {
  ManualGrid g = two_columns();
  ASSERT_TRUE(ajout_critere(g, 7, "3", "10"));
  g.columns[1].marks[0] = "4";
  g.columns[2].marks[2] = "9";
  enleve_critere(g, 0);
  ASSERT_EQ(g.column_count(), 2u);
  EXPECT_EQ(g.columns[0].competency, "0");
  EXPECT_EQ(g.columns[0].marks[0], "4");
  EXPECT_EQ(g.columns[1].competency, "7");
  EXPECT_EQ(g.columns[1].maximum, "10");
  EXPECT_EQ(g.columns[1].marks[2], "9");
}

TEST(ManualEvaluation, EveryFaultStopsTheSavingWithItsWarning) {
  // One fault per row: what labels a failure, edit spoils a valid grid, name is the name to save
  // under, and warning is the exact text expected. Warnings count columns from 1, so columns[1] is
  // reported as number 2.
  struct Case {
    const char* what;
    std::function<void(ManualGrid&)> edit;
    std::string name;
    std::string warning;
  } cases[] = {
      {"mark with letters", [](ManualGrid& g) { g.columns[1].marks[1] = "abs"; }, "Oral",
       "La note de MARTIN Léa pour le critère N°2 n'est pas un nombre.\nVeuillez le modifier pour sauvegarder "
       "l'évaluation."},
      {"mark above the maximum", [](ManualGrid& g) { g.columns[0].marks[2] = "20,5"; }, "Oral",
       "La note de NGUYEN Chloé pour le critère N°1 est plus grande que le maximum.\nVeuillez le modifier pour "
       "sauvegarder l'évaluation."},
      {"maximum not a number", [](ManualGrid& g) { g.columns[1].maximum = "cinq"; }, "Oral",
       "L'un des paramètres de la question 2 n'est pas un nombre."},
      {"coefficient empty", [](ManualGrid& g) { g.columns[0].coefficient = ""; }, "Oral",
       "L'un des paramètres de la question 1 n'est pas un nombre."},
      {"fractional competency", [](ManualGrid& g) { g.columns[1].competency = "2,5"; }, "Oral",
       "Le critère 2 du sujet A n'est pas un entier."},
      {"competency without a slot", [](ManualGrid& g) { g.columns[0].competency = "101"; }, "Oral",
       "Le critère 1 du sujet A doit être un numéro de compétence de 0 à 100."},
      {"a / in a new name", [](ManualGrid&) {}, "Oral 1/2", std::string(manual_text::kSlashInName)},
      {"first fault wins: scale before marks",
       [](ManualGrid& g) {
         // The bad mark is in column 1 and the bad maximum in column 2, so a warning about
         // question 2 proves that the scale is checked first. A mark can't be compared with a
         // maximum that isn't a number.
         g.columns[0].marks[0] = "x";
         g.columns[1].maximum = "?";
       },
       "Oral", "L'un des paramètres de la question 2 n'est pas un nombre."},
  };
  // A fresh grid per case keeps one fault from hiding the next, as saving reports a single
  // warning.
  for (const Case& c : cases) {
    ManualGrid g = two_columns();
    c.edit(g);
    const SavePlan plan = sauve_bilan_prof(g, c.name, "Recherche nom", kNow, never_asked);
    EXPECT_EQ(plan.warning, c.warning) << c.what;
  }
  // A mark equal to the maximum, a competency written 3.0, a decimal comma: accepted.
  ManualGrid g = two_columns();
  g.columns[0].marks[0] = "20";
  g.columns[0].competency = "3.0";
  g.columns[1].maximum = "4,5";
  g.columns[1].marks[0] = "4,5";
  const SavePlan plan = sauve_bilan_prof(g, "", "Recherche nom", kNow, never_asked);
  // An empty name does not block the saving; it sets a flag, and the block's name is then just the
  // space and the time. The total is 20 + 4.5 = 24.5, and competency 3.0 is stored as the whole
  // number 3.
  ASSERT_TRUE(plan.ready()) << plan.warning;
  EXPECT_TRUE(plan.unnamed);
  EXPECT_EQ(plan.block.name, " " + kNow);
  EXPECT_EQ(plan.block.a.competencies[0], "3");
  EXPECT_EQ(plan.block.students[0].mark, "24.5");
}

// A block of the report as a correction run writes it: whole numbers, a B
// copy, an unscored copy and a student who has left the class.
EvaluationBlock run_block() {
  EvaluationBlock b;
  b.name = "Devoir 1 02/12/2026 14:00:00";
  b.questions = "2";
  // The arguments are maxima, competencies and coefficients: on subject A, question 1 is out of 2
  // for competency 1 and question 2 out of 3 for competency 2.
  b.a = scale_rows({2, 3}, {1, 2}, {1, 1});
  b.b = scale_rows({3, 1}, {2, 1}, {1, 1});  // B lists the questions the other way round
  // A scored row holds the mark, the points and the subject, 1 being B. Léa's 3 points on question
  // 1 fit B's maximum of 3 but would exceed A's 2, which later tests rely on.
  b.students = {scored_row("DUPONT Jean", 4, {2, 2}, 0), scored_row("MARTIN Léa", 3, {3, std::nullopt}, 1),
                unscored_row("NGUYEN Chloé", 0), scored_row("PARTI Paul", 1, {1, 0}, 0)};
  return b;
}

TEST(ManualEvaluation, LoadingShowsSubjectAAndEachCopysMarks) {
  // The class list decides the grid's rows. Paul is in the block but not in the class, so he only
  // sets the flag and gets no row.
  const LoadedGrid l = charge_eval(run_block(), kClass);
  EXPECT_TRUE(l.students_left);  // PARTI Paul
  const ManualGrid& g = l.grid;
  ASSERT_EQ(g.column_count(), 2u);
  EXPECT_EQ(g.columns[1].maximum, "3");
  EXPECT_EQ(g.columns[1].competency, "2");
  EXPECT_FALSE(g.columns[0].removable);
  // Marks are stored by column, then by pupil. Léa's unmarked second question and both of Chloé's,
  // whose copy is unscored, load as empty text rather than 0.
  EXPECT_EQ(g.columns[0].marks, (std::vector<std::string>{"2", "3", ""}));
  EXPECT_EQ(g.columns[1].marks, (std::vector<std::string>{"2", "", ""}));
  EXPECT_EQ(g.subject_cells, (std::vector<std::string>{"A", "B", "A"}));
  // This list keeps the four pupils of the block, including Paul, while the grid shows three.
  EXPECT_EQ(g.liste_eleves_eval.size(), 4u);
}

TEST(ManualEvaluation, SubjectSwitchFollowsTheClickedCopy) {
  ManualGrid g = charge_eval(run_block(), kClass).grid;
  // The argument is a pupil's index, not a subject; the subject comes from that pupil's cell. An
  // empty return value means the switch worked.
  EXPECT_EQ(affiche_bareme(g, 1), "");  // Léa's B copy
  EXPECT_EQ(g.sujet, 1);
  EXPECT_EQ(g.columns[0].maximum, "3");
  EXPECT_EQ(g.columns[1].maximum, "1");
  // An edit made while B is shown stays with B.
  g.columns[1].maximum = "2";
  // Switching away stores the scale on show and turns its texts into decimals. B's typed "2" is
  // kept as 2.0, and A's second maximum, loaded as "3", comes back as "3.0".
  EXPECT_EQ(affiche_bareme(g, 0), "");
  EXPECT_EQ(g.columns[1].maximum, "3.0");  // A was stored when B was shown
  EXPECT_EQ(g.mem_bareme[1].maxima[1], "2.0");
}


TEST(ManualEvaluation, ABCopyIsCheckedAgainstSubjectBsMaximum) {
  // Subject A is the one on show, but the limit must come from the pupil's own subject: Léa's 2
  // passes A's maximum of 3 and breaks B's maximum of 1.
  ManualGrid g = charge_eval(run_block(), kClass).grid;
  // Question 2: at most 3 on subject A, 1 on subject B.
  g.columns[1].marks[1] = "2";  // Léa, a B copy
  SavePlan plan = sauve_bilan_prof(g, g.liste_eleves_eval.empty() ? "" : run_block().name, run_block().name, kNow,
                                   never_asked);
  EXPECT_EQ(plan.warning,
            "La note de MARTIN Léa pour le critère N°2 est plus grande que le maximum.\nVeuillez le modifier pour "
            "sauvegarder l'évaluation.");
  // Léa's mark has to be cleared first, or its warning would still stop the saving and hide the
  // result for Jean.
  g.columns[1].marks[1] = "";
  g.columns[1].marks[0] = "2";  // Jean, an A copy: 2 <= 3
  plan = sauve_bilan_prof(g, run_block().name, run_block().name, kNow, never_asked);
  EXPECT_TRUE(plan.ready()) << plan.warning;
}

TEST(ManualEvaluation, SubjectCells) {
  ManualGrid g = charge_eval(run_block(), kClass).grid;
  // A letter other than A or B is refused both when showing the scale and when saving, with the
  // same warning.
  g.subject_cells[0] = "C";
  EXPECT_EQ(affiche_bareme(g, 0), manual_text::kSubjectNotAB);
  EXPECT_EQ(sauve_bilan_prof(g, "x", "y", kNow, never_asked).warning, manual_text::kSubjectNotAB);
  // An empty subject cell: Non ends the saving, Oui saves subject A.
  g.subject_cells[0] = "";
  std::string asked;
  // The callback's return value is the user's answer: false is Non, which gives a stopped plan.
  // The question is captured so that its wording can be checked.
  SavePlan plan = sauve_bilan_prof(g, "x", "y", kNow, [&](const std::string& q) {
    asked = q;
    return false;
  });
  EXPECT_TRUE(plan.stopped);
  EXPECT_EQ(asked,
            "Le sujet de DUPONT Jean n'est pas spécifié.\nVoulez-vous continuer en gardant le sujet vide (Oui) ou le "
            "modifier (Non) ? ");
  g.subject_cells[1] = "A";  // Léa's copy becomes an A copy: 3 is above A's 2
  EXPECT_NE(sauve_bilan_prof(g, "x", "y", kNow, [](const std::string&) { return true; }).warning, "");
  // With 2 points Léa's copy just fits A's maximum. Jean's cell is still empty, so the question
  // must be answered Oui again, and both copies are saved with subject 0.
  g.columns[0].marks[1] = "2";
  plan = sauve_bilan_prof(g, "x", "y", kNow, [](const std::string&) { return true; });
  ASSERT_TRUE(plan.ready()) << plan.warning;
  EXPECT_EQ(plan.block.students[0].subject, "0");
  EXPECT_EQ(plan.block.students[1].subject, "0");
}

// The rows of a report file as Python's csv module reads them in cp1252,
// one line of fields joined by "|" per row.
std::vector<std::string> python_rows(const std::filesystem::path& file) {
  const std::string out = elvan_test::run_python(
      "import csv,sys\nfor r in csv.reader(open(sys.argv[1], encoding='cp1252', newline=''), delimiter=';'): "
      "print('|'.join(r))",
      file);
  std::vector<std::string> rows;
  std::string line;
  // Only a newline completes a row. Python's print ends its output lines with one, so the last row
  // is not lost.
  for (char c : out)
    if (c == '\n') {
      rows.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  return rows;
}

TEST(ManualEvaluation, SavedReopenedEditedAndSavedAgainIsOneBlockAtTheEnd) {
  TempDir dir;
  const auto report = dir.path() / "Bilans_3A.csv";
  // Another evaluation is kept before and after ours.
  EvaluationBlock other = run_block();
  other.name = "Autre 01/12/2026 08:00:00";
  ASSERT_TRUE(append_block(report, block_rows(other)));
  ManualGrid g = two_columns();
  g.columns[0].marks = {"10", "11", ""};
  SavePlan plan = sauve_bilan_prof(g, "Oral", "Recherche nom", kNow, never_asked);
  ASSERT_TRUE(plan.ready());
  ASSERT_TRUE(write_evaluation(report, plan));
  other.name = "Dernier 03/12/2026 08:00:00";
  ASSERT_TRUE(append_block(report, block_rows(other)));

  // Two rounds show that a block that was already overwritten can be replaced again. Léa's mark
  // goes from 11 to 12, then to 13.5, and the loaded value checked at the start of a round is the
  // one written before it.
  for (const char* mark : {"12", "13,5"}) {
    const auto table = read_report(report);
    ASSERT_TRUE(table);
    const std::string name = "Oral " + kNow;
    const auto rows = block_by_name(*table, name);
    ASSERT_TRUE(rows);
    ManualGrid loaded = charge_eval(*parse_block(*rows), kClass).grid;
    // Wrapping the literal in std::string compares the characters; two plain char pointers would
    // compare addresses.
    EXPECT_EQ(loaded.columns[0].marks[1], mark == std::string("12") ? "11.0" : "12.0");
    loaded.columns[0].marks[1] = mark;
    // A later time is passed on purpose: it must not reach the name, because the name with its old
    // date is what finds the block in the report.
    plan = sauve_bilan_prof(loaded, name, name, "22/12/2026 09:00:00", never_asked);
    ASSERT_TRUE(plan.ready()) << plan.warning;
    EXPECT_TRUE(plan.overwrites);
    EXPECT_EQ(plan.block.name, name);  // keeps its name and date
    ASSERT_TRUE(write_evaluation(report, plan));
  }
  const auto table = read_report(report);
  ASSERT_TRUE(table);
  // The overwritten block moves to the end: it was written between the two others and is now
  // listed after both.
  EXPECT_EQ(evaluation_names(*table), (std::vector<std::string>{"Autre 01/12/2026 08:00:00",
                                                                  "Dernier 03/12/2026 08:00:00", "Oral " + kNow}));
  // Read independently: one Date row of ours, its block last and whole.
  const auto rows = python_rows(report);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(std::count(rows.begin(), rows.end(), "Date|Oral " + kNow + "|1"), 1);
  // The six rows are the Type and Coef rows of scale B, the three pupils and the closing Fin row.
  const std::vector<std::string> last(rows.end() - 6, rows.end());
  EXPECT_EQ(last, (std::vector<std::string>{"Type| |3|0", "Coef| |1.0|2.0", "DUPONT Jean|10.0|10.0||0",
                                            "MARTIN Léa|13.5|13.5||0", "NGUYEN Chloé|0|||0", "Fin|n"}));
}

TEST(ManualEvaluation, ResavingDropsLeaversAndKeepsUnscoredCopies) {
  const EvaluationBlock b = run_block();
  ManualGrid g = charge_eval(b, kClass).grid;
  SavePlan plan = sauve_bilan_prof(g, b.name, b.name, kNow, never_asked);
  ASSERT_TRUE(plan.ready()) << plan.warning;
  const CsvTable rows = block_rows(plan.block);
  // Eight rows come before the pupils: Date, Questions and three for each of the two scales. The
  // final Fin row is cut off as well.
  const CsvTable students(rows.begin() + 8, rows.end() - 1);
  EXPECT_EQ(students, (CsvTable{{"DUPONT Jean", "4.0", "2.0", "2.0", "0"},
                                {"MARTIN Léa", "3.0", "3.0", "", "1"},
                                {"NGUYEN Chloé", "999", "0"}}));
  // Subject B keeps its stored scale untouched; A is shown and rewritten as decimals.
  EXPECT_EQ(rows[5], (common::CsvRow{"Bareme B", "4", "3", "1"}));
  EXPECT_EQ(rows[2], (common::CsvRow{"Bareme A", "5.0", "2.0", "3.0"}));
  // Marks typed for an unscored copy make it a scored one.
  g.columns[0].marks[2] = "1";
  // Chloé's row was 999, the mark of an unscored copy; one typed point is enough to give her a
  // total of 1.0.
  plan = sauve_bilan_prof(g, b.name, b.name, kNow, never_asked);
  ASSERT_TRUE(plan.ready());
  EXPECT_EQ(plan.block.students[2].mark, "1.0");
}

TEST(ManualEvaluation, ANameTheCodePageCannotHoldIsRefusedAndTheFileKept) {
  TempDir dir;
  const auto report = dir.path() / "Bilans_3A.csv";
  ASSERT_TRUE(append_block(report, block_rows(run_block())));
  const auto before = common::read_file(report);
  ManualGrid g = two_columns();
  // The check mark does not exist in cp1252, the report's encoding. The plan is still ready, so
  // the refusal comes from the writing step, which must leave the bytes already on disk as they
  // were.
  const SavePlan plan = sauve_bilan_prof(g, "Oral \u2713", "Recherche nom", kNow, never_asked);
  ASSERT_TRUE(plan.ready());
  const common::Status written = write_evaluation(report, plan);
  EXPECT_FALSE(written);
  EXPECT_NE(written.message, "");
  EXPECT_EQ(common::read_file(report), before);
}

TEST(ManualEvaluation, ReplacingAnUnreadableReportWritesNothing) {
  TempDir dir;
  const auto report = dir.path() / "Bilans_3A.csv";
  std::filesystem::create_directory(report);  // cannot be read as a file
  ManualGrid g = two_columns();
  // Equal names make this a replacement, which has to read the old report first. A directory at
  // that path makes the reading fail, and the directory must still be there afterwards.
  SavePlan plan = sauve_bilan_prof(g, "Oral", "Oral", kNow, never_asked);
  ASSERT_TRUE(plan.ready());
  EXPECT_FALSE(write_evaluation(report, plan));
  EXPECT_TRUE(std::filesystem::is_directory(report));
}

}  // namespace
}  // namespace elvan::reports
