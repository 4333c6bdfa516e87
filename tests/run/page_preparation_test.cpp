#include "run/page_preparation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

using namespace elvan::run;

namespace {

constexpr double kPx = 4;  // pixels per mm of the drawn sheets

// An A4 sheet as the QCM document lays it out, at 4 px/mm: the header block
// at the top left, answer strips in the right column, lines of text.
cv::Mat sheet(bool header = true) {
  cv::Mat s(static_cast<int>(297 * kPx), static_cast<int>(210 * kPx), CV_8UC3, cv::Scalar(250, 250, 250));
  auto mm = [](double v) { return static_cast<int>(v * kPx); };
  if (header) {
    cv::rectangle(s, {mm(20), mm(10)}, {mm(96), mm(32)}, cv::Scalar(0, 0, 0), mm(0.8));
    cv::rectangle(s, {mm(67), mm(13)}, {mm(93), mm(29)}, cv::Scalar(0, 0, 0), cv::FILLED);
  }
  for (int r = 0; r < 6; ++r) {
    const double y = 50 + 38 * r;
    for (int l = 0; l < 3; ++l)
      cv::putText(s, "Q.1 question du texte a lire", {mm(20), mm(y + 5 * l)}, cv::FONT_HERSHEY_SIMPLEX, 1.2,
                  cv::Scalar(20, 20, 20), 2);
    const double x0 = 142, y0 = y + 18;
    cv::rectangle(s, {mm(x0 + 0.8), mm(y0 + 0.8)}, {mm(x0 + 47.2), mm(y0 + 8.8)}, cv::Scalar(0, 0, 0), cv::FILLED);
    cv::rectangle(s, {mm(x0), mm(y0)}, {mm(x0 + 46.4), mm(y0 + 8)}, cv::Scalar(255, 255, 255), cv::FILLED);
    cv::rectangle(s, {mm(x0), mm(y0)}, {mm(x0 + 46.4), mm(y0 + 8)}, cv::Scalar(0, 0, 0), mm(0.7));
    for (int k = 0; k < 8; ++k)
      cv::rectangle(s, {mm(x0 + 0.9 + 5.8 * k), mm(y0 + 3.4)}, {mm(x0 + 4.9 + 5.8 * k), mm(y0 + 7.4)},
                    cv::Scalar(0, 0, 0), mm(0.35));
  }
  return s;
}

// A wooden desk: brown with a grain.
cv::Mat desk(cv::Size size) {
  cv::Mat d(size, CV_8UC3);
  for (int y = 0; y < size.height; ++y)
    for (int x = 0; x < size.width; ++x) {
      const double g = 0.85 + 0.15 * std::sin((x * 0.3 + y) / 9.0);
      d.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(60 * g), cv::saturate_cast<uchar>(100 * g),
                                        cv::saturate_cast<uchar>(150 * g));
    }
  return d;
}

// The sheet laid on the desk with its corners (TL, TR, BR, BL) at `at`.
cv::Mat photo(const cv::Mat& page, const std::array<cv::Point2f, 4>& at, cv::Size size) {
  cv::Mat out = desk(size);
  const float w = static_cast<float>(page.cols), h = static_cast<float>(page.rows);
  const cv::Point2f from[4] = {{-0.5f, -0.5f}, {w - 0.5f, -0.5f}, {w - 0.5f, h - 0.5f}, {-0.5f, h - 0.5f}};
  cv::warpPerspective(page, out, cv::getPerspectiveTransform(from, at.data()), size, cv::INTER_LINEAR,
                      cv::BORDER_TRANSPARENT);
  return out;
}

// `img` with the light inside `region` brought down to `light`, its edge
// blurred over `blur` pixels (a hand's shadow).
cv::Mat shaded(const cv::Mat& img, const std::vector<cv::Point>& region, double light, double blur) {
  cv::Mat shade(img.size(), CV_32F, cv::Scalar(1));
  cv::fillPoly(shade, std::vector<std::vector<cv::Point>>{region}, cv::Scalar(light));
  cv::GaussianBlur(shade, shade, {0, 0}, blur);
  cv::Mat f, shade3, out;
  img.convertTo(f, CV_32FC3);
  cv::merge(std::vector<cv::Mat>{shade, shade, shade}, shade3);
  f = f.mul(shade3);
  f.convertTo(out, CV_8UC3);
  return out;
}

double worst_corner(const PreparedPage& p, const std::array<cv::Point2f, 4>& truth) {
  const double diag = cv::norm(truth[0] - truth[2]);
  double worst = 0;
  for (int i = 0; i < 4; ++i) worst = std::max(worst, cv::norm(p.corners[i] - truth[i]) / diag);
  return worst;
}

}  // namespace

TEST(PreparePage, PhotographedSheetFramedAndTurnedUpright) {
  const cv::Mat page = sheet();
  const cv::Size size(1008, 756);
  // Page lying on its side, upside down, upright with a tilt; corners of the page's TL, TR, BR, BL.
  struct Case {
    std::array<cv::Point2f, 4> at;
    int turns;
  } cases[] = {
      {{cv::Point2f(300, 60), {700, 90}, {730, 690}, {250, 660}}, 0},
      {{cv::Point2f(730, 690), {250, 660}, {300, 60}, {700, 90}}, 2},
      {{cv::Point2f(120, 640), {150, 180}, {820, 150}, {860, 690}}, 3},  // top to the left
      {{cv::Point2f(860, 100), {830, 600}, {150, 640}, {110, 80}}, 1},   // top to the right
  };
  for (const Case& c : cases) {
    const PreparedPage p = prepare_page(photo(page, c.at, size), PageKind::Photo, true);
    EXPECT_TRUE(p.sheet_found);
    EXPECT_EQ(p.quarter_turns, c.turns);
    EXPECT_LT(worst_corner(p, c.at), 0.01) << "turns " << c.turns;
    ASSERT_EQ(p.page.size(), cv::Size(480, 640));
    ASSERT_EQ(p.rendering.size(), cv::Size(595, 842));
    // Upright: the header's black box at the top left, white margins all round.
    EXPECT_LT(cv::mean(p.rendering(cv::Rect(200, 45, 40, 30)))[0], 80) << "turns " << c.turns;
    EXPECT_GT(cv::mean(p.rendering(cv::Rect(3, 300, 15, 200)))[0], 200) << "turns " << c.turns;
    EXPECT_GT(cv::mean(p.rendering(cv::Rect(577, 300, 15, 200)))[0], 200) << "turns " << c.turns;
  }
}

TEST(PreparePage, SheetFramedOnALightDeskAndUnderAStrongShadow) {
  const cv::Mat page = sheet();
  const cv::Size size(1008, 756);
  const std::array<cv::Point2f, 4> at = {cv::Point2f(330, 70), {690, 95}, {715, 640}, {300, 620}};
  const float w = static_cast<float>(page.cols), h = static_cast<float>(page.rows);
  const cv::Point2f from[4] = {{-0.5f, -0.5f}, {w - 0.5f, -0.5f}, {w - 0.5f, h - 0.5f}, {-0.5f, h - 0.5f}};
  const cv::Mat m = cv::getPerspectiveTransform(from, at.data());
  // A grey desk nearly as light as the paper; a dark one with a hand's
  // shadow across the sheet's lower right corner and the desk beyond.
  struct Case {
    cv::Scalar desk;
    bool shadow;
  } cases[] = {{cv::Scalar(186, 188, 184), false}, {cv::Scalar(70, 70, 72), true}};
  for (const Case& c : cases) {
    cv::Mat img(size, CV_8UC3, c.desk);
    cv::warpPerspective(page, img, m, size, cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    if (c.shadow) img = shaded(img, {{420, 756}, {1008, 330}, {1008, 756}}, 0.45, 6);
    const PreparedPage p = prepare_page(img, PageKind::Photo, true);
    EXPECT_TRUE(p.sheet_found) << "shadow " << c.shadow;
    EXPECT_LT(worst_corner(p, at), 0.01) << "shadow " << c.shadow;
  }
}

TEST(PreparePage, PhotoCroppedToThePageIsNotCutAlongAShadow) {
  // Phone photos already cropped to the page (held-out pages of the
  // synthetic generator), a hand's shadow across them: the shadow's edge
  // passed for the sheet's and the page lost half its rows.
  const auto folder = std::filesystem::path(ELVAN_TEST_DATA) / "run" / "cropped_photos";
  const std::array<cv::Point2f, 4> whole = {cv::Point2f(-0.5f, -0.5f), {479.5f, -0.5f}, {479.5f, 639.5f},
                                            {-0.5f, 639.5f}};
  int photos = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".jpg") continue;
    const cv::Mat img = cv::imread(entry.path().string());
    ASSERT_EQ(img.size(), cv::Size(480, 640)) << entry.path();
    const PreparedPage p = prepare_page(img, PageKind::Photo, true);
    EXPECT_EQ(p.quarter_turns, 0) << entry.path();
    EXPECT_LT(worst_corner(p, whole), 0.01) << entry.path();
    ++photos;
  }
  EXPECT_EQ(photos, 4);
}

TEST(PreparePage, ScansAndPdfPagesAreNotCutInto) {
  // A PDF page rendered whole, and a scan with a grey cast and light uneven shading.
  cv::Mat pdf;
  cv::resize(sheet(), pdf, cv::Size(1240, 1754), 0, 0, cv::INTER_AREA);
  cv::Mat scan;
  cv::resize(sheet(false), scan, cv::Size(1275, 1650), 0, 0, cv::INTER_AREA);
  scan.convertTo(scan, -1, 0.92, 4);
  for (const auto& [img, kind] : {std::pair{pdf, PageKind::Pdf}, std::pair{scan, PageKind::Photo}}) {
    const PreparedPage p = prepare_page(img, kind, true);
    EXPECT_TRUE(p.sheet_found);
    EXPECT_EQ(p.quarter_turns, 0);
    const float w = static_cast<float>(img.cols), h = static_cast<float>(img.rows);
    const std::array<cv::Point2f, 4> whole = {cv::Point2f(-0.5f, -0.5f), {w - 0.5f, -0.5f}, {w - 0.5f, h - 0.5f},
                                              {-0.5f, h - 0.5f}};
    EXPECT_LT(worst_corner(p, whole), 0.002);
    // Nothing warped: the page is the picture area-averaged, as without framing.
    EXPECT_EQ(cv::norm(p.page, prepare_page(img, kind, false).page, cv::NORM_INF), 0);
  }
}

TEST(PreparePage, NoSheetUsesTheWholePictureAndSaysSo) {
  const cv::Mat plain = desk({1008, 756});
  cv::Mat dark(756, 1008, CV_8UC3, cv::Scalar(40, 40, 40));
  for (const cv::Mat& img : {plain, dark}) {
    const PreparedPage p = prepare_page(img, PageKind::Photo, true);
    EXPECT_FALSE(p.sheet_found);
    EXPECT_EQ(p.quarter_turns, 0);
    EXPECT_EQ(p.page.size(), cv::Size(480, 640));
    EXPECT_NEAR(p.corners[2].x, 1007.5, 1);
    EXPECT_NEAR(p.corners[2].y, 755.5, 1);
  }
}

TEST(PreparePage, OddPicturesGiveAPageAllTheSame) {
  for (const cv::Size size : {cv::Size(3000, 5), cv::Size(1, 1), cv::Size(40, 3000)}) {
    const cv::Mat img(size, CV_8UC3, cv::Scalar(200, 200, 200));
    for (const PageKind kind : {PageKind::Photo, PageKind::Video}) {
      const PreparedPage p = prepare_page(img, kind, true);
      EXPECT_EQ(p.page.size(), kind == PageKind::Video ? cv::Size(640, 480) : cv::Size(480, 640));
      EXPECT_EQ(p.rendering.size(), cv::Size(595, 842));
      EXPECT_FALSE(p.sheet_found);
    }
  }
  const cv::Mat grey(900, 700, CV_8UC1, cv::Scalar(128));
  EXPECT_EQ(prepare_page(grey, PageKind::Pdf, true).page.size(), cv::Size(480, 640));
}

TEST(PreparePage, FramingOffIsAPlainResize) {
  const cv::Mat page = sheet();
  const cv::Mat img = photo(page, {cv::Point2f(300, 60), {700, 90}, {730, 690}, {250, 660}}, {1008, 756});
  const PreparedPage p = prepare_page(img, PageKind::Photo, false);
  cv::Mat expected;
  cv::resize(img, expected, cv::Size(480, 640), 0, 0, cv::INTER_AREA);
  deepen_coloured_ink(expected);
  cv::cvtColor(expected, expected, cv::COLOR_BGR2RGB);
  EXPECT_EQ(cv::norm(p.page, expected, cv::NORM_INF), 0);
  // A camera frame: 640 x 480 with the page top to the right.
  const PreparedPage v = prepare_page(img, PageKind::Video, false);
  EXPECT_EQ(v.page.size(), cv::Size(640, 480));
  EXPECT_EQ(v.quarter_turns, 1);
}

TEST(PreparePage, PaleColouredInkIsDeepenedForTheReadersGreyPencilIsNot) {
  // A warm paper; a pale green felt and a grey pencil that darken the grey alike (by 18 %).
  cv::Mat img(640, 480, CV_8UC3, cv::Scalar(235, 240, 245));
  const cv::Rect felt(100, 200, 16, 16), pencil(300, 200, 16, 16), paper(200, 400, 16, 16);
  img(felt).setTo(cv::Scalar(180, 225, 150));
  img(pencil).setTo(cv::Scalar(193, 197, 201));
  auto grey_of = [](const cv::Mat& m, cv::ColorConversionCodes code, const cv::Rect& r) {
    cv::Mat g;
    cv::cvtColor(m, g, code);
    return cv::mean(g(r))[0];
  };
  for (const PageKind kind : {PageKind::Photo, PageKind::Pdf}) {
    const PreparedPage p = prepare_page(img, kind, false);
    EXPECT_LT(grey_of(p.page, cv::COLOR_RGB2GRAY, felt), grey_of(img, cv::COLOR_BGR2GRAY, felt) - 30);
    EXPECT_NEAR(grey_of(p.page, cv::COLOR_RGB2GRAY, pencil), grey_of(img, cv::COLOR_BGR2GRAY, pencil), 1);
    EXPECT_NEAR(grey_of(p.page, cv::COLOR_RGB2GRAY, paper), grey_of(img, cv::COLOR_BGR2GRAY, paper), 1);
    // The green stays green: the hue is kept, only its grey deepened.
    const cv::Vec3b v = p.page.at<cv::Vec3b>(208, 108);
    EXPECT_GT(v[1], v[0]);
    EXPECT_GT(v[1], v[2]);
    // The correction is drawn on the page as photographed.
    EXPECT_NEAR(grey_of(p.rendering, cv::COLOR_BGR2GRAY, cv::Rect(128, 267, 12, 12)), grey_of(img, cv::COLOR_BGR2GRAY, felt), 3);
  }
  // Camera frames are left alone: their colour noise, per channel, would pass for ink.
  cv::Mat frame;
  cv::rotate(img, frame, cv::ROTATE_90_CLOCKWISE);
  const PreparedPage v = prepare_page(frame, PageKind::Video, false);
  cv::Mat expected;
  cv::resize(frame, expected, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
  EXPECT_EQ(cv::norm(v.page, expected, cv::NORM_INF), 0);
}

TEST(PreparePage, CameraFrameFramedWithThePageTopToTheRight) {
  // The page held under the webcam with its top towards the frame's right edge.
  const std::array<cv::Point2f, 4> at = {cv::Point2f(600, 40), {590, 440}, {40, 450}, {50, 30}};
  const PreparedPage p = prepare_page(photo(sheet(), at, {640, 480}), PageKind::Video, true);
  EXPECT_TRUE(p.sheet_found);
  EXPECT_EQ(p.quarter_turns, 1);
  EXPECT_LT(worst_corner(p, at), 0.01);
  ASSERT_EQ(p.page.size(), cv::Size(640, 480));
  // The header's box near the frame's top-right corner.
  EXPECT_LT(cv::mean(p.page(cv::Rect(580, 160, 25, 35)))[0], 80);
}

TEST(PreparePage, CameraFrameFramedWhereGreyAloneCannotTellTheSheet) {
  // A light yellow desk as light as the paper in grey, a dim room, a blue
  // cast over a desk as grey as the paper under it: the sheet still stands
  // out by its colour or, once the frame is brought up to the paper's level,
  // by its light.
  const std::array<cv::Point2f, 4> at = {cv::Point2f(590, 50), {585, 430}, {60, 440}, {70, 45}};
  const cv::Mat page = sheet();
  const float w = static_cast<float>(page.cols), h = static_cast<float>(page.rows);
  const cv::Point2f from[4] = {{-0.5f, -0.5f}, {w - 0.5f, -0.5f}, {w - 0.5f, h - 0.5f}, {-0.5f, h - 0.5f}};
  const cv::Mat m = cv::getPerspectiveTransform(from, at.data());
  struct Case {
    const char* name;
    cv::Scalar desk;  // BGR
    cv::Scalar light;  // per channel
  } cases[] = {
      {"yellow desk", cv::Scalar(120, 250, 255), cv::Scalar(1, 1, 1)},
      {"dim room", cv::Scalar(95, 95, 95), cv::Scalar(0.07, 0.07, 0.07)},
      {"blue cast", cv::Scalar(160, 250, 255), cv::Scalar(1.0, 0.82, 0.62)},
  };
  for (const Case& c : cases) {
    cv::Mat img(cv::Size(640, 480), CV_8UC3, c.desk);
    cv::warpPerspective(page, img, m, img.size(), cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
    cv::Mat f;
    img.convertTo(f, CV_32FC3);
    f = f.mul(cv::Mat(img.size(), CV_32FC3, c.light));
    cv::RNG rng(7);
    cv::Mat noise(img.size(), CV_32FC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 1.5);
    f += noise;
    f.convertTo(img, CV_8UC3);
    const PreparedPage p = prepare_page(img, PageKind::Video, true);
    EXPECT_TRUE(p.sheet_found) << c.name;
    EXPECT_EQ(p.quarter_turns, 1) << c.name;
    EXPECT_LT(worst_corner(p, at), 0.01) << c.name;
  }
}

// The sheet on a plain desk of colour `desk`, its corners at `at`, under a
// shadow of `shade` times the light below the line from `a` to `b` (on the
// side of the frame's bottom-left corner).
cv::Mat camera_frame(const std::array<cv::Point2f, 4>& at, cv::Scalar desk, cv::Point a, cv::Point b, float shade) {
  const cv::Mat page = sheet();
  const float w = static_cast<float>(page.cols), h = static_cast<float>(page.rows);
  const cv::Point2f from[4] = {{-0.5f, -0.5f}, {w - 0.5f, -0.5f}, {w - 0.5f, h - 0.5f}, {-0.5f, h - 0.5f}};
  cv::Mat img(cv::Size(640, 480), CV_8UC3, desk);
  cv::warpPerspective(page, img, cv::getPerspectiveTransform(from, at.data()), img.size(), cv::INTER_LINEAR,
                      cv::BORDER_TRANSPARENT);
  return shaded(img, {a, b, {0, 480}}, shade, 3);
}

// Largest corner error against the page's true corners, a true corner
// outside the picture taken at the picture's edge (no framing sees further).
double worst_corner_in(const PreparedPage& p, std::array<cv::Point2f, 4> truth, cv::Size size) {
  for (auto& c : truth)
    c = {std::clamp(c.x, -0.5f, size.width - 0.5f), std::clamp(c.y, -0.5f, size.height - 0.5f)};
  return worst_corner(p, truth);
}

TEST(PreparePage, CameraFramesOfAPageFillingTheFrameAreFramedWhole) {
  // Frames of the evaluation-only generator where the page's top runs off
  // the frame, under shadows and on grey desks: a line of print once passed
  // for the top, or a part of the page for all of it.
  std::ifstream list(std::filesystem::path(ELVAN_TEST_DATA) / "run" / "camera_frames" / "corners.txt");
  ASSERT_TRUE(list) << "corners.txt";
  std::string line;
  int frames = 0;
  while (std::getline(list, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream in(line);
    std::string name;
    std::array<cv::Point2f, 4> truth;
    in >> name;
    for (auto& c : truth) in >> c.x >> c.y;
    const cv::Mat img = cv::imread((std::filesystem::path(ELVAN_TEST_DATA) / "run" / "camera_frames" / name).string());
    ASSERT_FALSE(img.empty()) << name;
    const PreparedPage p = prepare_page(img, PageKind::Video, true);
    EXPECT_EQ(p.quarter_turns, 1) << name;
    EXPECT_LT(worst_corner_in(p, truth, img.size()), 0.025) << name;
    ++frames;
  }
  EXPECT_EQ(frames, 4);
}

TEST(PreparePage, CameraFrameOfAPageRunningOffTheFrameOrOnAWhiteTable) {
  // The page's bottom runs off the frame's left edge, where no edge shows,
  // and a hand's shadow takes a corner out of the paper's colour; or the
  // page lies on a table about as light and as grey as the paper, where only
  // its edges tell it. Either once went to the whole frame.
  struct Case {
    const char* name;
    std::array<cv::Point2f, 4> at;
    cv::Scalar desk;
    float shade;
  } cases[] = {
      {"off the frame, shadow", {cv::Point2f(520, 70), {512, 440}, {-8, 430}, {-2, 62}}, cv::Scalar(40, 45, 50), 0.3f},
      {"white table", {cv::Point2f(560, 60), {552, 420}, {70, 430}, {78, 52}}, cv::Scalar(212, 214, 212), 1.f},
  };
  for (const Case& c : cases) {
    const cv::Mat img = camera_frame(c.at, c.desk, {0, 200}, {400, 480}, c.shade);
    const PreparedPage p = prepare_page(img, PageKind::Video, true);
    EXPECT_TRUE(p.sheet_found) << c.name;
    EXPECT_EQ(p.quarter_turns, 1) << c.name;
    EXPECT_LT(worst_corner_in(p, c.at, img.size()), 0.025) << c.name;
  }
}

TEST(PreparePage, CameraFrameKeepsItsWayUpUnlessThePageSaysOtherwise) {
  // A first page under the webcam, its top to the right as the camera
  // hands it over, pale: turned upside down, its header's code grid in the
  // right column looks more like an answer strip than the page's own strip.
  const cv::Mat img =
      cv::imread((std::filesystem::path(ELVAN_TEST_DATA) / "run" / "camera_frames" / "upside_down_grid.jpg").string());
  ASSERT_FALSE(img.empty());
  EXPECT_EQ(prepare_page(img, PageKind::Video, true).quarter_turns, 1);
  // A clear page held upside down under the camera is still turned upright.
  const std::array<cv::Point2f, 4> at = {cv::Point2f(40, 450), {50, 30}, {600, 40}, {590, 440}};
  const PreparedPage p = prepare_page(photo(sheet(), at, {640, 480}), PageKind::Video, true);
  EXPECT_EQ(p.quarter_turns, 3);
  EXPECT_LT(worst_corner(p, at), 0.01);
}

TEST(PreparePage, CameraPageUnderAShadowIsEvenedOutForTheReader) {
  // A hand's shadow over the lower half of the page (the frame's left half)
  // under the webcam: the page handed to the reader has its paper nearly
  // as light there as in the light, its ink still dark.
  const std::array<cv::Point2f, 4> at = {cv::Point2f(600, 40), {590, 440}, {40, 450}, {50, 30}};
  cv::Mat img = photo(sheet(), at, {640, 480});
  cv::Mat f;
  img.convertTo(f, CV_32FC3);
  cv::Mat shade(img.size(), CV_32FC3, cv::Scalar(1, 1, 1));
  shade(cv::Rect(0, 0, 300, 480)).setTo(cv::Scalar(0.45, 0.45, 0.45));
  cv::GaussianBlur(shade, shade, {0, 0}, 8);
  f = f.mul(shade);
  f.convertTo(img, CV_8UC3);
  const PreparedPage p = prepare_page(img, PageKind::Video, true);
  ASSERT_EQ(p.page.size(), cv::Size(640, 480));
  // Blank margin strips along the page's left edge (the frame's bottom), in
  // the shadow and in the light.
  const double dark_paper = cv::mean(p.page(cv::Rect(60, 455, 150, 12)))[0];
  const double lit_paper = cv::mean(p.page(cv::Rect(420, 455, 150, 12)))[0];
  EXPECT_GT(dark_paper, 0.65 * lit_paper);
  EXPECT_LT(cv::mean(p.page(cv::Rect(580, 160, 25, 35)))[0], 0.4 * lit_paper);  // the header's black box
  // An answer sheet's boxes are judged on the frame's own light.
  const PreparedPage taken = prepare_page(img, PageKind::Video, true, Light::AsTaken);
  EXPECT_LT(cv::mean(taken.page(cv::Rect(60, 455, 150, 12)))[0],
            0.6 * cv::mean(taken.page(cv::Rect(420, 455, 150, 12)))[0]);
}

TEST(PreparePage, CameraPageKeepsItsPaperGreyThroughTheReadersArithmetic) {
  // A light smudge (6 % darker than the paper) in the blank space under the
  // last question, in a dim, a well-lit and an overexposed frame: the
  // reader's video arithmetic (contrast 1.8 about the page's mean, then
  // brightness 1.2) must leave the paper below white and the smudge apart
  // from it, whatever the light.
  cv::Mat page = sheet();
  const auto mm = [](double v) { return static_cast<int>(v * kPx); };
  page(cv::Rect(mm(30), mm(265), mm(30), mm(15))).setTo(cv::Scalar(235, 235, 235));
  const std::array<cv::Point2f, 4> at = {cv::Point2f(600, 40), {590, 440}, {40, 450}, {50, 30}};
  const cv::Mat frame = photo(page, at, {640, 480});
  for (const double light : {0.45, 0.75, 1.0}) {
    cv::Mat img;
    frame.convertTo(img, CV_8UC3, light);
    const PreparedPage p = prepare_page(img, PageKind::Video, true);
    ASSERT_EQ(p.page.size(), cv::Size(640, 480));
    cv::Mat grey;
    cv::cvtColor(p.page, grey, cv::COLOR_BGR2GRAY);
    const double m = std::floor(cv::mean(grey)[0] + 0.5);
    const auto shown = [&](const cv::Rect& r) {
      return std::clamp(1.2 * (m + 1.8 * (cv::mean(grey(r))[0] - m)), 0.0, 255.0);
    };
    // The page top is to the right: the page's x runs down the rows, its y
    // leftwards along the columns.
    const double smudge = shown(cv::Rect(40, 75, 25, 55));
    const double paper = shown(cv::Rect(40, 165, 25, 55));
    EXPECT_LT(paper, 245) << "light " << light;
    EXPECT_GT(paper - smudge, 12) << "light " << light;
  }
}

// The camera page read is smoothed as scans are (the networks learnt soft
// strokes); an answer sheet's page, judged box by box, keeps its sharpness.
TEST(PreparePage, CameraPageReadIsSmoothedAnswerSheetsAreNot) {
  const std::array<cv::Point2f, 4> at = {cv::Point2f(600, 40), {590, 440}, {40, 450}, {50, 30}};
  const cv::Mat img = photo(sheet(), at, {640, 480});
  // Detail against paper: the Laplacian's spread over the text, as a share of the paper's level.
  const auto sharpness = [](const PreparedPage& p) {
    cv::Mat grey, lap;
    cv::cvtColor(p.page, grey, cv::COLOR_BGR2GRAY);
    cv::Laplacian(grey, lap, CV_32F);
    cv::Scalar mean, sd;
    cv::meanStdDev(lap(cv::Rect(100, 100, 300, 250)), mean, sd);
    return sd[0] / cv::mean(grey(cv::Rect(40, 165, 25, 55)))[0];
  };
  const double read = sharpness(prepare_page(img, PageKind::Video, true));
  const double sheet_page = sharpness(prepare_page(img, PageKind::Video, true, Light::AsTaken));
  EXPECT_LT(read, 0.75 * sheet_page);
  EXPECT_GT(read, 0.2 * sheet_page);  // smoothed, not washed out
}

// Answer-sheet boxes are read on the framed page at three times its size: it
// must be the very page the reader gets, only finer, for a photographed sheet
// (lying on its side here) and a PDF page alike.
TEST(PreparePage, DetailIsThePageFiner) {
  const cv::Mat page = sheet();
  cv::Mat pdf;
  cv::resize(page, pdf, cv::Size(1240, 1754), 0, 0, cv::INTER_AREA);
  const cv::Mat shot = photo(page, {cv::Point2f(2580, 300), {2490, 1800}, {450, 1920}, {330, 240}}, {3024, 2268});
  for (const auto& [img, kind] : {std::pair{shot, PageKind::Photo}, std::pair{pdf, PageKind::Pdf}}) {
    const PreparedPage p = prepare_page(img, kind, true);
    ASSERT_TRUE(p.sheet_found);
    const cv::Mat detail = framed_detail(img, p, 3);
    ASSERT_EQ(detail.size(), cv::Size(1440, 1920));
    cv::Mat small;
    cv::resize(detail, small, p.page.size(), 0, 0, cv::INTER_AREA);
    cv::Mat diff;
    cv::absdiff(small, p.page, diff);
    EXPECT_LT(cv::mean(diff)[0], 4.0);
    // Finer: the right side of a strip's first box (0.35 mm) keeps its contrast,
    // a grey smear at 480 x 640.
    auto darkest = [](const cv::Mat& rgb, double px_per_mm) {
      const cv::Rect box(static_cast<int>(144.0 * px_per_mm), static_cast<int>(72.2 * px_per_mm),
                         static_cast<int>(3.6 * px_per_mm), static_cast<int>(2.4 * px_per_mm));
      cv::Mat g;
      cv::cvtColor(rgb(box), g, cv::COLOR_RGB2GRAY);
      double lo;
      cv::minMaxLoc(g, &lo);
      return lo;
    };
    const double lo_detail = darkest(detail, 1440 / 210.0), lo_page = darkest(p.page, 480 / 210.0);
    EXPECT_LT(lo_detail + 15, lo_page) << lo_detail << " " << lo_page;
  }
}
