#pragma once
// Positions computed in doubles become pixel indices by truncation towards
// zero. Values far outside the sheet stay far outside without overflowing an
// int (a NaN counts as far below).
namespace elvan::reader {

inline int t(double v) {
  if (!(v > -1e7)) return -10000000;
  if (v > 1e7) return 10000000;
  return static_cast<int>(v);
}

}  // namespace elvan::reader
