// The drawn correction: colours by question, the right boxes circled, the
// note in red at the top, and the three page images.
#include "run/correction.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "reader/doubles.h"
#include "test_support/temp_dir.h"

namespace elvan::run {
namespace {

namespace t = reader::testing;

struct Drawn {
  std::vector<Answer> answers = {t::answer({1}), t::answer({2}), t::answer({3}, 1)};
  Bareme bareme = {t::record({1, 0, 0, 0, 0, 0, 0, 0}, 0), t::record({1, 0, 0, 0, 0, 0, 0, 0}, 0),
                   t::record({1, 0, 0, 0, 0, 0, 0, 0}, 0)};
  reader::CorrectionCall call;
  Drawn() {
    call.page = cv::Mat(842, 595, CV_8UC3, cv::Scalar(255, 255, 255));
    call.page_index = 9;
    call.centres = {{300, 150, {}}, {300, 300, {}}, {300, 450, {}}};
    call.points = {1, 0, 0};
    call.note = 1;
  }
  CorrectionContext ctx(bool last = true) const { return {answers, 0, bareme, true, last}; }
};

// Colour of the frame's left edge of the row at sheet y.
cv::Vec3b frame_edge(const cv::Mat& img, double y) {
  return img.at<cv::Vec3b>(static_cast<int>(y * 842 / 640), static_cast<int>(225 * 595 / 480.0));
}

bool reddish(cv::Vec3b c) { return c[2] > 150 && c[1] < 80 && c[0] < 80; }
bool greenish(cv::Vec3b c) { return c[1] > 120 && c[2] < 80 && c[0] < 80; }

int red_pixels(const cv::Mat& img, cv::Rect r) {
  int n = 0;
  for (int y = r.y; y < r.y + r.height; ++y)
    for (int x = r.x; x < r.x + r.width; ++x) n += reddish(img.at<cv::Vec3b>(y, x));
  return n;
}

TEST(Correction, RightRowsGreenWrongRowsRedOpenQuestionsGrey) {
  Drawn d;
  const cv::Mat img = draw_correction(d.call.page, d.call, d.ctx());
  EXPECT_TRUE(greenish(frame_edge(img, 150)));
  EXPECT_TRUE(reddish(frame_edge(img, 300)));
  const cv::Vec3b grey = frame_edge(img, 450);
  EXPECT_EQ(grey, cv::Vec3b(0x88, 0x88, 0x88));
  // The right box (box 1) of the wrong row is circled in green: its circle
  // passes left of the box centre.
  const int bx = static_cast<int>((300 + (5.8 * 0 - 20.3) * 480 / 210 - 3.2 * 480 / 210) * 595 / 480);
  const int by = static_cast<int>((300 + 1.4 * 480 / 210) * 842 / 640);
  bool circled = false;
  for (int dx = -2; dx <= 2; ++dx) circled |= greenish(img.at<cv::Vec3b>(by, bx + dx));
  EXPECT_TRUE(circled);
  // "Rép : 1" in black inside the label box.
  bool black = false;
  for (int x = static_cast<int>(85 * 595 / 480.0); x < static_cast<int>(225 * 595 / 480.0); ++x)
    for (int y = static_cast<int>(140 * 842 / 640.0); y < static_cast<int>(165 * 842 / 640.0); ++y)
      black |= img.at<cv::Vec3b>(y, x) == cv::Vec3b(0, 0, 0);
  EXPECT_TRUE(black);
  // The note in red near the top; none on an inner page.
  EXPECT_GT(red_pixels(img, {0, 0, 595, 60}), 50);
  const cv::Mat inner = draw_correction(d.call.page, d.call, d.ctx(false));
  EXPECT_EQ(red_pixels(inner, {0, 0, 595, 60}), 0);
}

TEST(Correction, WritesTheThreeImagesOfThePage) {
  TempDir dir;
  const common::WorkingFolder folder(dir.path());
  ASSERT_TRUE(folder.ensure_data_folders());
  Drawn d;
  d.call.page = cv::Mat(842, 595, CV_8UC3, cv::Scalar(40, 90, 160));
  ASSERT_TRUE(correction(folder, d.call, d.ctx()));
  const cv::Mat page = cv::imread((folder.path(common::paths::kImagesQcm) / "QCM Page 09.png").string());
  ASSERT_FALSE(page.empty());
  EXPECT_EQ(cv::norm(page, d.call.page, cv::NORM_INF), 0);  // the page as read, lossless
  const cv::Mat corr = cv::imread((folder.path(common::paths::kImagesCorrections) / "Correction_09.jpg").string());
  const cv::Mat vide =
      cv::imread((folder.path(common::paths::kImagesCorrectionsVide) / "Correction_vide_09.jpg").string());
  ASSERT_EQ(corr.size(), cv::Size(595, 842));
  ASSERT_EQ(vide.size(), cv::Size(595, 842));
  EXPECT_LT(cv::norm(corr.at<cv::Vec3b>(800, 20), cv::Vec3b(40, 90, 160)), 20);
  EXPECT_GT(vide.at<cv::Vec3b>(800, 20)[0], 240);
  EXPECT_GT(red_pixels(vide, {0, 0, 595, 60}), 50);

  // Manual review passes the page it read back: that file is left alone.
  std::filesystem::remove(folder.path(common::paths::kImagesQcm) / "QCM Page 09.png");
  auto ctx = d.ctx();
  ctx.write_page = false;
  ASSERT_TRUE(correction(folder, d.call, ctx));
  EXPECT_FALSE(std::filesystem::exists(folder.path(common::paths::kImagesQcm) / "QCM Page 09.png"));
}

TEST(Correction, AnUnwritableFolderIsAnError) {
  TempDir dir;
  const common::WorkingFolder folder(dir.path() / "absent");
  Drawn d;
  const auto status = correction(folder, d.call, d.ctx());
  EXPECT_FALSE(status);
  EXPECT_FALSE(status.message.empty());
}

}  // namespace
}  // namespace elvan::run
