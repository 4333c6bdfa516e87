// The correction driver on small runs: photos and PDF pages, one and two
// pages per copy, unreadable files, problem code 3, cancel and an unreachable
// service; read by the real reader over scripted networks and service.
#include "run/driver.h"

#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "places/wire.h"
#include "reader/doubles.h"
#include "reader/reader.h"
#include "test_support/image_pdf.h"
#include "test_support/temp_dir.h"
#include "run/scripted_reader.h"

namespace elvan::run {
namespace {

using namespace elvan::run::testing;
namespace fs = std::filesystem;

// One row of the table: the input files, the scripted readings and answers, then what the run must
// leave behind. The rows are filled by position, so a field added in the middle shifts the values
// of the rows below.
struct Case {
  const char* name;
  int pages;                        // P
  std::vector<std::string> files;   // "photo", "bad" (a text file named .jpg), "pdf:N", "badpdf"
  // One entry is used for each page that reaches the reader, in order. An unreadable file uses
  // none, and a copy that is read again needs fresh entries for its second pass.
  std::vector<Read> reads;
  int cancel_at = -1;               // progress answers "Annuler" before this page
  // Taken in order, one per question. Once they run out the answer is no.
  std::vector<bool> retry;          // answers to "read the page again?"
  // Expected.
  int kept;
  // Counts readings, not distinct pages: four photos with one two-page copy read twice give 6. A
  // page on which the service was unreachable is not counted.
  int pages_read;
  // Copies lost, including one cut short by a cancel or a stop.
  int dropped = 0;
  // Counts files, not copies. A bad photo holds a page's place, so its copy is dropped too; a
  // damaged PDF adds no page, so no copy is lost with it.
  int unreadable = 0;
  bool cancelled = false;
  bool stopped = false;
  // Also the expected number of copies: the sizes of the lists and folders are worked out from it.
  std::vector<std::string> names = {};        // resultats, in copy order
  std::vector<int> subject_errors = {};       // pages_erreurs_sujets
  std::string message_has = "";
};

// The first number selects the student: 1 is DUPONT Jean, 2 MARTIN Léa, 3 PETIT Noé, and 0 leaves
// the name as Erreur.
const Read kB{2, 1}, kNeither{3, 2}, kEmpty{1, 0, Read::Empty}, kDown{1, 0, Read::Unreachable};

// For the corrupt photo inside a two-page copy, f0 and f1 make the first copy, f2 is unreadable so
// f3 is lost with it unread, and f4 and f5 make the second. That is 4 readings for 6 files. The
// last copy stays PETIT Noé although its second page reads as student 2, because the name comes
// from the first page. In the rows where a page has no rows, the copy is read a second time with
// retry left empty, so no yes from the confirm hook is needed.
const Case kCases[] = {
    {"photos, one page a copy", 1, {"photo", "photo", "photo"}, {{1}, kB, {0}}, -1, {}, 3, 3, 0, 0, false, false,
     {"DUPONT Jean", "MARTIN Léa", "Erreur"}},
    {"photos, two pages a copy", 2, {"photo", "photo", "photo", "photo"}, {{1}, {1}, kB, kB}, -1, {}, 2, 4, 0, 0,
     false, false, {"DUPONT Jean", "MARTIN Léa"}},
    {"a PDF, one page a copy", 1, {"pdf:3"}, {{1}, kB, {3}}, -1, {}, 3, 3, 0, 0, false, false,
     {"DUPONT Jean", "MARTIN Léa", "PETIT Noé"}},
    {"a PDF, two pages a copy", 2, {"pdf:4"}, {{1}, {1}, {3}, {3}}, -1, {}, 2, 4, 0, 0, false, false,
     {"DUPONT Jean", "PETIT Noé"}},
    {"a corrupt photo between two", 1, {"photo", "bad", "photo"}, {{1}, kB}, -1, {}, 2, 2, 1, 1, false, false,
     {"DUPONT Jean", "MARTIN Léa"}, {}, "Fichier illisible : f1.jpg"},
    {"a corrupt photo inside a two-page copy", 2, {"photo", "photo", "bad", "photo", "photo", "photo"},
     {{1}, {1}, {3}, {2}}, -1, {}, 2, 4, 1, 1, false, false, {"DUPONT Jean", "PETIT Noé"}, {},
     "Fichier illisible : f2.jpg"},
    {"a damaged PDF between photos", 1, {"photo", "badpdf", "photo"}, {{1}, kB}, -1, {}, 2, 2, 0, 1, false, false,
     {"DUPONT Jean", "MARTIN Léa"}, {}, "Fichier illisible : f1.pdf"},
    {"no rows on a copy's second page, read again", 2, {"photo", "photo", "photo", "photo"},
     {{1}, kEmpty, {1}, {1}, kB, kB}, -1, {}, 2, 6, 0, 0, false, false, {"DUPONT Jean", "MARTIN Léa"}, {},
     "relue depuis sa première page"},
    {"no rows twice: the copy is dropped", 2, {"photo", "photo", "photo", "photo"},
     {{1}, kEmpty, {1}, kEmpty, kB, kB}, -1, {}, 1, 6, 1, 0, false, false, {"MARTIN Léa"}, {}, "est ignorée"},
    {"cancel after page 2, one page a copy", 1, {"photo", "photo", "photo", "photo"}, {{1}, kB}, 2, {}, 2, 2, 0, 0,
     true, false, {"DUPONT Jean", "MARTIN Léa"}, {}, "annulée"},
    {"cancel after page 3 of two-page copies", 2, {"photo", "photo", "photo", "photo", "photo", "photo"},
     {{1}, {1}, kB}, 3, {}, 1, 3, 1, 0, true, false, {"DUPONT Jean"}, {}, "pas complète"},
    {"service down, read again", 1, {"photo", "photo"}, {{1}, kDown, kB}, -1, {true}, 2, 2, 0, 0, false, false,
     {"DUPONT Jean", "MARTIN Léa"}},
    {"service down, stopped", 2, {"photo", "photo", "photo", "photo"}, {{1}, {1}, kB, kDown}, -1, {false}, 1, 3, 1,
     0, false, true, {"DUPONT Jean"}, {}, "arrêtée"},
    {"subject not read on a two-page copy", 2, {"photo", "photo", "photo", "photo"}, {kNeither, kNeither, kB, kB},
     -1, {}, 2, 4, 0, 0, false, false, {"PETIT Noé", "MARTIN Léa"}, {0}, "sujet non lu"},
};

// A set makes the comparison independent of the directory order and shows the names when it fails.
std::set<std::string> files_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// GoogleTest finds this by its name and argument type, and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DriverRuns : public ::testing::TestWithParam<Case> {};

// Builds the files of the case, runs the driver over the scripted reader, then checks that the
// lists, the counters and the three image folders all describe the same kept copies.
TEST_P(DriverRuns, KeepTheRunStateAlignedWithTheImages) {
  const Case& c = GetParam();
  TempDir dir;
  const common::WorkingFolder folder(dir.path());
  ASSERT_TRUE(folder.ensure_data_folders());
  // A page left by the previous run must go.
  std::ofstream(folder.path(common::paths::kImagesCorrections) / "Correction_40.jpg") << "old";

  std::vector<fs::path> files;
  // Rows come first in cv::Mat, so this is a page 480 wide and 640 high. Every page has the same
  // picture: only the script tells them apart.
  const cv::Mat grey(640, 480, CV_8UC3, cv::Scalar(200, 200, 200));
  for (size_t k = 0; k < c.files.size(); ++k) {
    const std::string& f = c.files[k];
    const std::string stem = "f" + std::to_string(k);
    if (f == "photo") {
      files.push_back(dir.path() / (stem + ".jpg"));
      ASSERT_TRUE(cv::imwrite(files.back().string(), grey));
    } else if (f == "bad") {
      files.push_back(dir.path() / (stem + ".jpg"));
      std::ofstream(files.back()) << "ceci n'est pas une image";
    } else if (f == "badpdf") {
      files.push_back(dir.path() / (stem + ".pdf"));
      std::ofstream(files.back()) << "%PDF-1.4\n garbage";
    } else {
      files.push_back(dir.path() / (stem + ".pdf"));
      // The page count follows the four characters of "pdf:", so "pdf:3" gives 3. Any other word
      // also ends up in this branch, where stoi throws if no number follows.
      elvan_test::write_image_pdf(files.back(),
                                  std::vector<cv::Mat>(static_cast<size_t>(std::stoi(f.substr(4))), grey));
    }
  }

  RunState st = class_state(c.pages);
  Script script{c.reads};
  std::vector<reader::Message> messages;
  auto reader = script.reader(messages);
  size_t retries = 0;
  DriverHooks hooks;
  hooks.message = [&](const reader::Message& m) { messages.push_back(m); };
  // The size test comes first, so retries neither reads past the end nor moves on once the answers
  // are used up.
  hooks.confirm = [&](const reader::Message&) { return retries < c.retry.size() && c.retry[retries++]; };
  // Returning false cancels. With cancel_at 2 the run stops after two pages are done; -1 equals no
  // page count, so the run goes to its end.
  hooks.progress = [&](int done, int, const std::string&) { return done != c.cancel_at; };
  int ends = 0;
  hooks.end.result_files = [&](RunState&) { ++ends; };
  // A fixed clock, handed to the driver as its last argument, keeps the run independent of the
  // real time.
  const auto noon = std::chrono::system_clock::from_time_t(1700000000);
  CorrectionDriver driver(
      st, folder,
      [&](const cv::Mat& page, int a, int s, int a_b, int ident, int fmt, RunState& state) {
        return reader->lance_reseau(page, a, s, a_b, ident, fmt, state);
      },
      hooks, [noon] { return noon; });
  const RunSummary sum = driver.run(files);

  ASSERT_TRUE(sum.started);
  EXPECT_EQ(sum.copies_kept, c.kept);
  EXPECT_EQ(sum.pages_read, c.pages_read);
  EXPECT_EQ(sum.copies_dropped, c.dropped);
  EXPECT_EQ(sum.files_unreadable, c.unreadable);
  EXPECT_EQ(sum.cancelled, c.cancelled);
  EXPECT_EQ(sum.stopped, c.stopped);

  // Copy c is pages c*P .. c*P + P - 1 in every list and folder.
  ASSERT_EQ(st.resultats.size(), c.names.size());
  for (size_t k = 0; k < c.names.size(); ++k) EXPECT_EQ(st.resultats[k].name, c.names[k]) << k;
  // The eight rows of evaluation_header, then one row per kept copy.
  ASSERT_EQ(st.rapport.size(), 8 + c.names.size());
  EXPECT_EQ(cell_text(st.rapport[0][0]), "Date");
  // class_state gives two questions per page, so two pages a copy make 4 here and "4.0" for the
  // total of Bareme A, at one point each.
  EXPECT_EQ(cell_text(st.rapport[1][1]), std::to_string(2 * c.pages));
  EXPECT_EQ(cell_text(st.rapport[2][0]), "Bareme A");
  EXPECT_EQ(cell_text(st.rapport[2][1]), std::to_string(2 * c.pages) + ".0");
  EXPECT_EQ(st.dict_points.size(), c.names.size());
  EXPECT_EQ(st.dict_reps.size(), c.names.size());
  // dict_pos, the images and bilan_feuilles go by page, while resultats, dict_points and dict_reps
  // go by copy. Two kept copies of two pages make 4 and 2.
  const size_t pages = c.names.size() * static_cast<size_t>(c.pages);
  EXPECT_EQ(st.dict_pos.size(), pages);
  std::set<std::string> qcm, corr, vide;
  for (size_t s = 0; s < pages; ++s) {
    qcm.insert(qcm_page_file(static_cast<int>(s)));
    corr.insert(correction_file(static_cast<int>(s)));
    vide.insert(correction_vide_file(static_cast<int>(s)));
  }
  // Exact equality catches both a missing image and one too many. The numbers run from 0 without a
  // gap, so a dropped copy must leave no file, and Correction_40.jpg must be gone.
  EXPECT_EQ(files_in(folder.path(common::paths::kImagesQcm)), qcm);
  EXPECT_EQ(files_in(folder.path(common::paths::kImagesCorrections)), corr);
  EXPECT_EQ(files_in(folder.path(common::paths::kImagesCorrectionsVide)), vide);
  for (const auto& f : corr) {
    const cv::Mat img = cv::imread((folder.path(common::paths::kImagesCorrections) / f).string());
    // The pages went in at 480 x 640; the corrections come out at their own size, which is the
    // same for each source.
    EXPECT_EQ(img.size(), cv::Size(595, 842)) << f;
  }

  size_t listed = 0;
  for (const auto& [name, firsts] : st.nbr_identites.items) {
    for (int first : firsts) {
      // Each name lists the first pages of its copies. With two pages a copy, a first page of 2 is
      // copy 1, and resultats must hold the same name there.
      EXPECT_EQ(first % c.pages, 0);
      EXPECT_EQ(st.resultats[static_cast<size_t>(first / c.pages)].name, name);
    }
    listed += firsts.size();
  }
  EXPECT_EQ(listed, c.names.size());
  EXPECT_EQ(st.pages_erreurs_sujets, c.subject_errors);
  EXPECT_TRUE(st.nbr_erreur_lecture_questions.empty());
  int counted = 0;
  // Column 1 is box 1 under subject A and column 10, which is 9 + 1, the same box under subject B.
  for (const auto& row : st.stats_rep) counted += row[1] + row[10];  // box 1 is ticked on every row
  // Two copies of two pages with two questions each give 8. A dropped copy would push the sum
  // above this, so its ticks must not stay in the statistics.
  EXPECT_EQ(counted, static_cast<int>(c.names.size()) * 2 * c.pages);
  // These lists must be empty at the end of the run, even when the last copy was dropped halfway.
  EXPECT_TRUE(st.rep_quest.empty());
  EXPECT_TRUE(st.modele_A.empty());
  EXPECT_TRUE(st.modele_B.empty());
  // The first complete copy of each subject gives its model positions, one list per page.
  if (!st.modele_A_def.empty()) EXPECT_EQ(st.modele_A_def.size(), static_cast<size_t>(c.pages));
  if (!st.modele_B_def.empty()) EXPECT_EQ(st.modele_B_def.size(), static_cast<size_t>(c.pages));
  EXPECT_EQ(st.bilan_feuilles.size(), pages);
  // The result files are written once, at the end of the run, and not at all when no copy was
  // kept. A cancelled or stopped run still writes those it kept.
  EXPECT_EQ(ends, c.names.empty() ? 0 : 1);
  if (!c.message_has.empty()) EXPECT_NE(st.message_erreur.find(c.message_has), std::string::npos) << st.message_erreur;
}

INSTANTIATE_TEST_SUITE_P(Table, DriverRuns, ::testing::ValuesIn(kCases), [](const auto& info) {
  // GoogleTest accepts only letters, digits and underscores in a test name, so "a PDF, one page a
  // copy" becomes a_PDF__one_page_a_copy. Two cases must still differ after this change. The cast
  // is needed because isalnum is undefined for negative char values, which accented letters can
  // give.
  std::string n;
  for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
});

// The two photos are one copy. The second page carries a readable subject in the script, yet it
// must report problem 4 like the first.
TEST(Driver, SubjectNotReadKeepsProblemFourOnEveryPage) {
  TempDir dir;
  const common::WorkingFolder folder(dir.path());
  ASSERT_TRUE(folder.ensure_data_folders());
  const cv::Mat grey(640, 480, CV_8UC3, cv::Scalar(200, 200, 200));
  std::vector<fs::path> files;
  for (int k = 0; k < 2; ++k) {
    files.push_back(dir.path() / ("p" + std::to_string(k) + ".png"));
    cv::imwrite(files.back().string(), grey);
  }
  RunState st = class_state(2);
  Script script{{kNeither, kB}};  // the header is read on the first page only
  std::vector<reader::Message> messages;
  auto reader = script.reader(messages);
  std::vector<int> problems;
  DriverHooks hooks;
  hooks.page_read = [&](const PageReport& r) {
    // Reports without an outcome, and those marked copy_finished, are passed over, so each page
    // read adds one value.
    if (r.outcome && !r.copy_finished) problems.push_back(r.outcome->problem);
  };
  CorrectionDriver driver(st, folder,
                          [&](const cv::Mat& page, int a, int s, int a_b, int ident, int fmt, RunState& state) {
                            return reader->lance_reseau(page, a, s, a_b, ident, fmt, state);
                          },
                          hooks);
  driver.run(files);
  EXPECT_EQ(problems, (std::vector<int>{4, 4}));
  ASSERT_EQ(st.resultats.size(), 1u);
  // 0 is also the value of subject A, so it does not show by itself that the subject was not read.
  // The entry in pages_erreurs_sujets does.
  EXPECT_EQ(st.resultats[0].subject, 0);
  EXPECT_EQ(st.pages_erreurs_sujets, std::vector<int>{0});
}

TEST(Driver, RefusesToStartAndChangesNothing) {
  // One change that spoils a state otherwise ready to run, and a piece of the message it must
  // cause.
  struct Refusal {
    std::function<void(RunState&)> change;
    std::string text;
  };
  const Refusal refusals[] = {
      {[](RunState& s) { s.classe_choisie = 0; }, "Aucune classe"},
      {[](RunState& s) { s.v = 0; }, "pages"},
      {[](RunState& s) { s.nq = "0"; }, "questions"},
      {[](RunState& s) { s.tab_reps_points.pop_back(); }, "sujet A contient 1 question(s) alors que le QCM en compte 2"},
      {[](RunState& s) { s.tab_reps_points_2.clear(); }, "sujet B"},
      {[](RunState& s) { s.fiche_rep = 1; }, "fiche réponses"},
  };
  for (const Refusal& r : refusals) {
    TempDir dir;
    const common::WorkingFolder folder(dir.path());
    ASSERT_TRUE(folder.ensure_data_folders());
    // A file from an earlier run. A run that starts clears such files, so finding it afterwards
    // proves the refusal came before the clearing. The old entry in resultats plays the same part
    // for the state.
    const fs::path old = folder.path(common::paths::kImagesQcm) / "QCM Page 00.png";
    std::ofstream(old) << "previous run";
    RunState st = class_state(1);
    r.change(st);
    st.resultats = {{"ANCIEN", 12, 0}};
    std::vector<reader::Message> messages;
    DriverHooks hooks;
    hooks.message = [&](const reader::Message& m) { messages.push_back(m); };
    bool read = false;
    CorrectionDriver driver(st, folder,
                            [&](const cv::Mat&, int, int, int, int, int, RunState&) {
                              read = true;
                              return std::optional<reader::PageOutcome>{};
                            },
                            hooks);
    // a.jpg is never created. The refusal has to come before files are opened, or a second message
    // or another text would appear.
    const RunSummary sum = driver.run({dir.path() / "a.jpg"});
    EXPECT_FALSE(sum.started) << r.text;
    ASSERT_EQ(messages.size(), 1u) << r.text;
    EXPECT_EQ(messages[0].title, "Erreur");
    EXPECT_NE(messages[0].text.find(r.text), std::string::npos) << messages[0].text;
    EXPECT_FALSE(read);
    EXPECT_EQ(st.resultats.size(), 1u);
    EXPECT_TRUE(fs::exists(old));
  }
}

TEST(Driver, MissingModelsStopTheRunBeforeItChangesAnything) {
  TempDir dir;
  const common::WorkingFolder folder(dir.path());
  // The refusal names the missing file, and an empty string means the run may start. The next
  // check therefore needs the models to be present in share.
  EXPECT_NE(models_refusal(folder).find("model_localisation.tflite"), std::string::npos);
  EXPECT_EQ(models_refusal(common::WorkingFolder(ELVAN_SOURCE_DIR "/share")), "");
  RunState st = class_state(1);
  st.resultats = {{"ANCIEN", 12, 0}};
  std::vector<reader::Message> messages;
  DriverHooks hooks;
  hooks.message = [&](const reader::Message& m) { messages.push_back(m); };
  // ready is asked before the run begins: a text that is not empty stops it and is shown as the
  // error, and the earlier results stay.
  hooks.ready = [&] { return models_refusal(folder); };
  CorrectionDriver driver(st, folder, [](const cv::Mat&, int, int, int, int, int, RunState&) {
    return std::optional<reader::PageOutcome>{};
  }, hooks);
  EXPECT_FALSE(driver.run({dir.path() / "a.jpg"}).started);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].title, "Erreur");
  EXPECT_EQ(st.resultats.size(), 1u);
}

TEST(Driver, AnUngradedRunNeedsNoClass) {
  RunState st = class_state(1);
  st.classe_choisie = 0;
  st.codes.clear();
  // Without this flag, the missing class and the empty barème of subject B would each be refused,
  // as RefusesToStartAndChangesNothing shows.
  st.v_3 = 1;
  st.tab_reps_points_2.clear();
  EXPECT_EQ(run_refusal(st), "");
}

TEST(Driver, EvaluationHeaderRows) {
  RunState st = class_state(1);
  // Two boxes give points here, 0.5 and 1, so the question is worth 1.5 and the total of Bareme A
  // becomes 1.0 + 1.5 = 2.5. Subject B is left alone and stays at 2.0.
  st.tab_reps_points[1] = reader::testing::record({0.5, 1, 0, 0, 0, 0, 0, 0}, 0);
  st.tab_reps_points[1].competence = 3;
  std::tm t{};
  t.tm_year = 2026 - 1900;
  // tm counts months from 0, so 11 is December, and years from 1900.
  t.tm_mon = 11;
  t.tm_mday = 3;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 7;
  // -1 lets mktime work out daylight saving for the date. A fixed 0 or 1 could move the hour by
  // one in some time zones.
  t.tm_isdst = -1;
  const auto when = std::chrono::system_clock::from_time_t(std::mktime(&t));
  const auto rows = evaluation_header(st, when);
  ASSERT_EQ(rows.size(), 8u);
  auto text = [](const Row& r) {
    std::string s;
    for (const Cell& c : r) s += cell_text(c) + ";";
    return s;
  };
  EXPECT_EQ(text(rows[0]), "Date;03/12/2026 09:05:07;");
  EXPECT_EQ(text(rows[1]), "Questions;2;");
  EXPECT_EQ(text(rows[2]), "Bareme A;2.5;1.0;1.5;");
  // The blank cell stands under the total, which keeps the values of each question in the same
  // column from row to row.
  EXPECT_EQ(text(rows[3]), "Type; ;0;3;");
  EXPECT_EQ(text(rows[4]), "Coef; ;1.0;1.0;");
  EXPECT_EQ(text(rows[5]), "Bareme B;2.0;1.0;1.0;");
}

TEST(Driver, StatusIconsOfTheShownCopy) {
  RunState st = class_state(2);
  st.nbr_identites["DUPONT Jean"] = {0};
  st.nbr_identites["Erreur"] = {2};
  st.nbr_identites["MARTIN Léa"] = {4, 6};
  st.pages_erreurs_sujets = {4};
  st.nbr_erreur_lecture_questions = {3};
  EXPECT_EQ(copy_flags(st, 1), (CopyFlags{false, false, false}));
  EXPECT_EQ(copy_flags(st, 2), (CopyFlags{false, true, true}));
  // Page 5 is the second page of the copy that starts at 4, so it shows that copy's subject error
  // although only page 4 is listed.
  EXPECT_EQ(copy_flags(st, 5), (CopyFlags{true, false, true}));
  // No error is listed for this copy. The third flag comes from MARTIN Léa having two copies, at
  // pages 4 and 6.
  EXPECT_EQ(copy_flags(st, 6), (CopyFlags{false, false, true}));
}

TEST(Driver, FilesInNaturalNameOrder) {
  std::vector<fs::path> files = {"scan/page 10.jpg", "scan/Page 2.jpg", "scan/page 1.jpg", "scan/page 02b.jpg",
                                 "scan/copie.jpg"};
  sort_natural(files);
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(f.filename().string());
  // Case is ignored and a run of digits counts as a number, so 2 comes before 10. "2" and "02" are
  // equal, and the next character decides: the dot sorts before the b.
  EXPECT_EQ(names, (std::vector<std::string>{"copie.jpg", "page 1.jpg", "Page 2.jpg", "page 02b.jpg", "page 10.jpg"}));
}

}  // namespace
}  // namespace elvan::run

namespace elvan::run {
namespace {

// Answer-sheet mode: each picture is a whole copy; a picture that is not a
// readable sheet is reported and skipped, the others are kept with their
// sheet image, box positions and correction images.
TEST(Driver, AnswerSheetsAreWholeCopiesAndABadSheetLosesNothingElse) {
  TempDir dir;
  const common::WorkingFolder folder(dir.path());
  ASSERT_TRUE(folder.ensure_data_folders());
  RunState st = class_state(2);  // two pages of questions, but one sheet per copy
  st.fiche_rep = 1;
  std::vector<fs::path> files;
  for (int i = 0; i < 3; ++i) {
    files.push_back(dir.path() / ("fiche" + std::to_string(i) + ".png"));
    ASSERT_TRUE(cv::imwrite(files.back().string(), cv::Mat(800, 600, CV_8UC3, cv::Scalar(250, 250, 250))));
  }
  std::vector<reader::Message> messages;
  DriverHooks hooks;
  hooks.message = [&](const reader::Message& m) { messages.push_back(m); };
  // The ordinary page reader returns nothing here. The copies are kept all the same, since in this
  // mode the readings come from the reader set below.
  CorrectionDriver driver(st, folder, [](auto&&...) { return std::optional<reader::PageOutcome>{}; }, hooks);
  int call = 0;
  driver.set_answer_sheet_reader([&](const cv::Mat& page, int a, const RunState& state) {
    EXPECT_EQ(a, 1);
    // Boxes are read finer than the 480 x 640 page.
    EXPECT_EQ(page.size(), cv::Size(480 * kSheetDetailScale, 640 * kSheetDetailScale));
    reader::answer_sheet::Reading r;
    // The test looks at call before raising it, so the second sheet is refused. Further down, call
    // is already 1 for the first sheet and 3 for the third, which gives student 2 with subject B
    // and student 3 with subject A.
    if (call++ == 1) {
      r.refusal = "Les quatre repères carrés de la fiche réponses n'ont pas été trouvés.";
      return r;
    }
    r.code = call == 1 ? 2 : 3;
    r.subject = call == 1 ? 1 : 0;
    r.answers.resize(static_cast<size_t>(state.question_count()));
    r.answers[0].ticks[1] = 1;  // right on subject B only
    // Question and box both count from 0 here, so {1, 3} is reported as question 2, case 4.
    if (call == 1) r.doubtful = {{1, 3}};
    r.rectified = cv::Mat(reader::answer_sheet::kImageHeight, reader::answer_sheet::kImageWidth, CV_8UC3,
                          cv::Scalar(255, 255, 255));
    return r;
  });
  const RunSummary sum = driver.run(files);
  EXPECT_EQ(sum.copies_kept, 2);
  EXPECT_EQ(sum.copies_dropped, 1);
  // The refused sheet gives the only message. The doubtful box causes none during the run and is
  // found in message_erreur afterwards.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].text.find("fiche1.png"), std::string::npos) << messages[0].text;
  ASSERT_EQ(st.resultats.size(), 2u);
  EXPECT_EQ(st.resultats[0].name, "MARTIN Léa");
  EXPECT_EQ(st.resultats[0].subject, 1);
  EXPECT_EQ(st.resultats[1].name, "PETIT Noé");
  EXPECT_EQ(st.dict_points.size(), 2u);
  EXPECT_EQ(st.dict_reps.size(), 2u);
  EXPECT_EQ(st.rep_def.size(), 16u * 4);
  EXPECT_EQ(st.reponses.size(), 4u);
  EXPECT_EQ(st.nbr_identites["PETIT Noé"], std::vector<int>{1});  // the second kept sheet is copy 1
  EXPECT_EQ(st.bilan_feuilles.size(), 2u);
  // Both kept sheets tick this box, but PETIT Noé's is on subject A and goes to a column of the
  // first half, so the count here is 1.
  EXPECT_EQ(st.stats_rep[0][9 + 2], 1);  // answer 2 of subject B once
  // Files are numbered by kept copy, so the third picture gets number 1 and the refused one leaves
  // no gap.
  for (int c = 0; c < 2; ++c) {
    EXPECT_TRUE(fs::exists(folder.path(common::paths::kImagesQcm) / fiche_reponse_file(c)));
    EXPECT_TRUE(fs::exists(folder.path(common::paths::kImagesCorrections) / correction_file(c)));
    EXPECT_TRUE(fs::exists(folder.path(common::paths::kImagesCorrectionsVide) / correction_vide_file(c)));
  }
  EXPECT_NE(st.message_erreur.find("fiche1.png"), std::string::npos);
  // The teacher is told which box to look at, on which copy.
  EXPECT_NE(st.message_erreur.find("p.00 (fiche0.png) : lecture douteuse, à vérifier (clic droit sur la copie) : "
                                   "question 2 case 4."),
            std::string::npos)
      << st.message_erreur;

  // More questions than the sheet holds: the run does not start.
  RunState big = class_state(31);
  // 31 pages of two questions make 62, two more than the sheet's limit of 60.
  big.fiche_rep = 1;
  EXPECT_NE(run_refusal(big).find("60 questions au plus"), std::string::npos);
}

}  // namespace
}  // namespace elvan::run
