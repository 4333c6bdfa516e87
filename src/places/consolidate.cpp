#include <algorithm>
#include <cmath>
#include <numeric>

#include "places/places.h"

namespace elvan::places {

namespace {

struct Row {
  double x = 0, y = 0;   // confidence-weighted centre, sheet pixels
  double weight = 0;
  std::vector<double> confidences;
};

double clamp01(double c) { return std::isfinite(c) ? std::clamp(c, 0.0, 1.0) : 0.0; }

}  // namespace

// A row seen by every pass is trusted: recentring keeps it on its area alone.
// A row seen by some passes only must also show the box strip's shape (weak).
// A lone candidate is noise. The confidence orders places inside each class.
double row_score(int passes, double mean_c) {
  const double c = clamp01(mean_c);
  if (passes >= kPasses) return 0.65 + 0.3 * c;                  // (0.65, 0.95]
  if (passes >= 2) return 0.5 + 0.05 * (passes - 1) * c;         // (0.5, 0.65]
  return 0.5 * c;                                                 // [0, 0.5]
}

std::vector<Place> consolidate(std::span<const Candidate> candidates, const MergeOptions& options) {
  // The request does not mark where a pass ends, but a pass reports a row
  // from the one cell that holds its centre, so the number of candidates
  // merged into a row is the number of passes that saw it. Strongest
  // candidates first, so that rows grow around their surest points.
  std::vector<std::size_t> order(candidates.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return clamp01(candidates[a].c) > clamp01(candidates[b].c);
  });

  std::vector<Row> rows;
  for (std::size_t i : order) {
    const Candidate& k = candidates[i];
    if (!std::isfinite(k.x) || !std::isfinite(k.y)) continue;
    const double px = sheet_x(k.x), py = sheet_y(k.y);
    const double c = clamp01(k.c);
    Row* best = nullptr;
    double best_d = 0;
    for (Row& r : rows) {
      const double dx = std::abs(px - r.x), dy = std::abs(py - r.y);
      if (dx > options.column_tolerance || dy > options.row_tolerance) continue;
      const double d = dy * dy + 0.25 * dx * dx;
      if (!best || d < best_d) best = &r, best_d = d;
    }
    if (!best) {
      rows.push_back({px, py, 0, {}});
      best = &rows.back();
    }
    // A zero confidence still places the row, with a tiny weight.
    const double w = std::max(c, 1e-6);
    best->x = (best->x * best->weight + px * w) / (best->weight + w);
    best->y = (best->y * best->weight + py * w) / (best->weight + w);
    best->weight += w;
    best->confidences.push_back(c);
  }

  std::vector<Place> places;
  bool any_row = false;
  for (Row& r : rows) {
    // More than five candidates means a pass fired twice: the best five count.
    std::sort(r.confidences.begin(), r.confidences.end(), std::greater<>());
    const int n = static_cast<int>(std::min<std::size_t>(r.confidences.size(), kPasses));
    const double mean = std::accumulate(r.confidences.begin(), r.confidences.begin() + n, 0.0) / n;
    any_row = any_row || n >= 2;
    places.push_back({r.x, r.y, row_score(n, mean)});
  }
  if (!any_row) return {};
  std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  });
  return places;
}

}  // namespace elvan::places
