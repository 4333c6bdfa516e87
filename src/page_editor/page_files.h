#pragma once
// The editor's page files: where they live and how they are named. The editor
// works on copies of its own in two working folders and never writes the
// teacher's files.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"

namespace elvan::page_editor {

namespace fs = std::filesystem;

inline constexpr std::string_view DOSSIER_PDF_IMAGES = "Images Pdf";
inline constexpr std::string_view DOSSIER_COPIES_IMAGES = "Copies_images";

// n (1-based) written as five digits: 00001.
std::string page_number(int n);
// Page n of an opened PDF: 00001_01.png.
std::string pdf_page_name(int n);
// Page n of an inserted PDF: insert_00001.png for the first insertion into
// the folder; later insertions get insert_00001_2.png, insert_00001_3.png...,
// so that they never overwrite pages inserted before.
std::string insert_page_name(int n, int batch);
// The first batch none of whose `count` names exists in `folder`.
int free_insert_batch(const fs::path& folder, int count);
// Photo n of an opened folder: 00001 + the photo's extension in lower case.
std::string photo_page_name(int n, const fs::path& photo);

// Names ending in .png, .jpg, .jpeg, .PNG, .JPG or .JPEG (these six forms:
// a.Jpg is left out).
bool is_picture_name(const std::string& name);
// The pictures directly in `folder`, sorted by path in character order.
std::vector<fs::path> list_pictures(const fs::path& folder);

// Page files named .jpg or .jpeg in any letter case are written back as JPEG.
bool is_jpeg_name(const fs::path& file);

// True when `file` is `folder` or lies somewhere under it.
bool lies_inside(const fs::path& file, const fs::path& folder);

// A working folder rebuilt in a sibling folder and swapped in only when the
// work is complete: a cancelled or failed opening leaves the pages of the
// set on screen where they are.
class StagedFolder {
 public:
  explicit StagedFolder(fs::path target);
  ~StagedFolder();  // removes the staging folder unless committed
  StagedFolder(const StagedFolder&) = delete;
  StagedFolder& operator=(const StagedFolder&) = delete;

  common::Status prepare();  // an empty staging folder
  const fs::path& staging() const { return staging_; }
  // The path a staged file will have once committed.
  fs::path final_path(const fs::path& staged_file) const;
  // Replaces the target folder (and everything in it) by the staged one.
  common::Status commit();

 private:
  fs::path target_;
  fs::path staging_;
  bool committed_ = false;
};

// Creates `folder` when missing, leaving an existing one alone.
common::Status ensure_folder(const fs::path& folder);

}  // namespace elvan::page_editor
