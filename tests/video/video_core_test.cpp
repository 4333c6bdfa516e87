// Crop and lens arithmetic, the guide, the settings file and its damaged
// forms, and the capture on a real video file, a closed port, a silent and a
// garbage stream served on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "test_support/temp_dir.h"
#include "video/loopback_camera.h"
#include "video/capture.h"
#include "video/frame.h"
#include "video/settings_file.h"

namespace elvan::video {
namespace {

using namespace std::chrono_literals;

struct CropCase {
  int height, top, bottom;
  CropBox expected;
};

TEST(CropBox, KeepsFourThirdsCentred) {
  const CropCase cases[] = {
      {480, 0, 0, {0, 480, 0, 640}},       // width 639, left 0: all 640 columns
      {480, 40, 40, {40, 440, 53, 587}},   // width 533, left 53: columns 53 to 586
      {480, 10, 20, {10, 460, 20, 620}},   // 450 * 1.3333 = 599.98 -> 599, left 20
      {360, 0, 0, {0, 360, 80, 560}},      // 16:9 camera: 479 wide, left 80
      {480, 300, 200, {0, 480, 0, 640}},   // no row left: the crop is ignored
      {853, 0, 0, {0, 853, 0, 640}},       // taller than 4:3: the full width
  };
  for (const auto& c : cases) EXPECT_EQ(crop_box(c.height, c.top, c.bottom), c.expected) << c.height << " " << c.top;
}

TEST(ScaledHeight, KeepsTheAspectRatio) {
  EXPECT_EQ(scaled_height(640, 480), 480);
  EXPECT_EQ(scaled_height(1280, 720), 360);
  EXPECT_EQ(scaled_height(1920, 1080), 360);
  EXPECT_EQ(scaled_height(800, 600), 480);
  EXPECT_EQ(scaled_height(0, 480), 0);
}

TEST(FrameProcessor, CropsThenResizesToTheWorkingFrame) {
  // Rows 0-39 red, 40-439 a gradient, 440-479 blue: a 40/40 crop keeps only the middle.
  cv::Mat cap(480, 640, CV_8UC3, cv::Scalar(0, 0, 255));
  cap.rowRange(440, 480).setTo(cv::Scalar(255, 0, 0));
  for (int y = 40; y < 440; ++y) cap.row(y).setTo(cv::Scalar(0, 200, 0));
  FrameProcessor proc;
  const ProcessedFrame f = proc.process(cap, {0, 40, 40, 0, 0});
  ASSERT_EQ(f.cropped.size(), cv::Size(640, 480));
  ASSERT_EQ(f.preview.size(), cv::Size(500, 375));
  EXPECT_EQ(f.cropped.at<cv::Vec3b>(0, 320), cv::Vec3b(0, 200, 0));
  EXPECT_EQ(f.cropped.at<cv::Vec3b>(479, 320), cv::Vec3b(0, 200, 0));
  // The preview is RGB, the guide band lightened: 0.7 * 200 + 0.3 * 255 + 1 = 217.5, and
  // 0 gives 77.5 (both rounded up).
  EXPECT_EQ(f.preview.at<cv::Vec3b>(100, 250), cv::Vec3b(0, 200, 0));
  EXPECT_EQ(f.preview.at<cv::Vec3b>(300, 250), cv::Vec3b(78, 218, 78));
  // The orange frame of the page top, red first.
  EXPECT_EQ(f.preview.at<cv::Vec3b>(200, 360), cv::Vec3b(255, 127, 39));
}

TEST(FrameProcessor, UndistortsWithTheCameraMatrix) {
  // The correction moves a point off the centre; the centre stays.
  cv::Mat cap(480, 640, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::circle(cap, {320, 240}, 3, cv::Scalar(0, 0, 0), cv::FILLED);
  cv::circle(cap, {600, 240}, 3, cv::Scalar(0, 0, 0), cv::FILLED);
  FrameProcessor proc;
  const cv::Mat flat = proc.working_frame(cap, {0, 0, 0, 0, 0});
  const cv::Mat bent = proc.working_frame(cap, {0, 0, 0, 1, 0});
  EXPECT_LT(flat.at<cv::Vec3b>(240, 600)[0], 50);
  EXPECT_LT(bent.at<cv::Vec3b>(240, 320)[0], 50);
  // The model x_d = x_u (1 + k1 r^2): 0.28 = u + u^3 gives u = 0.2597, x = 579.7.
  const cv::Matx33d k(1000, 0, 320, 0, 1000, 240, 0, 0, 1);
  std::vector<cv::Point2f> in{{600, 240}}, out;
  cv::undistortPoints(in, out, k, cv::Vec4d(1, 0, 0, 0), cv::noArray(), k);
  const int x = cvRound(out[0].x);
  ASSERT_GT(x, 575);
  ASSERT_LT(x, 585);
  EXPECT_LT(bent.at<cv::Vec3b>(240, x)[0], 90) << x;
  EXPECT_GT(bent.at<cv::Vec3b>(240, 600)[0], 200);
}

TEST(SettingsFile, WritesFiveNumbersInExponentNotation) {
  EXPECT_EQ(settings_text({1, 10, 20, 3, -2}),
            "1.000000000000000000e+00\n1.000000000000000000e+01\n2.000000000000000000e+01\n"
            "3.000000000000000000e+00\n-2.000000000000000000e+00\n");
  EXPECT_EQ(settings_text({0, 0, 0, 0, 0}).substr(0, 25), "0.000000000000000000e+00\n");
  TempDir dir;
  const auto file = dir.path() / "Paramètres_sauvegarde.txt";
  ASSERT_TRUE(save_settings(file, {-1, 199, 0, -10, 10}));
  const LoadedSettings back = load_settings(file);
  ASSERT_TRUE(back.settings);
  EXPECT_EQ(*back.settings, (VideoSettings{-1, 199, 0, -10, 10}));
}

TEST(SettingsFile, ReadsAnyDecimalNotationAndRefusesDamageWhole) {
  std::string why;
  auto ok = parse_settings("  1\t10.0  2e1\r\n3.000 -2 \n", why);
  ASSERT_TRUE(ok) << why;
  EXPECT_EQ(*ok, (VideoSettings{1, 10, 20, 3, -2}));
  const char* damaged[] = {
      "",                                   // empty
      "1\n10\n20\n3\n",                     // partial: four numbers
      "1\n10\n20\n3\n-2\n5\n",              // six
      "1\n10\n2",                           // cut during a write
      "1\n10\n20\n3\n-2x\n",                // garbage after a number
      "1\n10.5\n20\n3\n-2\n",               // not whole
      "1\n200\n20\n3\n-2\n",                // crop out of range
      "1\n10\n20\n11\n-2\n",                // distortion out of range
      "-2\n10\n20\n3\n-2\n",                // no source below the IP camera
      "nan\n10\n20\n3\n-2\n",
      "0x1\n10\n20\n3\n-2\n",
      "1\n10\n20\n3\n1e400\n",
  };
  for (const char* text : damaged) EXPECT_FALSE(parse_settings(text, why)) << text;
  TempDir dir;
  const auto file = dir.path() / "p.txt";
  std::ofstream(file) << "1\n10\n20\n";
  const LoadedSettings bad = load_settings(file);
  EXPECT_FALSE(bad.settings);
  EXPECT_NE(bad.message.find("abîmé"), std::string::npos);
  const LoadedSettings none = load_settings(dir.path() / "absent.txt");
  EXPECT_FALSE(none.settings);
  EXPECT_TRUE(none.missing);
}

// Waits for the capture to leave Opening; the time it took.
std::chrono::milliseconds settle(Capture& c, std::chrono::milliseconds bound = 8s) {
  const auto t0 = std::chrono::steady_clock::now();
  while (c.state() == Capture::State::Opening && std::chrono::steady_clock::now() - t0 < bound)
    std::this_thread::sleep_for(10ms);
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

TEST(Capture, PlaysAVideoFileOfPages) {
  TempDir dir;
  const std::string file = (dir.path() / "pages.avi").string();
  {
    cv::VideoWriter out(file, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, cv::Size(640, 480));
    ASSERT_TRUE(out.isOpened());
    for (int i = 0; i < 10; ++i) out.write(cv::Mat(480, 640, CV_8UC3, cv::Scalar(20 * i, 100, 200)));
  }
  Capture cap;
  cap.open({-1, file});
  settle(cap);
  ASSERT_EQ(cap.state(), Capture::State::Open);
  cv::Mat frame;
  std::uint64_t seen = 0;
  const auto t0 = std::chrono::steady_clock::now();
  while (cap.state() == Capture::State::Open && std::chrono::steady_clock::now() - t0 < 5s)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(cap.state(), Capture::State::Ended);
  EXPECT_EQ(cap.frames(), 10u);
  ASSERT_TRUE(cap.latest(frame, seen));
  EXPECT_EQ(frame.size(), cv::Size(640, 480));
  EXPECT_FALSE(cap.latest(frame, seen));  // nothing newer
}

// An IP camera: an HTTP MJPEG stream of numbered pages.
TEST(Capture, ReadsAnMjpegStreamServedOnLoopback) {
  Server camera("", mjpeg_pages(15));
  Capture cap(opencv_source, 3000ms);
  cap.open({-1, "http://127.0.0.1:" + std::to_string(camera.port) + "/video"});
  settle(cap);
  ASSERT_EQ(cap.state(), Capture::State::Open);
  const auto t0 = std::chrono::steady_clock::now();
  while (cap.state() == Capture::State::Open && std::chrono::steady_clock::now() - t0 < 5s)
    std::this_thread::sleep_for(10ms);
  // The camera went away after its frames: the capture ends, it does not hang.
  EXPECT_EQ(cap.state(), Capture::State::Ended);
  EXPECT_GE(cap.frames(), 10u);
  cv::Mat frame;
  std::uint64_t seen = 0;
  ASSERT_TRUE(cap.latest(frame, seen));
  EXPECT_EQ(frame.size(), cv::Size(640, 480));
}

TEST(Capture, GivesUpOnStreamsThatDoNotAnswer) {
  // A closed port, a server that says nothing, one that sends garbage.
  int closed_port;
  {
    Server s("");
    closed_port = s.port;
  }
  Server silent(""), garbage(std::string("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=x\r\n\r\n") +
                              std::string(4000, '\x5a'));
  const std::string urls[] = {"http://127.0.0.1:" + std::to_string(closed_port) + "/video",
                              "http://127.0.0.1:" + std::to_string(silent.port) + "/video",
                              "http://127.0.0.1:" + std::to_string(garbage.port) + "/video"};
  for (const auto& url : urls) {
    Capture cap(opencv_source, 2000ms);
    const auto t0 = std::chrono::steady_clock::now();
    cap.open({-1, url});
    // open() returns at once: the window is never held.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms) << url;
    const auto took = settle(cap);
    EXPECT_LT(took, 4500ms) << url;
    // Either refused, or opened and ended without a frame.
    const auto t1 = std::chrono::steady_clock::now();
    while (cap.state() == Capture::State::Open && std::chrono::steady_clock::now() - t1 < 4s)
      std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(cap.state() == Capture::State::Failed || cap.state() == Capture::State::Ended) << url;
    EXPECT_EQ(cap.frames(), 0u) << url;
  }
}

TEST(Capture, AnAbsentCameraFailsQuietly) {
  Capture cap;
  cap.open({57, {}});
  settle(cap);
  EXPECT_EQ(cap.state(), Capture::State::Failed);
  cap.open({-1, {}});  // IP camera without an address
  settle(cap);
  EXPECT_EQ(cap.state(), Capture::State::Failed);
}

}  // namespace
}  // namespace elvan::video
