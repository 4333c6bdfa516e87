#pragma once
// One question of a barème. Readers address the twelve fields by position
// (1 to 8 answer points, 9 competence, 10 question maximum, 11 barème type,
// 12 question total); field() gives that view, the members the named one.
#include <array>
#include <cstddef>
#include <vector>

#include "common/number_text.h"

namespace elvan::grading {

using common::Number;

struct QuestionRecord {
  std::array<Number, 8> points{};  // 0 = wrong answer, non-zero = right
  long long competence = 0;        // competency number, 0 = none
  Number maximum = 0;              // full marks of the question
  int type = 0;                    // barème type 0 to 4
  Number total = 1;                // question total as typed

  static constexpr std::size_t field_count = 12;

  // The record the entry window starts from: no points, total 1.
  static QuestionRecord fresh() { return QuestionRecord{}; }

  // Field at position 1 to 12, as a number (competence and type as whole numbers).
  Number field(std::size_t position) const;
  // Sum of the eight answer points, kept whole when every point is whole.
  Number points_sum() const;
  // Number of non-zero answer points.
  int right_answers() const;

  friend bool operator==(const QuestionRecord&, const QuestionRecord&) = default;
};

using Bareme = std::vector<QuestionRecord>;

}  // namespace elvan::grading
