#pragma once
// The text of the appraisal prompt: the competency percentages of the
// students concerned over one period, or two side by side, for the teacher to
// paste after their own instructions into an AI assistant. Nothing here sends
// anything anywhere: the text is only built, shown and kept in ".pro" files.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/csv.h"
#include "common/status.h"
#include "reports/report_store.h"

namespace elvan::reports {

// One line of the criteria table: competency k is line k; each period has
// its own "Oui"/"Non" switch.
struct PromptCriterion {
  std::string text;
  bool period1 = true;
  bool period2 = true;
};

// The dates offered for the periods: 400 days "%d/%m/%Y" from 365 days
// before `today`.
std::vector<std::string> prompt_dates(std::chrono::year_month_day today);
std::chrono::year_month_day local_today();

// The text that "Charger notes" appends, for the students in class order.
// Without period 2, one block per student with values in period 1; with it,
// one block per student with values in both periods, and nothing at all
// unless somebody has values in each period. Empty when nothing is to add.
std::string prompt_notes(const common::CsvTable& report, const std::vector<std::string>& students,
                         const std::vector<PromptCriterion>& criteria, const Period& period1,
                         const std::optional<Period>& period2);

// Prompt files: one stored text, kept as a small JSON object so that a file
// that is not a prompt file (or was cut short) is recognised and loads nothing.
std::string prompt_file_bytes(std::string_view text);
std::optional<std::string> prompt_from_bytes(std::string_view bytes);
common::Status save_prompt_file(const std::filesystem::path& path, std::string_view text);
std::optional<std::string> load_prompt_file(const std::filesystem::path& path);
// The chosen name with ".pro" added unless it already ends so.
std::filesystem::path prompt_file_target(const std::filesystem::path& chosen);

}  // namespace elvan::reports
