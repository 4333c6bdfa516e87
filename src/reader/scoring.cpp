/*
 * Turns ticked boxes into points, and points into a copy's note and label. The type of the first
 * record selects one rule for all closed questions, while an answer of type 1 is read as a mark
 * written by ticks, whatever that rule is. copy_points applies question_points to each answer, and
 * score_copy sums the result on top of the carried note, rounding once at the end.
 */
#include "reader/scoring.h"

#include <cmath>

namespace elvan::reader {
namespace {

double round1(double v) { return common::round_decimals(v, 1); }

// Errors of a row: right boxes left empty plus wrong boxes ticked.
int errors(const run::Answer& a, const grading::QuestionRecord& r) {
  // Any nonzero points make a box right. If boxes 1 and 3 are right and 1 and 2 are ticked, e is
  // 2: one missed and one wrong.
  int e = 0;
  for (int k = 0; k < 8; ++k) {
    const bool right = r.points[k].as_double() != 0;
    if (right != (a.ticks[k] != 0)) ++e;
  }
  return e;
}

// The first tick among boxes 1 to 6 gives the whole mark, box 7 adds a half and box 8 changes the
// sign: ticks on 3, 7 and 8 give -3.5. Further ticks among the first six are ignored.
double open_points(const run::Answer& a) {
  int j = 0;
  for (int k = 0; k < 6 && j == 0; ++k)
    if (a.ticks[k]) j = k + 1;
  double p = a.ticks[6] ? j + 0.5 : j;
  if (a.ticks[7]) p = -p;
  return p;
}

}  // namespace

Number as_number(double value) {
  // Below 9e15 a double still holds every whole number exactly and the cast fits; infinities and
  // NaN must not reach it.
  if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9e15)
    return Number(static_cast<long long>(value));
  return Number(value);
}

int bareme_type(std::span<const grading::QuestionRecord> bareme) {
  return bareme.empty() ? 0 : bareme.front().type;
}

Number question_points(const run::Answer& a, const grading::QuestionRecord& r, int s) {
  if (a.type == 1) return as_number(open_points(a));
  if (s == 0 || s == 1) {
    int g = 0, n = 0;
    double sum = 0;
    for (int k = 0; k < 8; ++k) {
      if (r.points[k].as_double() > 0) ++g;
      if (a.ticks[k]) {
        ++n;
        sum += r.points[k].as_double();
      }
    }
    // More ticks than boxes with positive points. Type 0 then gives 0; type 1 halves the sum for
    // one extra tick and gives 0 from two. With two right boxes worth 2 each and a third tick
    // worth 0, type 1 gives 2.
    if (n > g) {
      if (s == 0 || n - g >= 2) return Number(0);
      return as_number(sum / 2);
    }
    return as_number(sum);
  }
  const double q = std::trunc(r.total.as_double());
  const int e = errors(a, r);
  double p = 0;
  if (s == 2 || s == 3) {
    // Each error costs 1/s of the total: with q = 4, one error leaves 2 under type 2 and 2.7 under
    // type 3. Too many errors go negative and end at 0 below.
    p = round1(q * (1 - e * (1.0 / s)));
  } else {
    int x = 0, y = 0;
    for (int k = 0; k < 8; ++k) {
      if (r.points[k].as_double() != 0) {
        ++x;
        if (a.ticks[k]) ++y;
      }
    }
    // A missed right box counts twice, absent from y and present in e: with 3 right boxes, 2 of
    // them ticked and q = 6, the result is (2 - 1) / 3 * 6 = 2. A record with no right box gives 0
    // instead of dividing by zero.
    p = x != 0 ? round1(static_cast<double>(y - e) / x * q) : 0.0;
  }
  return as_number(p < 0 ? 0.0 : p);
}

double question_total_share(const grading::QuestionRecord& r, int s) {
  return (s == 0 || s == 1) ? r.maximum.as_double() : r.total.as_double();
}

std::vector<Number> copy_points(std::span<const run::Answer> answers,
                                std::span<const grading::QuestionRecord> bareme) {
  const int s = bareme_type(bareme);
  std::vector<Number> points;
  points.reserve(answers.size());
  for (size_t i = 0; i < answers.size(); ++i)
    points.push_back(i < bareme.size() ? question_points(answers[i], bareme[i], s) : Number(0));
  return points;
}

CopyScore score_copy(std::span<const run::Answer> answers,
                     std::span<const grading::QuestionRecord> bareme, double carried_note) {
  CopyScore score;
  score.points = copy_points(answers, bareme);
  const int s = bareme_type(bareme);
  double note = carried_note;
  double total = 0;
  for (size_t i = 0; i < score.points.size(); ++i) {
    note += score.points[i].as_double();
    // Only questions that have both an answer and a record add to the total.
    if (i < bareme.size()) total += question_total_share(bareme[i], s);
  }
  note = round1(note);
  // Single questions can be negative, for instance open ones with box 8 ticked, and may lower the
  // sum; only the copy's final note is held at 0.
  if (note < 0) note = 0;
  score.note = as_number(note);
  score.total = as_number(total);
  score.label = "Note : " + score.note.text() + "/" + score.total.text();
  return score;
}

bool fully_right(const Number& points, const grading::QuestionRecord& record) {
  // Exact comparison with no tolerance; points above the maximum do not count as fully right
  // either.
  return points.as_double() == record.maximum.as_double();
}

}  // namespace elvan::reader
