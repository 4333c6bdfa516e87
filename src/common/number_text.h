#pragma once
// Numbers as the program's files and windows write them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace elvan::common {

// A decimal in its shortest round-trip form with at least one decimal, in
// fixed notation over the whole range of a double:
// 2.0, 0.5, 12.25, 0.30000000000000004, 100000.0, 0.0001.
std::string decimal_text(double value);
// A whole number without decimals: 12, 999.
std::string whole_text(long long value);

// A value that remembers whether it was a whole number or a decimal, so that
// 2 and 2.0 are written back as they were read.
struct Number {
  std::variant<long long, double> value{0LL};

  Number() = default;
  Number(long long v) : value(v) {}         // NOLINT: implicit on purpose
  Number(int v) : value(static_cast<long long>(v)) {}  // NOLINT
  Number(double v) : value(v) {}            // NOLINT

  bool is_whole() const { return std::holds_alternative<long long>(value); }
  double as_double() const {
    return is_whole() ? static_cast<double>(std::get<long long>(value)) : std::get<double>(value);
  }
  std::string text() const {
    return is_whole() ? whole_text(std::get<long long>(value)) : decimal_text(std::get<double>(value));
  }
  friend bool operator==(const Number& a, const Number& b) { return a.value == b.value; }
};

// Reads "12" as a whole number and "12.0", "0,5" (a comma as teachers type it)
// or "1e3" as a decimal; nullopt for anything else.
std::optional<Number> parse_number(std::string_view text);

// The decimal with that many decimals nearest to the exact binary value held,
// exact halves to the even digit: 12.25 -> 12.2, 0.35 -> 0.3 (held as 0.34999...).
double round_decimals(double value, int decimals);

}  // namespace elvan::common
