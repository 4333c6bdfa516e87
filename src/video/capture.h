#pragma once
// `vid`, the open capture: a local camera by index or an IP camera by stream
// address. Opening and reading run on a thread of their own, so that a
// camera that does not answer or a stalled stream never freezes the window;
// the window's timer takes the newest frame.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <opencv2/core.hpp>

namespace elvan::video {

struct VideoSource {
  int index = 0;        // local camera; -1: the IP camera at `address`
  std::string address;
  bool ip() const { return index < 0; }
};

// The capture layer: OpenCV's VideoCapture, or the frames a test gives.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Gives up after `timeout` (streams); false when nothing can be opened.
  virtual bool open(const VideoSource& source, std::chrono::milliseconds timeout) = 0;
  // Blocks until the next frame; false at the end of the stream or on a fault.
  virtual bool read(cv::Mat& frame) = 0;
};
using SourceFactory = std::function<std::unique_ptr<FrameSource>()>;

// cv::VideoCapture. A stream address that is a local video file is played at
// its own frame rate (tests and the bench read pages from a file).
std::unique_ptr<FrameSource> opencv_source();

class Capture {
 public:
  enum class State { Closed, Opening, Open, Failed, Ended };
  static constexpr std::chrono::milliseconds kTimeout{5000};

  explicit Capture(SourceFactory factory = opencv_source, std::chrono::milliseconds timeout = kTimeout);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Returns at once; the state tells when the capture is open.
  void open(const VideoSource& source);
  void release();
  State state() const;
  const VideoSource& source() const { return source_; }
  // The newest frame when it is newer than `seen` (which it updates).
  bool latest(cv::Mat& frame, std::uint64_t& seen) const;
  // Frames received since open.
  std::uint64_t frames() const;

 private:
  struct Session;
  SourceFactory factory_;
  std::chrono::milliseconds timeout_;
  VideoSource source_;
  std::shared_ptr<Session> session_;
  std::thread thread_;
};

}  // namespace elvan::video
