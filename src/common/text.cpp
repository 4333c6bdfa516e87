/*
 * Independent helpers that build text for file names and dates, and trim or compare strings; they
 * share no state.
 */
#include "common/text.h"

#include <cctype>

namespace elvan::common {

std::string index_name(long long index) {
  // Only 0 to 9 are padded; a negative index stays as it is, -1 giving "-1".
  if (index >= 0 && index <= 9) return "0" + std::to_string(index);
  return std::to_string(index);
}

std::string date_time_text(const std::tm& t) {
  char buf[64];
  std::strftime(buf, sizeof buf, "%d/%m/%Y %H:%M:%S", &t);
  return buf;
}

std::string date_time_text(std::chrono::system_clock::time_point when) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  // localtime_r fills the caller's struct, not a static one shared between threads.
  localtime_r(&tt, &local);
  return date_time_text(local);
}

std::string safe_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (const char c : name) {
    // Where char is signed, the bytes of "é" in UTF-8 are negative and would count as control
    // characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' ||
        c == '<' || c == '>' || c == '|')
      out.push_back('_');
    else
      out.push_back(c);
  }
  // Windows drops trailing dots and spaces; a name must not be only dots.
  while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
  while (!out.empty() && out.front() == ' ') out.erase(out.begin());
  // A name such as "..." or one of spaces only is empty by now and becomes "_".
  if (out.empty() || out.find_first_not_of('.') == std::string::npos) out = "_";
  return out;
}

std::string trim(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  return std::string(text.substr(b, e - b));
}

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  // Keeps the subtraction in the loop from wrapping below zero.
  if (suffix.size() > text.size()) return false;
  for (size_t k = 0; k < suffix.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(text[text.size() - suffix.size() + k])) !=
        std::tolower(static_cast<unsigned char>(suffix[k])))
      return false;
  return true;
}

}  // namespace elvan::common
