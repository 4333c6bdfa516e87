#include "reader/localisation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <opencv2/imgproc.hpp>

#include "reader/doubles.h"

namespace elvan::reader {
namespace {

// A strip whose every pixel tells where it came from.
cv::Mat numbered_strip() {
  cv::Mat s(640, 240, CV_8U);
  for (int r = 0; r < 640; ++r)
    for (int c = 0; c < 240; ++c) s.at<std::uint8_t>(r, c) = static_cast<std::uint8_t>((r * 7 + c * 3) % 251);
  s.at<std::uint8_t>(639, 0) = 252;    // bottom-left fill
  s.at<std::uint8_t>(639, 239) = 253;  // bottom-right fill
  return s;
}

TEST(LocalisationPass, ShiftsAndFills) {
  const cv::Mat s = numbered_strip();
  auto at = [&](int r, int c) { return static_cast<int>(s.at<std::uint8_t>(r, c)); };
  struct Case {
    int pass, r, c, expected;
  };
  const std::vector<Case> cases = {
      {0, 0, 0, at(15, 0)},     {0, 624, 239, at(639, 239)}, {0, 625, 5, 252}, {0, 639, 239, 252},
      {1, 0, 10, at(15, 0)},    {1, 624, 239, at(639, 229)}, {1, 630, 5, 253}, {1, 625, 9, 253},
      {1, 630, 20, at(630, 20)}, {1, 10, 5, at(10, 5)},      {1, 639, 10, at(639, 10)},
      {2, 5, 10, at(5, 0)},     {2, 5, 9, 253},              {2, 639, 239, at(639, 229)},
      {3, 617, 0, at(639, 0)},  {3, 618, 0, 253},            {3, 0, 100, at(22, 100)},
      {4, 300, 100, at(300, 100)},
  };
  for (const Case& c : cases) {
    const cv::Mat p = localisation_pass(s, c.pass);
    EXPECT_EQ(p.at<std::uint8_t>(c.r, c.c), c.expected) << "pass " << c.pass << " at " << c.r << "," << c.c;
  }
}

TEST(LocalisationPass, OffsetsAndThresholdOfCandidates) {
  // Cell 30: grid column 1, grid row 7.
  std::vector<float> out(828, 0.f);
  out[90] = 0.2f;
  out[91] = 0.3f;
  out[92] = 0.9f;
  out[95] = 0.8f;  // cell 31 exactly at the threshold: not a candidate
  const double ox[] = {0, -0.5, -0.5, 0, 0}, oy[] = {0.5, 0.5, 0, 0.75, 0};
  for (int pass = 0; pass < 5; ++pass) {
    Localisation loc;
    loc.map = cv::Mat::zeros(640, 240, CV_64F);
    read_pass_output(out, pass, 0.8, loc);
    ASSERT_EQ(loc.candidates.size(), 1u) << pass;
    EXPECT_DOUBLE_EQ(loc.candidates[0].x, 1 + double(0.2f) + ox[pass]);
    EXPECT_DOUBLE_EQ(loc.candidates[0].y, 7 + double(0.3f) + oy[pass]);
    EXPECT_DOUBLE_EQ(loc.candidates[0].c, double(0.9f));
  }
}

TEST(ProbabilityMap, WindowsAtTheEdges) {
  struct Case {
    const char* name;
    double x, y;
    int rows, cols;  // size of the window that receives c
  };
  const std::vector<Case> cases = {
      {"inside, touching the top-left", 3.75, 0.75, 44, 150},  // rows 0-43, columns 0-149
      {"first column negative", 3.7, 5, 0, 0},                // t(74) - 75 = -1
      {"first row negative", 6, 0.7, 0, 0},                   // t(21) - 22 = -1
      {"cut at the bottom", 6, 21.9, 5, 150},                 // rows 635-639
      {"cut at the right", 11, 5, 44, 95},                    // columns 145-239
      {"beyond the bottom", 6, 30, 0, 0},
      {"negative position", -2, -3, 0, 0},
  };
  for (const Case& c : cases) {
    ProbabilityMap map = cv::Mat::zeros(640, 240, CV_64F);
    add_to_map(map, c.x, c.y, 0.5);
    EXPECT_DOUBLE_EQ(cv::sum(map)[0], 0.5 * c.rows * c.cols) << c.name;
    EXPECT_EQ(cv::countNonZero(map), c.rows * c.cols) << c.name;
  }
}

TEST(Localise, FivePassesInOrderAndMapDividedByFive) {
  int call = 0;
  std::vector<int> passes_seen;
  testing::ScriptedNetwork net(640, 240, [&](std::span<const float>) {
    std::vector<float> out(828, 0.f);
    // Every pass puts cell 100 (column 4, row 8) at the same place once its offsets are added.
    const double ox[] = {0, -0.5, -0.5, 0, 0}, oy[] = {0.5, 0.5, 0, 0.75, 0};
    out[300] = static_cast<float>(0.25 - ox[call]);
    out[301] = static_cast<float>(0.5 - oy[call]);
    out[302] = 1.0f;
    out[5] = static_cast<float>(0.5 + 0.1 * call);  // cell 1: confidence rises with the pass
    passes_seen.push_back(call++);
    return out;
  });
  cv::Mat sheet(640, 480, CV_8U, cv::Scalar(9));
  sheet.colRange(240, 480).setTo(77);
  const Localisation loc = localise(sheet, net, 0.8);
  ASSERT_EQ(call, 5);
  // The strip, not the whole sheet, is what the network sees.
  EXPECT_EQ(net.inputs[4].size(), 640u * 240u);
  EXPECT_EQ(net.inputs[4][0], 77.f);
  // Candidates: cell 100 in every pass, cell 1 in pass 4 only (0.9; 0.8 is not above 0.8).
  ASSERT_EQ(loc.candidates.size(), 6u);
  EXPECT_NEAR(loc.candidates[0].x, 4.25, 1e-6);
  EXPECT_NEAR(loc.candidates[0].y, 8.5, 1e-6);
  // Within pass 4, by cell number: cell 1 (grid row 1, no offset) before cell 100.
  EXPECT_NEAR(loc.candidates[4].c, 0.9, 1e-6);
  EXPECT_NEAR(loc.candidates[4].y, 1.0, 1e-6);
  EXPECT_NEAR(loc.candidates[5].c, 1.0, 1e-6);
  // Support of the row at sheet (240 + 85, 255): five additions of 1, divided by 5.
  const auto mean = map_support(loc.map, 325, 255);
  ASSERT_TRUE(mean);
  EXPECT_NEAR(*mean, 1.0, 1e-9);
}

TEST(MapSupport, WindowsAndTheBoundary) {
  const ProbabilityMap ones(640, 240, CV_64F, cv::Scalar(1.0));
  struct Case {
    const char* name;
    double x, y;
    bool has_mean;
  };
  const std::vector<Case> cases = {
      {"left of the strip", 314.9, 300, false},
      {"x just in", 315, 300, true},
      {"above the strip", 400, 21.5, false},
      {"y just in", 400, 22, true},
      {"cut at the right", 500, 300, true},
      {"nothing left at the right", 555, 300, false},
      {"cut at the bottom", 400, 639, true},
      {"below the sheet", 400, 662, false},
  };
  for (const Case& c : cases) EXPECT_EQ(map_support(ones, c.x, c.y).has_value(), c.has_mean) << c.name;

  // 90 % of the window at 1.0 and 10 % at 0.5: a mean of exactly 0.95 is refused.
  ProbabilityMap map(640, 240, CV_64F, cv::Scalar(1.0));
  map(cv::Range(100, 144), cv::Range(0, 15)).setTo(0.5);  // window of (315, 122): rows 100-143, columns 0-149
  ASSERT_DOUBLE_EQ(*map_support(map, 315.7, 122.9), 0.95);
  const std::vector<Place> replied = {{315.7, 122.9, 0.9}, {330, 300, 0.8}, {200, 300, 0.9}, {420, 200, 1.1}};
  const auto kept = supported_places(replied, map);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], replied[1]);
  EXPECT_EQ(kept[1], replied[3]);
}

std::vector<cv::Point> rect(int x0, int y0, int x1, int y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

TEST(Recentring, ContourChoice) {
  struct Case {
    const char* name;
    std::vector<std::vector<cv::Point>> contours;
    bool weak;
    int xi;
    std::optional<int> x;  // new x, nullopt: dropped
  };
  const std::vector<Case> cases = {
      {"no contour", {}, false, 300, std::nullopt},
      {"weak, 80 wide", {rect(10, 5, 89, 25)}, true, 300, std::nullopt},
      {"strong, 80 wide", {rect(10, 5, 89, 25)}, false, 300, 300 - 75 + 49},
      {"weak, 81 wide", {rect(10, 5, 90, 25)}, true, 300, 300 - 75 + 50},
      {"weak, 40 high", {rect(10, 0, 100, 39)}, true, 300, std::nullopt},
      {"area 800 exactly", {rect(0, 0, 40, 20)}, false, 300, std::nullopt},
      {"area 820", {rect(0, 0, 41, 20)}, false, 300, 300 - 75 + 20},
      {"x' 406 becomes 404", {rect(41, 0, 121, 20)}, false, 400, 404},
      {"x' 405 stays", {rect(40, 0, 120, 20)}, false, 400, 405},
      {"largest wins", {rect(0, 0, 50, 20), rect(60, 0, 140, 30)}, false, 300, 300 - 75 + 100},
      {"first on ties", {rect(0, 0, 50, 20), rect(80, 0, 130, 20)}, false, 300, 300 - 75 + 25},
  };
  for (const Case& c : cases) {
    const auto centre = centre_from_contours(c.contours, c.weak, c.xi, 200);
    ASSERT_EQ(centre.has_value(), c.x.has_value()) << c.name;
    if (centre) EXPECT_EQ(centre->x, *c.x) << c.name;
  }
}

TEST(Recentring, ScoreClassesAndTheImagePath) {
  // A bright box outline row (ink is bright on the normalised sheet), its
  // middle a few pixels from the place.
  cv::Mat sheet(640, 480, CV_8U, cv::Scalar(20));
  cv::rectangle(sheet, cv::Rect(302, 189, 110, 26), cv::Scalar(230), 2);
  struct Case {
    double s;
    bool kept;
  };
  for (const Case& c : std::vector<Case>{{2.0, false}, {1.99, true}, {0.66, true}, {0.65, true},
                                         {0.5, false}, {0.51, true}, {-1, false}}) {
    const auto centre = recentre(sheet, {360.7, 205.2, c.s});
    ASSERT_EQ(centre.has_value(), c.kept) << c.s;
    if (centre) {
      EXPECT_NEAR(centre->x, 356, 1) << c.s;
      EXPECT_NEAR(centre->y, 201, 1) << c.s;
      EXPECT_NE(*centre, (run::Centre{360, 205, std::nullopt})) << c.s;  // moved, not the place kept
      EXPECT_FALSE(centre->score);
    }
  }
  // Nothing on the paper: no contour, dropped.
  const cv::Mat blank(640, 480, CV_8U, cv::Scalar(20));
  EXPECT_FALSE(recentre(blank, {360, 200, 1.0}));
  // Recentring off keeps even the places recentring would drop, score included.
  const std::vector<Place> places = {{360, 200, 2.5}, {360, 300, 0.1}};
  const auto centres = centres_of(places);
  ASSERT_EQ(centres.size(), 2u);
  EXPECT_EQ(centres[0], (run::Centre{360, 200, 2.5}));
}

TEST(Recentring, AFarCentroidKeepsThePlace) {
  struct Case {
    const char* name;
    run::Centre recentred;
    int xi, yi;
    run::Centre want;
  };
  const std::vector<Case> cases = {
      {"a refinement", {357, 203, std::nullopt}, 360, 205, {357, 203, std::nullopt}},
      {"5 px in x and y, still one", {355, 200, std::nullopt}, 360, 205, {355, 200, std::nullopt}},
      {"6 px left: the place", {354, 205, std::nullopt}, 360, 205, {360, 205, std::nullopt}},
      {"6 px down: the place", {360, 211, std::nullopt}, 360, 205, {360, 205, std::nullopt}},
      {"the place clamped as a centre is", {380, 200, std::nullopt}, 406, 200, {404, 200, std::nullopt}},
      {"a place at 405 stays", {380, 200, std::nullopt}, 405, 200, {405, 200, std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(refined_or_place(c.recentred, c.xi, c.yi), c.want) << c.name;

  // Through the image: a glare has eaten the right part of the row's ring,
  // and the centroid of what is left lies three boxes to the left.
  cv::Mat sheet(640, 480, CV_8U, cv::Scalar(20));
  cv::rectangle(sheet, cv::Rect(300, 188, 45, 26), cv::Scalar(230), 2);
  const auto centre = recentre(sheet, {360.7, 205.2, 1.0});
  ASSERT_TRUE(centre);
  EXPECT_EQ(*centre, (run::Centre{360, 205, std::nullopt}));
}

TEST(Recentring, SmoothingSeesOnlyTheWindow) {
  // Ink just outside the window must not change the result.
  cv::Mat sheet(640, 480, CV_8U, cv::Scalar(20));
  cv::rectangle(sheet, cv::Rect(302, 189, 110, 26), cv::Scalar(230), 2);
  const auto plain = recentre(sheet, {360, 205, 1.0});
  sheet(cv::Rect(280, 170, 160, 5)).setTo(255);  // rows 170-174, above rows 183-226
  sheet(cv::Rect(284, 183, 1, 44)).setTo(255);   // column 284, left of 285
  const auto framed = recentre(sheet, {360, 205, 1.0});
  ASSERT_TRUE(plain && framed);
  EXPECT_EQ(*plain, *framed);
}

}  // namespace
}  // namespace elvan::reader
