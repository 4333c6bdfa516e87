/*
 * Keeps an ordered list of page files with one current page, and runs the edits on that page. An
 * edit reads the display copy through a cache, pushes a clone on the undo stack, changes a second
 * clone, then renews both caches and writes the page file; undo sends a saved clone through that
 * same last step. The caches are keyed by file path, not by position, so reordering leaves them
 * valid while replacing the set has to empty them. The free functions turn canvas positions into
 * list positions, pixels and stamp sizes.
 */
#include "page_editor/page_set.h"

#include <algorithm>
#include <cmath>

namespace elvan::page_editor {

// The tops must ascend, since a later match overwrites an earlier one: with tops 5, 165, 325 a y
// of 200 gives 1. An empty list gives 0.
int drop_position(int y_in_content, const std::vector<int>& frame_tops) {
  int position = 0;
  for (size_t i = 1; i < frame_tops.size(); ++i)
    if (y_in_content >= frame_tops[i]) position = static_cast<int>(i);
  return position;
}

// Steps stop matching at the limits: eight steps from 1.0 give about 4.3, the ninth is held at
// 5.0, and one step back then gives about 4.17.
double zoom_in(double zoom) { return std::min(zoom * kZoomStep, kZoomMax); }
double zoom_out(double zoom) { return std::max(zoom / kZoomStep, kZoomMin); }

cv::Point page_point(double canvas_x, double canvas_y, cv::Point offset, double zoom) {
  return {static_cast<int>(std::trunc((canvas_x - offset.x) / zoom)),
          static_cast<int>(std::trunc((canvas_y - offset.y) / zoom))};
}

cv::Size stamp_preview_size(cv::Size picture, double scale) {
  return {static_cast<int>(picture.width * scale), static_cast<int>(picture.height * scale)};
}

StampPlacement stamp_placement(double canvas_x, double canvas_y, cv::Point offset, double zoom,
                               cv::Size preview) {
  const double cx = canvas_x - offset.x, cy = canvas_y - offset.y;
  StampPlacement p;
  // Preview pixels are screen pixels, so they shrink by the zoom: a 300-wide preview at zoom 2
  // covers 150 page pixels.
  p.size = {static_cast<int>(preview.width / zoom), static_cast<int>(preview.height / zoom)};
  // Half the preview is taken off to centre the stamp on the pointer: cx 400, zoom 2, width 300
  // gives 200 - 75 = 125.
  p.top_left = {static_cast<int>(std::trunc(cx / zoom - preview.width / (2 * zoom))),
                static_cast<int>(std::trunc(cy / zoom - preview.height / (2 * zoom)))};
  return p;
}

std::optional<fs::path> PageSet::current() const {
  if (current_ < 0 || current_ >= size()) return std::nullopt;
  return images_[static_cast<size_t>(current_)];
}

void PageSet::replace(std::vector<fs::path> pages) {
  images_ = std::move(pages);
  current_ = 0;
  displays_.clear();
  thumbnails_.clear();
  // Snapshots of the pages of the old set would land on files that are gone.
  undo_stack_.clear();
}

void PageSet::insert(const std::vector<fs::path>& pages, InsertPlace where) {
  size_t at = images_.size();
  if (where == InsertPlace::BeforeAll) {
    at = 0;
  } else if (where == InsertPlace::AfterCurrent && current_ >= 0 && current_ < size()) {
    at = static_cast<size_t>(current_) + 1;
  }
  images_.insert(images_.begin() + static_cast<long>(at), pages.begin(), pages.end());
  // After the last page was deleted current_ is -1, so the first inserted page becomes current.
  if (where == InsertPlace::BeforeAll || current_ < 0) current_ = 0;
}

void PageSet::move(int from, int to) {
  const int n = size();
  if (from < 0 || from >= n) return;
  // `to` is the position after removal: moving B of A B C D from 1 to 3 gives A C D B, and a
  // current C goes from 2 to 1.
  to = std::clamp(to, 0, n - 1);
  if (from == to) return;
  fs::path page = std::move(images_[static_cast<size_t>(from)]);
  images_.erase(images_.begin() + from);
  images_.insert(images_.begin() + to, std::move(page));
  if (current_ == from)
    current_ = to;
  else if (from < current_ && current_ <= to)
    --current_;
  else if (to <= current_ && current_ < from)
    ++current_;
}

bool PageSet::step(int delta) { return select(current_ + delta); }

bool PageSet::select(int position) {
  if (position < 0 || position >= size()) return false;
  current_ = position;
  return true;
}

bool PageSet::delete_current() {
  const auto page = current();
  if (!page) return false;
  std::error_code ec;
  fs::remove(*page, ec);
  images_.erase(images_.begin() + current_);
  // Deleting the end page steps back by one; deleting the sole page gives -1.
  if (current_ >= size()) current_ = size() - 1;
  displays_.clear();
  thumbnails_.erase(*page);
  return true;
}

const cv::Mat* PageSet::remember(const fs::path& page, cv::Mat display) {
  // Only a page new to a full cache evicts, and the entry with the lowest use number goes.
  if (!displays_.count(page) && displays_.size() >= kDisplayCacheSize) {
    auto oldest = displays_.begin();
    for (auto it = displays_.begin(); it != displays_.end(); ++it)
      if (it->second.used < oldest->second.used) oldest = it;
    displays_.erase(oldest);
  }
  Cached& slot = displays_[page];
  slot.image = std::move(display);
  slot.used = ++clock_;
  return &slot.image;
}

const cv::Mat* PageSet::display(const fs::path& page, std::string& error) {
  auto it = displays_.find(page);
  if (it != displays_.end()) {
    it->second.used = ++clock_;
    return &it->second.image;
  }
  cv::Mat file = read_page_file(page, error);
  // A failed read is not cached, so the next call tries the file again.
  if (file.empty()) return nullptr;
  return remember(page, make_display_copy(file));
}

void PageSet::cache(const fs::path& page, const cv::Mat& display, const cv::Mat& thumbnail) {
  thumbnails_[page] = thumbnail;
  if (!display.empty()) remember(page, display);
}

const cv::Mat* PageSet::thumbnail(const fs::path& page, std::string& error) {
  auto it = thumbnails_.find(page);
  if (it != thumbnails_.end()) return &it->second;
  const cv::Mat* shown = display(page, error);
  if (!shown) return nullptr;
  return &(thumbnails_[page] = make_thumbnail(*shown));
}

void PageSet::save_state(const fs::path& page, const cv::Mat& display) {
  undo_stack_.push_back({page, display.clone()});
}

common::Status PageSet::store(const fs::path& page, const cv::Mat& display) {
  // The caches take the new look before the write, so a failed write is reported while the screen
  // shows the edit.
  remember(page, display);
  // The thumbnail follows the page, so that the column shows what is saved.
  thumbnails_[page] = make_thumbnail(display);
  return write_back(page, display);
}

template <typename Edit>
common::Status PageSet::edit_current(Edit edit) {
  const auto page = current();
  if (!page) return common::Status::success();
  std::string error;
  const cv::Mat* shown = display(*page, error);
  if (!shown) return common::Status::failure(error);
  save_state(*page, *shown);
  // `shown` points into the cache, so the edit works on its own pixels; a plain Mat copy would
  // share them.
  cv::Mat changed = shown->clone();
  edit(changed);
  return store(*page, changed);
}

common::Status PageSet::flip_current() {
  return edit_current([](cv::Mat& m) { turn_half(m); });
}

common::Status PageSet::rectangle(cv::Point a, cv::Point b, bool black_outline) {
  const Rgb fill = fill_;
  return edit_current([&](cv::Mat& m) { draw_rectangle(m, a, b, fill, black_outline); });
}

common::Status PageSet::stamp(const cv::Mat& picture, StampPlacement where) {
  return edit_current([&](cv::Mat& m) { paste_stamp(m, picture, where.top_left, where.size); });
}

bool PageSet::pick_colour(cv::Point page_pixel) {
  const auto page = current();
  if (!page) return false;
  std::string error;
  const cv::Mat* shown = display(*page, error);
  if (!shown) return false;
  const auto colour = pixel_colour(*shown, page_pixel.x, page_pixel.y);
  if (!colour) return false;
  fill_ = *colour;
  return true;
}

bool PageSet::undo(common::Status& written) {
  while (!undo_stack_.empty()) {
    Snapshot last = std::move(undo_stack_.back());
    undo_stack_.pop_back();
    const auto it = std::find(images_.begin(), images_.end(), last.page);
    if (it == images_.end()) continue;  // its page was deleted since
    current_ = static_cast<int>(it - images_.begin());
    // store() takes no snapshot, so the stack shrinks with each undo.
    written = store(last.page, last.image);
    return true;
  }
  return false;
}

}  // namespace elvan::page_editor
