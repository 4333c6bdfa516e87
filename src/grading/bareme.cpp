/*
 * Edits barèmes in memory and converts them to and from JSON files. Saving checks the ranges,
 * builds the text and hands it to the atomic writer. Loading checks the file size, then parses
 * from the root down to the single numbers, and one bad value rejects the whole file. Records are
 * stored as plain arrays without field names, so the writer, the reader and the field order of the
 * record must change together.
 */
#include "grading/bareme.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/atomic_file.h"

namespace elvan::grading {

using nlohmann::json;

namespace {

// Bounds of the main window's lists: a file beyond them is not ours.
constexpr size_t kMaxQuestions = 999;
constexpr long long kMaxPages = 99;
// Far beyond any mark, and small enough that sums of a whole barème can
// neither overflow nor lose whole units: a file beyond it is damaged.
constexpr double kMaxValue = 1e9;
// A barème of 999 questions is well under 1 MB.
constexpr std::uintmax_t kMaxFileBytes = 4u << 20;
// The reader compares this exactly; another value would make files already saved unreadable.
constexpr std::string_view kFormat = "elvan-bareme";

// The held alternative decides the JSON type, so 2 is written as 2 and 2.0 as 2.0, and json_number
// can tell them apart again.
json number_json(const Number& n) {
  if (n.is_whole()) return json(std::get<long long>(n.value));
  return json(std::get<double>(n.value));
}

bool in_range(double d) { return std::isfinite(d) && std::fabs(d) <= kMaxValue; }

bool in_range(const Number& n) { return in_range(n.as_double()); }

std::optional<Number> json_number(const json& j) {
  // This test comes first because is_number_integer is also true for unsigned values. Read as long
  // long, 18446744073709551615 would become -1 and pass the range check.
  if (j.is_number_unsigned()) {
    const auto u = j.get<unsigned long long>();
    if (u > static_cast<unsigned long long>(kMaxValue)) return std::nullopt;
    return Number(static_cast<long long>(u));
  }
  if (j.is_number_integer()) {
    const auto n = j.get<long long>();
    if (!in_range(static_cast<double>(n))) return std::nullopt;
    return Number(n);
  }
  if (j.is_number_float()) {
    const double d = j.get<double>();
    if (!in_range(d)) return std::nullopt;
    return Number(d);
  }
  return std::nullopt;
}

// Applies the limits that json_record enforces on reading, so that a record accepted here can be
// loaded again.
bool record_in_range(const QuestionRecord& r) {
  for (const Number& p : r.points)
    if (!in_range(p)) return false;
  return in_range(static_cast<double>(r.competence)) && in_range(r.maximum) && in_range(r.total) &&
         r.type >= 0 && r.type <= 4;
}

json record_json(const QuestionRecord& r) {
  json fields = json::array();
  // field counts from 1 and the JSON array from 0, so field(9) is read back from j[8].
  for (size_t k = 1; k <= QuestionRecord::field_count; ++k) fields.push_back(number_json(r.field(k)));
  return fields;
}

// Positions 0 to 7 hold the points, 8 the competence, 9 the maximum, 10 the type and 11 the total.
// Competence and type must be whole numbers: a type written 2.0 is refused.
std::optional<QuestionRecord> json_record(const json& j) {
  if (!j.is_array() || j.size() != QuestionRecord::field_count) return std::nullopt;
  QuestionRecord r;
  for (size_t k = 0; k < 8; ++k) {
    auto n = json_number(j[k]);
    if (!n) return std::nullopt;
    r.points[k] = *n;
  }
  const auto competence = json_number(j[8]);
  if (!competence || !competence->is_whole() || !j[10].is_number_integer()) return std::nullopt;
  r.competence = std::get<long long>(competence->value);
  const long long type = j[10].get<long long>();
  // The range is checked before the cast to int, which could otherwise cut 4294967297 down to 1.
  if (type < 0 || type > 4) return std::nullopt;
  r.type = static_cast<int>(type);
  auto maximum = json_number(j[9]);
  auto total = json_number(j[11]);
  if (!maximum || !total) return std::nullopt;
  r.maximum = *maximum;
  r.total = *total;
  return r;
}

// An empty array is accepted here; bareme_from_json adds the rule that A must not be empty.
std::optional<Bareme> json_bareme(const json& j) {
  if (!j.is_array() || j.size() > kMaxQuestions) return std::nullopt;
  Bareme b;
  for (const auto& item : j) {
    auto r = json_record(item);
    if (!r) return std::nullopt;
    b.push_back(*r);
  }
  return b;
}

}  // namespace

void remplir_quest_B(const Bareme& a, Bareme& b) { b = a; }

void choix_type_bareme(Bareme& a, Bareme& b, int t) {
  // Each record's maximum comes from its own points, so A and B can differ at the same position.
  // With type 0, points adding up to 1.5 give a maximum of 1.5, and points adding up to 0 give 1.
  // The total is left as it was.
  auto retype = [t](QuestionRecord& r) {
    r.type = t;
    if (t == 0 || t == 1) {
      const Number sum = r.points_sum();
      r.maximum = sum.as_double() == 0 ? Number(1) : sum;
    } else {
      r.maximum = Number(1);
    }
  };
  for (size_t i = 0; i < a.size(); ++i) {
    retype(a[i]);
    if (i < b.size()) retype(b[i]);
  }
}

int stored_type(const Bareme& a) { return a.empty() ? 0 : a.front().type; }

bool same_question_count(const Bareme& a, const Bareme& b, int questions) {
  // The sign is tested first, because -1 cast to size_t would be a huge count.
  return questions >= 0 && a.size() == static_cast<size_t>(questions) &&
         b.size() == static_cast<size_t>(questions);
}

std::filesystem::path bareme_file_target(const std::filesystem::path& chosen) {
  const std::string text = chosen.string();
  if (text.size() >= 4 && text.compare(text.size() - 4, 4, ".bar") == 0) return chosen;
  return std::filesystem::path(text + ".bar");
}

std::string bareme_to_json(const BaremeFile& file) {
  json a = json::array(), b = json::array();
  for (const auto& r : file.a) a.push_back(record_json(r));
  for (const auto& r : file.b) b.push_back(record_json(r));
  // The order A, B, pages is what bareme_from_json expects at positions 0, 1 and 2.
  json root = {{"format", kFormat}, {"version", 1},
               {"bareme", json::array({a, b, file.pages})}};
  return root.dump(1) + "\n";
}

std::optional<BaremeFile> bareme_from_json(std::string_view text) {
  // No exceptions: a damaged file is an ordinary outcome.
  const json root = json::parse(text.begin(), text.end(), nullptr, false);
  // With exceptions turned off, parse reports bad text as a discarded value.
  if (root.is_discarded() || !root.is_object()) return std::nullopt;
  const auto format = root.find("format");
  const auto version = root.find("version");
  const auto value = root.find("bareme");
  if (format == root.end() || *format != kFormat || version == root.end() || *version != 1 ||
      value == root.end() || !value->is_array() || value->size() != 3)
    return std::nullopt;
  auto a = json_bareme((*value)[0]);
  auto b = json_bareme((*value)[1]);
  const json& pages = (*value)[2];
  // A has one record per question: without any, the file holds no barème.
  if (!a || !b || a->empty() || !pages.is_number_integer()) return std::nullopt;
  const long long p = pages.get<long long>();
  if (p < 0 || p > kMaxPages) return std::nullopt;
  // B may still be empty or differ in length from A; same_question_count is the test for that.
  return BaremeFile{std::move(*a), std::move(*b), p};
}

bool bareme_in_range(const Bareme& b) { return std::all_of(b.begin(), b.end(), record_in_range); }

common::Status save_bareme_file(const std::filesystem::path& path, const BaremeFile& file) {
  // What could not be read back is not written (an infinite maximum was
  // written as null, and the file then failed to load).
  if (!bareme_in_range(file.a) || !bareme_in_range(file.b))
    return common::Status::failure(std::string(kOutOfRangeText));
  return common::write_file_atomically(path, bareme_to_json(file));
}

std::optional<BaremeFile> load_bareme_file(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  // Checked before reading, so an oversized file is never loaded into memory. A missing file ends
  // here too, through ec.
  if (ec || size > kMaxFileBytes) return std::nullopt;
  const auto bytes = common::read_file(path);
  if (!bytes) return std::nullopt;
  return bareme_from_json(*bytes);
}

}  // namespace elvan::grading
