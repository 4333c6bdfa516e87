/*
 * Finds the header on the normalised sheet and reads the student code and subject from it. The
 * unshifted top band gives an anchor, the anchor gives the zone's corner, and five shifted windows
 * at that corner each cast one vote per network. shifted_window is also what the answer rows are
 * cut with, so a change to it moves both readings.
 */
#include "reader/header.h"

#include <opencv2/imgproc.hpp>

#include "reader/truncate.h"

namespace elvan::reader {
namespace {

// Content moves by (dr, dc): pixel (r, c) of the shifted sheet comes from
// (r - dr, c - dc) of the sheet, or is the fill level when that is outside.
cv::Point2i shift_of(int pass) {
  switch (pass) {
    case 0: return {0, 2};   // (dc, dr)
    case 1: return {2, 0};
    case 2: return {0, -2};
    case 3: return {-2, 0};
    default: return {0, 0};
  }
}

}  // namespace

void shifted_window(const cv::Mat& sheet, int pass, int x0, int y0, int w, int h, std::vector<float>& out) {
  const cv::Point2i d = shift_of(pass);
  const float fill = sheet.at<std::uint8_t>(0, 0);
  out.resize(static_cast<size_t>(w) * h);
  for (int r = 0; r < h; ++r) {
    // The window stays put and the content moves, hence the minus: in pass 0 (down 2) output row 0
    // of a window at y0 = 10 reads sheet row 8, and at y0 = 0 it is fill.
    const int sr = y0 + r - d.y;
    float* o = out.data() + static_cast<size_t>(r) * w;
    if (sr < 0 || sr >= sheet.rows) {
      std::fill(o, o + w, fill);
      continue;
    }
    const auto* row = sheet.ptr<std::uint8_t>(sr);
    for (int c = 0; c < w; ++c) {
      const int sc = x0 + c - d.x;
      o[c] = (sc < 0 || sc >= sheet.cols) ? fill : row[sc];
    }
  }
}

cv::Mat shifted_sheet(const cv::Mat& sheet, int pass) {
  std::vector<float> v;
  shifted_window(sheet, pass, 0, 0, sheet.cols, sheet.rows, v);
  cv::Mat out;
  // The inner Mat only wraps v; convertTo copies the values into out before v is destroyed.
  cv::Mat(sheet.rows, sheet.cols, CV_32F, v.data()).convertTo(out, CV_8U);
  return out;
}

Anchor header_anchor(std::span<const float> o) {
  Anchor a;
  double best = 0;
  // The size test lets a short or empty output through: the anchor then keeps its zeros, which
  // header_corner turns into the corner (0, 0).
  for (int k = 0; k < 208 && static_cast<size_t>(3 * k + 2) < o.size(); ++k) {
    const double c = o[3 * k + 2];
    if (c > best) {
      best = c;
      a = {k, o[3 * k], o[3 * k + 1]};
    }
  }
  return a;
}

// Cells run down columns of 13, each 30 pixels wide and 20 high. For k = 70 and dx = dy = 0.5 the
// cell is column 5, row 5, so px = 15 + 150 - 110 = 55 and py = 10 + 100 - 35 = 75.
cv::Point header_corner(const Anchor& a) {
  int px = t(30 * a.dx + 30 * (a.k / 13) - 110);
  int py = t(20 * a.dy + 20 * (a.k % 13) - 35);
  if (px < 0) px = 0;
  if (px + 220 > 480) px = 260;
  if (py < 0) py = 0;
  if (py + 60 > kTopBandRows) py = 190;
  return {px, py};
}

int majority(std::span<const int> votes) {
  int best = 0;
  for (size_t i = 1; i < votes.size(); ++i)
    if (votes[i] > votes[best]) best = static_cast<int>(i);
  return best;
}

HeaderReading read_header(const cv::Mat& sheet, Networks& nets, int class_entries) {
  HeaderReading h;
  std::vector<float> in;
  shifted_window(sheet, 4, 0, 0, 480, kTopBandRows, in);
  h.corner = header_corner(header_anchor(nets.entete->run(in)));
  // The five passes of each network in one batch.
  std::vector<float> codes_in, subjects_in;
  for (int pass = 0; pass < 5; ++pass) {
    shifted_window(sheet, pass, h.corner.x, h.corner.y, 220, 60, in);
    codes_in.insert(codes_in.end(), in.begin(), in.end());
    // The subject network sees only the right half of the 220-pixel zone.
    shifted_window(sheet, pass, h.corner.x + 110, h.corner.y, 110, 60, in);
    subjects_in.insert(subjects_in.end(), in.begin(), in.end());
  }
  const auto codes = nets.id->run_batch(codes_in, 5);
  const auto subjects = nets.abo->run_batch(subjects_in, 5);
  for (int pass = 0; pass < 5; ++pass) {
    const std::span<const float> c = codes[pass], s = subjects[pass];
    // The cut to 100 keeps the index inside code_votes; an empty output votes for code 0.
    h.code_votes[argmax(c.first(std::min<size_t>(c.size(), 100)))]++;
    h.subject_votes[argmax(s.first(std::min<size_t>(s.size(), 3)))]++;
  }
  h.code = majority(h.code_votes);
  if (h.code >= class_entries) h.code = 0;
  h.subject = majority(h.subject_votes);
  return h;
}

std::string first_characters(const std::string& s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length of the UTF-8 sequence; a stray byte counts as one character.
    // A sequence cut off at the end can push i past the text, hence the min below.
    i += b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    ++count;
  }
  return s.substr(0, std::min(i, s.size()));
}

std::string student_label(const run::RunState& state, int code) {
  if (state.v_3 == 1) return "Elève : pas d'identité";
  const std::string* name = state.codes.find(std::to_string(code));
  // The limit includes the 8 characters of the prefix, which leaves 32 for the name.
  return first_characters("Elève : " + (name ? *name : std::string("Erreur")), 40);
}

}  // namespace elvan::reader
