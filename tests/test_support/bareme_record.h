#pragma once
// A question record of one right box worth `points` (its maximum and total).
#include <cstddef>

#include "grading/question_record.h"

namespace elvan_test {

inline elvan::grading::QuestionRecord record(int right_box, int points) {
  elvan::grading::QuestionRecord r;
  r.points[static_cast<std::size_t>(right_box - 1)] = points;
  r.maximum = points;
  r.total = points;
  return r;
}

}  // namespace elvan_test
