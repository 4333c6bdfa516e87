#pragma once
// The page set of the editor: the ordered page files, the current page, the
// caches of display copies and thumbnails, the undo stack and the edits.
// Plain data; the window only draws it.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/status.h"
#include "page_editor/page_image.h"

namespace elvan::page_editor {

namespace fs = std::filesystem;

// The entries of the insertion-place list, in its order.
enum class InsertPlace { BeforeAll = 0, AfterCurrent = 1, AfterAll = 2 };

// Where a dragged thumbnail lands: the frame under the pointer, given the
// pointer's distance below the top of the column's content and the tops of
// the frames in page order; above the first gives 0, below the last the last.
int drop_position(int y_in_content, const std::vector<int>& frame_tops);

// Zoom of the page canvas.
inline constexpr double kZoomStep = 1.2, kZoomMax = 5.0, kZoomMin = 0.1;
double zoom_in(double zoom);
double zoom_out(double zoom);

// A point of the page canvas on the display copy: (x - offset) / zoom,
// truncated towards zero.
cv::Point page_point(double canvas_x, double canvas_y, cv::Point offset, double zoom);

// A waiting stamp: its picture size on screen at a scale, the wheel's steps,
// and where a press puts it on the display copy so that it lands under its
// preview.
inline constexpr double kStampGrow = 1.1, kStampShrink = 0.9;
cv::Size stamp_preview_size(cv::Size picture, double scale);
struct StampPlacement {
  cv::Point top_left;
  cv::Size size;
};
StampPlacement stamp_placement(double canvas_x, double canvas_y, cv::Point offset, double zoom,
                               cv::Size preview);

// One earlier look of one page.
struct Snapshot {
  fs::path page;
  cv::Mat image;
};

class PageSet {
 public:
  // The set: page file paths in order; the current position (0 when empty,
  // -1 once the last page was deleted).
  const std::vector<fs::path>& images() const { return images_; }
  int current_index() const { return current_; }
  int size() const { return static_cast<int>(images_.size()); }
  bool empty() const { return images_.empty(); }
  std::optional<fs::path> current() const;

  // A new set (opening a PDF or photos): caches and undo stack emptied,
  // the first page current.
  void replace(std::vector<fs::path> pages);
  // An inserted PDF's pages: "Avant toutes les images" makes the first page
  // current, the two others keep the current page.
  void insert(const std::vector<fs::path>& pages, InsertPlace where);
  // Moves one page; the current page stays the same page.
  void move(int from, int to);
  // Pages by one: false at either end or when empty.
  bool step(int delta);
  bool select(int position);
  // Deletes the current page file from the disk and from the set.
  bool delete_current();

  // The display copy of a page, made and cached when missing; null and
  // `error` set when the page file cannot be decoded. The pointer is valid
  // until the next call.
  const cv::Mat* display(const fs::path& page, std::string& error);
  bool has_display(const fs::path& page) const { return displays_.count(page) > 0; }
  void forget_displays() { displays_.clear(); }
  // The thumbnail of a page, made from its display copy and cached.
  const cv::Mat* thumbnail(const fs::path& page, std::string& error);
  bool has_thumbnail(const fs::path& page) const { return thumbnails_.count(page) > 0; }
  void forget_thumbnails() { thumbnails_.clear(); }
  // Hands in what was made from pixels already in memory (a rendered PDF
  // page, a photo just checked): its thumbnail and, unless empty, its
  // display copy.
  void cache(const fs::path& page, const cv::Mat& display, const cv::Mat& thumbnail);

  // Display copies kept at once: each is about 3 MB, and a set may hold
  // hundreds of pages; an evicted copy is made again from its page file,
  // which every edit has already written.
  static constexpr size_t kDisplayCacheSize = 24;

  // The edits of the current page: each takes an undo snapshot, changes the
  // display copy and writes it back to the page file at once. They do
  // nothing on an empty set.
  common::Status flip_current();
  common::Status rectangle(cv::Point a, cv::Point b, bool black_outline);
  common::Status stamp(const cv::Mat& picture, StampPlacement where);
  // Right button: the fill colour becomes the pixel's; false outside the page.
  bool pick_colour(cv::Point page_pixel);
  Rgb fill_colour() const { return fill_; }
  std::string fill_color() const { return colour_text(fill_); }

  // Undo puts back the most recent snapshot on the page it was taken of
  // (written back), makes that page current and returns true; snapshots of
  // pages no longer in the set are dropped on the way.
  bool undo(common::Status& written);
  size_t undo_depth() const { return undo_stack_.size(); }

 private:
  template <typename Edit>
  common::Status edit_current(Edit edit);
  void save_state(const fs::path& page, const cv::Mat& display);
  common::Status store(const fs::path& page, const cv::Mat& display);

  std::vector<fs::path> images_;
  int current_ = 0;
  struct Cached {
    cv::Mat image;
    unsigned long long used = 0;
  };
  const cv::Mat* remember(const fs::path& page, cv::Mat display);
  std::map<fs::path, Cached> displays_;
  unsigned long long clock_ = 0;
  std::map<fs::path, cv::Mat> thumbnails_;
  std::vector<Snapshot> undo_stack_;
  Rgb fill_{};  // white until a colour is picked
};

}  // namespace elvan::page_editor
