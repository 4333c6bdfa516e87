#include "common/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace elvan::common {

std::string decimal_text(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // The shortest digits that read back to the same double, then written out
  // in fixed notation: 1e300 is a 1 and 300 zeros, not the 301 digits of the
  // exact binary value that a fixed to_chars would give.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(end - buf));
  const size_t e_at = sci.find('e');
  std::string digits;
  size_t first = 0;
  if (sci.front() == '-') first = 1;
  for (size_t i = first; i < e_at; ++i)
    if (sci[i] != '.') digits.push_back(sci[i]);
  int exponent = 0;
  const char* exp_begin = sci.data() + e_at + 1;
  if (*exp_begin == '+') ++exp_begin;
  std::from_chars(exp_begin, sci.data() + sci.size(), exponent);
  // Where the decimal point falls in the digits.
  const long point = 1L + exponent;
  const long n = static_cast<long>(digits.size());
  std::string s = first == 1 ? "-" : "";
  if (point <= 0) {
    s += "0.";
    s.append(static_cast<size_t>(-point), '0');
    s += digits;
  } else if (point >= n) {
    s += digits;
    s.append(static_cast<size_t>(point - n), '0');
    s += ".0";
  } else {
    s += digits.substr(0, static_cast<size_t>(point));
    s += '.';
    s += digits.substr(static_cast<size_t>(point));
  }
  return s;
}

std::string whole_text(long long value) { return std::to_string(value); }

std::optional<Number> parse_number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::string s(text);
  for (char& c : s)
    if (c == ',') c = '.';
  const char* b = s.data();
  const char* e = s.data() + s.size();
  if (*b == '+') ++b;
  if (s.find_first_of(".eE") == std::string::npos) {
    long long v = 0;
    auto [p, ec] = std::from_chars(b, e, v);
    if (ec == std::errc() && p == e) return Number(v);
    return std::nullopt;
  }
  double d = 0;
  auto [p, ec] = std::from_chars(b, e, d);
  if (ec == std::errc() && p == e && std::isfinite(d)) return Number(d);
  return std::nullopt;
}

double round_decimals(double value, int decimals) {
  if (!std::isfinite(value)) return value;
  // glibc's printf rounds the exact binary value, ties to even: what we want.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return std::strtod(buf, nullptr);
}

}  // namespace elvan::common
