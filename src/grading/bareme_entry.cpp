#include "grading/bareme_entry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace elvan::grading {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with one optional point and an optional exponent, at least one digit
// in the mantissa: "2", "2.", ".5", "-1.5", "1e3". A lone "-" or "." is not a number.
bool decimal_syntax(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

std::optional<double> cell_value(std::string_view s) {
  if (s.empty()) return 0.0;
  if (!decimal_syntax(s)) return std::nullopt;
  if (s.front() == '+') s.remove_prefix(1);
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

Bareme working_copy(const Bareme& current, int questions) {
  if (questions >= 0 && !current.empty() && current.size() == static_cast<size_t>(questions))
    return current;
  return Bareme(static_cast<size_t>(std::max(questions, 0)), QuestionRecord::fresh());
}

std::vector<EntryRow> entry_cells(const Bareme& working) {
  std::vector<EntryRow> rows;
  rows.reserve(working.size());
  for (const auto& r : working) {
    EntryRow row;
    for (int k = 0; k < kEntryColumns; ++k) row[k] = r.field(k + 1).text();
    rows.push_back(row);
  }
  return rows;
}

bool valider_nombre(std::string_view text) { return text.empty() || cell_value(text).has_value(); }

EntryOutcome records_from_cells(const std::vector<EntryRow>& rows, int type) {
  EntryOutcome out;
  Bareme records;
  for (const auto& row : rows) {
    std::array<double, kEntryColumns> v{};
    for (int k = 0; k < kEntryColumns; ++k) {
      auto value = cell_value(row[k]);
      if (!value) {
        out.title = "Erreur";
        out.text = "Certaines valeurs ne sont pas numériques.";
        return out;
      }
      v[k] = *value;
    }
    QuestionRecord r;
    double sum = 0;
    int right = 0;
    for (int k = 0; k < 8; ++k) {
      r.points[k] = Number(v[k]);
      sum += v[k];
      if (v[k] != 0) ++right;
    }
    if (type == 0 && right > 1) {
      out.title = "ATTENTION ! !";
      out.text =
          "Vous avez choisi un barème à réponse unique.\nIl ne peut pas y avoir plusieurs réponses "
          "possibles.";
      return out;
    }
    const double total = v[9];
    if (type == 0 || type == 1)
      r.maximum = Number(sum == 0 ? total : sum);
    else if (type == 4)
      r.maximum = Number(total);
    else
      r.maximum = Number(1);
    // Clamped so that an absurd typed value cannot overflow the cast.
    r.competence = static_cast<long long>(std::trunc(std::clamp(v[8], -1e15, 1e15)));
    r.type = type;
    r.total = Number(total);
    records.push_back(r);
  }
  out.records = std::move(records);
  return out;
}

}  // namespace elvan::grading
