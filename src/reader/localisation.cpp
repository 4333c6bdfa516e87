#include "reader/localisation.h"

#include <cmath>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "reader/normalisation.h"
#include "reader/truncate.h"

namespace elvan::reader {
namespace {

constexpr int kMapRows = 640;

// A centre right of 405 is taken back to 404, where its window still fits the sheet.
int clamped_x(int x) { return x > 405 ? 404 : x; }

}  // namespace

cv::Mat localisation_pass(const cv::Mat& s, int pass) {
  // The fixed indices need a strip of exactly 640 x 240.
  const auto bottom_left = cv::Scalar(s.at<std::uint8_t>(639, 0));
  const auto bottom_right = cv::Scalar(s.at<std::uint8_t>(639, 239));
  switch (pass) {
    case 0: {
      cv::Mat out(s.size(), CV_8U, bottom_left);
      s.rowRange(15, 640).copyTo(out.rowRange(0, 625));
      return out;
    }
    case 1: {
      // Starting from a clone, the uncovered left columns and bottom rows keep their old content;
      // only the corner where they meet is filled.
      cv::Mat out = s.clone();
      s(cv::Range(15, 640), cv::Range(0, 230)).copyTo(out(cv::Range(0, 625), cv::Range(10, 240)));
      out(cv::Range(625, 640), cv::Range(0, 10)).setTo(bottom_right);
      return out;
    }
    case 2: {
      cv::Mat out(s.size(), CV_8U, bottom_right);
      s.colRange(0, 230).copyTo(out.colRange(10, 240));
      return out;
    }
    case 3: {
      cv::Mat out(s.size(), CV_8U, bottom_right);
      s.rowRange(22, 640).copyTo(out.rowRange(0, 618));
      return out;
    }
    default:
      return s.clone();
  }
}

// Undoes the shift of localisation_pass, in cells 20 pixels wide and 30 high: content moved up 15
// rows is found half a cell too high, so 0.5 is added. The two switches must change together.
PassOffset pass_offset(int pass) {
  switch (pass) {
    case 0: return {0, 0.5};
    case 1: return {-0.5, 0.5};
    case 2: return {-0.5, 0};
    case 3: return {0, 0.75};
    default: return {0, 0};
  }
}

// The window is 150 x 44 pixels around the candidate: x = 6, y = 10 is pixel (120, 300) and covers
// columns 45 to 194 and rows 278 to 321.
void add_to_map(ProbabilityMap& map, double x, double y, double c) {
  const int yr = t(30 * y), xr = t(20 * x);
  const int r0 = yr - 22, c0 = xr - 75;
  if (r0 < 0 || c0 < 0) return;
  const int r1 = std::min(yr + 22, map.rows), c1 = std::min(xr + 75, map.cols);
  if (r0 >= r1 || c0 >= c1) return;
  if (c == 0) return;  // adds nothing; most cells of a page are empty
  for (int r = r0; r < r1; ++r) {
    double* row = map.ptr<double>(r);
    for (int j = c0; j < c1; ++j) row[j] += c;
  }
}

void read_pass_output(std::span<const float> output, int pass, double confidence,
                      Localisation& into) {
  const PassOffset off = pass_offset(pass);
  // The networks give float32: the threshold is compared at that precision,
  // so that an output of 0.8 is not above a threshold of 0.8.
  const float threshold = static_cast<float>(confidence);
  for (int k = 0; k < 276; ++k) {
    const size_t i = static_cast<size_t>(3 * k);
    // A short output (a refused invocation) reads as zeros.
    const double dx = i < output.size() ? output[i] : 0.0;
    const double dy = i + 1 < output.size() ? output[i + 1] : 0.0;
    const float cf = i + 2 < output.size() ? output[i + 2] : 0.f;
    const double c = cf;
    // Cells run down 12 columns of 23, so the integer division matters: k = 30 is column 1, row 7.
    const double x = (k / 23) + dx + off.ox;
    const double y = (k % 23) + dy + off.oy;
    if (cf > threshold) into.candidates.push_back({x, y, c});
    // Cells below the threshold count here too, so the map does not depend on the confidence
    // setting.
    add_to_map(into.map, x, y, c);
  }
}

Localisation localise(const cv::Mat& sheet, Network& network, double confidence) {
  Localisation loc;
  loc.map = cv::Mat::zeros(kMapRows, kStripWidth, CV_64F);
  const cv::Mat strip = sheet.colRange(kStripLeft, kStripLeft + kStripWidth);
  // The five passes in one batch.
  std::vector<float> inputs(static_cast<size_t>(kLocPasses) * strip.total());
  for (int pass = 0; pass < kLocPasses; ++pass) {
    cv::Mat input(strip.rows, strip.cols, CV_32F, inputs.data() + pass * strip.total());
    // input wraps its slice of inputs and already has the right size and type, so convertTo writes
    // straight into the batch instead of allocating.
    localisation_pass(strip, pass).convertTo(input, CV_32F);
  }
  const auto outputs = network.run_batch(inputs, kLocPasses);
  for (int pass = 0; pass < kLocPasses; ++pass) read_pass_output(outputs[pass], pass, confidence, loc);
  loc.map /= 5.0;
  return loc;
}

std::optional<double> map_support(const ProbabilityMap& map, double x, double y) {
  const int yi = t(y), xi = t(x);
  // Places are in sheet pixels and the map in strip pixels, so 240 comes off: -315 is -75 - 240,
  // and -165 is 75 - 240. A place at x = 400 covers map columns 85 to 234.
  const int r0 = yi - 22, c0 = xi - 315;
  if (r0 < 0 || c0 < 0) return std::nullopt;
  const int r1 = std::min(yi + 22, map.rows), c1 = std::min(xi - 165, map.cols);
  if (r0 >= r1 || c0 >= c1) return std::nullopt;
  // Sum then divide: the 0.95 boundary must not move by a rounded reciprocal.
  const double sum = cv::sum(map(cv::Range(r0, r1), cv::Range(c0, c1)))[0];
  // Dividing by the area left after the cut means a window crossing the right or bottom edge is
  // not marked down for its missing part.
  return sum / (static_cast<double>(r1 - r0) * (c1 - c0));
}

std::vector<Place> supported_places(std::span<const Place> places, const ProbabilityMap& map) {
  std::vector<Place> out;
  for (const Place& p : places) {
    const auto mean = map_support(map, p.x, p.y);
    if (mean && *mean > 0.95) out.push_back(p);
  }
  return out;
}

std::optional<run::Centre> recentre(const cv::Mat& sheet, const Place& place) {
  const bool strong = place.s > 0.65 && place.s < 2;
  const bool weak = place.s > 0.5 && place.s <= 0.65;
  if (!strong && !weak) return std::nullopt;
  const int xi = t(place.x), yi = t(place.y);
  const int r0 = yi - 22, c0 = xi - 75;
  if (r0 < 0 || c0 < 0) return std::nullopt;
  const int r1 = std::min(yi + 22, sheet.rows), c1 = std::min(xi + 75, sheet.cols);
  if (r0 >= r1 || c0 >= c1) return std::nullopt;
  // A copy, so that smoothing sees the window's own borders and not the sheet around it.
  cv::Mat w = sheet(cv::Range(r0, r1), cv::Range(c0, c1)).clone();
  cv::GaussianBlur(w, w, cv::Size(5, 5), 1.1, 1.1);
  cv::GaussianBlur(w, w, cv::Size(5, 5), 1.1, 1.1);
  cv::adaptiveThreshold(w, w, 255, cv::ADAPTIVE_THRESH_GAUSSIAN_C, cv::THRESH_BINARY_INV, 5, 2);
  cv::GaussianBlur(w, w, cv::Size(5, 5), 1.1, 1.1);
  std::vector<std::vector<cv::Point>> contours;
  std::vector<cv::Vec4i> hierarchy;
  cv::findContours(w, contours, hierarchy, cv::RETR_TREE, cv::CHAIN_APPROX_SIMPLE);
  const auto centre = centre_from_contours(contours, weak, xi, yi);
  if (!centre) return std::nullopt;
  return refined_or_place(*centre, xi, yi);
}

run::Centre refined_or_place(const run::Centre& recentred, int xi, int yi) {
  // Recentring refines a place by a pixel or two (three at most on our
  // copies). A centroid further off comes from a contour that is not the
  // row's own ring (part of the ring lost in a glare or a shadow, or joined
  // to a neighbour); half a box's pitch off, every box would be read from
  // its neighbour.
  constexpr double kMaxMove = 5;
  if (std::abs(recentred.x - xi) <= kMaxMove && std::abs(recentred.y - yi) <= kMaxMove) return recentred;
  return run::Centre{static_cast<double>(clamped_x(xi)), static_cast<double>(yi), std::nullopt};
}

std::optional<run::Centre> centre_from_contours(const std::vector<std::vector<cv::Point>>& contours,
                                                bool weak, int xi, int yi) {
  if (contours.empty()) return std::nullopt;
  size_t best = 0;
  double best_area = cv::contourArea(contours[0]);
  for (size_t i = 1; i < contours.size(); ++i) {
    const double a = cv::contourArea(contours[i]);
    if (a > best_area) {
      best = i;
      best_area = a;
    }
  }
  if (weak) {
    const cv::Rect box = cv::boundingRect(contours[best]);
    if (!(box.width > 80 && box.height < 40)) return std::nullopt;
  }
  if (best_area <= 800) return std::nullopt;
  const cv::Moments m = cv::moments(contours[best]);
  const int cx = t(m.m10 / m.m00), cy = t(m.m01 / m.m00);
  const int x = clamped_x(xi - 75 + cx);
  const int y = yi - 22 + cy;
  return run::Centre{static_cast<double>(x), static_cast<double>(y), std::nullopt};
}

// Dropped places leave no gap, so the result can be shorter than places and indices need not
// match.
std::vector<run::Centre> recentre_all(const cv::Mat& sheet, std::span<const Place> places) {
  std::vector<run::Centre> out;
  for (const Place& p : places)
    if (auto c = recentre(sheet, p)) out.push_back(*c);
  return out;
}

std::vector<run::Centre> centres_of(std::span<const Place> places) {
  std::vector<run::Centre> out;
  for (const Place& p : places) out.push_back({p.x, p.y, p.s});
  return out;
}

}  // namespace elvan::reader
