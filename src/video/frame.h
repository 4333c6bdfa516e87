#pragma once
// From a camera frame to the 640 x 480 working frame the correction reads,
// and the 500 x 375 preview with its guide: resize to 640 wide, lens
// undistortion, crop to 4:3, resize.
#include <opencv2/core.hpp>

namespace elvan::video {

// The settings of the video window; they are also the five numbers of
// "Paramètres_sauvegarde.txt" (source first).
struct VideoSettings {
  int source = 0;       // local camera index, -1 = the IP camera
  int crop_top = 0;     // 0 to 199
  int crop_bottom = 0;  // 0 to 199
  int k1 = 0;           // "Distortion x10", -10 to 10
  int k2 = 0;           // "Distortion x1", -10 to 10
  friend bool operator==(const VideoSettings&, const VideoSettings&) = default;
};

// Height of a capture resized to 640 wide, keeping its aspect ratio.
int scaled_height(int capture_width, int capture_height);

// The rows [top, bottom) and columns [left, right) kept from a 640-wide frame.
struct CropBox {
  int top = 0, bottom = 0, left = 0, right = 640;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  friend bool operator==(const CropBox&, const CropBox&) = default;
};
// Crops that leave no row are ignored (the whole frame is kept); a frame
// taller than 4:3 keeps its full width.
CropBox crop_box(int height, int crop_top, int crop_bottom);

// Working frame and preview of one capture frame (BGR).
struct ProcessedFrame {
  cv::Mat cropped;  // 640 x 480, BGR: what "Scanner" reads
  cv::Mat preview;  // 500 x 375, RGB, with the guide
};

// Keeps the undistortion maps between frames: they change only with the
// frame size or the coefficients.
class FrameProcessor {
 public:
  ProcessedFrame process(const cv::Mat& capture_bgr, const VideoSettings& settings);
  // Only the 640-wide, undistorted and cropped working frame.
  cv::Mat working_frame(const cv::Mat& capture_bgr, const VideoSettings& settings);

 private:
  cv::Mat undistort(const cv::Mat& frame, int k1, int k2);
  cv::Size map_size_;
  int map_k1_ = 0, map_k2_ = 0;
  cv::Mat map1_, map2_;
};

// The guide drawn over an RGB 500 x 375 preview: the lightened band where
// the answer boxes go, the frame where the top of the page goes.
void draw_guide(cv::Mat& preview_rgb);

}  // namespace elvan::video
