#pragma once
// Header reading on the first page of a copy: the header zone is found in
// the top band, then the student code and the subject mark are read five
// times on shifted sheets and the majorities taken.
#include <array>
#include <span>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "reader/network.h"
#include "run/run_state.h"

namespace elvan::reader {

inline constexpr int kTopBandRows = 250;

// The window (x0, y0, w, h) of the sheet shifted as pass i (0 down 2 rows,
// 1 right 2 columns, 2 up 2 rows, 3 left 2 columns, 4 none), the uncovered
// band filled with the sheet's top-left level, as floats.
void shifted_window(const cv::Mat& sheet, int pass, int x0, int y0, int w, int h, std::vector<float>& out);
// The whole shifted sheet, for tests and pictures.
cv::Mat shifted_sheet(const cv::Mat& sheet, int pass);

struct Anchor {
  int k = 0;
  double dx = 0;
  double dy = 0;
};
// The first cell of greatest confidence above 0 among 208 triples.
Anchor header_anchor(std::span<const float> output);

// Top-left corner of the 220 x 60 header zone, kept inside the top band.
cv::Point header_corner(const Anchor& anchor);

// The most voted index, the lowest on ties.
int majority(std::span<const int> votes);

struct HeaderReading {
  cv::Point corner;
  std::array<int, 100> code_votes{};
  std::array<int, 3> subject_votes{};
  int code = 0;      // 0 when read beyond the class
  int subject = 0;   // 0 A, 1 B, 2 neither
};

HeaderReading read_header(const cv::Mat& sheet, Networks& nets, int class_entries);

// "Elève : " and the name, cut to 40 characters; the anonymous label when v_3 is 1.
std::string student_label(const run::RunState& state, int code);

// The first n characters of UTF-8 text.
std::string first_characters(const std::string& utf8, size_t n);

}  // namespace elvan::reader
