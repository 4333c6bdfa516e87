/*
 * Builds the prompt's list of competency percentages from the report table, and stores or reloads
 * a prompt as a file. prompt_notes first computes the values of the students through
 * student_values, then formats them with value_lines, which applies the criteria switches. The
 * file functions are pairs: prompt_file_bytes and prompt_from_bytes convert the text, while
 * save_prompt_file and load_prompt_file add the disk access.
 */
#include "reports/prompt_text.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "common/atomic_file.h"

namespace elvan::reports {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// prompt_from_bytes compares against this text, so changing it makes prompt files already saved
// load nothing.
constexpr std::string_view kPromptKind = "elvan-prompt";

std::string day_text(std::chrono::year_month_day d) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02u/%02u/%04d", static_cast<unsigned>(d.day()),
                static_cast<unsigned>(d.month()), static_cast<int>(d.year()));
  return buf;
}

// Competency percentages 1 to 100 of one student over one period.
struct Values {
  std::vector<std::string> percent;  // index k - 1
  bool any = false;
};

Values student_values(const common::CsvTable& report, const std::string& student, const Period& period) {
  const CompetencyTotals t = student_totals(report, student, Selection::all_in(period));
  Values v;
  // Slot 0 is skipped, which puts competency 1 at index 0, in step with the first line of the
  // criteria table.
  for (int k = 1; k < kCompetencySlots; ++k) {
    v.percent.push_back(competency_percentage(t, k));
    v.any = v.any || v.percent.back() != "Vide";
  }
  return v;
}

// Criteria and percentages are matched by position, up to the end of the shorter list. A
// competency without a value gives no line, even when its switch is on.
std::string value_lines(const Values& v, const std::vector<PromptCriterion>& criteria, bool second) {
  std::string out;
  for (size_t k = 0; k < criteria.size() && k < v.percent.size(); ++k) {
    if (v.percent[k] == "Vide" || !(second ? criteria[k].period2 : criteria[k].period1)) continue;
    out += criteria[k].text + " : " + v.percent[k] + "\n";
  }
  return out;
}

}  // namespace

std::vector<std::string> prompt_dates(std::chrono::year_month_day today) {
  using namespace std::chrono;
  std::vector<std::string> dates;
  // Entry 365 is today and the last one, entry 399, is 34 days ahead.
  const sys_days first = sys_days(today) - days(365);
  for (int i = 0; i < 400; ++i) dates.push_back(day_text(year_month_day(first + days(i))));
  return dates;
}

std::chrono::year_month_day local_today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // std::tm counts years from 1900 and months from 0, hence the two additions.
  return std::chrono::year_month_day(std::chrono::year(local.tm_year + 1900),
                                     std::chrono::month(static_cast<unsigned>(local.tm_mon + 1)),
                                     std::chrono::day(static_cast<unsigned>(local.tm_mday)));
}

std::string prompt_notes(const common::CsvTable& report, const std::vector<std::string>& students,
                         const std::vector<PromptCriterion>& criteria, const Period& period1,
                         const std::optional<Period>& period2) {
  // All values are computed before any text is written, because the test for an empty result needs
  // to know about the whole class.
  std::vector<Values> first, second;
  bool any1 = false, any2 = false;
  for (const std::string& s : students) {
    first.push_back(student_values(report, s, period1));
    any1 = any1 || first.back().any;
    if (period2) {
      second.push_back(student_values(report, s, *period2));
      any2 = any2 || second.back().any;
    }
  }
  std::string text;
  // Passing this test does not ensure some text: if one student has values only in period 1 and
  // another only in period 2, both are skipped below.
  if (!any1 || (period2 && !any2)) return text;
  for (size_t i = 0; i < students.size(); ++i) {
    if (!period2) {
      // The switches play no part here, so a student whose valued criteria are all switched off
      // still gets a heading.
      if (!first[i].any) continue;
      text += "\n" + students[i] + " : \n" + value_lines(first[i], criteria, false);
      continue;
    }
    // The comparison needs both periods' values of the student.
    if (!first[i].any || !second[i].any) continue;
    text += "\n" + students[i] + "\nPériode 1 :\n" + value_lines(first[i], criteria, false) +
            "\nPériode 2 :\n" + value_lines(second[i], criteria, true);
  }
  return text;
}

std::string prompt_file_bytes(std::string_view text) {
  json j = {{"kind", std::string(kPromptKind)}, {"version", 1}, {"prompt", std::string(text)}};
  // With the replace handler, bytes that are not valid UTF-8 become the replacement character
  // instead of making dump throw.
  return j.dump(1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::optional<std::string> prompt_from_bytes(std::string_view bytes) {
  // Without exceptions, broken JSON gives a discarded value, which is not an object and so fails
  // the next test.
  const json j = json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  // contains() has to come before each lookup, since [] on a const object requires the key to
  // exist.
  if (!j.is_object() || !j.contains("kind") || j["kind"] != std::string(kPromptKind) || !j.contains("prompt") ||
      !j["prompt"].is_string())
    return std::nullopt;
  return j["prompt"].get<std::string>();
}

common::Status save_prompt_file(const fs::path& path, std::string_view text) {
  return common::write_file_atomically(path, prompt_file_bytes(text));
}

std::optional<std::string> load_prompt_file(const fs::path& path) {
  const auto bytes = common::read_file(path);
  if (!bytes) return std::nullopt;
  return prompt_from_bytes(*bytes);
}

fs::path prompt_file_target(const fs::path& chosen) {
  // The match is exact, so "a.PRO" becomes "a.PRO.pro"; "a.txt" becomes "a.txt.pro", as the ending
  // is added and not replaced.
  if (chosen.extension() == ".pro") return chosen;
  fs::path p = chosen;
  p += ".pro";
  return p;
}

}  // namespace elvan::reports
