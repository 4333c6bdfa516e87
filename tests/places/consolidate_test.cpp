/*
 * Feeds consolidate() with candidate lists and checks how many places come back, where they lie in
 * sheet pixels and how they score. The table cases describe rows by true centre and passes;
 * five_passes turns them into shifted candidates in grid units, and class_of reduces each score to
 * one of three classes, so that the expectations do not hang on exact scores. The later tests call
 * row_score directly or write candidates by hand, to set grid positions exactly.
 */
#include <gtest/gtest.h>

#include "places/candidates.h"
#include "places/places.h"

using namespace elvan::places;

namespace {

enum class Class { strong, weak, dropped };

// The edges count: 0.65 is still weak, 0.5 is dropped, and a score of 2 or more falls through to
// dropped as well.
Class class_of(double s) {
  if (s > 0.65 && s < 2) return Class::strong;
  if (s > 0.5 && s <= 0.65) return Class::weak;
  return Class::dropped;
}

struct Expected {
  double x, y;
  Class cls;
};

struct Case {
  const char* name;
  std::vector<TestRow> rows;
  std::vector<Expected> expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

}  // namespace

class ConsolidateCases : public ::testing::TestWithParam<Case> {};

TEST_P(ConsolidateCases, RowsAndClasses) {
  const Case& t = GetParam();
  const auto places = consolidate(five_passes(t.rows));
  ASSERT_EQ(places.size(), t.expected.size());
  for (std::size_t i = 0; i < places.size(); ++i) {
    SCOPED_TRACE(i);
    // 3 pixels cover the shifts of five_passes: over all five they average 0.1 in x and 0.2 in y,
    // and no single pass is off by more than 3.
    EXPECT_NEAR(places[i].x, t.expected[i].x, 3.0);
    EXPECT_NEAR(places[i].y, t.expected[i].y, 3.0);
    EXPECT_EQ(class_of(places[i].s), t.expected[i].cls) << places[i].s;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tables, ConsolidateCases,
    ::testing::Values(
        Case{"OneRowFivePasses", {{330, 120}}, {{330, 120, Class::strong}}},
        // One grid row apart.
        Case{"TwoCloseRows", {{330, 150}, {332, 180}}, {{330, 150, Class::strong}, {332, 180, Class::strong}}},
        // The reader numbers questions in reply order: top to bottom.
        Case{"RowsComeTopToBottom",
             {{330, 500}, {330, 90}, {331, 300}},
             {{330, 90, Class::strong}, {331, 300, Class::strong}, {330, 500, Class::strong}}},
        Case{"RowInTwoPasses", {{330, 120}, {330, 240, 0b00101}}, {{330, 120, Class::strong}, {330, 240, Class::weak}}},
        Case{"RowInFourPasses", {{330, 240, 0b11110, 1.0}}, {{330, 240, Class::weak}}},
        Case{"NoiseBesideARow",
             {{330, 120}, {270, 400, 0b00001}, {420, 560, 0b01000}},
             {{330, 120, Class::strong}, {270, 400, Class::dropped}, {420, 560, Class::dropped}}},
        Case{"OnlyNoise", {{270, 400, 0b00001}, {420, 560, 0b01000}, {300, 30, 0b10000}}, {}},
        Case{"NoCandidate", {}, {}}),
    [](const auto& info) { return info.param.name; });

TEST(Consolidate, ScoreClassesHoldForEveryConfidenceAboveTheLowestThreshold) {
  for (double c : {0.5, 0.51, 0.8, 0.95, 1.0}) {
    SCOPED_TRACE(c);
    EXPECT_EQ(class_of(row_score(5, c)), Class::strong);
    for (int n : {2, 3, 4}) EXPECT_EQ(class_of(row_score(n, c)), Class::weak);
    EXPECT_EQ(class_of(row_score(1, c)), Class::dropped);
  }
}

TEST(Consolidate, APassThatFiresTwiceDoesNotMakeARowStrong) {
  // Two passes, each reporting the row from two neighbouring cells.
  std::vector<Candidate> k;
  // 0.05 of a cell is 1 pixel in x, so the four candidates describe one row.
  for (int pass = 0; pass < 2; ++pass)
    for (double dx : {0.0, 0.05}) k.push_back({4.5 + dx, 4.0, 0.9});
  const auto places = consolidate(k);
  ASSERT_EQ(places.size(), 1u);
  EXPECT_EQ(class_of(places[0].s), Class::weak);
}

TEST(Consolidate, PositionsAreSheetPixels) {
  const std::vector<Candidate> k(5, Candidate{4.5, 4.0, 0.9});
  const auto places = consolidate(k);
  ASSERT_EQ(places.size(), 1u);
  EXPECT_DOUBLE_EQ(places[0].x, 240 + 20 * 4.5);
  EXPECT_DOUBLE_EQ(places[0].y, 30 * 4.0);
}

TEST(Consolidate, CandidatesOffTheStripAreIgnored) {
  // The first two positions come twice, since a place seen once would vanish anyway, as in
  // OnlyNoise. In pixels they would be x = 240 + 20 * 30 = 840 and y = 30 * -5 = -150.
  const std::vector<Candidate> k = {{30, 4, 0.9}, {30, 4, 0.9}, {4, -5, 0.9}, {4, -5, 0.9}, {4, 1e300, 0.9}};
  EXPECT_TRUE(consolidate(k).empty());
}
