#pragma once
// Every file that the program writes whole goes through here: the new content
// is written to a temporary file in the same folder, flushed to disk, then
// renamed over the old one. A crash or a full disk leaves the old file or the
// new one, never a truncated one.
//
// A target that is a symbolic link keeps its link: the file it points to is
// replaced. A target without any write permission is refused with a message
// and left as it is. Temporaries of the same target that a killed writer left
// behind are removed by the next successful write once they are older than
// kStaleTemporaryAge.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/status.h"

namespace elvan::common {

inline constexpr std::chrono::minutes kStaleTemporaryAge{10};

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// The producer writes the content; returning false abandons the write and
// leaves any old file untouched.
Status write_file_atomically(const std::filesystem::path& path,
                             const std::function<bool(std::string& out)>& producer);

// Appending is a whole-file replacement too: old content + new bytes.
Status append_file_atomically(const std::filesystem::path& path, std::string_view bytes);

// Whole file, or nullopt when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace elvan::common
