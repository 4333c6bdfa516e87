/*
 * Follows the pages of a copy through page_outcome, which marks the answers gathered so far and
 * updates the run state, the display and the hooks. Answers pile up in RunState from page to page;
 * the last page of a copy closes it, gives the note and empties the list, so pages must be played
 * in order. With recording on, that page may also ask for confirmation and store a result, and
 * each page reports to the correction hook. The last tests cover the outcome when no rows arrive
 * and the drawing of the corrected answers.
 */
#include "reader/page_outcome.h"

#include <gtest/gtest.h>

#include "reader/doubles.h"

namespace elvan::reader {
namespace {

using testing::answer;
using testing::record;

// A run of N questions, each right on box 1 (one point), class of two students.
struct CopyRun {
  // The state lives on between calls to page(), as it does between the pages of a run, whereas
  // display is cleared before each page.
  run::RunState st;
  ReaderHooks hooks;
  bool keep = true;
  int questions_asked = 0;
  std::vector<Message> asked;
  std::vector<CorrectionCall> calls;
  PageDisplay display;

  CopyRun(int n, int p, int a_type = 0) {
    st.nq = std::to_string(n);
    st.v = p;
    for (int i = 0; i < n; ++i) {
      st.tab_reps_points.push_back(record({1, 0, 0, 0, 0, 0, 0, 0}, a_type, 1));
      // Barème B gives two points to box 2 and none to box 1, so the same ticks score differently
      // by subject: two answers on box 1 make 2 under A and 0 out of 4 under B.
      st.tab_reps_points_2.push_back(record({0, 2, 0, 0, 0, 0, 0, 0}, a_type, 1));
    }
    st.codes["0"] = "Erreur";
    st.codes["1"] = "DUPONT Jean";
    st.codes["2"] = "MARTIN Léa";
    // Both hooks capture this, so a CopyRun has to stay where it was built: a copy of it would
    // still write to the first object's lists.
    hooks.confirm = [this](const Message& m) {
      asked.push_back(m);
      return keep;
    };
    hooks.correction = [this](const CorrectionCall& c) { calls.push_back(c); };
  }

  // Reads a page of `rows` answers (box 1 ticked) with centres down the strip.
  PageOutcome page(int s, int subject, int rows, int a = 0, int code = 1) {
    // The facts describe this page alone, but the answers are added to those of the earlier pages
    // in st.rep_quest. On the second page of a copy with two answers per page, f.centres holds 2
    // entries and st.rep_quest 4.
    PageFacts f;
    f.source_kind = a;
    f.page_index = s;
    f.subject = subject;
    f.code = code;
    f.format_qcm = 1;
    f.rendering = cv::Mat(842, 595, CV_8UC3);
    for (int i = 0; i < rows; ++i) {
      f.centres.push_back({360, 60.0 + 45 * i, std::nullopt});
      st.rep_quest.push_back(answer({1}));
    }
    st.longueur = st.rep_quest;
    display = {};
    return page_outcome(st, f, hooks, display);
  }
};

TEST(PageOutcome, TwoPageCopyOfSubjectA) {
  CopyRun r(4, 2);
  PageOutcome first = r.page(0, 0, 2);
  // The copy is not complete yet, so note_a holds a marker and not a score; the real total, 4,
  // comes with the last page.
  EXPECT_EQ(first.note_a, Number(-11));
  EXPECT_EQ(first.note_b, Number(-20));
  EXPECT_EQ(first.code, 1);
  EXPECT_EQ(first.centres.size(), 2u);
  EXPECT_EQ(first.problem, 0);
  EXPECT_EQ(first.count_fault, 0);
  EXPECT_EQ(first.subject, 0);
  EXPECT_EQ(first.points, (std::vector<Number>{1, 1}));
  EXPECT_EQ(r.display.prompt_label, "Scannez la page 2");
  EXPECT_EQ(r.display.note_label, "Note : --/--");
  EXPECT_EQ(r.display.subject_label, "Sujet A");
  EXPECT_EQ(r.st.nb_rep_prec, 2);
  EXPECT_EQ(r.st.rep_quest.size(), 2u);
  EXPECT_EQ(r.st.modele_A.size(), 1u);
  EXPECT_EQ(r.display.items.size(), 6u);  // two questions: frame, box, text each

  PageOutcome last = r.page(1, 0, 2);
  EXPECT_EQ(last.note_a, Number(4));
  EXPECT_EQ(last.note_b, Number(-20));
  EXPECT_EQ(last.points, (std::vector<Number>{1, 1, 1, 1}));
  EXPECT_EQ(r.display.prompt_label, "Scannez la page 1");
  EXPECT_EQ(r.display.note_label, "Note : 4/4");
  // Closing the copy clears the answers, or the next copy would start with four too many. The
  // centres collected page by page in modele_A move to modele_A_def, one list per page.
  EXPECT_TRUE(r.st.rep_quest.empty());
  EXPECT_EQ(r.st.note_1, Number(0));
  EXPECT_EQ(r.st.modele_A_def.size(), 2u);
  EXPECT_TRUE(r.st.modele_A.empty());
  // Recording off: nothing kept, no question, no correction call.
  EXPECT_TRUE(r.st.resultats.empty());
  EXPECT_TRUE(r.asked.empty());
  EXPECT_TRUE(r.calls.empty());
  // The second page draws its own two questions.
  EXPECT_EQ(r.display.items.size(), 6u);
}

TEST(PageOutcome, PromptsOfAThreePageCopy) {
  CopyRun r(3, 3);
  // The page index runs on over the whole run, and its remainder by the pages per copy gives the
  // place: 3 is the first page of the second copy, 5 its last, after which the prompt returns to
  // page 1.
  const std::vector<std::pair<int, std::string>> prompts = {
      {3, "Scannez la page 2"}, {4, "Scannez la page 3"}, {5, "Scannez la page 1"}};
  for (const auto& [s, text] : prompts) {
    r.page(s, 0, 1);
    EXPECT_EQ(r.display.prompt_label, text) << s;
  }
  // Photos and PDF pages have no prompt.
  r.page(6, 0, 1, 1);
  EXPECT_FALSE(r.display.prompt_label);
}

TEST(PageOutcome, SinglePageCopyOfSubjectB) {
  CopyRun r(2, 1);
  const PageOutcome o = r.page(0, 1, 2);
  EXPECT_EQ(o.note_a, Number(-10));
  EXPECT_EQ(o.note_b, Number(0));  // barème B wants box 2
  EXPECT_EQ(o.subject, 1);
  EXPECT_EQ(r.display.subject_label, "Sujet B");
  EXPECT_EQ(r.display.note_label, "Note : 0/4");
  EXPECT_EQ(r.st.modele_B_def, (std::vector<std::vector<run::Centre>>{o.centres}));
}

// rows_last counts the last page only; the total is compared with N = 3. On two pages, 1 + 3 = 4
// answers is one too many: fault 2 and note 999. The stored row has 3 fields, plus one per
// question when the count is right, hence 6.
struct CountCase {
  const char* name;
  int pages, subject, rows_last;
  int problem, fault;
  Number note_field;
  bool kept, asked;
  size_t row_fields;
};

TEST(PageOutcome, RecordingByCountAndSubject) {
  // N = 3; the last page holds rows_last answers (the earlier pages one each).
  const std::vector<CountCase> cases = {
      {"right count, kept on yes", 1, 0, 3, 0, 0, 3, true, true, 6},
      {"one answer too many", 1, 0, 4, 1, 2, 999, true, false, 3},
      {"one answer short", 1, 0, 2, 1, 1, 999, true, false, 3},
      {"subject not read, right count", 1, 2, 3, 4, 0, 3, true, false, 6},
      {"subject not read, one short", 1, 2, 2, 5, 1, 999, true, false, 3},
      {"subject not read on a two-page copy", 2, 2, 2, 4, 0, 3, false, false, 0},
      {"two pages, one too many", 2, 0, 3, 1, 2, 999, true, false, 3},
  };
  for (const CountCase& c : cases) {
    CopyRun r(3, c.pages);
    r.st.enr = 1;
    for (int s = 0; s < c.pages - 1; ++s) r.page(s, c.subject, 1);
    // Earlier pages store their positions too, so the count is taken after them and the difference
    // measures the last page alone.
    const size_t pos_before = r.st.dict_pos.size();
    const PageOutcome o = r.page(c.pages - 1, c.subject, c.rows_last);
    EXPECT_EQ(o.problem, c.problem) << c.name;
    EXPECT_EQ(o.count_fault, c.fault) << c.name;
    EXPECT_EQ(o.note_a, c.note_field) << c.name;
    // A subject that was not read, 2 in the table, is marked as subject A and reported as 0.
    EXPECT_EQ(o.subject, 0) << c.name;
    EXPECT_EQ(o.points.empty(), c.note_field == Number(999)) << c.name;
    // The question is put only when both count and subject are right. The other kept copies are
    // stored without asking.
    EXPECT_EQ(r.asked.size(), c.asked ? 1u : 0u) << c.name;
    ASSERT_EQ(r.st.resultats.size(), c.kept ? 1u : 0u) << c.name;
    EXPECT_EQ(r.st.rapport.size(), r.st.resultats.size()) << c.name;
    EXPECT_EQ(r.st.dict_points.size(), r.st.resultats.size()) << c.name;
    EXPECT_EQ(r.st.dict_reps.size(), r.st.resultats.size()) << c.name;
    EXPECT_EQ(r.st.dict_pos.size() - pos_before, c.kept ? 1u : 0u) << c.name;
    // One correction call per page of the copy.
    EXPECT_EQ(r.calls.size(), static_cast<size_t>(c.pages)) << c.name;
    EXPECT_EQ(r.calls.back().note, c.note_field) << c.name;
    if (c.kept) {
      EXPECT_EQ(r.st.resultats[0], (run::CopyResult{"DUPONT Jean", c.note_field, 0})) << c.name;
      EXPECT_EQ(r.st.rapport[0].size(), c.row_fields) << c.name;
      EXPECT_EQ(run::cell_text(r.st.rapport[0].back()), "0") << c.name;
      EXPECT_EQ(r.display.page_label, "p.0" + std::to_string(c.pages - 1)) << c.name;
    }
    EXPECT_TRUE(r.st.rep_quest.empty()) << c.name;
  }
}

TEST(PageOutcome, DecliningKeepsNothingButStillCallsCorrection) {
  CopyRun r(2, 1);
  r.st.enr = 1;
  r.keep = false;
  const PageOutcome o = r.page(0, 0, 2);
  ASSERT_EQ(r.asked.size(), 1u);
  EXPECT_EQ(r.asked[0], (Message{"Confirmation", "Voulez-vous conserver cette évaluation dans votre enregistrement ?"}));
  EXPECT_EQ(o.problem, 2);
  EXPECT_TRUE(r.st.resultats.empty());
  EXPECT_TRUE(r.st.dict_pos.empty());
  ASSERT_EQ(r.calls.size(), 1u);
  const CorrectionCall& c = r.calls[0];
  EXPECT_EQ(c.problem, 2);
  EXPECT_EQ(c.page_index, 0);
  EXPECT_EQ(c.note, Number(2));
  // The hook counts subjects from 1, while the page facts count them from 0.
  EXPECT_EQ(c.subject_number, 1);
  EXPECT_EQ(c.multi_page, 0);
  EXPECT_EQ(c.review, 0);
  EXPECT_EQ(c.points, (std::vector<Number>{1, 1}));
  EXPECT_EQ(c.format_qcm, 1);
  EXPECT_EQ(c.page.size(), cv::Size(595, 842));
}

TEST(PageOutcome, InnerVideoPageWithRecording) {
  CopyRun r(2, 2);
  r.st.enr = 1;
  // Index 4 with two pages per copy is the first page of the third copy. Nothing is marked yet, so
  // the hook gets note 0 and only the positions are stored.
  r.page(4, 1, 1);
  ASSERT_EQ(r.calls.size(), 1u);
  EXPECT_EQ(r.calls[0].note, Number(0));
  EXPECT_EQ(r.calls[0].subject_number, 2);
  EXPECT_EQ(r.calls[0].multi_page, 1);
  EXPECT_EQ(r.st.dict_pos.size(), 1u);
  EXPECT_EQ(r.st.modele_B.size(), 1u);
  EXPECT_TRUE(r.st.resultats.empty());
}

TEST(PageOutcome, PageLabelsAndAnonymousRuns) {
  for (const auto& [s, label] : std::vector<std::pair<int, std::string>>{{7, "p.07"}, {12, "p.12"}, {0, "p.00"}}) {
    CopyRun r(1, 1);
    r.st.enr = 1;
    r.page(s, 0, 1);
    EXPECT_EQ(r.display.page_label, label);
  }
  CopyRun anon(1, 1);
  anon.st.enr = 1;
  // With v_3 set, nothing is stored and no page label appears, even though recording is on.
  anon.st.v_3 = 1;
  anon.page(0, 0, 1);
  EXPECT_TRUE(anon.st.resultats.empty());
  EXPECT_TRUE(anon.st.rapport.empty());
  EXPECT_FALSE(anon.display.page_label);
  // An unknown code is recorded under "Erreur".
  CopyRun unknown(1, 1);
  unknown.st.enr = 1;
  unknown.page(0, 0, 1, 0, 0);
  ASSERT_EQ(unknown.st.resultats.size(), 1u);
  EXPECT_EQ(unknown.st.resultats[0].name, "Erreur");
}

TEST(PageOutcome, WrongCountOnAMultiPageCopyEmptiesItsPositions) {
  // Two pages of two answers make 4 where 5 are expected, so the positions kept from the first
  // page are dropped as well and never become the model.
  CopyRun r(5, 2);
  r.page(0, 0, 2);
  const PageOutcome o = r.page(1, 0, 2);
  EXPECT_EQ(o.problem, 1);
  EXPECT_EQ(o.count_fault, 1);
  EXPECT_TRUE(r.st.modele_A.empty());
  EXPECT_TRUE(r.st.modele_A_def.empty());
  EXPECT_TRUE(r.display.items.empty());
  EXPECT_FALSE(r.display.note_label);
}

TEST(PageOutcome, ModelPositionsAreSetOnce) {
  CopyRun r(1, 1);
  r.page(0, 0, 1);
  const auto first = r.st.modele_A_def;
  PageFacts f;
  f.page_index = 1;
  f.centres = {{400, 400, std::nullopt}};
  // The previous copy emptied the answers, so one is put back by hand to make a complete second
  // copy, whose centre differs from the first.
  r.st.rep_quest = {answer({1})};
  page_outcome(r.st, f, r.hooks, r.display);
  EXPECT_EQ(r.st.modele_A_def, first);
}

TEST(PageOutcome, NoRowsFromTheService) {
  CopyRun r(3, 2);
  r.page(0, 0, 2);
  const PageOutcome o = no_rows_outcome(r.st);
  EXPECT_EQ(o, (PageOutcome{999, 999, 0, {}, 3, 0, 0, {}}));
  // The two answers of the first page go too, so that they cannot be counted in the next copy.
  EXPECT_TRUE(r.st.rep_quest.empty());
}

TEST(DrawnCorrection, CoordinatesColoursAndTexts) {
  // Barème type 2: question maximum 1, question total 2; a right row scores 2.
  const std::vector<grading::QuestionRecord> bareme = {
      record({1, 0, 1, 0, 0, 0, 0, 0}, 2, 2, Number(1)), record({2, 0, 0, 0, 0, 0, 0, 0}, 0, 1),
      record({2, 0, 0, 0, 0, 0, 0, 0}, 0, 1)};
  const std::vector<run::Answer> answers = {answer({1, 3}), answer({1}), answer({5, 7}, 1)};
  const std::vector<Number> points = {2, 2, 5.5};
  const std::vector<run::Centre> centres = {{300, 100, std::nullopt}, {350.5, 200, std::nullopt}};
  // The second argument is the number of questions on earlier pages: answers, points and bareme
  // cover the whole copy and are read from index 1, while centres starts at 0 for this page.
  const auto items = drawn_correction(centres, 1, answers, points, bareme);
  ASSERT_EQ(items.size(), 6u);
  // Question 2 at the first centre, question 3 at the second.
  EXPECT_EQ(items[0], (DrawItem{DrawItem::Kind::Frame, 189, 65, 316, 103, "green", {}, 0, false}));
  // The box ends at x = 189, where the frame begins, and the text starts 8 to the right of and 4
  // below the box's corner.
  EXPECT_EQ(items[1], (DrawItem{DrawItem::Kind::Box, 63, 70, 189, 99, "green", {}, 0, false}));
  EXPECT_EQ(items[2], (DrawItem{DrawItem::Kind::Text, 71, 74, 0, 0, "black", "Rép : 1", 16, true}));
  EXPECT_EQ(items[3].colour, "#888888");
  EXPECT_EQ(items[5].text, "Rép : 5-7");
  // Points compared with the maximum (1), not the total (2): red.
  const auto first = drawn_correction(std::vector{centres[0]}, 0, answers, points, bareme);
  EXPECT_EQ(first[0].colour, "red");
  EXPECT_EQ(first[2].text, "Rép : 1-3");
  EXPECT_EQ(ticks_text(answer({})), "Rép : ");
}

}  // namespace
}  // namespace elvan::reader
