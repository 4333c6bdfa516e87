// Doubtful readings: box means near the tick threshold, split votes.
#include <gtest/gtest.h>

#include "reader/doubts.h"

using namespace elvan::reader;

TEST(Doubts, BoxMeansInsideTheBandAndSplitVotes) {
  struct Case {
    float sum;                   // box 2's sum over the five passes
    std::array<int, 2> types;
    std::vector<std::string> doubts;
  };
  const std::vector<Case> cases{
      {0.0f, {5, 0}, {}},
      {5.0f, {5, 0}, {}},
      {1.2f, {5, 0}, {}},               // mean 0.24: below the band
      {1.25f, {5, 0}, {"Q.4 case 2"}},  // 0.25
      {2.0f, {5, 0}, {"Q.4 case 2"}},   // 0.40, the threshold itself
      {2.75f, {5, 0}, {"Q.4 case 2"}},  // 0.55
      {2.8f, {5, 0}, {}},               // 0.56
      {5.0f, {3, 2}, {"Q.4 type"}},
  };
  for (const Case& c : cases) {
    RowReading row;
    row.sums[1] = c.sum;
    row.type_votes = c.types;
    EXPECT_EQ(row_doubts(row, 4), c.doubts) << c.sum;
  }
  HeaderReading h;
  h.code_votes[7] = 5;
  h.subject_votes[0] = 5;
  EXPECT_TRUE(header_doubts(h).empty());
  h.code_votes[17] = 1;
  h.subject_votes[2] = 2;
  EXPECT_EQ(header_doubts(h), (std::vector<std::string>{"code élève", "sujet"}));
}
