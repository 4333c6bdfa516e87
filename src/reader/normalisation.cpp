/*
 * Turns a colour page image into an inverted grey sheet through a fixed chain: grey conversion,
 * contrast, brightness, noise and blur for source kinds other than 0, then local equalisation and
 * inversion. Each step works on the output of the one before, so reordering them changes the
 * sheet. Source kind 0 arrives on its side: its sheet is turned only at the end, and two upright
 * colour pictures are made along the way.
 */
#include "reader/normalisation.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

namespace elvan::reader {
namespace {

// Truncation towards zero then clipping, on a table of the 256 levels: the
// same arithmetic for every pixel, and cheap.
void apply_table(cv::Mat& grey, const auto& level) {
  cv::Mat table(1, 256, CV_8U);
  for (int v = 0; v < 256; ++v) {
    // The clip must come before the cast, because converting a double outside 0 to 255 to an 8-bit
    // integer is undefined.
    const double t = std::trunc(level(v));
    table.at<std::uint8_t>(v) = static_cast<std::uint8_t>(t < 0 ? 0 : t > 255 ? 255 : t);
  }
  cv::LUT(grey, table, grey);
}

}  // namespace

std::string image_refusal(const cv::Mat& image, int source_kind) {
  const int w = source_kind == 0 ? 640 : 480;
  const int h = source_kind == 0 ? 480 : 640;
  if (image.empty() || image.depth() != CV_8U || image.channels() != 3 || image.cols != w ||
      image.rows != h || image.dims != 2)
    return "L'image de la page doit faire " + std::to_string(w) + " x " + std::to_string(h) +
           " pixels en couleur (3 canaux de 8 bits) ; reçue : " + std::to_string(image.cols) + " x " +
           std::to_string(image.rows) + ", " + std::to_string(image.channels()) + " canal(aux).";
  return {};
}

cv::Mat upright(const cv::Mat& image) {
  cv::Mat out;
  cv::rotate(image, out, cv::ROTATE_90_COUNTERCLOCKWISE);
  return out;
}

int rounded_mean(const cv::Mat& grey) {
  return static_cast<int>(std::floor(cv::mean(grey)[0] + 0.5));
}

void apply_contrast(cv::Mat& grey, double factor) {
  // The mean is taken once, before the table overwrites the image, and is the level that stays
  // put. With m = 200 and factor 1.4, level 100 becomes 60, 50 gives -10 and clips to 0, and 255
  // gives 277 and clips to 255.
  const int m = rounded_mean(grey);
  apply_table(grey, [&](int v) { return m + factor * (v - m); });
}

void apply_brightness(cv::Mat& grey, double factor) {
  apply_table(grey, [&](int v) { return factor * v; });
}

void add_noise(cv::Mat& grey, std::uint64_t seed) {
  cv::Mat draws(grey.size(), CV_32F);
  cv::RNG rng(seed);
  rng.fill(draws, cv::RNG::NORMAL, 0.0, 5.0);
  // Rounded to the nearest level; negative draws saturate to 0 and add nothing.
  cv::Mat noise;
  draws.convertTo(noise, CV_8U);
  cv::add(grey, noise, grey);  // saturates at 255
}

Normalised normalise(const cv::Mat& image, int source_kind, const Enhancement& settings,
                     std::uint64_t noise_seed) {
  Normalised out;
  const bool video = source_kind == 0;
  cv::Mat rgb;
  if (video) {
    cv::cvtColor(image, rgb, cv::COLOR_BGR2RGB);
    cv::resize(upright(rgb), out.preview, cv::Size(405, 540), 0, 0, cv::INTER_AREA);
    cv::Mat wide;
    // Resized while still lying down, hence 842 x 595; the turn then makes it 595 x 842.
    cv::resize(rgb, wide, cv::Size(842, 595), 0, 0, cv::INTER_AREA);
    cv::cvtColor(upright(wide), out.rendering, cv::COLOR_RGB2BGR);
  } else {
    // Taken as already in RGB order. This shares the caller's pixels rather than copying them, so
    // nothing below may write into `rgb`.
    rgb = image;
  }
  cv::Mat grey;
  cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
  apply_contrast(grey, settings.contrast);
  apply_brightness(grey, settings.brightness);
  if (!video) {
    add_noise(grey, noise_seed);
    cv::GaussianBlur(grey, grey, cv::Size(3, 3), 0.8, 0.8);
  }
  auto clahe = cv::createCLAHE(2.0, cv::Size(8, 8));
  cv::Mat equalised;
  clahe->apply(grey, equalised);
  cv::Mat inverted = 255 - equalised;
  out.sheet = video ? upright(inverted) : inverted;
  return out;
}

}  // namespace elvan::reader
