// Camera pages from a video file through the preview's processing and the
// sheet reader on one thread, as the window runs them: a preview tick every
// 15 ms after the previous one ends, and a "Scanner" every --every ms.
// Prints the time from a frame to its correction and the frame rate the
// preview keeps meanwhile; last line "frame_to_correction_ms=T preview_fps=F".
//   video_bench --folder SHARE --page COPY.jpg [--seconds S] [--every MS]
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "reader/place_service.h"
#include "reader/reader.h"
#include "run/page_preparation.h"
#include "video/capture.h"
#include "video/frame.h"

using namespace elvan;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A 1280 x 720 camera filming the copy on a desk, page top to the right,
// moving a little from frame to frame.
std::string write_video(const std::filesystem::path& dir, const cv::Mat& copy, int seconds) {
  const std::string file = (dir / "camera.avi").string();
  cv::VideoWriter out(file, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30, cv::Size(1280, 720));
  cv::Mat page;
  cv::rotate(copy, page, cv::ROTATE_90_CLOCKWISE);
  cv::resize(page, page, cv::Size(900, 640), 0, 0, cv::INTER_AREA);
  for (int i = 0; i < seconds * 30; ++i) {
    cv::Mat f(720, 1280, CV_8UC3, cv::Scalar(70, 90, 110));
    page.copyTo(f(cv::Rect(180 + i % 20, 35 + i % 10, 900, 640)));
    out.write(f);
  }
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path share = std::filesystem::current_path(), page_file;
  int seconds = 8, every = 500;
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--folder") share = argv[++i];
    else if (a == "--page") page_file = argv[++i];
    else if (a == "--seconds") seconds = std::stoi(argv[++i]);
    else if (a == "--every") every = std::stoi(argv[++i]);
  }
  const cv::Mat copy = cv::imread(page_file.string(), cv::IMREAD_COLOR);
  if (copy.empty()) {
    std::cerr << "cannot read the copy " << page_file << "\n";
    return 1;
  }
  const auto tmp = std::filesystem::temp_directory_path() / "elvan-video-bench";
  std::filesystem::create_directories(tmp);
  const std::string video_file = write_video(tmp, copy, seconds + 2);

  reader::ReaderHooks hooks;
  hooks.message = [](const reader::Message& m) { std::cerr << m.title << " : " << m.text << "\n"; };
  hooks.confirm = [](const reader::Message&) { return true; };
  // The place service in-process: a working folder without a service address.
  reader::SheetReader sheet_reader(common::WorkingFolder(share),
                                   reader::installation_place_service(common::WorkingFolder(tmp), {}), hooks);
  run::RunState st;
  st.nq = "3";
  for (int i = 0; i < 3; ++i) {
    grading::QuestionRecord r;
    r.points[0] = 1;
    r.maximum = 1;
    st.tab_reps_points.push_back(r);
  }
  st.tab_reps_points_2 = st.tab_reps_points;
  for (int c = 0; c < 100; ++c) st.codes[std::to_string(c)] = "Code " + std::to_string(c);

  video::Capture cap;
  cap.open({-1, video_file});
  while (cap.state() == video::Capture::State::Opening) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (cap.state() != video::Capture::State::Open) {
    std::cerr << "the video file does not open\n";
    return 1;
  }
  video::FrameProcessor proc;
  const video::VideoSettings settings{0, 20, 20, 0, 0};
  std::uint64_t seen = 0;
  int previews = 0, reads = 0;
  size_t rows = 0;
  int problem = 0;
  double to_correction = 0, reading = 0, worst = 0;
  bool warmed = false;
  cv::Mat frame;
  const auto start = Clock::now();
  auto next_scan = start + std::chrono::milliseconds(every);
  while (Clock::now() - start < std::chrono::seconds(seconds)) {
    const auto tick = Clock::now();
    if (cap.latest(frame, seen)) {
      const video::ProcessedFrame f = proc.process(frame, settings);
      st.cropped = f.cropped;
      ++previews;
      if (tick >= next_scan && !st.cropped.empty()) {
        // "Scanner": the frame just shown, framed, read and drawn.
        const run::PreparedPage p = run::prepare_page(st.cropped, run::PageKind::Video, true);
        const auto t0 = Clock::now();
        st.rep_quest.clear();
        const auto out = sheet_reader.lance_reseau(p.page, 0, 0, 0, 0, 0, st);
        const auto t1 = Clock::now();
        if (!out) return 2;
        rows = out->centres.size();
        problem = out->problem;
        if (warmed) {
          const double t = ms(t1 - tick);
          to_correction += t;
          worst = std::max(worst, t);
          reading += ms(t1 - t0);
          ++reads;
        }
        warmed = true;  // the first read loads the networks
        next_scan = Clock::now() + std::chrono::milliseconds(every);
      }
    }
    std::this_thread::sleep_until(Clock::now() + std::chrono::milliseconds(15));
  }
  const double elapsed = ms(Clock::now() - start) / 1000.0;
  if (reads == 0) {
    std::cerr << "no page was read\n";
    return 2;
  }
  const double t = to_correction / reads;
  std::cout << "pages read " << reads << " over " << elapsed << " s, one every " << every << " ms\n";
  std::cout << "last page: " << rows << " answer rows, problem code " << problem << "\n";
  std::cout << "reader alone " << reading / reads << " ms, worst frame to correction " << worst << " ms\n";
  std::cout << "frame_to_correction_ms=" << static_cast<int>(t + 0.5)
            << " preview_fps=" << static_cast<int>(previews / elapsed) << "\n";
  return 0;
}
