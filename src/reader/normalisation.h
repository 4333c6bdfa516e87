#pragma once
// First stage of a page: the incoming image becomes the normalised sheet,
// 480 x 640 grey, upright, ink bright on dark paper, on which every network
// works.
#include <cstdint>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace elvan::reader {

inline constexpr int kSheetWidth = 480;
inline constexpr int kSheetHeight = 640;

struct Enhancement {
  double contrast = 1.4;
  double brightness = 1.0;
};

struct Normalised {
  cv::Mat sheet;      // CV_8UC1, 640 rows x 480 columns
  cv::Mat preview;    // video: the upright page, RGB 405 x 540, for the copy canvas
  cv::Mat rendering;  // video: the upright page, BGR 595 x 842, for `correction`
};

// Why an image cannot be read, as French text; empty when it fits: video
// frames are 640 x 480, photo and PDF pages 480 x 640, both 8-bit with three
// channels.
std::string image_refusal(const cv::Mat& image, int source_kind);

// The stages of the enhancement, exposed for their arithmetic.
int rounded_mean(const cv::Mat& grey);                        // halves up
void apply_contrast(cv::Mat& grey, double factor);            // m + f (v - m), truncated, clipped
void apply_brightness(cv::Mat& grey, double factor);          // f v, truncated, clipped
void add_noise(cv::Mat& grey, std::uint64_t seed);            // N(0, 5) rounded, negatives 0, saturated

// The whole normalisation; the image must pass image_refusal(). Photos and
// PDF pages get noise drawn from `noise_seed`.
Normalised normalise(const cv::Mat& image, int source_kind, const Enhancement& settings,
                     std::uint64_t noise_seed);

// A quarter turn counter-clockwise: the right edge becomes the top.
cv::Mat upright(const cv::Mat& image);

}  // namespace elvan::reader
