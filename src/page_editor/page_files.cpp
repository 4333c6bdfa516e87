/*
 * Builds the names of page files, lists the pictures of a folder and swaps a rebuilt working
 * folder into place. Numbers are padded with zeros so that sorting by path gives page order, up to
 * 99999. For a rebuild, prepare comes first, files are then written under staging(), and commit
 * moves them to the paths that final_path gives. Filesystem calls report through error codes
 * rather than exceptions.
 */
#include "page_editor/page_files.h"

#include <algorithm>
#include <cstdio>

namespace elvan::page_editor {

std::string page_number(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%05d", n);
  return buf;
}

std::string pdf_page_name(int n) { return page_number(n) + "_01.png"; }

std::string insert_page_name(int n, int batch) {
  if (batch <= 1) return "insert_" + page_number(n) + ".png";
  return "insert_" + page_number(n) + "_" + std::to_string(batch) + ".png";
}

// One taken name rules out the whole batch: with insert_00002.png present and a count of 3, batch
// 1 fails and the names ending in _2 are tried. A count of 0 gives 1.
int free_insert_batch(const fs::path& folder, int count) {
  for (int batch = 1;; ++batch) {
    bool free = true;
    std::error_code ec;
    for (int n = 1; n <= count && free; ++n)
      free = !fs::exists(folder / insert_page_name(n, batch), ec);
    if (free) return batch;
  }
}

std::string photo_page_name(int n, const fs::path& photo) {
  std::string ext = photo.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return page_number(n) + ext;
}

namespace {
bool ends_with(const std::string& s, std::string_view end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}
}  // namespace

bool is_picture_name(const std::string& name) {
  for (std::string_view end : {".png", ".jpg", ".jpeg", ".PNG", ".JPG", ".JPEG"})
    if (ends_with(name, end)) return true;
  return false;
}

std::vector<fs::path> list_pictures(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // A code of its own, since the loop stops on ec and one failed type query must not cut the
    // list short.
    std::error_code type_ec;
    if (it->is_directory(type_ec)) continue;
    if (is_picture_name(it->path().filename().string())) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end(),
            [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return out;
}

bool is_jpeg_name(const fs::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return ext == ".jpg" || ext == ".jpeg";
}

// Compares whole path components after resolving links and dots, so a folder named ab does not
// count as inside a.
bool lies_inside(const fs::path& file, const fs::path& folder) {
  std::error_code ec;
  const fs::path f = fs::weakly_canonical(fs::absolute(file, ec), ec);
  const fs::path d = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  auto fi = f.begin();
  for (auto di = d.begin(); di != d.end(); ++di, ++fi) {
    if (di->empty()) continue;  // trailing separator
    if (fi == f.end() || *fi != *di) return false;
  }
  return true;
}

StagedFolder::StagedFolder(fs::path target) : target_(std::move(target)) {
  staging_ = target_;
  // += extends the last name without adding a separator, which gives a sibling such as "Images
  // Pdf.partiel" that commit can rename within one parent folder.
  staging_ += ".partiel";
}

StagedFolder::~StagedFolder() {
  if (committed_) return;
  std::error_code ec;
  fs::remove_all(staging_, ec);
}

common::Status StagedFolder::prepare() {
  std::error_code ec;
  fs::remove_all(staging_, ec);
  // create_directories returns false for a folder that already exists, so leftovers that could not
  // be removed fail here too.
  if (!fs::create_directories(staging_, ec) || ec)
    return common::Status::failure("Impossible de créer le dossier « " + staging_.filename().string() + " ».");
  return common::Status::success();
}

fs::path StagedFolder::final_path(const fs::path& staged_file) const {
  return target_ / staged_file.filename();
}

common::Status StagedFolder::commit() {
  std::error_code ec;
  // The target goes first because a rename onto a non-empty folder fails; a missing target is no
  // error.
  fs::remove_all(target_, ec);
  if (ec)
    return common::Status::failure("Impossible de vider le dossier « " + target_.filename().string() + " ».");
  fs::rename(staging_, target_, ec);
  if (ec)
    return common::Status::failure("Impossible de remplir le dossier « " + target_.filename().string() + " ».");
  committed_ = true;
  return common::Status::success();
}

common::Status ensure_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // An existing folder makes create_directories return false without an error, so only ec and the
  // final state are tested.
  if (ec || !fs::is_directory(folder, ec))
    return common::Status::failure("Impossible de créer le dossier « " + folder.filename().string() + " ».");
  return common::Status::success();
}

}  // namespace elvan::page_editor
