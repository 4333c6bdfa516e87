#pragma once
// Manual review of a corrected copy, and the records that follow a copy's
// identity: what the review window opens on, the copy scored again from the
// answers the teacher corrected, its pages redrawn and every list of the run
// brought up to date. Plain code: the windows hand in the choices.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "common/working_folder.h"
#include "run/run_state.h"

namespace elvan::results {

// The copy of a page: copy c owns pages c*P .. c*P + P - 1.
int copy_of_page(const run::RunState& state, int page_index);

// The student row of copy c in the run's evaluation block (8 header rows
// first); nullptr when the block does not hold it.
run::Row* evaluation_row(run::RunState& state, int copy);

// Every name maps to the first pages of the copies that carry it, in copy order.
void rebuild_identities(run::RunState& state);

// The review opens only after a run whose pages are browsed, recording off.
bool review_can_open(const run::RunState& state);

// What the window shows for the copy of the displayed page: the name, the
// subject (A for an unscored copy) and N answers (an unscored copy's ticks
// are cleared, its question types kept, its list cut or filled to N).
struct ReviewStart {
  int copy = 0;
  std::string name;
  int subject = 0;
  std::vector<run::Answer> answers;
};
ReviewStart review_start(const run::RunState& state, int page_index);

// A cell counts as ticked when it holds exactly "X".
bool cell_ticked(const std::string& cell);
// The nine cells of a question (answers 1 to 8, then the open-question cell).
run::Answer answer_from_cells(const std::array<std::string, 9>& cells);

struct ReviewChoice {
  std::string name;
  int subject = 0;  // 0 A, 1 B
  std::vector<run::Answer> answers;
};

// The answer-sheet redraw of a copy, when "Fiche réponses" is ticked (its
// reader lives with the answer-sheet mode); unset: the images stay as they are.
using AnswerSheetRedraw = std::function<common::Status(run::RunState&, int copy)>;

struct ReviewOutcome {
  enum class Kind { applied, no_model, bad_bareme };
  Kind kind = Kind::applied;
  std::string title, text;        // the warning when not applied
  bool was_unscored = false;
  common::Number mark;
  std::string label;              // "Note : 10/20"
  common::Status images = common::Status::success();  // a page that could not be redrawn
};

inline constexpr const char* kNoModelA =
    "Aucune copie de sujet A n'a été bien corrigée.\nLes modifications ne peuvent pas être effectuées.";
inline constexpr const char* kNoModelB =
    "Aucune copie de sujet B n'a été bien corrigée.\nLes modifications ne peuvent pas être effectuées.";

// "Valider": scores the copy with the barème of the chosen subject, redraws
// its pages and updates resultats, bilan_feuilles, the evaluation block,
// dict_points, dict_reps, dict_pos, nbr_identites and the error lists.
// Nothing changes when the warning is returned.
ReviewOutcome apply_review(run::RunState& state, const common::WorkingFolder& folder, int copy,
                           const ReviewChoice& choice, const AnswerSheetRedraw& answer_sheet = {});

// Redraws the pages of a scored copy from its records (sheet mode).
common::Status redraw_copy(run::RunState& state, const common::WorkingFolder& folder, int copy,
                           const std::vector<std::vector<run::Centre>>& positions);

// "Recalculer les notes" after a barème was corrected: every scored copy of
// the run (of one subject, or of both) is scored again from its stored
// answers with the current barème, redrawn and recorded; nothing is read
// again. The error lists stay as the reading left them.
struct MarkChange {
  int copy = 0;
  std::string name;
  common::Number before, after;
};
struct RescoreSummary {
  int rescored = 0;
  int unscored = 0;                 // copies left for the manual review
  std::vector<MarkChange> changed;  // in copy order
  std::string refusal;              // a barème that cannot score the copies; nothing changed
  common::Status images = common::Status::success();
};
RescoreSummary rescore_run(run::RunState& state, const common::WorkingFolder& folder, std::optional<int> subject = {},
                           const AnswerSheetRedraw& answer_sheet = {});
// The teacher's summary: how many copies, and every mark that changed.
std::string rescore_text(const RescoreSummary& summary);

// Whether the run's lists line up: one result, evaluation row, dict_points
// and dict_reps entry per copy, one dict_pos entry per page; "" when they do.
std::string alignment_fault(const run::RunState& state);

}  // namespace elvan::results
