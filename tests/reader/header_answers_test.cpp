/*
 * Checks the reading of a 640 by 480 sheet step by step, from the five shifted passes to the
 * header's code and subject and the ticks of a row. Pure helpers (corners, anchor, votes,
 * threshold) are checked against tables of worked values. The two whole readings run on scripted
 * networks that answer by call number and record their inputs, so both the result and the exact
 * window given to each pass can be compared. Those scripts count their calls, so they rely on one
 * call per pass, in pass order.
 */
#include <gtest/gtest.h>

#include "reader/answers.h"
#include "reader/doubles.h"
#include "reader/header.h"

namespace elvan::reader {
namespace {

using testing::ScriptedNetwork;

// The pattern stays below 250, so the 253 at the top left occurs nowhere else. Shifts fill the
// uncovered border with that pixel, and a wrong fill therefore shows up in the comparison.
cv::Mat numbered_sheet() {
  cv::Mat s(640, 480, CV_8U);
  for (int r = 0; r < 640; ++r)
    for (int c = 0; c < 480; ++c) s.at<std::uint8_t>(r, c) = static_cast<std::uint8_t>((r * 5 + c * 11) % 250);
  s.at<std::uint8_t>(0, 0) = 253;
  return s;
}

// The shifts written out as the table gives them, to check the window reader against.
cv::Mat reference_shift(const cv::Mat& s, int pass) {
  // Starts as a sheet filled with the top-left pixel; the copy then leaves a strip two pixels wide
  // of it. Pass 0 moves the content down, 1 right, 2 up, 3 left, and the last pass leaves it in
  // place.
  cv::Mat out(s.size(), CV_8U, cv::Scalar(s.at<std::uint8_t>(0, 0)));
  switch (pass) {
    case 0: s.rowRange(0, 638).copyTo(out.rowRange(2, 640)); break;
    case 1: s.colRange(0, 478).copyTo(out.colRange(2, 480)); break;
    case 2: s.rowRange(2, 640).copyTo(out.rowRange(0, 638)); break;
    case 3: s.colRange(2, 480).copyTo(out.colRange(0, 478)); break;
    default: s.copyTo(out);
  }
  return out;
}

TEST(SheetShifts, WindowsMatchTheShiftedSheet) {
  const cv::Mat s = numbered_sheet();
  std::vector<float> w;
  for (int pass = 0; pass < 5; ++pass) {
    const cv::Mat ref = reference_shift(s, pass);
    EXPECT_EQ(cv::norm(shifted_sheet(s, pass), ref, cv::NORM_INF), 0) << pass;
    // The windows reach the borders where the fill appears: the first holds the top and left
    // strips, the second ends at row 638 and column 478, the first filled ones of passes 2 and 3.
    for (const cv::Rect r : {cv::Rect(0, 0, 220, 60), cv::Rect(329, 594, 150, 45), cv::Rect(370, 190, 110, 60)}) {
      shifted_window(s, pass, r.x, r.y, r.width, r.height, w);
      cv::Mat got;
      // The header wraps w's buffer without copying, so w must stay unchanged until convertTo has
      // made the bytes.
      cv::Mat(r.height, r.width, CV_32F, w.data()).convertTo(got, CV_8U);
      EXPECT_EQ(cv::norm(got, ref(r), cv::NORM_INF), 0) << "pass " << pass << " window " << r;
    }
  }
}

TEST(HeaderCorner, ClampsIntoTheTopBand) {
  struct Case {
    const char* name;
    Anchor anchor;
    cv::Point corner;
  };
  // Cells run down columns of 13, each 30 wide and 20 high, and the corner lies 110 left of and 35
  // above the anchor. Cell 54 is column 4, row 2: 4.55 * 30 - 110 = 26.5 gives 26, and 2.33 * 20 -
  // 35 = 11.6 gives 11. The limits 260 and 190 keep a 220 by 60 window within the 480 by 250 band.
  const std::vector<Case> cases = {
      {"cell 0", {0, 0, 0}, {0, 0}},
      {"column 15", {195, 0.5, 0}, {260, 0}},
      {"last cell", {207, 0.0, 0.4}, {260, 190}},
      {"py 200 -> 190, px kept", {76, 0, 0.75}, {40, 190}},
      {"inside, truncated", {54, 0.55, 0.33}, {26, 11}},
      {"inside", {70, 0.5, 0.5}, {55, 75}},
  };
  for (const Case& c : cases) EXPECT_EQ(header_corner(c.anchor), c.corner) << c.name;
}

TEST(HeaderAnchor, FirstGreatestConfidenceAboveZero) {
  std::vector<float> out(624, 0.f);
  out[0] = 0.7f;  // dx of cell 0, ignored while no confidence is above 0
  out[3 * 5 + 2] = -0.5f;
  Anchor a = header_anchor(out);
  EXPECT_EQ(a.k, 0);
  EXPECT_EQ(a.dx, 0);
  out[3 * 40 + 2] = 0.9f;
  out[3 * 40] = 0.25f;
  // Ties with cell 40, which must win as the first.
  out[3 * 41 + 2] = 0.9f;
  out[3 * 12 + 2] = 0.4f;
  a = header_anchor(out);
  EXPECT_EQ(a.k, 40);
  EXPECT_EQ(a.dx, 0.25);
}

TEST(Votes, MajorityWithTiesToTheLowest) {
  // Indices are codes and values are their vote counts: 3 and 7 tie at two votes, so 3 wins.
  std::vector<int> codes(100, 0);
  codes[7] = 2;
  codes[3] = 2;
  codes[12] = 1;
  EXPECT_EQ(majority(codes), 3);
  EXPECT_EQ(majority(std::vector<int>{2, 0, 3}), 2);
  EXPECT_EQ(majority(std::vector<int>{0, 0, 0}), 0);
  EXPECT_EQ(argmax(std::vector<float>{0.2f, 0.7f, 0.7f}), 1);
}

// Networks whose code and subject depend on the pass (one call per pass).
Networks header_networks(std::vector<int> codes, std::vector<int> subjects) {
  Networks n = testing::blank_networks();
  // The counter is shared because the lambda is const and cannot change a captured value. The
  // modulo lets a one-entry list answer all five passes.
  auto ncode = std::make_shared<size_t>(0);
  n.id = std::make_unique<ScriptedNetwork>(60, 220, [codes, ncode](std::span<const float>) {
    std::vector<float> out(100, 0.f);
    out[codes[(*ncode)++ % codes.size()]] = 1.f;
    return out;
  });
  auto nsub = std::make_shared<size_t>(0);
  n.abo = std::make_unique<ScriptedNetwork>(60, 110, [subjects, nsub](std::span<const float>) {
    std::vector<float> out(3, 0.f);
    out[subjects[(*nsub)++ % subjects.size()]] = 1.f;
    return out;
  });
  std::vector<float> anchor(624, 0.f);
  anchor[3 * 70 + 2] = 0.9f;  // corner (40, 65) with dx = dy = 0
  n.entete = testing::constant(250, 480, anchor);
  return n;
}

TEST(ReadHeader, VotesWindowsAndClassBound) {
  const cv::Mat sheet = numbered_sheet();
  // Codes 7 and 3 get two votes each, so the lower wins; subject 2 wins by three to two.
  Networks n = header_networks({7, 3, 7, 3, 12}, {2, 0, 2, 0, 2});
  HeaderReading h = read_header(sheet, n, 26);
  EXPECT_EQ(h.corner, cv::Point(40, 65));
  EXPECT_EQ(h.code, 3);
  EXPECT_EQ(h.subject, 2);
  // The anchor network sees the top band; code and subject windows of each pass.
  auto& entete = static_cast<ScriptedNetwork&>(*n.entete);
  ASSERT_EQ(entete.inputs.size(), 1u);
  EXPECT_EQ(entete.inputs[0].size(), 250u * 480u);
  auto& id = static_cast<ScriptedNetwork&>(*n.id);
  auto& abo = static_cast<ScriptedNetwork&>(*n.abo);
  ASSERT_EQ(id.inputs.size(), 5u);
  ASSERT_EQ(abo.inputs.size(), 5u);
  std::vector<float> expected;
  for (int pass = 0; pass < 5; ++pass) {
    shifted_window(sheet, pass, 40, 65, 220, 60, expected);
    EXPECT_EQ(id.inputs[pass], expected) << pass;
    // The subject window is the right half of the code window: 40 + 110 = 150.
    shifted_window(sheet, pass, 150, 65, 110, 60, expected);
    EXPECT_EQ(abo.inputs[pass], expected) << pass;
  }
  // A code read beyond a class of 25 students (26 entries) becomes 0.
  Networks far = header_networks({31}, {1});
  h = read_header(sheet, far, 26);
  EXPECT_EQ(h.code, 0);
  EXPECT_EQ(h.subject, 1);
}

TEST(StudentLabel, NameCutAndAnonymousRuns) {
  run::RunState st;
  st.codes["0"] = "Erreur";
  st.codes["1"] = std::string(33, 'N');
  st.codes["2"] = std::string(32, 'M');
  st.codes["3"] = "Élodie Légère-Dûcrêt de la Fontaine d'Été";
  EXPECT_EQ(student_label(st, 0), "Elève : Erreur");
  EXPECT_EQ(student_label(st, 1), "Elève : " + std::string(32, 'N'));
  EXPECT_EQ(student_label(st, 2), "Elève : " + std::string(32, 'M'));
  EXPECT_EQ(student_label(st, 3), "Elève : Élodie Légère-Dûcrêt de la Fonta");  // 32 characters, not bytes
  // Code 2 still has a name in the table, but this setting takes precedence over it.
  st.v_3 = 1;
  EXPECT_EQ(student_label(st, 2), "Elève : pas d'identité");
}

TEST(AnswerCorner, ClampsOntoTheSheet) {
  struct Case {
    double x, y;
    cv::Point corner;
  };
  // The corner is the point less (75, 22), truncated, then clamped to 0..329 and 0..594. So 403
  // gives 328, while 404 already reaches the limit.
  const std::vector<Case> cases = {
      {420, 300, {329, 278}}, {404, 300, {329, 278}}, {403, 300, {328, 278}},
      {360, 630, {285, 594}}, {360, 616, {285, 594}}, {360, 615, {285, 593}},
      {300.9, 100.99, {225, 78}}, {50, 10, {0, 0}},   {74.5, 21.5, {0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(answer_corner(c.x, c.y), c.corner) << c.x << "," << c.y;
}

TEST(AnswerFrom, TheBoundaryAndTheTypeVote) {
  // The mean must exceed 0.4 strictly, so box 1 stays empty; tied type votes give 0.
  std::array<float, 8> sums{};
  sums[0] = 0.4f * 5;
  sums[1] = 0.41f * 5;
  sums[2] = 0.f;
  sums[7] = 5.f;
  run::Answer a = answer_from(sums, {1, 4});
  EXPECT_EQ(a.ticks, (std::array<int, 8>{0, 1, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(a.type, 1);
  EXPECT_EQ(answer_from(sums, {4, 1}).type, 0);
  EXPECT_EQ(answer_from(sums, {2, 2}).type, 0);
}

TEST(ReadRow, FivePassesAveragedOverTheWindow) {
  const cv::Mat sheet = numbered_sheet();
  Networks n = testing::blank_networks();
  auto call = std::make_shared<int>(0);
  // Box 1 averages exactly 0.4 (not ticked), box 2 0.41 (ticked), type 1 four times.
  n.ticks = std::make_unique<ScriptedNetwork>(45, 150, [call](std::span<const float>) {
    const float b1[] = {0.4f, 0.4f, 0.4f, 0.4f, 0.4f};
    // Sums to 2.05, a mean of 0.41, though the first pass alone is far below the threshold.
    const float b2[] = {0.05f, 0.5f, 0.5f, 0.5f, 0.5f};
    const int i = (*call)++;
    return std::vector<float>{b1[i], b2[i], 0, 0, 0, 0, 0, 0.9f};
  });
  auto tcall = std::make_shared<int>(0);
  n.type = std::make_unique<ScriptedNetwork>(45, 150, [tcall](std::span<const float>) {
    return (*tcall)++ == 2 ? std::vector<float>{0.9f, 0.1f} : std::vector<float>{0.1f, 0.9f};
  });
  // The point (420, 630) is clamped to corner (329, 594), the window expected below.
  const RowReading row = read_row(sheet, n, {420, 630, std::nullopt});
  EXPECT_EQ(row.answer.ticks, (std::array<int, 8>{0, 1, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(row.answer.type, 1);
  EXPECT_EQ(row.type_votes, (std::array<int, 2>{1, 4}));
  auto& ticks = static_cast<ScriptedNetwork&>(*n.ticks);
  ASSERT_EQ(ticks.inputs.size(), 5u);
  std::vector<float> expected;
  for (int pass = 0; pass < 5; ++pass) {
    shifted_window(sheet, pass, 329, 594, 150, 45, expected);
    EXPECT_EQ(ticks.inputs[pass], expected) << pass;
  }
  // With no rows, no network may run: the tick script has values for five calls, all used by now.
  EXPECT_TRUE(read_answers(sheet, n, {}).empty());
}

}  // namespace
}  // namespace elvan::reader
