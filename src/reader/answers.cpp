#include "reader/answers.h"

#include "reader/header.h"
#include "reader/truncate.h"

namespace elvan::reader {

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

RowReading read_row(const cv::Mat& sheet, Networks& nets, const run::Centre& centre) {
  RowReading row;
  const cv::Point corner = answer_corner(centre.x, centre.y);
  std::vector<float> in;
  for (int pass = 0; pass < 5; ++pass) {
    shifted_window(sheet, pass, corner.x, corner.y, 150, 45, in);
    const auto ticks = nets.ticks->run(in);
    for (size_t k = 0; k < 8 && k < ticks.size(); ++k) row.sums[k] += ticks[k];
    const auto type = nets.type->run(in);
    row.type_votes[argmax(type.first(std::min<size_t>(type.size(), 2)))]++;
  }
  row.answer = answer_from(row.sums, row.type_votes);
  return row;
}

std::vector<run::Answer> read_answers(const cv::Mat& sheet, Networks& nets,
                                      std::span<const run::Centre> centres) {
  std::vector<run::Answer> out;
  out.reserve(centres.size());
  for (const run::Centre& c : centres) out.push_back(read_row(sheet, nets, c).answer);
  return out;
}

}  // namespace elvan::reader
