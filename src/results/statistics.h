#pragma once
// After a run: the answer statistics workbook, and the run's marks inserted
// into an evaluation already kept in the class's report file.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "common/working_folder.h"
#include "run/run_state.h"

namespace elvan::results {

inline constexpr std::string_view kStatsWorkbook = "Résultats/Stats_questionnaire.xlsx";

// The bytes of "Stats_questionnaire.xlsx": two heading rows, then one row per question.
std::optional<std::string> stats_workbook(const std::vector<std::array<int, 18>>& stats);

// affiche_stats: writes the workbook from stats_rep, replacing the file.
common::Status affiche_stats(const run::RunState& state, const common::WorkingFolder& folder);

// The evaluations of the class's report file, each with the row of its Date row.
struct EvaluationEntry {
  std::string name;
  size_t date_row = 0;
};
std::vector<EvaluationEntry> evaluation_entries(const common::WorkingFolder& folder, std::string_view class_file);

inline constexpr const char* kNoRunText =
    "Il faut effectuer une correction avant d'insérer les résultats dans une évaluation existante.";
inline constexpr const char* kQuestionCountText = "Le nombre de questions ne correspond pas à celui du bilan choisi.";
inline constexpr const char* kNoClassText = "Il faut choisir une classe.";
inline constexpr const char* kNoReportText = "Cette classe n'a encore aucune évaluation enregistrée.";
std::string replace_question(const std::string& name);

struct InsertResult {
  bool written = false;
  std::string warning;  // "" or a text for "ATTENTION ! !"
};

// insertion_resultats: the run's student rows into the block whose Date row
// stands at `date_row`; `replace(name)` answers for a student already there.
InsertResult insert_run(const run::RunState& state, const common::WorkingFolder& folder, size_t date_row,
                        const std::function<bool(const std::string& name)>& replace);

}  // namespace elvan::results
