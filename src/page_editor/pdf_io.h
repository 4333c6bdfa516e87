#pragma once
// The editor's PDF work with MuPDF: reading the pages of a PDF into page
// files, and writing a page set as a new PDF of A4 pages.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/status.h"

namespace elvan::page_editor {

namespace fs = std::filesystem;

// Called after each page with (pages done, pages in all); returning false
// stops the work (the teacher cancelled).
using Progress = std::function<bool(int done, int total)>;

enum class Outcome { Done, Cancelled, Failed };
struct WorkResult {
  Outcome outcome = Outcome::Done;
  std::string message;  // French, when Failed
  static WorkResult done() { return {}; }
  static WorkResult cancelled() { return {Outcome::Cancelled, {}}; }
  static WorkResult failed(std::string why) { return {Outcome::Failed, std::move(why)}; }
};

// Pages are rendered at 200/96 of their size in points: 150 pixels per inch.
inline constexpr double kRenderScale = 200.0 / 96.0;
// A page whose rendering would exceed this many pixels is rendered smaller
// (a poster-sized page would otherwise need gigabytes).
inline constexpr double kMaxRenderPixels = 60e6;

class PdfDocument {
 public:
  PdfDocument();
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // Fails with a French message for a file MuPDF cannot read, a PDF locked
  // by a password, and a PDF without pages.
  common::Status open(const fs::path& file);
  int count() const;
  // Page `index` (0-based) in BGR at the render scale; empty and `error`
  // set when it cannot be rendered.
  cv::Mat render(int index, std::string& error);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Writes a rendered page as its PNG page file.
common::Status write_page_png(const fs::path& file, const cv::Mat& bgr);

// Each saved page is an A4 page (595 x 842 points) showing one JPEG picture
// (quality 75, optimised coding) of the page file turned upright and
// resized to 1500 pixels wide, scaled to fill the page with its proportions
// kept and centred.
inline constexpr int kSavedPictureWidth = 1500;
inline constexpr int kSavedJpegQuality = 75;

// The picture of one saved page, as JPEG bytes; empty and `error` set when
// the page file cannot be decoded.
std::string saved_page_jpeg(const fs::path& page_file, std::string& error);
// Writes the pages as one PDF replacing `target` atomically; a cancelled or
// failed save leaves an existing `target` as it was.
WorkResult save_pdf(const std::vector<fs::path>& pages, const fs::path& target, const Progress& progress);

// The same for any JPEG pictures, one A4 page each: `jpeg(i, error)` gives
// the bytes of picture i, or nothing and `error` set.
using JpegSource = std::function<std::string(int index, std::string& error)>;
WorkResult write_picture_pdf(int count, const JpegSource& jpeg, const fs::path& target, const Progress& progress);

}  // namespace elvan::page_editor
