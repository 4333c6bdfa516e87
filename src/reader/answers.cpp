/*
 * Turns row centres into answers. A window is cut around each centre, and its five shifted copies
 * go to both the tick and the type network from one shared input buffer. Outputs come back in the
 * same row-then-pass order, so 5 * r + pass finds them again, and answer_from reduces the sums and
 * votes.
 */
#include "reader/answers.h"

#include <algorithm>

#include "reader/header.h"
#include "reader/truncate.h"

namespace elvan::reader {

// The window is centred on (x, y) and assumes a 480 x 640 sheet. The clamp lands one pixel short
// of the edge: x = 405 gives 330, which just fits and stays, while x = 406 gives 331 and becomes
// 329.
cv::Point answer_corner(double x, double y) {
  int xd = t(x - 75), yd = t(y - 22);
  if (xd + 150 > 480) xd = 329;
  if (yd + 45 > 640) yd = 594;
  if (xd < 0) xd = 0;
  if (yd < 0) yd = 0;
  return {xd, yd};
}

run::Answer answer_from(const std::array<float, 8>& sums, const std::array<int, 2>& votes) {
  run::Answer a;
  // float32, as the network gives its values: five outputs of 0.4 average to 0.4, not above it.
  for (int k = 0; k < 8; ++k) a.ticks[k] = sums[k] / 5.f > 0.4f ? 1 : 0;
  a.type = votes[1] > votes[0] ? 1 : 0;
  return a;
}

namespace {

// Every row's five passes in one batch per network, in row then pass order.
std::vector<RowReading> read_rows(const cv::Mat& sheet, Networks& nets, std::span<const run::Centre> centres) {
  std::vector<float> inputs, in;
  inputs.reserve(centres.size() * 5 * 150 * 45);
  for (const run::Centre& c : centres) {
    const cv::Point corner = answer_corner(c.x, c.y);
    for (int pass = 0; pass < 5; ++pass) {
      shifted_window(sheet, pass, corner.x, corner.y, 150, 45, in);
      inputs.insert(inputs.end(), in.begin(), in.end());
    }
  }
  const std::size_t count = centres.size() * 5;
  const auto ticks = nets.ticks->run_batch(inputs, count);
  const auto types = nets.type->run_batch(inputs, count);
  std::vector<RowReading> rows(centres.size());
  for (size_t r = 0; r < rows.size(); ++r) {
    RowReading& row = rows[r];
    for (size_t pass = 0; pass < 5; ++pass) {
      const std::span<const float> t = ticks[5 * r + pass], type = types[5 * r + pass];
      for (size_t k = 0; k < 8 && k < t.size(); ++k) row.sums[k] += t[k];
      // A refused run gives an empty output: it adds nothing to the sums, and argmax of an empty
      // span is 0, so it votes for type 0.
      row.type_votes[argmax(type.first(std::min<size_t>(type.size(), 2)))]++;
    }
    row.answer = answer_from(row.sums, row.type_votes);
  }
  return rows;
}

}  // namespace

RowReading read_row(const cv::Mat& sheet, Networks& nets, const run::Centre& centre) {
  return read_rows(sheet, nets, std::span(&centre, 1)).front();
}

std::vector<run::Answer> read_answers(const cv::Mat& sheet, Networks& nets,
                                      std::span<const run::Centre> centres) {
  std::vector<run::Answer> out;
  out.reserve(centres.size());
  for (const RowReading& row : read_rows(sheet, nets, centres)) out.push_back(row.answer);
  return out;
}

}  // namespace elvan::reader
