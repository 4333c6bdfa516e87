#pragma once
// Candidate lists as the reader sends them: pass 0 first, then within a
// pass by cell (column-major), each pass a few pixels off the true centre.
#include <algorithm>
#include <vector>

#include "places/places.h"

struct TestRow {
  double sheet_x, sheet_y;   // true centre, sheet pixels
  unsigned passes = 0x1f;    // bit i: seen by pass i
  double c = 0.95;
};

inline std::vector<elvan::places::Candidate> five_passes(const std::vector<TestRow>& rows) {
  // What each pass typically adds to the position, pixels (x, y).
  static const double jitter[5][2] = {{1.5, -2}, {-2.5, 1}, {0.5, 3}, {-1, -1.5}, {2, 0.5}};
  std::vector<elvan::places::Candidate> out;
  for (int pass = 0; pass < elvan::places::kPasses; ++pass) {
    std::vector<elvan::places::Candidate> one;
    for (const TestRow& r : rows) {
      if (!(r.passes & (1u << pass))) continue;
      one.push_back({(r.sheet_x + jitter[pass][0] - 240.0) / 20.0, (r.sheet_y + jitter[pass][1]) / 30.0, r.c});
    }
    std::stable_sort(one.begin(), one.end(), [](const auto& a, const auto& b) {
      const int ka = int(a.x) * 23 + int(a.y), kb = int(b.x) * 23 + int(b.y);
      return ka < kb;
    });
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}
