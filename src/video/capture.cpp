/*
 * Reads a camera or stream on a background thread and offers its newest frame to the caller. open
 * starts a thread that shares a Session with the Capture; the thread opens the source, then
 * overwrites one stored frame and raises a count at each read. state, latest and frames look at
 * that session under its mutex, and release asks the thread to stop. Frames are not queued, so a
 * slow caller skips some.
 */
#include "video/capture.h"

#include <filesystem>

#include <opencv2/videoio.hpp>

namespace elvan::video {
namespace {

class OpenCvSource : public FrameSource {
 public:
  bool open(const VideoSource& s, std::chrono::milliseconds timeout) override {
    // The time-out is not applied to local cameras, which are opened by index.
    if (!s.ip()) return cap_.open(s.index, cv::CAP_ANY) && cap_.isOpened();
    if (s.address.empty()) return false;
    const int ms = static_cast<int>(timeout.count());
    // Both time-outs bound a stream that connects and then says nothing.
    const std::vector<int> params = {cv::CAP_PROP_OPEN_TIMEOUT_MSEC, ms, cv::CAP_PROP_READ_TIMEOUT_MSEC, ms};
    if (!cap_.open(s.address, cv::CAP_FFMPEG, params) || !cap_.isOpened()) return false;
    std::error_code ec;
    if (std::filesystem::is_regular_file(s.address, ec)) {
      const double fps = cap_.get(cv::CAP_PROP_FPS);
      // A rate that is missing, not a number or out of bounds falls back to 25 per second, a
      // period of 40000 microseconds.
      period_ = std::chrono::microseconds(static_cast<long long>(1e6 / (fps > 1 && fps < 240 ? fps : 25)));
      next_ = std::chrono::steady_clock::now();
    }
    return true;
  }
  bool read(cv::Mat& frame) override {
    if (period_.count() > 0) {
      std::this_thread::sleep_until(next_);
      // The deadline advances from the previous one, not from now, so a late read is caught up by
      // shorter waits. Live sources keep a zero period and are not paced.
      next_ += period_;
    }
    return cap_.read(frame) && !frame.empty();
  }

 private:
  cv::VideoCapture cap_;
  std::chrono::microseconds period_{0};
  std::chrono::steady_clock::time_point next_;
};

}  // namespace

std::unique_ptr<FrameSource> opencv_source() { return std::make_unique<OpenCvSource>(); }

// Held by shared_ptr on both sides, since a detached thread can outlive the Capture. The mutex
// guards state, frame and count.
struct Capture::Session {
  mutable std::mutex mutex;
  State state = State::Opening;
  cv::Mat frame;
  std::uint64_t count = 0;
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
};

Capture::Capture(SourceFactory factory, std::chrono::milliseconds timeout)
    : factory_(std::move(factory)), timeout_(timeout) {}

Capture::~Capture() { release(); }

void Capture::open(const VideoSource& source) {
  // Assigning to a std::thread that is still joinable would terminate the program, so the previous
  // one is joined or detached first.
  release();
  source_ = source;
  auto session = std::make_shared<Session>();
  session_ = session;
  // Everything is captured by value and `this` is not, because the thread may go on after the
  // Capture is gone.
  thread_ = std::thread([session, source, factory = factory_, timeout = timeout_] {
    std::unique_ptr<FrameSource> src = factory();
    const bool ok = src && src->open(source, timeout);
    {
      std::lock_guard lock(session->mutex);
      session->state = ok ? State::Open : State::Failed;
    }
    cv::Mat f;
    while (ok && !session->stop) {
      // The read blocks without the mutex held, so the window can still ask for the state or the
      // last frame.
      if (!src->read(f)) {
        std::lock_guard lock(session->mutex);
        if (!session->stop) session->state = State::Ended;
        break;
      }
      std::lock_guard lock(session->mutex);
      f.copyTo(session->frame);
      ++session->count;
    }
    // The source is destroyed before `done` is set, so whoever sees `done` knows the device is
    // closed.
    src.reset();
    session->done = true;
  });
}

void Capture::release() {
  if (!session_) return;
  session_->stop = true;
  // A capture blocked in a read of a stalled stream is left to end on its
  // own time-out rather than holding the window.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (!session_->done && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  if (session_->done)
    thread_.join();
  else
    thread_.detach();
  session_.reset();
}

Capture::State Capture::state() const {
  if (!session_) return State::Closed;
  std::lock_guard lock(session_->mutex);
  return session_->state;
}

bool Capture::latest(cv::Mat& frame, std::uint64_t& seen) const {
  if (!session_) return false;
  std::lock_guard lock(session_->mutex);
  // Compared for equality, not order: a count that restarted lower after a new open also passes as
  // new.
  if (session_->count == seen || session_->frame.empty()) return false;
  session_->frame.copyTo(frame);
  seen = session_->count;
  return true;
}

std::uint64_t Capture::frames() const {
  if (!session_) return 0;
  std::lock_guard lock(session_->mutex);
  return session_->count;
}

}  // namespace elvan::video
