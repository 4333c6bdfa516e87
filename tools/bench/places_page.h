#pragma once
// The candidate page both place-service benches send: what the five passes
// of the localisation network give for one realistic page.
#include <random>
#include <vector>

#include "places/places.h"

namespace {

// Fifteen answer rows 38 px apart, each seen by the five passes a few
// pixels apart, two of them missed by some passes, and a little noise.
std::vector<elvan::places::Candidate> page() {
  static const double jitter[5][2] = {{1.5, -2}, {-2.5, 1}, {0.5, 3}, {-1, -1.5}, {2, 0.5}};
  std::vector<elvan::places::Candidate> out;
  for (int pass = 0; pass < 5; ++pass) {
    for (int row = 0; row < 15; ++row) {
      if ((row == 4 && pass % 2) || (row == 11 && pass == 3)) continue;
      const double x = 335 + jitter[pass][0], y = 60 + 38 * row + jitter[pass][1];
      out.push_back({(x - 240) / 20, y / 30, 0.85 + 0.01 * ((row + pass) % 10)});
    }
    if (pass == 1) out.push_back({1.2, 7.4, 0.83});
    if (pass == 3) out.push_back({9.6, 19.1, 0.81});
  }
  return out;
}

// The most a request may hold, scattered over the strip.
std::vector<elvan::places::Candidate> largest_request() {
  std::mt19937 g(7);
  std::uniform_real_distribution<double> x(0, 12), y(0, 23), c(0.8, 1);
  std::vector<elvan::places::Candidate> out(10000);
  for (auto& k : out) k = {x(g), y(g), c(g)};
  return out;
}

}  // namespace
