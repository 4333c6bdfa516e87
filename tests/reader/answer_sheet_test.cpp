// The answer sheet: its layout, the supplied documents as printed by
// LibreOffice and by the script, ticked sheets read back, bad pictures
// refused, and the correction's circles on the right boxes.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "reader/answer_sheet.h"
#include "run/answer_sheet_page.h"
#include "test_support/command_output.h"

namespace {

using namespace elvan;
namespace as = reader::answer_sheet;
namespace fs = std::filesystem;
const fs::path kShare = fs::path(ELVAN_SOURCE_DIR) / "share";

const auto run = elvan_test::command_output;

reader::Networks& networks() {
  static auto loaded = reader::load_networks(common::WorkingFolder(kShare));
  return std::get<reader::Networks>(loaded);
}

// An upright BGR page as the driver hands it over: RGB 480 x 640.
cv::Mat as_page(const cv::Mat& bgr) {
  cv::Mat small, rgb;
  cv::resize(bgr, small, cv::Size(480, 640), 0, 0, cv::INTER_AREA);
  cv::cvtColor(small, rgb, cv::COLOR_BGR2RGB);
  return rgb;
}

// The drawn sheet as the reader gets it: a = 1 a photo (1440 x 1920 RGB),
// a = 0 a webcam frame (640 x 480 BGR, page top to the right).
cv::Mat picture(const cv::Mat& sheet, int a) {
  cv::Mat pic;
  if (a == 1) {
    cv::resize(sheet, pic, cv::Size(1440, 1920), 0, 0, cv::INTER_AREA);
    cv::cvtColor(pic, pic, cv::COLOR_BGR2RGB);
  } else {
    cv::resize(sheet, pic, cv::Size(480, 640), 0, 0, cv::INTER_AREA);
    cv::rotate(pic, pic, cv::ROTATE_90_CLOCKWISE);
  }
  return pic;
}

constexpr double kPx = 4;  // pixels per mm of the drawn test sheets

cv::Mat drawn_sheet(const char* header) {
  return run::render_answer_sheet(cv::imread((kShare / "Ressources" / header).string()), kPx);
}

void cross(cv::Mat& img, const as::BoxMm& b) {
  const cv::Point a(static_cast<int>(b.x0 * kPx), static_cast<int>(b.y0 * kPx));
  const cv::Point c(static_cast<int>(b.x1 * kPx), static_cast<int>(b.y1 * kPx));
  cv::line(img, a, c, cv::Scalar(120, 40, 20), 2, cv::LINE_AA);
  cv::line(img, {a.x, c.y}, {c.x, a.y}, cv::Scalar(120, 40, 20), 2, cv::LINE_AA);
}

// Crosses box p of question q wherever (q * a + p * b) % m == 0; returns the ticks.
std::vector<run::Answer> tick_pattern(cv::Mat& sheet, int questions, int a, int b, int m) {
  std::vector<run::Answer> want(static_cast<size_t>(questions));
  for (int q = 0; q < questions; ++q)
    for (int p = 0; p < 8; ++p)
      if ((q * a + p * b) % m == 0) {
        want[static_cast<size_t>(q)].ticks[p] = 1;
        cross(sheet, as::box_mm(q, p));
      }
  return want;
}

TEST(AnswerSheet, LayoutKeepsBoxesApartAndInsideTheMarks) {
  const auto marks = as::mark_centres_mm();
  for (int q = 0; q < as::kCapacity; ++q)
    for (int p = 0; p < 8; ++p) {
      const auto b = as::box_mm(q, p);
      EXPECT_GT(b.x0, marks[0].x + as::kMarkMm / 2) << q;
      EXPECT_LT(b.x1, marks[1].x - as::kMarkMm / 2) << q;
      EXPECT_GT(b.y0, marks[0].y + as::kMarkMm / 2) << q;
      EXPECT_LT(b.y1, marks[2].y - as::kMarkMm / 2) << q;
      if (p > 0) EXPECT_GT(b.x0, as::box_mm(q, p - 1).x1 + 0.5);
      if (q % as::kRowsPerColumn > 0) EXPECT_GT(b.y0, as::box_mm(q - 1, p).y1 + 4);
    }
  // rep_def: 16 entries per question, box p of question q at q*16 + p, at
  // twice the written sheet's scale.
  const auto pos = as::box_positions(as::kCapacity);
  ASSERT_EQ(pos.size(), 16u * as::kCapacity);
  const double k = 2.0 * as::kImageHeight / as::kPageHeightMm;
  const auto c = as::box_mm(37, 5).centre();
  EXPECT_NEAR(pos[37 * 16 + 5].x, c.x * k, 1);
  EXPECT_NEAR(pos[37 * 16 + 5].y, c.y * k, 1);
}

TEST(AnswerSheet, TickedSheetsReadBackOnEverySubject) {
  struct Case {
    const char* header;
    int subject;
    double degrees;
  } cases[] = {{"Sujet_A.jpg", 0, 0.0}, {"Sujet_B.jpg", 1, 2.5}, {"Sujet_A.jpg", 0, -1.5}};
  for (const Case& c : cases) {
    cv::Mat sheet = drawn_sheet(c.header);
    const std::vector<run::Answer> want = tick_pattern(sheet, 45, 7, 3, 5);
    const cv::Mat turn = cv::getRotationMatrix2D({sheet.cols / 2.0f, sheet.rows / 2.0f}, c.degrees, 0.97);
    cv::warpAffine(sheet, sheet, turn, sheet.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(230, 230, 230));
    const auto r = as::read(as_page(sheet), 1, 45, networks(), 100, 1.4, 1.0, 7);
    ASSERT_TRUE(r.ok()) << r.refusal;
    EXPECT_EQ(r.answers, want) << c.header << " " << c.degrees;
    EXPECT_TRUE(r.doubtful.empty()) << "first: question " << r.doubtful[0].first + 1;
    EXPECT_EQ(r.subject, c.subject);
    EXPECT_EQ(r.rectified.size(), cv::Size(as::kImageWidth, as::kImageHeight));
  }
}

// A sheet more than half ticked: the empty box's look is not the median of
// every box, or the ticks themselves become "empty" and the empty boxes
// read lighter than paper.
TEST(AnswerSheet, AMostlyTickedSheetReadsBack) {
  for (const int a : {1, 0}) {
    cv::Mat sheet = drawn_sheet("Sujet_B.jpg");
    std::vector<run::Answer> want(30);
    for (int q = 0; q < 30; ++q)
      for (int p = 0; p < 8; ++p)
        if ((q + p) % 8 < 5) {
          want[static_cast<size_t>(q)].ticks[p] = 1;
          // A light pencil cross: against the median of every box it read
          // as empty.
          const auto b = as::box_mm(q, p);
          const cv::Point u(static_cast<int>(b.x0 * kPx) + 2, static_cast<int>(b.y0 * kPx) + 2);
          const cv::Point v(static_cast<int>(b.x1 * kPx) - 2, static_cast<int>(b.y1 * kPx) - 2);
          cv::line(sheet, u, v, cv::Scalar(150, 150, 150), 1, cv::LINE_AA);
          cv::line(sheet, {u.x, v.y}, {v.x, u.y}, cv::Scalar(150, 150, 150), 1, cv::LINE_AA);
        }
    cv::Mat page = as_page(sheet);
    if (a == 0) {  // a camera frame: BGR 640 x 480, the page's top to the right
      cv::cvtColor(page, page, cv::COLOR_RGB2BGR);
      cv::rotate(page, page, cv::ROTATE_90_CLOCKWISE);
    }
    const auto r = as::read(page, a, 30, networks(), 100, 1.4, 1.0, 7);
    ASSERT_TRUE(r.ok()) << r.refusal;
    EXPECT_EQ(r.answers, want) << "a = " << a;
  }
}

// A faint mark, neither a clear tick nor an empty box, is read as the
// threshold says and told doubtful, on the page and on the finer picture
// the driver hands over for photos and PDF pages.
TEST(AnswerSheet, FaintMarksAreToldDoubtful) {
  for (const double scale : {1.0, 3.0}) {
    cv::Mat sheet = drawn_sheet("Sujet_A.jpg");
    cross(sheet, as::box_mm(4, 2));
    const auto b = as::box_mm(9, 5);
    const cv::Point c(static_cast<int>((b.x0 + 2.1) * kPx), static_cast<int>((b.y0 + 2.1) * kPx));
    cv::line(sheet, c - cv::Point(4, 0), c + cv::Point(4, 0), cv::Scalar(170, 170, 170), 1, cv::LINE_AA);
    cv::Mat rgb;
    cv::resize(sheet, rgb, cv::Size(), scale * 480 / sheet.cols, scale * 640 / sheet.rows, cv::INTER_AREA);
    cv::cvtColor(rgb, rgb, cv::COLOR_BGR2RGB);
    const auto r = as::read(rgb, 1, 20, networks(), 100, 1.4, 1.0, 7);
    ASSERT_TRUE(r.ok()) << r.refusal;
    EXPECT_EQ(r.answers[4].ticks[2], 1);
    ASSERT_EQ(r.doubtful.size(), 1u) << "scale " << scale << " darkness " << r.darkness[9][5];
    EXPECT_EQ(r.doubtful[0], std::make_pair(9, 5));
  }
}

// A picture whose frame cuts into two corner marks: a photo with a good
// part of the left ones left, a webcam frame with a third of the bottom
// ones. Each cut mark's centre is put back from its uncut edge, and the
// strips near them are found again from their own outlines. A frame that
// starts within the header tells so.
TEST(AnswerSheet, MarksCutByTheFrameStillReadEveryBox) {
  struct Case {
    double dx_mm, dy_mm;
    int a;  // as picture() takes it
    bool header_cut;
  } cases[] = {{-16.0, 0.0, 1, false}, {0.0, 15.0, 0, false}, {-16.5, 0.0, 0, false}, {0.0, -12.0, 0, true}};
  for (const Case& c : cases) {
    cv::Mat sheet = drawn_sheet("Sujet_B.jpg");
    const std::vector<run::Answer> want = tick_pattern(sheet, 60, 5, 3, 7);
    const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, c.dx_mm * kPx, 0, 1, c.dy_mm * kPx);
    cv::warpAffine(sheet, sheet, shift, sheet.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(235, 235, 235));
    const auto r = as::read(picture(sheet, c.a), c.a, 60, networks(), 100, 1.4, 1.0, 7);
    ASSERT_TRUE(r.ok()) << r.refusal << " shift " << c.dx_mm << ", " << c.dy_mm;
    EXPECT_EQ(r.header_cut, c.header_cut) << "shift " << c.dx_mm << ", " << c.dy_mm;
    for (int q = 0; q < 60; ++q) EXPECT_EQ(r.answers[q], want[q]) << "question " << q + 1 << " shift " << c.dx_mm << ", " << c.dy_mm;
  }
}

// A framing that took the header for the page's top cuts the page and
// stretches it: an ink blot below a top mark then lies nearer the mark's
// expected place than the mark does, and must not be taken for it.
TEST(AnswerSheet, ABlotNearAMarkIsNotTakenForIt) {
  for (const double cut_mm : {0.0, 20.0}) {
    cv::Mat sheet = drawn_sheet("Sujet_A.jpg");
    const std::vector<run::Answer> want = tick_pattern(sheet, 60, 5, 3, 7);
    for (const int i : {0, 1}) {
      const auto m = as::mark_centres_mm()[static_cast<size_t>(i)];
      cv::circle(sheet, cv::Point(static_cast<int>(m.x * kPx), static_cast<int>((m.y + 13) * kPx)),
                 static_cast<int>(3.8 * kPx), cv::Scalar(60, 40, 30), cv::FILLED, cv::LINE_AA);
    }
    const int top = static_cast<int>(cut_mm * kPx);
    const cv::Mat framed = sheet(cv::Rect(0, top, sheet.cols, sheet.rows - top));
    const auto r = as::read(as_page(framed), 1, 60, networks(), 100, 1.4, 1.0, 7);
    ASSERT_TRUE(r.ok()) << r.refusal << " cut " << cut_mm;
    for (int q = 0; q < 60; ++q) EXPECT_EQ(r.answers[q], want[q]) << "question " << q + 1 << " cut " << cut_mm;
  }
}

// A printer short of toner prints the outlines and marks grey: the sheet
// still reads, as a photo and as a dim camera frame.
TEST(AnswerSheet, APaleSheetStillReads) {
  for (const int a : {1, 0}) {
    cv::Mat sheet = drawn_sheet("Sujet_B.jpg");
    sheet.convertTo(sheet, -1, 0.2, 255 * 0.8);  // print at 20 % of its darkness
    const std::vector<run::Answer> want = tick_pattern(sheet, 60, 3, 5, 7);
    cv::Mat pic = picture(sheet, a);
    if (a == 0) {
      pic.convertTo(pic, -1, 0.6, 0);  // a dim room
      cv::GaussianBlur(pic, pic, cv::Size(0, 0), 1.0);
    }
    const auto r = as::read(pic, a, 60, networks(), 100, 1.4, 1.0, 7);
    ASSERT_TRUE(r.ok()) << r.refusal << " a " << a;
    EXPECT_EQ(r.answers, want) << "a " << a;
  }
}

// The edge of a hand's shadow running by a corner mark: the mark is still a
// mark, and the shadowed boxes still read.
TEST(AnswerSheet, AShadowsEdgeByAMarkStillReads) {
  for (const double gap_mm : {1.5, 3.0}) {
    cv::Mat sheet = drawn_sheet("Sujet_A.jpg");
    const std::vector<run::Answer> want = tick_pattern(sheet, 40, 3, 5, 6);
    // Shadow right of a slanted edge that passes gap_mm right of the top-left mark.
    const auto m = as::mark_centres_mm()[0];
    const double edge_x = (m.x + as::kMarkMm / 2 + gap_mm) * kPx, edge_y = m.y * kPx;
    for (int y = 0; y < sheet.rows; ++y)
      for (int x = 0; x < sheet.cols; ++x) {
        const double d = (x - edge_x) - 0.35 * (y - edge_y);  // pixels right of the edge
        const double k = 1.0 - 0.5 / (1.0 + std::exp(-d / 2.0));
        auto& px = sheet.at<cv::Vec3b>(y, x);
        for (int c = 0; c < 3; ++c) px[c] = cv::saturate_cast<uchar>(px[c] * k);
      }
    const auto r = as::read(picture(sheet, 1), 1, 40, networks(), 100, 1.4, 1.0, 7);
    ASSERT_TRUE(r.ok()) << r.refusal << " gap " << gap_mm;
    EXPECT_EQ(r.answers, want) << "gap " << gap_mm;
  }
}

// The header networks get the sheet as a perfect framing would give it: a
// page seen turned and in perspective, as a photo or as a camera frame, comes
// back straight, the header where the subjects have it.
TEST(AnswerSheet, HeaderSheetIsThePageStraightened) {
  const cv::Mat sheet = drawn_sheet("Sujet_A.jpg");
  cv::Mat straight;
  cv::resize(sheet, straight, cv::Size(480, 640), 0, 0, cv::INTER_AREA);
  // Millimetres to the drawn sheet, then a perspective of its own.
  const std::vector<cv::Point2f> sheet_corners = {
      {0, 0}, {static_cast<float>(sheet.cols), 0}, {static_cast<float>(sheet.cols), static_cast<float>(sheet.rows)},
      {0, static_cast<float>(sheet.rows)}};
  for (const int a : {1, 0}) {
    const cv::Size pic_size = a == 1 ? cv::Size(1440, 1920) : cv::Size(480, 640);  // upright
    const double w = pic_size.width, h = pic_size.height;
    const std::vector<cv::Point2f> seen = {{static_cast<float>(0.08 * w), static_cast<float>(0.05 * h)},
                                           {static_cast<float>(0.95 * w), static_cast<float>(0.09 * h)},
                                           {static_cast<float>(0.90 * w), static_cast<float>(0.97 * h)},
                                           {static_cast<float>(0.03 * w), static_cast<float>(0.93 * h)}};
    const cv::Mat sheet_to_pic = cv::getPerspectiveTransform(sheet_corners, seen);
    cv::Mat upright;
    cv::warpPerspective(sheet, upright, sheet_to_pic, pic_size, cv::INTER_AREA, cv::BORDER_CONSTANT,
                        cv::Scalar(90, 110, 100));
    cv::Mat mm_to_sheet = cv::Mat::eye(3, 3, CV_64F);
    mm_to_sheet.at<double>(0, 0) = mm_to_sheet.at<double>(1, 1) = kPx;
    cv::Mat got = as::header_sheet(upright, sheet_to_pic * mm_to_sheet, a);
    if (a == 0) {
      ASSERT_EQ(got.size(), cv::Size(640, 480));
      cv::rotate(got, got, cv::ROTATE_90_COUNTERCLOCKWISE);
    } else {
      ASSERT_EQ(got.size(), cv::Size(480, 640));
      cv::cvtColor(got, got, cv::COLOR_RGB2BGR);
    }
    // The header block and the code grid line up, blurred by the small picture's resampling.
    const cv::Rect header(static_cast<int>(as::kHeaderXMm * 480 / as::kPageWidthMm) - 4,
                          static_cast<int>(as::kHeaderYMm * 640 / as::kPageHeightMm) - 4,
                          static_cast<int>(as::kHeaderWidthMm * 480 / as::kPageWidthMm) + 8, 60);
    cv::Mat diff;
    cv::absdiff(got(header), straight(header), diff);
    EXPECT_LT(cv::mean(diff)[0], 20) << "a = " << a;
    cv::Mat shifted;
    cv::absdiff(got(header + cv::Point(3, 0)), straight(header), shifted);
    EXPECT_GT(cv::mean(shifted)[0], 2 * cv::mean(diff)[0]) << "the comparison tells a 3 px shift, a = " << a;
  }
}

TEST(AnswerSheet, RefusesWhatItCannotRead) {
  const cv::Mat sheet = drawn_sheet("Sujet_A.jpg");
  // The bottom third left out of the photo, then a page of another layout.
  cv::Mat cut = sheet(cv::Rect(0, 0, sheet.cols, sheet.rows * 2 / 3)).clone();
  cv::Mat other(sheet.size(), CV_8UC3, cv::Scalar(255, 255, 255));
  sheet(cv::Rect(0, 0, sheet.cols, sheet.rows / 4)).copyTo(other(cv::Rect(0, 0, sheet.cols, sheet.rows / 4)));
  // The four marks alone, where no strips are printed: a page of another
  // layout that shares them.
  cv::Mat marks_only(sheet.size(), CV_8UC3, cv::Scalar(255, 255, 255));
  for (const auto& m : as::mark_centres_mm()) {
    const double h = as::kMarkMm / 2;
    cv::rectangle(marks_only, cv::Point(static_cast<int>((m.x - h) * kPx), static_cast<int>((m.y - h) * kPx)),
                  cv::Point(static_cast<int>((m.x + h) * kPx), static_cast<int>((m.y + h) * kPx)),
                  cv::Scalar(0, 0, 0), cv::FILLED);
  }
  for (const cv::Mat& bad : {cut, other, marks_only}) {
    const auto r = as::read(as_page(bad), 1, 20, networks(), 100, 1.4, 1.0, 7);
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.refusal.find("repères"), std::string::npos) << r.refusal;
  }
  const auto r = as::read(as_page(sheet), 1, 61, networks(), 100, 1.4, 1.0, 7);
  EXPECT_NE(r.refusal.find("60 questions au plus"), std::string::npos) << r.refusal;
}

// The supplied documents, printed by LibreOffice (.docx, .odt) and as shipped
// (.pdf): page 1 is subject A's sheet, page 2 subject B's, all boxes empty.
TEST(AnswerSheet, SuppliedDocumentsReadAsEmptySheetsOfBothSubjects) {
  const fs::path dir = fs::temp_directory_path() / ("elvan_sheets_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string profile = "file://" + (dir / "lo-profile").string();
  run("cd '" + dir.string() + "' && timeout 300 soffice -env:UserInstallation=" + profile +
      " --headless --convert-to pdf --outdir '" + dir.string() + "' '" + (kShare / "Exemple_Fiche_reponses.docx").string() +
      "' '" + (kShare / "exemple_fiche_reponse.odt").string() + "' 2>&1");
  for (const fs::path pdf : {dir / "Exemple_Fiche_reponses.pdf", dir / "exemple_fiche_reponse.pdf",
                             kShare / "Exemple_Fiche_reponses.pdf"}) {
    ASSERT_TRUE(fs::exists(pdf)) << pdf;
    run("pdftoppm -r 100 -png '" + pdf.string() + "' '" + (dir / "p").string() + "'");
    for (int page = 1; page <= 2; ++page) {
      const cv::Mat img = cv::imread((dir / ("p-" + std::to_string(page) + ".png")).string());
      ASSERT_FALSE(img.empty()) << pdf << " page " << page;
      const auto r = as::read(as_page(img), 1, 60, networks(), 100, 1.4, 1.0, 7);
      ASSERT_TRUE(r.ok()) << pdf << ": " << r.refusal;
      EXPECT_EQ(r.subject, page - 1) << pdf;
      for (const auto& a : r.answers) EXPECT_EQ(a, run::Answer{}) << pdf;
    }
  }
  fs::remove_all(dir);
}

TEST(AnswerSheet, CorrectionCirclesTheRightBoxes) {
  grading::Bareme bareme(30);
  bareme[0].points[2] = 1;
  bareme[25].points[7] = 2;
  const cv::Mat white(as::kImageHeight, as::kImageWidth, CV_8UC3, cv::Scalar(255, 255, 255));
  const auto pos = as::box_positions(30);
  const auto [on_sheet, on_white] = run::draw_answer_sheet_correction(white, pos, bareme, "Note : 1/3");
  const double k = as::kImageHeight / as::kPageHeightMm;
  auto green_near = [&](int q, int p) {
    const auto c = as::box_mm(q, p).centre();
    int n = 0;
    for (int dy = -17; dy <= 17; ++dy)
      for (int dx = -17; dx <= 17; ++dx) {
        const cv::Vec3b v = on_white.at<cv::Vec3b>(static_cast<int>(c.y * k) + dy, static_cast<int>(c.x * k) + dx);
        n += v[1] > 100 && v[0] < 80 && v[2] < 80;
      }
    return n;
  };
  EXPECT_GT(green_near(0, 2), 30);
  EXPECT_GT(green_near(25, 7), 30);
  EXPECT_EQ(green_near(0, 4), 0);
  EXPECT_EQ(green_near(24, 7), 0);
}

TEST(AnswerSheet, TheNoteIsNotDrawnOverACornerMark) {
  // A real sheet's picture: the top right mark lies where the note is written.
  const cv::Mat sheet = run::render_answer_sheet(cv::Mat(), as::kImageHeight / as::kPageHeightMm);
  ASSERT_EQ(sheet.rows, as::kImageHeight);
  const auto [on_sheet, on_white] = run::draw_answer_sheet_correction(sheet, as::box_positions(10), grading::Bareme(10), "Note : 12/20");
  const double k = as::kImageHeight / as::kPageHeightMm;
  const cv::Point2d m = as::mark_centres_mm()[1] * k;
  const int half = static_cast<int>(as::kMarkMm / 2 * k);
  int black = 0;
  for (int y = static_cast<int>(m.y) - half; y < m.y + half; ++y)
    for (int x = static_cast<int>(m.x) - half; x < m.x + half; ++x) {
      const cv::Vec3b v = on_sheet.at<cv::Vec3b>(y, x);
      black += v[0] < 60 && v[1] < 60 && v[2] < 60;
    }
  EXPECT_EQ(black, 0);
}

}  // namespace
