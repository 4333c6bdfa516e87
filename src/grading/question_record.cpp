/*
 * Gives access by position to the fields of one question record, and derives two figures from its
 * eight answer points: their sum and how many are non-zero.
 */
#include "grading/question_record.h"

#include <stdexcept>

namespace elvan::grading {

Number QuestionRecord::field(std::size_t position) const {
  if (position >= 1 && position <= 8) return points[position - 1];
  switch (position) {
    case 9: return Number(competence);
    case 10: return maximum;
    case 11: return Number(type);
    case 12: return total;
    default: throw std::out_of_range("question record field");
  }
}

Number QuestionRecord::points_sum() const {
  bool whole = true;
  long long whole_sum = 0;
  double sum = 0;
  // Both sums run side by side, so when 1.5 follows the whole points 1 and 2, the decimal sum
  // already holds 3.
  for (const Number& p : points) {
    // A sum that would overflow is kept as a decimal.
    if (!p.is_whole() || __builtin_add_overflow(whole_sum, std::get<long long>(p.value), &whole_sum))
      whole = false;
    sum += p.as_double();
  }
  if (whole) return Number(whole_sum);
  return Number(sum);
}

int QuestionRecord::right_answers() const {
  int n = 0;
  for (const Number& p : points)
    if (p.as_double() != 0) ++n;
  return n;
}

}  // namespace elvan::grading
