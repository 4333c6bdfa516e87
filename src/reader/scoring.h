#pragma once
// Counting rules of barème types 0 to 4 and of open questions: answers and
// question records in, points, note and total out. Also used by manual review.
#include <span>
#include <string>
#include <vector>

#include "common/number_text.h"
#include "grading/question_record.h"
#include "run/run_state.h"

namespace elvan::reader {

using common::Number;

// A whole value as a whole number (2.0 -> 2), any other as a decimal.
Number as_number(double value);

// The barème type that governs every question: field 11 of the first record.
int bareme_type(std::span<const grading::QuestionRecord> bareme);

// Points of one question under barème type `s`.
Number question_points(const run::Answer& answer, const grading::QuestionRecord& record, int s);

// What a question adds to the copy's total.
double question_total_share(const grading::QuestionRecord& record, int s);

// Points of every answer with the record of the same number; answers beyond
// the last record (only possible on an inner page) get 0.
std::vector<Number> copy_points(std::span<const run::Answer> answers,
                                std::span<const grading::QuestionRecord> bareme);

struct CopyScore {
  std::vector<Number> points;
  Number note;
  Number total;
  std::string label;  // "Note : 13.5/20"
};

// A complete copy: one record per answer. The note starts from the carried note.
CopyScore score_copy(std::span<const run::Answer> answers,
                     std::span<const grading::QuestionRecord> bareme, double carried_note);

// A student row's question is fully right when its points reach its maximum.
bool fully_right(const Number& points, const grading::QuestionRecord& record);

}  // namespace elvan::reader
