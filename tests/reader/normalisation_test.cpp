/*
 * Checks the steps that turn a source image into the grey sheet the networks read, first one by
 * one, then through normalise as a whole. Contrast, brightness and noise work in place on an 8-bit
 * single-channel matrix, so the tests that need the starting levels keep a clone. image_refusal is
 * the gate on size and pixel type, and answers with an empty string when the image is accepted.
 * normalise takes the image, its source kind, a pair of factors and a seed; its sheet is upright,
 * 480 x 640, with ink brighter than paper.
 */
#include "reader/normalisation.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace elvan::reader {
namespace {

cv::Mat grey_of(std::initializer_list<int> levels) {
  cv::Mat m(1, static_cast<int>(levels.size()), CV_8U);
  int i = 0;
  for (int v : levels) m.at<std::uint8_t>(0, i++) = static_cast<std::uint8_t>(v);
  return m;
}

// One row of levels goes through contrast, then brightness, on the same matrix. For {0, 255} at
// 1.4 the mean 127.5 becomes 128, so 0 gives 128 - 179.2 = -51.2, held at 0, and 255 gives 305.8,
// held at 255.
struct LevelCase {
  const char* name;
  std::vector<int> in;
  double contrast;
  double brightness;
  std::vector<int> out;
};

TEST(Enhancement, ContrastAndBrightnessArithmetic) {
  const std::vector<LevelCase> cases = {
      // mean 100.5 rounds up to 101; 101 + 1.5 (100 - 101) = 99.5 truncates to 99
      {"mean half up, truncation", {100, 100, 101, 101}, 1.5, 1.0, {99, 99, 101, 101}},
      // mean 10.5 -> 11; 11 + 0.5 (10 - 11) = 10.5 -> 10
      {"factor below one", {10, 11}, 0.5, 1.0, {10, 11}},
      {"clipped both ends", {0, 255}, 1.4, 1.0, {0, 255}},
      {"uniform page keeps its level", {100, 100, 100}, 1.8, 1.0, {100, 100, 100}},
      {"brightness 1.2", {200}, 1.0, 1.2, {240}},
      {"brightness 1.4 saturates", {200}, 1.0, 1.4, {255}},
      {"brightness truncates", {101}, 1.0, 1.2, {121}},  // 121.2
      {"neutral factors", {0, 17, 128, 254, 255}, 1.0, 1.0, {0, 17, 128, 254, 255}},
  };
  for (const LevelCase& c : cases) {
    cv::Mat m(1, static_cast<int>(c.in.size()), CV_8U);
    for (size_t i = 0; i < c.in.size(); ++i) m.at<std::uint8_t>(0, static_cast<int>(i)) = c.in[i];
    apply_contrast(m, c.contrast);
    apply_brightness(m, c.brightness);
    for (size_t i = 0; i < c.out.size(); ++i)
      EXPECT_EQ(m.at<std::uint8_t>(0, static_cast<int>(i)), c.out[i]) << c.name << " pixel " << i;
  }
  EXPECT_EQ(rounded_mean(grey_of({1, 2})), 2);
  EXPECT_EQ(rounded_mean(grey_of({1, 1, 2})), 1);
}

TEST(Enhancement, NeutralFactorsLeaveAFrameUnchanged) {
  cv::Mat frame(480, 640, CV_8U);
  cv::randu(frame, 0, 256);
  const cv::Mat before = frame.clone();
  apply_contrast(frame, 1.0);
  apply_brightness(frame, 1.0);
  EXPECT_EQ(cv::norm(frame, before, cv::NORM_INF), 0);
}

TEST(Enhancement, NoiseOnlyAddsAndSaturates) {
  cv::Mat m(200, 200, CV_8U, cv::Scalar(100));
  // A row already at 255 shows that the addition saturates: a wrapped sum would come out dark.
  m.row(0).setTo(255);
  const cv::Mat before = m.clone();
  add_noise(m, 7);
  cv::Mat diff;
  // The difference is signed 32-bit because an 8-bit one would clip a darkened pixel to 0 and hide
  // it from the check on lo.
  cv::subtract(m, before, diff, cv::noArray(), CV_32S);
  double lo, hi;
  cv::minMaxLoc(diff, &lo, &hi);
  EXPECT_GE(lo, 0);
  EXPECT_EQ(cv::countNonZero(m.row(0) != 255), 0);
  // E[max(0, round(N(0, 5)))] is about 2.0.
  const double mean = cv::mean(diff.rowRange(1, 200))[0];
  // Row 0 is left out, since it cannot rise and would pull the mean down. The other 39800 pixels
  // keep the sampling error far below 0.2.
  EXPECT_NEAR(mean, 2.0, 0.2);
  cv::Mat again = before.clone();
  add_noise(again, 7);
  EXPECT_EQ(cv::norm(again, m, cv::NORM_INF), 0);
}

TEST(ImageRefusal, OnlyTheSizesOfEachSourceKind) {
  struct Case {
    int kind;
    cv::Mat image;
    bool refused;
  };
  // cv::Mat takes rows before columns: kind 0 wants a frame 640 wide and 480 high, kinds 1 and 2 a
  // page 480 wide and 640 high, with three 8-bit channels. The pixels are never filled in, so only
  // shape and type may decide.
  const std::vector<Case> cases = {
      {0, cv::Mat(480, 640, CV_8UC3), false}, {1, cv::Mat(640, 480, CV_8UC3), false},
      {2, cv::Mat(640, 480, CV_8UC3), false}, {0, cv::Mat(640, 480, CV_8UC3), true},
      {1, cv::Mat(480, 640, CV_8UC3), true},  {1, cv::Mat(640, 480, CV_8UC1), true},
      {1, cv::Mat(640, 480, CV_8UC4), true},  {1, cv::Mat(640, 480, CV_16UC3), true},
      {1, cv::Mat(), true},                   {0, cv::Mat(481, 640, CV_8UC3), true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(!image_refusal(c.image, c.kind).empty(), c.refused)
        << "kind " << c.kind << " " << c.image.cols << "x" << c.image.rows << " ch " << c.image.channels();
}

// Mean level of a sheet region: ink is bright after inversion.
double region(const cv::Mat& sheet, int x, int y, int w, int h) {
  return cv::mean(sheet(cv::Rect(x, y, w, h)))[0];
}

TEST(Normalise, VideoFrameIsTurnedUpright) {
  cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(230, 230, 230));
  // The quarter turn sends the frame's right edge to the top of the sheet: a point (x, y) lands at
  // (y, 639 - x), so this mark goes to the top-left and the next one to the top-right.
  frame(cv::Rect(600, 0, 40, 40)).setTo(cv::Scalar(10, 10, 10));    // top-right corner
  frame(cv::Rect(600, 440, 40, 40)).setTo(cv::Scalar(10, 10, 10));  // bottom-right corner
  const Normalised n = normalise(frame, 0, {1.8, 1.2}, 1);
  ASSERT_EQ(n.sheet.type(), CV_8UC1);
  ASSERT_EQ(n.sheet.cols, 480);
  ASSERT_EQ(n.sheet.rows, 640);
  const double paper = region(n.sheet, 200, 300, 40, 40);
  EXPECT_GT(region(n.sheet, 0, 0, 40, 40), paper + 100);      // top-left
  EXPECT_GT(region(n.sheet, 440, 0, 40, 40), paper + 100);    // top-right
  EXPECT_LT(region(n.sheet, 0, 600, 40, 40), paper + 20);
  EXPECT_EQ(n.rendering.size(), cv::Size(595, 842));
  EXPECT_EQ(n.preview.size(), cv::Size(405, 540));
  // The preview is upright too: the marks are at its top.
  cv::Mat pg;
  // The preview is in RGB order and is not inverted, so the marks are dark here while they are
  // bright on the sheet.
  cv::cvtColor(n.preview, pg, cv::COLOR_RGB2GRAY);
  EXPECT_LT(cv::mean(pg(cv::Rect(0, 0, 20, 20)))[0], 60);
  EXPECT_LT(cv::mean(pg(cv::Rect(385, 0, 20, 20)))[0], 60);
}

TEST(Normalise, PhotoKindsReadAlike) {
  cv::Mat page(640, 480, CV_8UC3, cv::Scalar(220, 220, 220));
  page(cv::Rect(100, 100, 60, 30)).setTo(cv::Scalar(255, 0, 0));
  // Both calls share seed and factors, which leaves the source kind as the only difference between
  // them.
  const Normalised one = normalise(page, 1, {1.4, 1.0}, 42);
  const Normalised two = normalise(page, 2, {1.4, 1.0}, 42);
  EXPECT_EQ(cv::norm(one.sheet, two.sheet, cv::NORM_INF), 0);
  EXPECT_TRUE(one.rendering.empty());
  EXPECT_EQ(one.sheet.size(), cv::Size(480, 640));
  // The mark, darker than the paper, comes out bright.
  EXPECT_GT(region(one.sheet, 110, 105, 40, 20), region(one.sheet, 300, 300, 40, 40) + 60);
}

// The copy generator that the networks are trained on normalises its pages in
// Python; both must give the same sheet, bit for bit, or the networks would
// see other pages than they learnt (tools/synth/tests checks the other side).
TEST(Normalise, SameSheetAsTheTrainingGenerator) {
  const std::string data = std::string(ELVAN_TEST_DATA) + "/models/";
  const cv::Mat frame = cv::imread(data + "normalise_frame.png", cv::IMREAD_COLOR);
  const cv::Mat want = cv::imread(data + "normalise_expected.png", cv::IMREAD_GRAYSCALE);
  // imread returns an empty matrix for a file it cannot read, so a missing fixture is stopped here
  // and not mistaken for a difference between sheets.
  ASSERT_FALSE(frame.empty());
  ASSERT_FALSE(want.empty());
  ASSERT_EQ(image_refusal(frame, 0), "");
  const Normalised n = normalise(frame, 0, {1.8, 1.2}, 1);
  ASSERT_EQ(n.sheet.size(), want.size());
  EXPECT_EQ(cv::countNonZero(n.sheet != want), 0);
}

}  // namespace
}  // namespace elvan::reader
