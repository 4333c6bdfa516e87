/*
 * Makes the working frame and the guided preview from a raw capture. process calls working_frame,
 * which brings the capture to three channels and 640 wide, undistorts it, crops it and scales it
 * to 640 x 480; the preview is then reduced from that result. An empty working frame stops the
 * chain and gives an empty result. The only state kept between frames is the undistortion maps.
 */
#include "video/frame.h"

#include <algorithm>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

namespace elvan::video {

int scaled_height(int w, int h) {
  if (w <= 0 || h <= 0) return 0;
  // The result is truncated: 1280 x 640 gives 320, and a capture over 640 times wider than high
  // gives 0, which working_frame refuses.
  return static_cast<int>(640.0 / (static_cast<double>(w) / static_cast<double>(h)));
}

CropBox crop_box(int height, int crop_top, int crop_bottom) {
  int top = crop_top, bottom = height - crop_bottom;
  if (top < 0 || bottom > height || bottom - top < 1) {
    top = 0;
    bottom = height;
  }
  // For height 480 with crops 40 and 20, rows 40 to 460 remain: 420 rows give width 559, left 40
  // and right 600. With no crop, 480 rows give 639, and truncating left to 0 keeps all 640
  // columns.
  int width = static_cast<int>((bottom - top) * 1.3333);
  width = std::min(width, 640);
  const int left = static_cast<int>((640 - width) / 2.0);
  return {top, bottom, left, 640 - left};
}

cv::Mat FrameProcessor::undistort(const cv::Mat& frame, int k1, int k2) {
  if (k1 == 0 && k2 == 0) return frame;
  // Building the maps is the costly part, so it is redone only when the size or a coefficient
  // differs from the stored ones.
  if (map1_.empty() || map_size_ != frame.size() || map_k1_ != k1 || map_k2_ != k2) {
    const cv::Matx33d k(1000, 0, 320, 0, 1000, frame.rows / 2.0, 0, 0, 1);
    const cv::Vec4d dist(k1, k2, 0, 0);
    cv::initUndistortRectifyMap(k, dist, cv::noArray(), k, frame.size(), CV_16SC2, map1_, map2_);
    map_size_ = frame.size();
    map_k1_ = k1;
    map_k2_ = k2;
  }
  cv::Mat out;
  cv::remap(frame, out, map1_, map2_, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
  return out;
}

cv::Mat FrameProcessor::working_frame(const cv::Mat& capture, const VideoSettings& s) {
  if (capture.empty()) return {};
  cv::Mat bgr = capture;
  if (capture.channels() == 1) cv::cvtColor(capture, bgr, cv::COLOR_GRAY2BGR);
  else if (capture.channels() == 4) cv::cvtColor(capture, bgr, cv::COLOR_BGRA2BGR);
  const int h = scaled_height(bgr.cols, bgr.rows);
  if (h < 1) return {};
  cv::Mat wide;
  cv::resize(bgr, wide, cv::Size(640, h), 0, 0, cv::INTER_LINEAR);
  // Undistortion must precede the crop: its optical centre is set at column 320 and half the
  // height of the full frame.
  const cv::Mat straight = undistort(wide, s.k1, s.k2);
  const CropBox box = crop_box(h, s.crop_top, s.crop_bottom);
  cv::Mat out;
  cv::resize(straight(cv::Range(box.top, box.bottom), cv::Range(box.left, box.right)), out, cv::Size(640, 480), 0,
             0, cv::INTER_AREA);
  return out;
}

ProcessedFrame FrameProcessor::process(const cv::Mat& capture, const VideoSettings& s) {
  ProcessedFrame f;
  f.cropped = working_frame(capture, s);
  if (f.cropped.empty()) return f;
  cv::Mat small;
  cv::resize(f.cropped, small, cv::Size(500, 375), 0, 0, cv::INTER_AREA);
  cv::cvtColor(small, f.preview, cv::COLOR_BGR2RGB);
  // The guide is drawn on the preview alone; `cropped` has its own pixels and stays unmarked for
  // the reader.
  draw_guide(f.preview);
  return f;
}

void draw_guide(cv::Mat& img) {
  // Colours are red, green, blue: the preview is RGB.
  const cv::Scalar grey(200, 200, 200), orange(255, 127, 39), ink(30, 30, 30);
  if (img.rows > 202) {
    // `band` is a view on the image, so the blend changes it in place: a value of 101 becomes 70.7
    // + 76.5 + 1, stored as 148. The labels come after, so they are not lightened.
    cv::Mat band = img(cv::Range(202, img.rows), cv::Range::all());
    cv::addWeighted(band, 0.7, cv::Mat(band.size(), band.type(), cv::Scalar::all(255)), 0.3, 1, band);
  }
  cv::rectangle(img, cv::Point(10, 202), cv::Point(190, 222), grey, cv::FILLED);
  const cv::Point down[] = {{80, 222}, {120, 222}, {100, 232}};
  cv::fillConvexPoly(img, down, 3, grey);
  cv::putText(img, "Zone cases reponses", cv::Point(15, 216), cv::FONT_HERSHEY_SIMPLEX, 0.5, ink, 1);
  cv::rectangle(img, cv::Point(360, 2), cv::Point(538, 403), orange, 2);
  cv::rectangle(img, cv::Point(400, 0), cv::Point(500, 20), orange, cv::FILLED);
  const cv::Point top[] = {{440, 20}, {460, 20}, {450, 30}};
  cv::fillConvexPoly(img, top, 3, orange);
  cv::putText(img, "Haut page", cv::Point(410, 16), cv::FONT_HERSHEY_SIMPLEX, 0.5, ink, 1);
}

}  // namespace elvan::video
