/*
 * Creates the data folders one by one, going on after a failure so that the others still get made.
 */
#include "common/working_folder.h"

namespace elvan::common {

bool WorkingFolder::ensure_data_folders() const {
  bool ok = true;
  for (auto name : paths::kDataFolders) {
    std::error_code ec;
    std::filesystem::create_directories(path(name), ec);
    if (ec) ok = false;
  }
  return ok;
}

}  // namespace elvan::common
