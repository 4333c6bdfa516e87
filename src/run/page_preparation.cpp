#include "run/page_preparation.h"

#include <opencv2/imgproc.hpp>

namespace elvan::run {

PreparedPage prepare_page(const cv::Mat& image, PageKind kind, bool /*framing*/) {
  PreparedPage out;
  cv::Mat bgr = image;
  if (bgr.channels() == 1) cv::cvtColor(bgr, bgr, cv::COLOR_GRAY2BGR);
  if (bgr.channels() == 4) cv::cvtColor(bgr, bgr, cv::COLOR_BGRA2BGR);
  // Plain resize for now; framing the sheet comes next.
  cv::Mat upright = bgr;
  if (kind == PageKind::Video && upright.cols > upright.rows) cv::rotate(upright, upright, cv::ROTATE_90_COUNTERCLOCKWISE);
  const float w = static_cast<float>(upright.cols), h = static_cast<float>(upright.rows);
  out.corners = {cv::Point2f(0, 0), cv::Point2f(w, 0), cv::Point2f(w, h), cv::Point2f(0, h)};
  cv::resize(upright, out.rendering, cv::Size(595, 842), 0, 0, cv::INTER_AREA);
  if (kind == PageKind::Video) {
    cv::Mat frame;
    cv::rotate(upright, frame, cv::ROTATE_90_CLOCKWISE);  // page top to the right
    cv::resize(frame, out.page, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
  } else {
    cv::Mat rgb;
    cv::resize(upright, rgb, cv::Size(480, 640), 0, 0, cv::INTER_AREA);
    cv::cvtColor(rgb, out.page, cv::COLOR_BGR2RGB);
  }
  return out;
}

}  // namespace elvan::run
