/*
 * Lists, as short French labels, the boxes and votes of a finished reading that were not
 * clear-cut; it changes no result.
 */
#include "reader/doubts.h"

#include <algorithm>

namespace elvan::reader {

namespace {
constexpr double kPasses = 5.0;

// Votes are split when any entry other than the winner got one.
template <size_t N>
bool split(const std::array<int, N>& votes) {
  return std::count_if(votes.begin(), votes.end(), [](int v) { return v > 0; }) > 1;
}
}  // namespace

std::vector<std::string> row_doubts(const RowReading& row, int question, DoubtBand band) {
  std::vector<std::string> out;
  const std::string q = "Q." + std::to_string(question);
  for (int k = 0; k < 8; ++k) {
    const double mean = row.sums[static_cast<size_t>(k)] / kPasses;
    // Both ends count, on either side of the tick threshold: with the default band a sum of 2.0
    // (mean 0.4, not ticked) is listed, a sum of 3.0 (mean 0.6) is not.
    if (mean >= band.low && mean <= band.high) out.push_back(q + " case " + std::to_string(k + 1));
  }
  if (split(row.type_votes)) out.push_back(q + " type");
  return out;
}

std::vector<std::string> header_doubts(const HeaderReading& h) {
  std::vector<std::string> out;
  if (split(h.code_votes)) out.push_back("code élève");
  if (split(h.subject_votes)) out.push_back("sujet");
  return out;
}

}  // namespace elvan::reader
