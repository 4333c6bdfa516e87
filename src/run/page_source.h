#pragma once
// Where the pages of a run come from: photo files and the pages of a PDF.
// Every decode is guarded: a bad file gives a French message, never a throw.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

namespace elvan::run {

// Bounds checked on the file's header before anything is decoded.
inline constexpr long long kMaxPhotoPixels = 50'000'000;      // decoded picture
inline constexpr long long kMaxJpegPixels = 400'000'000;      // a JPEG before DCT scaling
inline constexpr unsigned long long kMaxPhotoFileBytes = 512ull << 20;
inline constexpr long long kMaxPdfPagePixels = 40'000'000;    // one rendered PDF page
// Long side to ask of load_photo for a page that goes through prepare_page:
// a 12-megapixel photo is then decoded at 1/4 scale.
inline constexpr int kPhotoLongSide = 960;
// An answer sheet's boxes are read on its photo at about 1920 rows.
inline constexpr int kSheetPhotoLongSide = 2400;
// Resolution of PDF pages before they are brought to the page size.
inline constexpr double kPdfDpi = 150.0;

// A photo decoded in BGR, upright as its EXIF orientation says. `min_long_side`
// is the long side the caller needs: big JPEGs may be decoded at 1/2, 1/4 or
// 1/8 scale as long as the result keeps at least that long side (0 = full size).
// Empty Mat and `error` set (French) when the file cannot be read.
cv::Mat load_photo(const std::filesystem::path& file, int min_long_side, std::string& error);

// The pages of one PDF, rendered one at a time.
class PdfPages {
 public:
  PdfPages();
  ~PdfPages();
  PdfPages(const PdfPages&) = delete;
  PdfPages& operator=(const PdfPages&) = delete;

  // False and `error` set (French) when the file cannot be opened.
  bool open(const std::filesystem::path& file, std::string& error);
  int count() const;
  // Page `index` in BGR at `dpi`; empty Mat and `error` set when it fails.
  cv::Mat render(int index, double dpi, std::string& error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace elvan::run
