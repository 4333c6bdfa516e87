/*
 * Resets a RunState for a new run, turns evaluation cells into text and builds the image file
 * names. Questionnaire settings, barèmes and the chosen class are left as they are by the reset.
 */
#include "run/run_state.h"

#include <algorithm>

#include "common/text.h"

namespace elvan::run {

std::string cell_text(const Cell& cell) {
  if (const auto* s = std::get_if<std::string>(&cell)) return *s;
  return std::get<Number>(cell).text();
}

int RunState::question_count() const {
  const auto n = common::parse_number(nq);
  // Text that does not parse, or a number that is not whole, counts as zero questions.
  if (!n || !n->is_whole()) return 0;
  return static_cast<int>(std::get<long long>(n->value));
}

void prepare_run(RunState& s) {
  s.resultats.clear();
  s.rapport.clear();
  s.dict_pos.clear();
  s.dict_points.clear();
  s.dict_reps.clear();
  s.rep_quest.clear();
  s.modele_A.clear();
  s.modele_B.clear();
  s.modele_A_def.clear();
  s.modele_B_def.clear();
  s.bilan_feuilles.clear();
  s.nbr_identites.clear();
  s.pages_erreurs_sujets.clear();
  s.nbr_erreur_lecture_questions.clear();
  s.doutes_lecture.clear();
  s.nb_rep_prec = 0;
  s.note_1 = 0;
  s.note_2 = 0;
  s.correction_visualisee = 0;
  // Sized from `nq`, so that setting must be final before the reset: "8" gives 8 rows of 18 zeros.
  // The max keeps a negative count from becoming a huge size_t.
  s.stats_rep.assign(static_cast<size_t>(std::max(0, s.question_count())), std::array<int, 18>{});
}

std::string qcm_page_file(int i) { return "QCM Page " + common::index_name(i) + ".png"; }
std::string fiche_reponse_file(int i) { return "Fiche_reponse_Page_" + common::index_name(i) + ".png"; }
std::string correction_file(int i) { return "Correction_" + common::index_name(i) + ".jpg"; }
std::string correction_vide_file(int i) { return "Correction_vide_" + common::index_name(i) + ".jpg"; }

}  // namespace elvan::run
