/*
 * Checks how ticks become points and points become a note. A table of cases takes question_points
 * through the marking types and the open questions. The copy tests then use score_copy, which adds
 * such points to a carried note, rounds the sum, stops it at 0 and writes the label, and
 * copy_points, which gives the points answer by answer. answer() numbers the boxes from 1, while
 * record() lists the values of all eight in order.
 */
#include "reader/scoring.h"

#include <gtest/gtest.h>

#include "reader/doubles.h"

namespace elvan::reader {
namespace {

using testing::answer;
using testing::record;

// One row of the table below. Under types 0 and 1 points holds what the boxes are worth; under
// types 2 to 4 it marks the right boxes, and total is what the question is worth.
struct PointsCase {
  const char* name;
  int type;
  std::vector<Number> points;
  Number total;
  // A 1 after the ticks makes an open question, which is marked alike whatever the type: box 7
  // adds a half and box 8 turns the sign, so boxes 4 and 8 give -4.
  run::Answer ticked;
  Number expected;
};

class QuestionPoints : public ::testing::TestWithParam<PointsCase> {};

// The type is handed over beside the record, which holds one too. The last test shows why: a copy
// is marked with the type of its first record.
TEST_P(QuestionPoints, FollowTheBaremeType) {
  const PointsCase& c = GetParam();
  const Number p = question_points(c.ticked, record(c.points, c.type, c.total), c.type);
  EXPECT_EQ(p, c.expected) << c.name << ": got " << p.text();
}

// kBoxes12 and kRight12 hold the same numbers for different uses, points under type 1 and right
// boxes under type 4.
const std::vector<Number> kBox2 = {0, 2, 0, 0, 0, 0, 0, 0};
const std::vector<Number> kBoxes12 = {1, 1, 0, 0, 0, 0, 0, 0};
const std::vector<Number> kRight13 = {1, 0, 1, 0, 0, 0, 0, 0};
const std::vector<Number> kRight12 = {1, 1, 0, 0, 0, 0, 0, 0};
const std::vector<Number> kNone = {0, 0, 0, 0, 0, 0, 0, 0};

// Type 0 gives nothing once a wrong box is ticked as well. Type 1 counts as extra the ticks beyond
// the number of right boxes: with two right boxes, ticks 1, 3 and 4 make 3 - 2 = 1 extra, so the
// one point earned is halved to 0.5, and four ticks make 2 extras and 0. Types 2 and 3 count
// errors, missed boxes as well as wrong ones: ticking 2 when 1 and 3 are right makes three.
INSTANTIATE_TEST_SUITE_P(
    Rules, QuestionPoints,
    ::testing::Values(
        PointsCase{"t0 right box", 0, kBox2, 1, answer({2}), 2},
        PointsCase{"t0 extra tick", 0, kBox2, 1, answer({2, 3}), 0},
        PointsCase{"t0 nothing", 0, kBox2, 1, answer({}), 0},
        PointsCase{"t1 both right", 1, kBoxes12, 1, answer({1, 2}), 2},
        PointsCase{"t1 one extra halves", 1, kBoxes12, 1, answer({1, 2, 3}), 1},
        PointsCase{"t1 one extra of two ticks", 1, kBoxes12, 1, answer({1, 3, 4}), 0.5},
        PointsCase{"t1 two extra", 1, kBoxes12, 1, answer({1, 2, 3, 4}), 0},
        PointsCase{"t1 no rounding", 1, {0.75, 0, 0, 0, 0, 0, 0, 0}, 1, answer({1, 2}), 0.375},
        PointsCase{"t1 negative points stay", 1, {-1.0, 2, 0, 0, 0, 0, 0, 0}, 1, answer({1}), -1},
        PointsCase{"t2 one error", 2, kRight13, 2, answer({1}), 1},
        PointsCase{"t2 right", 2, kRight13, 2, answer({1, 3}), 2},
        PointsCase{"t2 three errors floor 0", 2, kRight13, 2, answer({2}), 0},
        PointsCase{"t3 total 2 one error", 3, kRight13, 2, answer({1}), 1.3},
        PointsCase{"t3 total 3 one error", 3, kRight13, 3, answer({1}), 2},
        PointsCase{"t2 total 2.5 truncated", 2, kRight13, 2.5, answer({1, 3}), 2},
        PointsCase{"t4 one error", 4, kRight12, 4, answer({1, 2, 3}), 2},
        PointsCase{"t4 half right", 4, kRight12, 4, answer({1}), 0},
        PointsCase{"t4 right", 4, kRight12, 4, answer({1, 2}), 4},
        PointsCase{"t4 no right answer", 4, kNone, 4, answer({1, 2}), 0},
        PointsCase{"open 3 and half", 0, kNone, 1, answer({3, 7}, 1), 3.5},
        PointsCase{"open negative half", 2, kNone, 1, answer({7, 8}, 1), -0.5},
        PointsCase{"open first tick counts", 4, kNone, 1, answer({2, 5}, 1), 2},
        PointsCase{"open half alone", 1, kNone, 1, answer({7}, 1), 0.5},
        PointsCase{"open nothing", 3, kNone, 1, answer({}, 1), 0},
        PointsCase{"open negative whole", 0, kNone, 1, answer({4, 8}, 1), -4}));

TEST(CopyScore, NoteRoundsTheHeldValueAndFloorsAtZero) {
  // The label keeps the total unrounded, 12.25, beside a note of one decimal.
  const std::vector<grading::QuestionRecord> bareme = {
      record({1.25, 0, 0, 0, 0, 0, 0, 0}, 1), record({11.0, 0, 0, 0, 0, 0, 0, 0}, 1)};
  // 1.25 + 11.0 = 12.25, an exact half: to the even digit.
  CopyScore s = score_copy(std::vector{answer({1}), answer({1})}, bareme, 0);
  EXPECT_EQ(s.note, Number(12.2));
  EXPECT_EQ(s.label, "Note : 12.2/12.25");

  // Open questions subtract: -1.5 gives 0.
  s = score_copy(std::vector{answer({1, 8}, 1), answer({7, 8}, 1)}, bareme, 0);
  EXPECT_EQ(s.note, Number(0));

  // 0.35 is held slightly below the half and goes down.
  const std::vector<grading::QuestionRecord> small = {record({0.1, 0, 0, 0, 0, 0, 0, 0}, 1),
                                                      record({0.25, 0, 0, 0, 0, 0, 0, 0}, 1)};
  // Multiplying 0.35 by ten gives exactly 3.5 in double arithmetic, which would round to 0.4; the
  // rounding has to look at the value as it is held.
  s = score_copy(std::vector{answer({1}), answer({1})}, small, 0);
  EXPECT_EQ(s.note, Number(0.3));
}

TEST(CopyScore, WholeNoteAndTotalAreWrittenWhole) {
  std::vector<grading::QuestionRecord> bareme;
  std::vector<run::Answer> answers;
  for (int i = 0; i < 10; ++i) {
    bareme.push_back(record({2.0, 0, 0, 0, 0, 0, 0, 0}, 0));
    // Both branches spell out the type because a bare braced list cannot be an operand of the
    // conditional operator. Six right answers at 2 points give 12 of 20.
    answers.push_back(answer(i < 6 ? std::initializer_list<int>{1} : std::initializer_list<int>{}));
  }
  const CopyScore s = score_copy(answers, bareme, 0);
  EXPECT_EQ(s.note, Number(12));
  EXPECT_EQ(s.total, Number(20));
  EXPECT_EQ(s.label, "Note : 12/20");
}

TEST(CopyScore, TotalUsesMaximumOrQuestionTotalByType) {
  // Types 0 and 1 add the maximum, 2 to 4 the question total with its fraction.
  const auto q = [](int type) { return record({1, 1, 0, 0, 0, 0, 0, 0}, type, 2.5, Number(1)); };
  // Nothing is ticked: the total depends on the records alone.
  for (int type : {0, 1}) EXPECT_EQ(score_copy(std::vector{answer({})}, std::vector{q(type)}, 0).total, Number(1));
  for (int type : {2, 3, 4})
    EXPECT_EQ(score_copy(std::vector{answer({})}, std::vector{q(type)}, 0).total, Number(2.5));
  // Full marks under type 2 with total 2.5 give Q = 2 points.
  const CopyScore s = score_copy(std::vector{answer({1, 2})}, std::vector{q(2)}, 0);
  EXPECT_EQ(s.points.front(), Number(2));
  EXPECT_EQ(s.label, "Note : 2/2.5");
}

TEST(CopyScore, StartsFromTheCarriedNote) {
  const std::vector<grading::QuestionRecord> bareme = {record({1, 0, 0, 0, 0, 0, 0, 0}, 0)};
  // 2.5 brought over plus 1 earned here.
  EXPECT_EQ(score_copy(std::vector{answer({1})}, bareme, 2.5).note, Number(3.5));
}

TEST(CopyPoints, TypeOfTheFirstRecordGovernsAndExtraAnswersGetZero) {
  // The records disagree on the type, 2 then 0. Under type 2, box 1 alone misses box 3, one error,
  // and leaves 1 of 2.
  std::vector<grading::QuestionRecord> bareme = {record({1, 0, 1, 0, 0, 0, 0, 0}, 2, 2),
                                                 record({1, 0, 1, 0, 0, 0, 0, 0}, 0, 2)};
  const auto pts = copy_points(std::vector{answer({1}), answer({1}), answer({1})}, bareme);
  // One entry per answer, not per record: the third answer has no record to be marked against.
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_EQ(pts[1], Number(1));  // scored as type 2 too
  EXPECT_EQ(pts[2], Number(0));
}

}  // namespace
}  // namespace elvan::reader
