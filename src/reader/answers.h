#pragma once
// Answer reading: each answer row is read five times on shifted sheets by
// the tick and type networks; averages and votes give the answer.
#include <array>
#include <span>
#include <vector>

#include <opencv2/core.hpp>

#include "reader/network.h"
#include "run/run_state.h"

namespace elvan::reader {

// Top-left corner of the 150 x 45 answer window of a centre, kept on the sheet.
cv::Point answer_corner(double x, double y);

struct RowReading {
  std::array<float, 8> sums{};
  std::array<int, 2> type_votes{};
  run::Answer answer;
};

// Ticks from the sums of five passes (mean above 0.4), type by votes (0 on a tie).
run::Answer answer_from(const std::array<float, 8>& sums, const std::array<int, 2>& votes);

RowReading read_row(const cv::Mat& sheet, Networks& nets, const run::Centre& centre);

// The answers of one page, in the order of its centres.
std::vector<run::Answer> read_answers(const cv::Mat& sheet, Networks& nets,
                                      std::span<const run::Centre> centres);

}  // namespace elvan::reader
