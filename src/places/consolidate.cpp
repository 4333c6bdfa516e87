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

// Where candidates may lie, sheet pixels: the strip with a cell's margin.
constexpr double kLeft = 240.0 - 20.0, kRight = 480.0 + 20.0, kTop = -30.0, kBottom = 640.0 + 30.0;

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

  // Rows are looked up in a grid of tolerance-sized buckets, so that 10 000
  // scattered candidates (the most a request may hold) cost milliseconds,
  // not the 40 ms of comparing every pair.
  const double bw = std::max(options.column_tolerance, 1.0), bh = std::max(options.row_tolerance, 1.0);
  const int nx = static_cast<int>((kRight - kLeft) / bw) + 1, ny = static_cast<int>((kBottom - kTop) / bh) + 1;
  std::vector<std::vector<std::size_t>> grid(static_cast<std::size_t>(nx) * ny);
  const auto bucket = [&](double x, double y) {
    const int ix = std::clamp(static_cast<int>((x - kLeft) / bw), 0, nx - 1);
    const int iy = std::clamp(static_cast<int>((y - kTop) / bh), 0, ny - 1);
    return std::pair{ix, iy};
  };
  const auto cell = [&](std::pair<int, int> b) -> std::vector<std::size_t>& {
    return grid[static_cast<std::size_t>(b.second) * nx + b.first];
  };

  std::vector<Row> rows;
  for (std::size_t i : order) {
    const Candidate& k = candidates[i];
    const double px = sheet_x(k.x), py = sheet_y(k.y);
    // Off the strip (or not a number): it cannot be an answer row.
    if (!(px >= kLeft && px <= kRight && py >= kTop && py <= kBottom)) continue;
    const double c = clamp01(k.c);
    const auto [bx, by] = bucket(px, py);
    std::size_t best = rows.size();
    double best_d = 0;
    for (int ix = std::max(bx - 1, 0); ix <= std::min(bx + 1, nx - 1); ++ix) {
      for (int iy = std::max(by - 1, 0); iy <= std::min(by + 1, ny - 1); ++iy) {
        for (std::size_t r : cell({ix, iy})) {
          const double dx = std::abs(px - rows[r].x), dy = std::abs(py - rows[r].y);
          if (dx > options.column_tolerance || dy > options.row_tolerance) continue;
          const double d = dy * dy + 0.25 * dx * dx;
          if (best == rows.size() || d < best_d || (d == best_d && r < best)) best = r, best_d = d;
        }
      }
    }
    if (best == rows.size()) {
      rows.push_back({px, py, 0, {}});
      cell(bucket(px, py)).push_back(best);
    }
    Row& row = rows[best];
    const auto before = bucket(row.x, row.y);
    // A zero confidence still places the row, with a tiny weight.
    const double w = std::max(c, 1e-6);
    row.x = (row.x * row.weight + px * w) / (row.weight + w);
    row.y = (row.y * row.weight + py * w) / (row.weight + w);
    row.weight += w;
    row.confidences.push_back(c);
    const auto after = bucket(row.x, row.y);
    if (after != before) {
      auto& from = cell(before);
      from.erase(std::find(from.begin(), from.end(), best));
      cell(after).push_back(best);
    }
  }

  std::vector<Place> places;
  bool any_row = false;
  for (Row& r : rows) {
    // More than five candidates means a pass fired twice: the best five count.
    std::sort(r.confidences.begin(), r.confidences.end(), std::greater<>());
    const int n = static_cast<int>(std::min<std::size_t>(r.confidences.size(), kPasses));
    const double mean = std::accumulate(r.confidences.begin(), r.confidences.begin() + n, 0.0) / n;
    any_row = any_row || n >= 2;
    // Positions to a thousandth of a pixel, so that the reply's text carries
    // them exactly and the reader truncates the same pixel online or offline.
    places.push_back({std::round(r.x * 1000.0) / 1000.0, std::round(r.y * 1000.0) / 1000.0, row_score(n, mean)});
  }
  if (!any_row) return {};
  std::stable_sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  });
  return places;
}

}  // namespace elvan::places
