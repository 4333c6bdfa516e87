#pragma once
// Page preparation: the picture of a page (photo, PDF page, camera frame)
// becomes the image lance_reseau reads, with the sheet found and framed.
#include <array>

#include <opencv2/core.hpp>

namespace elvan::run {

enum class PageKind { Photo, Pdf, Video };

struct PreparedPage {
  // What lance_reseau gets: photos and PDF pages 480 x 640 RGB upright
  // (source kind 1 or 2); video frames 640 x 480 BGR, page top to the right (kind 0).
  cv::Mat page;
  // The same framed page, upright BGR 595 x 842, on which `correction` draws.
  cv::Mat rendering;
  bool sheet_found = false;   // false: the whole picture was used
  int quarter_turns = 0;      // counter-clockwise quarter turns applied
  // Corners of the sheet in the input picture: top-left, top-right,
  // bottom-right, bottom-left of the upright page.
  std::array<cv::Point2f, 4> corners{};
};

// A framed camera frame's light, for what reads it: the sheet reader's
// networks read it evened out part of the way (its video contrast and
// brightness then act alike on lit and shaded paper); an answer sheet's
// boxes are judged against each other as taken.
enum class Light { Evened, AsTaken };

// `image` is BGR (or grey). With `framing` off (recentrage_1 = 0) the picture
// is resized as it is. `light` concerns framed camera frames only.
PreparedPage prepare_page(const cv::Mat& image, PageKind kind, bool framing, Light light = Light::Evened);

// The framed page of a photo or PDF page at `scale` times the 480 x 640 the
// reader gets, RGB upright, from the picture `prepared` was made from:
// answer-sheet boxes are read on it, a light pencil tick being finer than a
// pixel of the 480 x 640 page.
cv::Mat framed_detail(const cv::Mat& image, const PreparedPage& prepared, int scale);

// A photo or PDF page (BGR, 8-bit) made ready for the reader's grey: where
// a coloured ink darkens one channel clearly more than the grey, the page is
// darkened there to match (its hue kept). prepare_page does it to those pages.
void deepen_coloured_ink(cv::Mat& bgr);

// Source kind of lance_reseau for a page kind: video 0, photo 1, pdf 2.
inline int source_kind(PageKind k) { return k == PageKind::Video ? 0 : k == PageKind::Photo ? 1 : 2; }

}  // namespace elvan::run
