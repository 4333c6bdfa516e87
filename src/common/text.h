#pragma once
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace elvan::common {

// File names carry page and copy indices with at least two digits:
// 0 -> "00", 9 -> "09", 10 -> "10", 100 -> "100".
std::string index_name(long long index);

// "%d/%m/%Y %H:%M:%S", 19 characters: the date of a run in report files.
std::string date_time_text(const std::tm& local_time);
std::string date_time_text(std::chrono::system_clock::time_point when);

// A name typed by a teacher made safe as one file name: no folder separators,
// no characters that file systems refuse, never "." or "..", never empty.
std::string safe_file_name(std::string_view name);

// Leading and trailing spaces and tabs removed.
std::string trim(std::string_view text);

bool ends_with_ci(std::string_view text, std::string_view suffix);

}  // namespace elvan::common
