// After a run: the review of a copy, the error report and the identity
// correction, the statistics workbook (read back with openpyxl) and the
// insertion of a run into a kept evaluation.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <tuple>

#include <opencv2/imgcodecs.hpp>

#include "common/atomic_file.h"
#include "common/working_folder.h"
#include "reports/report_store.h"
#include "results/error_report.h"
#include "results/result_files.h"
#include "reader/scoring.h"
#include "results/review.h"
#include "results/statistics.h"
#include "test_support/command_output.h"
#include "test_support/bareme_record.h"
#include "test_support/temp_dir.h"

namespace fs = std::filesystem;
using namespace elvan;
using elvan_test::record;
using run::Answer;
using run::CopyResult;
using run::Row;

namespace {

// Builds small runs in memory over a temporary folder, changes them through the review,
// re-scoring, identity and insertion functions, and compares the state and the files afterwards.
// RunFixture fills the lists that describe the same copies side by side, and a change to one copy
// has to reach all those that hold its name, mark or subject. An empty alignment_fault is the sign
// that they still agree. Two index rules run through the checks: copy c has its student row at
// rapport[8 + c], and its first page is c times the pages per copy.
const auto run_command = elvan_test::command_output;

// Output of one of the openpyxl readers, or "" without the tools' environment.
std::string openpyxl(const char* script, const fs::path& xlsx) {
  const fs::path py = fs::path(ELVAN_BINARY_DIR) / "venv/bin/python";
  // A successful import prints nothing, and errors are redirected into the output, so any text
  // means that openpyxl cannot be used. Callers take the empty result as a reason to leave out the
  // workbook checks.
  if (!fs::exists(py) || !run_command(py.string() + " -c 'import openpyxl' 2>&1").empty()) return "";
  return run_command(py.string() + " " ELVAN_SOURCE_DIR "/tests/results/" + script + " '" + xlsx.string() + "'");
}

// Boxes are numbered from 1 as on the page, so ticks({2}) sets index 1. A box number of 0 would
// fall outside the array.
Answer ticks(std::initializer_list<int> boxes, int type = 0) {
  Answer a;
  for (int b : boxes) a.ticks[static_cast<size_t>(b - 1)] = 1;
  a.type = type;
  return a;
}

// A run of three single-page copies of three questions (20 points):
// copy 0 MARTIN Paul 12/20 (A), copy 1 unidentified and unscored (two
// answers read), copy 2 MARTIN Paul again 20/20.
struct RunFixture {
  TempDir dir;
  common::WorkingFolder folder{dir.path()};
  run::RunState st;
  int pages = 1;

  // The argument is the number of pages per copy. The run has three copies in each case, so p = 2
  // gives pages 0 to 5, with copy 1 on pages 2 and 3.
  explicit RunFixture(int p = 1) : pages(p) {
    folder.ensure_data_folders();
    st.v = p;
    st.nq = "3";
    st.classe_nom = "3A.csv";
    st.classe_choisie = 1;
    st.codes["0"] = "Erreur";
    st.codes["1"] = "MARTIN Paul";
    st.codes["2"] = "DURAND Zoé";
    // The same pairs as codes, the other way round; both must list the same students.
    st.codes_eleves = {{"Erreur", "0"}, {"MARTIN Paul", "1"}, {"DURAND Zoé", "2"}};
    // The records hold the right answer and its points: 2, 1, 3 for subject A and 1, 2, 3 for
    // subject B, worth 2, 10 and 8 points in both, 20 in all.
    st.tab_reps_points = {record(2, 2), record(1, 10), record(3, 8)};
    st.tab_reps_points_2 = {record(1, 2), record(2, 10), record(3, 8)};
    st.rapport = {{std::string("Date"), std::string("03/02/2025 08:15:00")}, {std::string("Questions"), 3LL}};
    // With the Date and Questions rows these six make eight header rows, which is why copy c is
    // found at row 8 + c.
    for (int k = 0; k < 6; ++k) st.rapport.push_back({std::string("Bareme")});
    st.stats_rep.assign(3, {});
    std::vector<std::vector<run::Centre>> rows;
    for (int i = 0; i < p; ++i) rows.push_back({{240, 200.0 + i}, {240, 300}, {240, 400}});
    // Only subject A gets a model here. Tests that need subject B copy this one into modele_B_def;
    // without it a review to subject B is refused.
    st.modele_A_def = rows;
    keep("MARTIN Paul", 12, {2, 10, 0}, {ticks({2}), ticks({1}), ticks({})}, rows);
    // 999 stands for a copy without a mark. It has no point cells, so its row is just name, 999
    // and subject.
    keep("Erreur", 999, {}, {ticks({2}), ticks({1})}, rows);
    keep("MARTIN Paul", 20, {2, 10, 8}, {ticks({2}), ticks({1}), ticks({3})}, rows);
    // The last page of copy 1: page 1 with one page per copy, page 3 with two.
    st.nbr_erreur_lecture_questions = {1 * p + p - 1};
    // Must follow the three keep calls, since it derives nbr_identites from the names in
    // resultats. With one page per copy that gives MARTIN Paul 0 and 2, and Erreur 1.
    results::rebuild_identities(st);
    // One entry per page, not per copy: with two pages, entries 2 and 3 both repeat copy 1.
    for (const auto& r : st.resultats)
      for (int i = 0; i < p; ++i) st.bilan_feuilles.push_back(r);
    const cv::Mat white(640, 480, CV_8UC3, cv::Scalar(255, 255, 255));
    // Every page gets a blank scan and blank correction images, so that the review has pictures to
    // draw on.
    for (int page = 0; page < 3 * p; ++page) {
      cv::imwrite((folder.path(common::paths::kImagesQcm) / run::qcm_page_file(page)).string(), white);
      cv::imwrite(image(page).string(), white);
      cv::imwrite((folder.path(common::paths::kImagesCorrectionsVide) / run::correction_vide_file(page)).string(), white);
    }
  }
  // Adds one copy to all the lists at once, which keeps their indexes equal. The row is name,
  // mark, one cell per question and subject, as in "MARTIN Paul;12;2;10;0;0". dict_pos differs
  // from the others: it grows by one entry per page.
  void keep(const std::string& name, int note, std::vector<int> points, std::vector<Answer> answers,
            const std::vector<std::vector<run::Centre>>& rows) {
    st.resultats.push_back({name, note, 0});
    Row row{name, common::Number(note)};
    for (int pt : points) row.emplace_back(common::Number(pt));
    row.emplace_back(common::Number(0));
    st.rapport.push_back(row);
    st.dict_points.push_back(row);
    st.dict_reps.push_back(answers);
    for (const auto& r : rows) st.dict_pos.push_back(r);
  }
  // Goes the way of the window: the displayed page is first turned into a copy by review_start,
  // and the change is then applied to that copy.
  results::ReviewOutcome review(int page, const std::string& name, int subject, std::vector<Answer> answers) {
    const results::ReviewStart start = results::review_start(st, page);
    return results::apply_review(st, folder, start.copy, {name, subject, std::move(answers)});
  }
  fs::path image(int page) const { return folder.path(common::paths::kImagesCorrections) / run::correction_file(page); }
  // A name without an entry and a name with an empty list both give an empty vector, so the checks
  // do not tell them apart.
  std::vector<int> identities(const std::string& name) const {
    const auto* v = st.nbr_identites.find(name);
    return v ? *v : std::vector<int>{};
  }
};

// Joins the cells with semicolons so that a whole row can be compared as one string.
std::string row_text(const Row& row) {
  std::string s;
  for (const auto& c : row) s += (s.empty() ? "" : ";") + run::cell_text(c);
  return s;
}

}  // namespace

TEST(Review, OpensOnlyAfterARunWithRecordingOff) {
  run::RunState fresh;
  EXPECT_FALSE(results::review_can_open(fresh));
  RunFixture r;
  EXPECT_TRUE(results::review_can_open(r.st));
  r.st.enr = 1;
  EXPECT_FALSE(results::review_can_open(r.st));
  // Recording is switched off again first, so that the last check depends on the empty page list
  // alone.
  r.st.enr = 0;
  r.st.bilan_feuilles.clear();
  EXPECT_FALSE(results::review_can_open(r.st));
}

TEST(Review, CellsCountAsTickedOnlyWhenTheyHoldX) {
  const std::map<std::string, bool> cases{{"X", true}, {"x", false}, {"", false}, {" X", false}, {"XX", false}, {"1", false}};
  for (const auto& [text, ticked] : cases) EXPECT_EQ(results::cell_ticked(text), ticked) << "'" << text << "'";
  // Nine cells: the first eight are the boxes and the ninth is the type. The X in cells 1 and 8
  // gives those boxes, the X in the last gives type 1, and the small x is ignored.
  std::array<std::string, 9> cells{"X", "x", "", "", "", "", "", "X", "X"};
  EXPECT_EQ(results::answer_from_cells(cells), ticks({1, 8}, 1));
}

// Each case reviews one copy of the fixture run and checks what every record says after.
struct ReviewCase {
  const char* what;
  int pages;
  int page;                    // the displayed page
  std::string name;
  // 0 for subject A, 1 for subject B.
  int subject;
  std::vector<Answer> answers;
  bool applied;
  std::string row;             // the copy's student row after
  std::vector<int> erreur;     // the "Erreur" entry of nbr_identites after
  std::vector<int> questions;  // nbr_erreur_lecture_questions after
};

TEST(Review, EdgeCases) {
  // The expected marks follow from 2, 10 and 8 points. Unticking question 1 of copy 0 takes 12
  // down to 10; right answers to questions 1 and 3 give 2 + 8 = 10 for copy 1. In the two-page
  // case the copy gets 20 but stays "Erreur", so its first page, 2, remains in the identity list
  // while page 3 leaves the question list.
  const std::vector<ReviewCase> cases{
      {"no change keeps the mark", 1, 0, "MARTIN Paul", 0, {ticks({2}), ticks({1}), ticks({})}, true,
       "MARTIN Paul;12;2;10;0;0", {1}, {1}},
      {"a right answer of 2 points unticked", 1, 0, "MARTIN Paul", 0, {ticks({}), ticks({1}), ticks({})}, true,
       "MARTIN Paul;10;0;10;0;0", {1}, {1}},
      {"an unscored copy gets a mark and leaves both lists", 1, 1, "DURAND Zoé", 0,
       {ticks({2}), ticks({}), ticks({3})}, true, "DURAND Zoé;10;2;0;8;0", {}, {}},
      {"an unscored copy of two pages: its last page leaves the list", 2, 3, "Erreur", 0,
       {ticks({2}), ticks({1}), ticks({3})}, true, "Erreur;20;2;10;8;0", {2}, {}},
      {"subject B without a fully read copy of B changes nothing", 1, 0, "DURAND Zoé", 1,
       {ticks({1}), ticks({2}), ticks({3})}, false, "MARTIN Paul;12;2;10;0;0", {1}, {1}},
  };
  for (const ReviewCase& c : cases) {
    SCOPED_TRACE(c.what);
    RunFixture r(c.pages);
    // Whole division finds the copy: page 3 with two pages per copy belongs to copy 1.
    const int copy = c.page / c.pages;
    // With the first correction image gone, its return proves that the review drew it again, and
    // its absence after a refusal proves that nothing was drawn.
    fs::remove(r.image(copy * c.pages));
    const auto before = r.st.resultats;
    const auto out = r.review(c.page, c.name, c.subject, c.answers);
    EXPECT_EQ(out.kind == results::ReviewOutcome::Kind::applied, c.applied) << out.text;
    EXPECT_EQ(row_text(r.st.rapport[8 + static_cast<size_t>(copy)]), c.row);
    EXPECT_EQ(r.identities("Erreur"), c.erreur);
    EXPECT_EQ(r.st.nbr_erreur_lecture_questions, c.questions);
    EXPECT_EQ(results::alignment_fault(r.st), "");
    if (!c.applied) {
      EXPECT_EQ(out.text, results::kNoModelB);
      // A refused review must leave the earlier results as they were, not partly changed.
      EXPECT_EQ(r.st.resultats, before);
      EXPECT_FALSE(fs::exists(r.image(copy * c.pages)));
      continue;
    }
    EXPECT_TRUE(out.images.ok) << out.images.message;
    for (int i = 0; i < c.pages; ++i) EXPECT_TRUE(fs::exists(r.image(copy * c.pages + i)));
    const CopyResult& res = r.st.resultats[static_cast<size_t>(copy)];
    EXPECT_EQ(res.name, c.name);
    EXPECT_EQ(row_text(r.st.dict_points[static_cast<size_t>(copy)]), c.row);
    // Each page of the copy carries the new result, so browsing shows the same mark on both sides.
    for (int i = 0; i < c.pages; ++i) EXPECT_EQ(r.st.bilan_feuilles[static_cast<size_t>(copy * c.pages + i)], res);
  }
}

TEST(Review, AnUnscoredCopyOpensEmptyOnSubjectAWithNAnswers) {
  RunFixture r;
  // Set to subject B to show that the stored subject of an unscored copy is not used when the
  // review opens.
  r.st.resultats[1].subject = 1;
  const auto start = results::review_start(r.st, 1);
  EXPECT_EQ(start.copy, 1);
  EXPECT_EQ(start.name, "Erreur");
  EXPECT_EQ(start.subject, 0);
  // Two answers were stored for this copy, yet the review opens with one empty answer for each of
  // the three questions.
  ASSERT_EQ(start.answers.size(), 3u);
  for (const Answer& a : start.answers) EXPECT_EQ(a, Answer{});
  // Opening alone changes no record.
  EXPECT_EQ(row_text(r.st.dict_points[1]), "Erreur;999;0");
  // A scored copy, by contrast, opens with the answers that were stored for it.
  EXPECT_EQ(results::review_start(r.st, 0).answers, (std::vector<Answer>{ticks({2}), ticks({1}), ticks({})}));
}

TEST(Review, SubjectAndStudentChangedThenResultFilesWrittenAgainAndReadBack) {
  RunFixture r;
  // Gives subject B a model, without which this review would be refused.
  r.st.modele_B_def = r.st.modele_A_def;
  // Copy 2 was read as MARTIN Paul, subject A; it is DURAND Zoé's copy of subject B.
  const auto out = r.review(2, "DURAND Zoé", 1, {ticks({1}), ticks({2}), ticks({})});
  // Answers 1 and 2 are right for subject B and the third is blank: 2 + 10 + 0 = 12. The same copy
  // had 20 as subject A.
  ASSERT_EQ(out.kind, results::ReviewOutcome::Kind::applied);
  EXPECT_EQ(out.label, "Note : 12/20");
  EXPECT_EQ(r.st.resultats[2], (CopyResult{"DURAND Zoé", 12, 1}));
  EXPECT_EQ(row_text(r.st.rapport[10]), "DURAND Zoé;12;2;10;0;1");
  // Copy 2 has moved from one student's list to the other's; copy 0 stays with MARTIN Paul.
  EXPECT_EQ(r.identities("MARTIN Paul"), std::vector<int>{0});
  EXPECT_EQ(r.identities("DURAND Zoé"), std::vector<int>{2});
  EXPECT_EQ(results::alignment_fault(r.st), "");

  const auto saved = results::sauvegarde_fichiers(r.st, r.folder, r.st.resultats, {});
  ASSERT_TRUE(saved.written);
  const auto csv = common::read_file(r.folder.path(results::files::kMarksCsv));
  ASSERT_TRUE(csv);
  // The search stops before the accented letter, so it holds whatever encoding the file uses.
  EXPECT_NE(csv->find("DURAND Zo"), std::string::npos);
  EXPECT_NE(csv->find(";12;1\r\n"), std::string::npos) << *csv;
  // The row from before the review must be gone, not merely followed by the new one.
  EXPECT_EQ(csv->find("MARTIN Paul;20"), std::string::npos) << *csv;
  const std::string wb = openpyxl("read_workbook.py", r.folder.path(results::files::kMarksWorkbook));
  // The workbook lists the students by name, not in copy order, and the unscored copy keeps its
  // 999.
  if (!wb.empty()) EXPECT_NE(wb.find("DURAND Zoé\t12\nErreur\t999\nMARTIN Paul\t12\n"), std::string::npos) << wb;
  EXPECT_TRUE(fs::exists(r.folder.path(common::paths::kCopiesEleves) / "3A" / "DURAND Zoé.pdf"));
  EXPECT_EQ(results::alignment_fault(r.st), "");
}

TEST(Rescore, AgreesWithAFreshScoringOfTheStoredAnswers) {
  RunFixture r;
  r.st.pages_erreurs_sujets = {2};
  // Copy 2 becomes a copy of subject B. The subject is also the last cell of its rows, so
  // dict_points and rapport are changed along with resultats.
  r.st.resultats[2].subject = 1;
  r.st.dict_points[2].back() = common::Number(1);
  r.st.rapport[10] = r.st.dict_points[2];
  r.st.modele_B_def = r.st.modele_A_def;
  // Question 1 of subject A is now worth 4 points and question 3 of subject B 5.
  r.st.tab_reps_points[0] = record(2, 4);
  r.st.tab_reps_points_2[2] = record(3, 5);
  // Saved to show that a new scoring leaves the lists of reading errors alone.
  const auto errors_before = std::make_tuple(r.st.pages_erreurs_sujets, r.st.nbr_erreur_lecture_questions);
  const auto sum = results::rescore_run(r.st, r.folder);
  EXPECT_EQ(sum.refusal, "");
  // Copies 0 and 2 have marks and are scored again; copy 1, at 999, is counted apart.
  EXPECT_EQ(sum.rescored, 2);
  EXPECT_EQ(sum.unscored, 1);
  for (int c : {0, 2}) {
    const auto& bareme = r.st.resultats[c].subject == 0 ? r.st.tab_reps_points : r.st.tab_reps_points_2;
    // An independent scoring of the same stored answers gives the expected mark, which must then
    // appear in the results, the report and the page list.
    const auto fresh = reader::score_copy(r.st.dict_reps[c], bareme, 0);
    EXPECT_EQ(r.st.resultats[c].note, fresh.note) << c;
    EXPECT_EQ(r.st.rapport[8 + c][1], run::Cell(fresh.note)) << c;
    EXPECT_EQ(r.st.bilan_feuilles[c].note, fresh.note) << c;
  }
  // Copy 0 gains 2 points; copy 2, of subject B, keeps only question 3.
  ASSERT_EQ(sum.changed.size(), 2u);
  // Copy 0 now has 4 + 10 + 0 = 14. Copy 2 answered 2, 1, 3 where subject B wants 1, 2, 3, so only
  // the 5 points of question 3 remain. The text counts copies from 1, hence "Copie 3" for index 2.
  EXPECT_NE(results::rescore_text(sum).find("Copie 1 (MARTIN Paul) : 12 -> 14\nCopie 3 (MARTIN Paul) : 20 -> 5"),
            std::string::npos) << results::rescore_text(sum);
  EXPECT_EQ(std::make_tuple(r.st.pages_erreurs_sujets, r.st.nbr_erreur_lecture_questions), errors_before);
  EXPECT_EQ(r.identities("MARTIN Paul"), (std::vector<int>{0, 2}));
  EXPECT_EQ(results::alignment_fault(r.st), "");
  // The unscored copy is untouched.
  EXPECT_EQ(row_text(r.st.dict_points[1]), "Erreur;999;0");
  // A barème too short for the run changes nothing.
  r.st.tab_reps_points.pop_back();
  const auto before = r.st.resultats;
  // Two records are left for three questions, so the scoring is refused and no mark is changed.
  EXPECT_NE(results::rescore_run(r.st, r.folder).refusal, "");
  EXPECT_EQ(r.st.resultats, before);
}

TEST(ErrorReport, RowsOfThePagesWithAProblem) {
  struct Case {
    const char* what;
    int pages;
    // Each name with the first page of each of its copies, as rebuild_identities leaves them.
    std::vector<std::pair<std::string, std::vector<int>>> identities;
    std::vector<int> subjects, questions;
    std::vector<results::ErrorRow> rows;
  };
  // After the page, the columns of a row are: unidentified copy, name of a student found twice,
  // unread subject, wrong number of questions. With two pages per copy, the subject error of copy
  // 1 is on its first page, 2, and the count error on its last, 3.
  const std::vector<Case> cases{
      {"same student twice, one unidentified", 1, {{"MARTIN Paul", {0, 2}}, {"Erreur", {1}}}, {}, {},
       {{0, "", "MARTIN Paul", "", ""}, {1, "X", "", "", ""}, {2, "", "MARTIN Paul", "", ""}}},
      {"two pages: unread subject of copy 1", 2, {{"A", {0}}, {"B", {2}}}, {2}, {}, {{2, "", "", "X", ""}}},
      {"two pages: wrong count of copy 1", 2, {{"A", {0}}, {"B", {2}}}, {}, {3}, {{3, "", "", "", "X"}}},
      {"two unidentified copies", 1, {{"Erreur", {0, 1}}}, {}, {}, {{0, "X", "", "", ""}, {1, "X", "", "", ""}}},
      {"nothing wrong", 1, {{"A", {0}}, {"B", {1}}}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    run::RunState st;
    st.v = c.pages;
    size_t copies = 0;
    for (const auto& [name, firsts] : c.identities) {
      st.nbr_identites[name] = firsts;
      copies += firsts.size();
    }
    // The entries stay blank; just their number has to match the identities.
    st.resultats.resize(copies);
    st.pages_erreurs_sujets = c.subjects;
    st.nbr_erreur_lecture_questions = c.questions;
    EXPECT_EQ(results::error_rows(st), c.rows);
  }
}

TEST(ErrorReport, DoubtfulReadingsAreListedUntilTheCopyIsReviewed) {
  RunFixture r;
  // The fixture's own errors are removed and each copy gets a different student, so that the
  // doubtful reading is the only reason left for a row.
  r.st.nbr_erreur_lecture_questions.clear();
  r.st.nbr_identites.clear();
  r.st.nbr_identites["MARTIN Paul"] = {0};
  r.st.nbr_identites["DURAND Zoé"] = {1};
  r.st.nbr_identites["ALBERT Lea"] = {2};
  r.st.doutes_lecture[2] = {"Q.3 case 2", "code élève"};
  EXPECT_EQ(results::error_rows(r.st), (std::vector<results::ErrorRow>{{2, "", "", "", "", "Q.3 case 2, code élève"}}));
  // Re-scoring keeps them; the review settles them.
  results::rescore_run(r.st, r.folder);
  EXPECT_EQ(results::error_rows(r.st).size(), 1u);
  // The stored answers are handed back unchanged: confirming the copy is enough to settle its
  // doubts.
  r.review(2, "MARTIN Paul", 0, r.st.dict_reps[2]);
  EXPECT_TRUE(r.st.doutes_lecture.empty());
}

TEST(ErrorReport, CountLineComparesMarksWithTheClassSize) {
  run::RunState st;
  // Code 0 is not a student, so these 26 codes make a class of 25. That is why 25 marks give no
  // message, 24 are too few and 26 too many.
  st.codes["0"] = "Erreur";
  for (int k = 1; k <= 25; ++k) st.codes[std::to_string(k)] = "E" + std::to_string(k);
  const std::vector<std::pair<size_t, std::string>> cases{
      {24, "Il y a moins de notes que d'élèves dans la classe"},
      {25, ""},
      {26, "Il y a plus de notes que d'élèves dans la classe"}};
  for (const auto& [n, text] : cases) {
    st.resultats.resize(n);
    EXPECT_EQ(results::count_line(st), text) << n;
  }
}

TEST(IdentityCorrection, WalkStoresNamesAndValidateRebuildsTheIndex) {
  RunFixture r;
  // The walk goes through the listed copies in order; position() is an index into this list.
  results::IdentityCorrection walk(r.st, {0, 1, 2});
  EXPECT_EQ(walk.name(), "MARTIN Paul");
  // next first stores the given name for the current copy, then moves on.
  walk.next("MARTIN Paul");
  EXPECT_EQ(walk.name(), "Erreur");
  walk.next("DURAND Zoé");
  EXPECT_EQ(walk.position(), 2);
  // "suivante" on the last position stores the name and stays.
  walk.next("MARTIN Paul");
  EXPECT_EQ(walk.position(), 2);
  // Going back also stores the name for the copy being left, here copy 2.
  walk.previous("MARTIN Paul");
  EXPECT_EQ(walk.name(), "DURAND Zoé");
  EXPECT_EQ(r.st.resultats[1].name, "DURAND Zoé");
  // Stores the last name and brings the index and the report rows into line with resultats, which
  // the steps before had already changed.
  walk.validate("DURAND Zoé");
  EXPECT_EQ(r.identities("Erreur"), std::vector<int>{});
  EXPECT_EQ(r.identities("DURAND Zoé"), std::vector<int>{1});
  // Naming a copy does not score it: the 999 stays until a review gives it a mark.
  EXPECT_EQ(row_text(r.st.rapport[9]), "DURAND Zoé;999;0");
  EXPECT_EQ(results::alignment_fault(r.st), "");
  const auto saved = results::sauvegarde_fichiers(r.st, r.folder, r.st.resultats, {});
  ASSERT_TRUE(saved.written);
  EXPECT_NE(common::read_file(r.folder.path(results::files::kMarksCsv))->find("DURAND Zo"), std::string::npos);
}

TEST(IdentityCorrection, CancelKeepsTheNamesRead) {
  RunFixture r;
  results::IdentityCorrection walk(r.st, {1, 2});
  // This name reaches the results at once, so cancel has to put "Erreur" back.
  walk.next("DURAND Zoé");
  walk.cancel();
  EXPECT_EQ(r.st.resultats[1].name, "Erreur");
  EXPECT_EQ(results::alignment_fault(r.st), "");
}

TEST(Statistics, WorkbookLayoutReadByOpenpyxl) {
  RunFixture r;
  r.st.stats_rep = {{}, {}, {}};
  // Each question has 18 counters: 0 to 8 for subject A, where the index is the answer, and 9 to
  // 17 for subject B, where it is 9 plus the answer. Answer 8 of subject B is therefore index 17.
  r.st.stats_rep[0][2] = 4;   // subject A, answer 2
  r.st.stats_rep[0][9] = 1;   // subject B, column "0"
  r.st.stats_rep[2][17] = 7;  // subject B, answer 8
  ASSERT_TRUE(results::affiche_stats(r.st, r.folder).ok);
  const std::string out = openpyxl("read_stats.py", r.folder.path(results::kStatsWorkbook));
  // The workbook has been written by now; without the reader only its content goes unchecked.
  if (out.empty()) GTEST_SKIP() << "no openpyxl in the tools' environment";
  // Two heading rows and three questions make 5 rows; two tables of a question column and nine
  // counters make 20 columns.
  EXPECT_NE(out.find("#rows 5 columns 20"), std::string::npos) << out;
  EXPECT_NE(out.find("\t\t\t\t\t\t\t\t\t \t"), std::string::npos) << out;
  EXPECT_NE(out.find("Réponses Sujet A"), std::string::npos) << out;
  EXPECT_NE(out.find("Question\t0\t1\t2\t3\t4\t5\t6\t7\t8\tQuestion\t0\t1\t2\t3\t4\t5\t6\t7\t8\n"), std::string::npos) << out;
  // The question number opens both halves: 4 is under answer 2 of subject A, and the 1 after the
  // second question number is under column 0 of subject B.
  EXPECT_NE(out.find("\n1\t0\t0\t4\t0\t0\t0\t0\t0\t0\t1\t1\t0\t0\t0\t0\t0\t0\t0\t0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n3\t0\t0\t0\t0\t0\t0\t0\t0\t0\t3\t0\t0\t0\t0\t0\t0\t0\t0\t7\n"), std::string::npos) << out;
  EXPECT_NE(out.find("#merged B1:J1 L1:T1"), std::string::npos) << out;
  for (const char* w : {"#width A 10", "#width K 10", "#width B 6", "#width L 6", "#height 1 20"})
    EXPECT_NE(out.find(w), std::string::npos) << w << "\n" << out;
  for (const char* c : {"#cell A3 str bold center center wrap", "#cell K3 str bold center center wrap",
                        "#cell B3 int plain center center wrap", "#cell L2 str bold center center wrap",
                        "#cell B1 str bold center center wrap"})
    EXPECT_NE(out.find(c), std::string::npos) << c << "\n" << out;
}

namespace {

// A report file of two evaluations: "Eval" with ALBERT Lea and MARTIN Paul,
// and "Vide" without student rows (3 questions each), or "Douze" of 12 questions.
common::CsvTable block(const std::string& name, int n, std::vector<std::string> students) {
  // Two rows here and six below make the eight header rows, so the students of a block begin at
  // its Date row plus 8.
  common::CsvTable t{{"Date", name}, {"Questions", std::to_string(n)}};
  for (const char* s : {"Bareme A", "Type", "Coef", "Bareme B", "Type", "Coef"}) t.push_back({s, "1"});
  // Name, mark, three question cells and subject. The mark 5 differs from those of the run, which
  // shows later whether a row was replaced.
  for (const auto& s : students) t.push_back({s, "5", "1", "2", "2", "0"});
  t.push_back({"Fin", "n"});
  return t;
}

}  // namespace

TEST(Insertion, EdgeCases) {
  struct Case {
    const char* what;
    std::string evaluation;  // block to insert into
    bool fin_in_run;         // the run's result files were written
    bool answer;             // the replace question
    std::vector<std::string> after;  // the block's student names after
    std::string warning;
  };
  // A new student goes to the alphabetical place among those already there, as DURAND Zoé between
  // ALBERT Lea and MARTIN Paul. A block without students takes the run's own order. With 12
  // questions against the run's 3, the insertion is refused.
  const std::vector<Case> cases{
      {"a student already there, replaced", "Eval", true, true, {"ALBERT Lea", "DURAND Zoé", "MARTIN Paul"}, ""},
      {"a student already there, kept", "Eval", true, false, {"ALBERT Lea", "DURAND Zoé", "MARTIN Paul"}, ""},
      {"a block without student rows", "Vide", true, true, {"MARTIN Paul", "DURAND Zoé"}, ""},
      {"a run without its Fin row", "Vide", false, true, {"MARTIN Paul", "DURAND Zoé"}, ""},
      {"the only student replaced stays inside", "Seul", true, true, {"MARTIN Paul", "DURAND Zoé"}, ""},
      {"another question count", "Douze", true, true, {"ALBERT Lea"}, results::kQuestionCountText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunFixture r;
    r.st.resultats = {{"MARTIN Paul", 12, 0}, {"DURAND Zoé", 15, 0}};
    // Keeps the eight header rows and drops the fixture's students, to be replaced by the two rows
    // below.
    r.st.rapport.resize(8);
    r.st.rapport.push_back({std::string("MARTIN Paul"), common::Number(12), common::Number(2), common::Number(10),
                            common::Number(0), common::Number(0)});
    r.st.rapport.push_back({std::string("DURAND Zoé"), common::Number(15), common::Number(2), common::Number(10),
                            common::Number(3), common::Number(0)});
    if (c.fin_in_run) r.st.rapport.push_back({std::string("Fin"), std::string("n")});
    common::CsvTable file;
    // A second "Eval" closes the file, so a search by name alone could reach the wrong block.
    for (auto b : {block("Eval", 3, {"ALBERT Lea", "MARTIN Paul"}), block("Vide", 3, {}), block("Seul", 3, {"MARTIN Paul"}),
                   block("Douze", 12, {"ALBERT Lea"}), block("Eval", 3, {"ALBERT Lea"})})
      file.insert(file.end(), b.begin(), b.end());
    const fs::path path = reports::report_file(r.folder, "3A.csv");
    ASSERT_TRUE(reports::write_report(path, file).ok);
    const auto before = common::read_file(path);
    const auto entries = results::evaluation_entries(r.folder, "3A.csv");
    ASSERT_EQ(entries.size(), 5u);  // the two "Eval" both listed
    size_t at = 0;
    // Takes the first block of that name. In this file "Eval" starts at row 0 and has 8 + 2 + 1 =
    // 11 rows, so "Vide" starts at row 11 and the second "Eval" at row 40.
    for (const auto& e : entries)
      if (e.name == c.evaluation) {
        at = e.date_row;
        break;
      }
    std::vector<std::string> asked;
    // The block is chosen by its Date row, not by its name. The callback stands in for the
    // question whether a student already present is to be replaced.
    const auto res = results::insert_run(r.st, r.folder, at, [&](const std::string& n) {
      asked.push_back(n);
      return c.answer;
    });
    EXPECT_EQ(res.warning, c.warning);
    const auto table = reports::read_report(path);
    ASSERT_TRUE(table);
    // After a refusal the file must be the same byte for byte, not just hold the same students.
    if (!c.warning.empty()) EXPECT_EQ(common::read_file(path), before);
    const auto places = reports::block_places(*table);
    // The Date row is still a valid key after the insertion, because new rows go in below it.
    const auto place = std::find_if(places.begin(), places.end(), [&](const auto& p) { return p.date_row == at; });
    ASSERT_NE(place, places.end());
    std::vector<std::string> names;
    for (size_t k = place->date_row + 8; k < place->fin_row; ++k) names.push_back((*table)[k][0]);
    EXPECT_EQ(names, c.after);
    // Row 8 + 2 is the third student, MARTIN Paul: 12 from the run if the answer was yes, the old
    // 5 if not.
    if (c.evaluation == "Eval") EXPECT_EQ((*table)[place->date_row + 10][1], c.answer ? "12" : "5");
    EXPECT_EQ((*table)[place->fin_row][0], "Fin");
    // The other "Eval" block keeps its one student.
    EXPECT_EQ(places.size(), 5u);
  }
}

TEST(Insertion, NeedsARunFirst) {
  RunFixture r;
  // Without report rows there is no run to insert, and the call says so although no report file
  // was written either.
  r.st.rapport.clear();
  EXPECT_EQ(results::insert_run(r.st, r.folder, 0, [](const std::string&) { return true; }).warning, results::kNoRunText);
}
