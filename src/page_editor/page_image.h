#pragma once
// Page pictures: the display copy, the thumbnail, the write-back after an
// edit, and the edits themselves. Images are 8-bit BGRA (OpenCV's order of
// the pages' RGBA) unless said otherwise.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "common/status.h"

namespace elvan::page_editor {

// Longest side of a display copy, and the box a thumbnail fits in.
inline constexpr int kDisplayHeight = 1000;
inline constexpr int kThumbnailBox = 180;

// A page file opened as BGRA; JPEG photos are turned upright as their EXIF
// orientation says. Empty Mat and `error` set (French) when it cannot be
// decoded.
cv::Mat read_page_file(const std::filesystem::path& file, std::string& error);
// The same, possibly decoded at a reduced scale that still gives a full-size
// thumbnail (a 12-megapixel photo decodes four times faster at 1/4).
cv::Mat read_for_thumbnail(const std::filesystem::path& file, std::string& error);
// Any 1, 3 or 4 channel image of any depth, as 8-bit BGRA.
cv::Mat to_bgra(const cv::Mat& image);

// Resizes with Lanczos filtering; a strong reduction averages over the area
// first so that fine print does not alias.
cv::Mat resize_lanczos(const cv::Mat& image, cv::Size size);

// A quarter turn clockwise when wider than high, otherwise the image itself.
cv::Mat upright(const cv::Mat& image);
// Upright, then reduced to 1000 pixels high when higher (sizes truncated).
cv::Mat make_display_copy(const cv::Mat& bgra);
cv::Size display_size(cv::Size page_file);
// Upright, then reduced to fit 180 x 180 with its proportions kept.
cv::Mat make_thumbnail(const cv::Mat& bgra);

// Writes a display copy over its page file: JPEG quality 95 (no alpha) for
// .jpg/.jpeg names, PNG with alpha otherwise; replaced atomically.
common::Status write_back(const std::filesystem::path& file, const cv::Mat& display);

struct Rgb {
  std::uint8_t r = 255, g = 255, b = 255;
  bool operator==(const Rgb&) const = default;
};
// "#" and two lower-case hexadecimal digits per channel.
std::string colour_text(Rgb c);
std::optional<Rgb> parse_colour(const std::string& text);
// The colour of a pixel, or nullopt outside the image.
std::optional<Rgb> pixel_colour(const cv::Mat& bgra, int x, int y);

// "Retourner page": a half turn, which puts an upside-down scan right. (A
// mirror from top to bottom would leave its print reversed.)
void turn_half(cv::Mat& bgra);
// The rectangle spanned by two corners (either order, both included), filled
// with `fill`; its outline one pixel wide in black or in the fill colour.
void draw_rectangle(cv::Mat& bgra, cv::Point a, cv::Point b, Rgb fill, bool black_outline);
// `stamp` resized (Lanczos) to `size` and pasted at `top_left` through its own
// alpha channel; what falls outside the page is cut off.
void paste_stamp(cv::Mat& bgra, const cv::Mat& stamp, cv::Point top_left, cv::Size size);

}  // namespace elvan::page_editor
