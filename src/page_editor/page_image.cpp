/*
 * Decodes page files to 8-bit BGRA, derives the display copy and the thumbnail from them, edits
 * pixels in place and encodes the result back to disk. Both reading paths end in to_bgra, which is
 * what lets the editing functions address pixels as four bytes. Display copies and thumbnails are
 * first turned upright, then reduced. Some helpers return a Mat that shares its pixels with the
 * argument, so code that goes on to edit must know whether it holds a copy.
 */
#include "page_editor/page_image.h"

#include <cstdio>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/atomic_file.h"
#include "page_editor/page_files.h"

namespace elvan::page_editor {

// 16-bit values are divided by 257 because 65535 / 257 is exactly 255. An 8-bit image with four
// channels comes back sharing its pixels with the input; two channels give an empty Mat.
cv::Mat to_bgra(const cv::Mat& image) {
  if (image.empty()) return {};
  cv::Mat eight = image;
  if (image.depth() == CV_16U)
    image.convertTo(eight, CV_8U, 1.0 / 257.0);
  else if (image.depth() != CV_8U)
    image.convertTo(eight, CV_8U);
  cv::Mat out;
  switch (eight.channels()) {
    case 1: cv::cvtColor(eight, out, cv::COLOR_GRAY2BGRA); break;
    case 3: cv::cvtColor(eight, out, cv::COLOR_BGR2BGRA); break;
    case 4: out = eight; break;
    default: return {};
  }
  return out;
}

cv::Mat read_page_file(const std::filesystem::path& file, std::string& error) {
  cv::Mat img;
  try {
    // JPEG has no alpha but may carry an EXIF orientation, which IMREAD_COLOR
    // applies; PNG keeps its alpha with IMREAD_UNCHANGED.
    img = cv::imread(file.string(), is_jpeg_name(file) ? cv::IMREAD_COLOR : cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    img.release();
  }
  cv::Mat out = to_bgra(img);
  if (out.empty()) error = "L'image « " + file.filename().string() + " » est illisible.";
  return out;
}

cv::Mat read_for_thumbnail(const std::filesystem::path& file, std::string& error) {
  if (is_jpeg_name(file)) {
    cv::Mat small;
    try {
      small = cv::imread(file.string(), cv::IMREAD_REDUCED_COLOR_4);
    } catch (const cv::Exception&) {
      small.release();
    }
    // The quarter-scale decode serves only if its longer side reaches 360, twice the box. A 4000 x
    // 3000 photo gives 1000 x 750 and is used; 1200 x 900 gives 300 x 225 and is read again in
    // full.
    if (!small.empty() && std::max(small.cols, small.rows) >= 2 * kThumbnailBox) return to_bgra(small);
  }
  return read_page_file(file, error);
}

cv::Mat resize_lanczos(const cv::Mat& image, cv::Size size) {
  if (image.size() == size) return image.clone();
  cv::Mat out;
  // Lanczos's kernel does not widen when it shrinks (unlike the filters of
  // photo libraries), so strong reductions are area averages.
  const bool shrink = size.width * 5 < image.cols * 4 && size.height * 5 < image.rows * 4;
  // Both sides must fall below 80 percent for area averaging: 1000 to 799 takes it, 1000 to 800
  // stays with Lanczos.
  cv::resize(image, out, size, 0, 0, shrink ? cv::INTER_AREA : cv::INTER_LANCZOS4);
  return out;
}

cv::Mat upright(const cv::Mat& image) {
  if (image.cols <= image.rows) return image;
  cv::Mat out;
  cv::rotate(image, out, cv::ROTATE_90_CLOCKWISE);
  return out;
}

cv::Size display_size(cv::Size page_file) {
  cv::Size s = page_file.width > page_file.height ? cv::Size(page_file.height, page_file.width) : page_file;
  if (s.height > kDisplayHeight) {
    // Truncated, not rounded: 2480 x 3508 gives 2480 * 1000 / 3508 = 706. The width must be
    // computed before the height is overwritten.
    s.width = static_cast<int>(static_cast<long long>(s.width) * kDisplayHeight / s.height);
    s.height = kDisplayHeight;
  }
  return s;
}

cv::Mat make_display_copy(const cv::Mat& bgra) {
  const cv::Mat up = upright(bgra);
  const cv::Size size = display_size(bgra.size());
  // Equal data pointers mean upright returned the input itself; the clone keeps edits of the
  // display copy out of the page.
  if (size == up.size()) return up.data == bgra.data ? up.clone() : up;
  return resize_lanczos(up, size);
}

cv::Mat make_thumbnail(const cv::Mat& bgra) {
  const cv::Mat up = upright(bgra);
  if (up.cols <= kThumbnailBox && up.rows <= kThumbnailBox) return up.clone();
  const double scale = std::min(double(kThumbnailBox) / up.cols, double(kThumbnailBox) / up.rows);
  // Adding 0.5 rounds to nearest, and the lower bound keeps thin strips visible: 5 x 2000 scales
  // by 0.09 to a width of 0.45, which would become 0.
  const int w = std::max(1, std::min(kThumbnailBox, static_cast<int>(up.cols * scale + 0.5)));
  const int h = std::max(1, std::min(kThumbnailBox, static_cast<int>(up.rows * scale + 0.5)));
  cv::Mat out;
  cv::resize(up, out, {w, h}, 0, 0, cv::INTER_AREA);
  return out;
}

common::Status write_back(const std::filesystem::path& file, const cv::Mat& display) {
  // The page is encoded in memory first, so a failed encoding leaves the existing file untouched.
  std::vector<uchar> bytes;
  bool ok = false;
  try {
    if (is_jpeg_name(file)) {
      cv::Mat bgr;
      cv::cvtColor(display, bgr, cv::COLOR_BGRA2BGR);
      ok = cv::imencode(".jpg", bgr, bytes, {cv::IMWRITE_JPEG_QUALITY, 95});
    } else {
      ok = cv::imencode(".png", display, bytes, {cv::IMWRITE_PNG_COMPRESSION, 3});
    }
  } catch (const cv::Exception&) {
    ok = false;
  }
  if (!ok) return common::Status::failure("Impossible d'enregistrer la page « " + file.filename().string() + " ».");
  return common::write_file_atomically(
      file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string colour_text(Rgb c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c.r, c.g, c.b);
  return buf;
}

std::optional<Rgb> parse_colour(const std::string& text) {
  unsigned r, g, b;
  // The length test refuses trailing text, which sscanf alone would ignore. Upper-case digits are
  // accepted: #FF8000 gives 255, 128, 0.
  if (text.size() != 7 || std::sscanf(text.c_str(), "#%02x%02x%02x", &r, &g, &b) != 3) return std::nullopt;
  return Rgb{static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b)};
}

std::optional<Rgb> pixel_colour(const cv::Mat& bgra, int x, int y) {
  if (x < 0 || y < 0 || x >= bgra.cols || y >= bgra.rows) return std::nullopt;
  // at() takes the row first, and the channels lie as blue, green, red, alpha.
  const cv::Vec4b p = bgra.at<cv::Vec4b>(y, x);
  return Rgb{p[2], p[1], p[0]};
}

void turn_half(cv::Mat& bgra) { cv::rotate(bgra, bgra, cv::ROTATE_180); }

void draw_rectangle(cv::Mat& bgra, cv::Point a, cv::Point b, Rgb fill, bool black_outline) {
  const cv::Point lo(std::min(a.x, b.x), std::min(a.y, b.y));
  const cv::Point hi(std::max(a.x, b.x), std::max(a.y, b.y));
  const cv::Scalar inside(fill.b, fill.g, fill.r, 255);
  cv::rectangle(bgra, lo, hi, inside, cv::FILLED);
  // Drawn after the fill and on the same corners, so it replaces the outermost pixels of the
  // rectangle.
  if (black_outline) cv::rectangle(bgra, lo, hi, cv::Scalar(0, 0, 0, 255), 1);
}

void paste_stamp(cv::Mat& bgra, const cv::Mat& stamp, cv::Point top_left, cv::Size size) {
  if (size.width <= 0 || size.height <= 0 || stamp.empty()) return;
  const cv::Rect placed(top_left, size);
  const cv::Rect visible = placed & cv::Rect(0, 0, bgra.cols, bgra.rows);
  if (visible.empty()) return;
  const cv::Mat resized = resize_lanczos(to_bgra(stamp), size);
  for (int y = visible.y; y < visible.y + visible.height; ++y) {
    // Rows and columns of the stamp count from its own corner, even off the page: with top_left.x
    // = -10, page column 0 reads stamp column 10.
    const auto* src = resized.ptr<cv::Vec4b>(y - placed.y);
    auto* dst = bgra.ptr<cv::Vec4b>(y);
    for (int x = visible.x; x < visible.x + visible.width; ++x) {
      const cv::Vec4b s = src[x - placed.x];
      const int a = s[3];
      cv::Vec4b& d = dst[x];
      // Adding 127 rounds the division to nearest. Stamp 200 at alpha 128 over 100 gives (25600 +
      // 12700 + 127) / 255 = 150; alpha 0 leaves the page value and 255 replaces it.
      for (int c = 0; c < 4; ++c) d[c] = static_cast<uchar>((s[c] * a + d[c] * (255 - a) + 127) / 255);
    }
  }
}

}  // namespace elvan::page_editor
