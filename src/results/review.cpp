/*
 * Turns a teacher's manual decisions on a corrected copy back into the run's records and page
 * images. review_start gives the window its starting values, and apply_review takes the choice
 * back: it scores the answers, overwrites the copy's entry in the parallel lists of RunState, then
 * has the pages redrawn from those new entries. rescore_run sends the scored copies through the
 * same path with their stored answers after a barème change. The lists share the copy number as
 * index, while page lists use copy * pages + page, so a change to one list must reach the others;
 * alignment_fault checks that they still agree.
 */
#include "results/review.h"

#include <algorithm>

#include <opencv2/imgcodecs.hpp>

#include "common/working_folder.h"
#include "reader/scoring.h"
#include "run/correction.h"

namespace elvan::results {

using run::Answer;
using run::Centre;
using run::Row;
using run::RunState;

namespace {
// Copy c has its student row at index 8 + c of rapport: copy 0 at row 8, copy 4 at row 12.
constexpr size_t kHeaderRows = 8;
// A page count below 1 counts as one page, so copy_of_page never divides by zero.
int pages_per_copy(const RunState& s) { return std::max(1, s.v); }
// Removes every occurrence of x and keeps the order of the rest; an absent x changes nothing.
void erase_value(std::vector<int>& v, int x) { v.erase(std::remove(v.begin(), v.end(), x), v.end()); }
}  // namespace

int copy_of_page(const RunState& s, int page) { return page / pages_per_copy(s); }

// The "Fin" row closes the block, so a copy number just past the last student lands on it.
// Returning nullptr there keeps apply_review from overwriting the end marker with a student.
Row* evaluation_row(RunState& s, int copy) {
  const size_t at = kHeaderRows + static_cast<size_t>(copy);
  if (copy < 0 || at >= s.rapport.size()) return nullptr;
  Row& row = s.rapport[at];
  if (!row.empty() && run::cell_text(row[0]) == "Fin") return nullptr;
  return &row;
}

// Starts from an empty map, so a name no copy carries any more disappears. With two pages per
// copy, copies 0 and 3 of the same name give that name the pages 0 and 6.
void rebuild_identities(RunState& s) {
  s.nbr_identites.clear();
  const int p = pages_per_copy(s);
  for (size_t c = 0; c < s.resultats.size(); ++c)
    s.nbr_identites[s.resultats[c].name].push_back(static_cast<int>(c) * p);
}

bool review_can_open(const RunState& s) { return s.enr == 0 && !s.resultats.empty() && !s.bilan_feuilles.empty(); }

// Each list is checked separately before it is indexed, so a copy without a record still opens,
// with an empty name, subject A and N blank answers.
ReviewStart review_start(const RunState& s, int page) {
  ReviewStart r;
  r.copy = copy_of_page(s, page);
  const size_t c = static_cast<size_t>(r.copy);
  const size_t n = static_cast<size_t>(s.question_count());
  if (c < s.resultats.size()) {
    r.name = s.resultats[c].name;
    r.subject = s.resultats[c].subject;
  }
  if (c < s.dict_reps.size()) r.answers = s.dict_reps[c];
  // A dict_points row holds name, mark, one cell per question, then subject. Three cells or fewer
  // therefore mean that no question was scored.
  const bool unscored = c >= s.dict_points.size() || s.dict_points[c].size() <= 3;
  r.answers.resize(n);
  if (unscored) {
    for (Answer& a : r.answers) a.ticks.fill(0);
    r.subject = 0;
  }
  return r;
}

bool cell_ticked(const std::string& cell) { return cell == "X"; }

Answer answer_from_cells(const std::array<std::string, 9>& cells) {
  Answer a;
  for (int k = 0; k < 8; ++k) a.ticks[k] = cell_ticked(cells[k]) ? 1 : 0;
  a.type = cell_ticked(cells[8]) ? 1 : 0;
  return a;
}

// Expects the copy's resultats, dict_reps and dict_points entries to exist and to hold the new
// score already, since mark, ticks and points are read from them. An unreadable page does not stop
// the others; the status returned is the first failure met.
common::Status redraw_copy(RunState& s, const common::WorkingFolder& folder, int copy,
                           const std::vector<std::vector<Centre>>& positions) {
  const int p = pages_per_copy(s);
  const size_t c = static_cast<size_t>(copy);
  const run::CopyResult& r = s.resultats[c];
  const run::Bareme& bareme = r.subject == 0 ? s.tab_reps_points : s.tab_reps_points_2;
  const std::vector<Answer>& answers = s.dict_reps[c];
  std::vector<common::Number> points;
  const Row& row = s.dict_points[c];
  // Starts after the name and the mark and stops before the final subject cell, leaving the points
  // of the questions.
  for (size_t k = 2; k + 1 < row.size(); ++k)
    if (const auto* n = std::get_if<common::Number>(&row[k])) points.push_back(*n);
  common::Status result = common::Status::success();
  // Index of the page's first question within the copy's answers. With 12 centres on the first
  // page and 8 on the second, the pages start at 0 and 12.
  size_t first = 0;
  for (int i = 0; i < p; ++i) {
    const int page = copy * p + i;
    const auto file = folder.path(common::paths::kImagesQcm) / run::qcm_page_file(page);
    cv::Mat img = cv::imread(file.string(), cv::IMREAD_COLOR);
    const std::vector<Centre> centres = static_cast<size_t>(i) < positions.size() ? positions[i] : std::vector<Centre>{};
    if (img.empty()) {
      if (result.ok) result = common::Status::failure("L'image « " + run::qcm_page_file(page) + " » est absente ou illisible.");
      // A missing page still uses up its questions; without this the next page would be drawn with
      // the wrong answers.
      first += centres.size();
      continue;
    }
    reader::CorrectionCall call;
    call.page = img;
    call.page_index = page;
    call.centres = centres;
    call.note = r.note;
    call.subject_number = r.subject + 1;
    call.multi_page = p > 1 ? 1 : 0;
    call.review = 1;
    call.points = points;
    // 0 for a page taller than wide, 1 otherwise.
    call.format_qcm = img.rows > img.cols ? 0 : 1;
    run::CorrectionContext ctx{answers, first, bareme, false, i == p - 1};
    if (auto st = run::correction(folder, call, ctx); !st && result.ok) result = st;
    first += centres.size();
  }
  return result;
}

// All refusals come before the first write to the state, so a warning leaves the records
// untouched. After that the order matters: the records are written first because redraw_copy reads
// them, and the identities are rebuilt once the new name is in resultats. A page that cannot be
// redrawn is reported in images but does not undo the new mark.
ReviewOutcome apply_review(RunState& s, const common::WorkingFolder& folder, int copy, const ReviewChoice& choice,
                           const AnswerSheetRedraw& answer_sheet) {
  ReviewOutcome out;
  const int p = pages_per_copy(s);
  const size_t c = static_cast<size_t>(copy);
  const size_t n = static_cast<size_t>(s.question_count());
  const int subject = choice.subject == 1 ? 1 : 0;
  const auto& model = subject == 0 ? s.modele_A_def : s.modele_B_def;
  if (c >= s.resultats.size() || c >= s.dict_points.size() || c >= s.dict_reps.size()) {
    out.kind = ReviewOutcome::Kind::bad_bareme;
    out.title = "Erreur";
    out.text = "Cette copie n'a pas de résultat enregistré.";
    return out;
  }
  // Taken before the records are overwritten, because it decides below whose centres are used. A
  // mark of 999 stands for a copy without a score.
  const bool was_scored = s.dict_points[c].size() > 3 && s.resultats[c].note.as_double() != 999;
  if (s.fiche_rep == 0 && model.empty()) {
    out.kind = ReviewOutcome::Kind::no_model;
    out.title = "Attention !";
    out.text = subject == 0 ? kNoModelA : kNoModelB;
    return out;
  }
  // A longer barème is accepted and only its first N questions count; a shorter one would leave
  // questions without a record to score against.
  const run::Bareme& bareme = subject == 0 ? s.tab_reps_points : s.tab_reps_points_2;
  if (bareme.size() < n) {
    out.kind = ReviewOutcome::Kind::bad_bareme;
    out.title = "Erreur";
    out.text = std::string("Le barème du sujet ") + (subject == 0 ? "A" : "B") + " ne compte pas " + s.nq +
               " questions.\nLes modifications ne peuvent pas être effectuées.";
    return out;
  }
  std::vector<Answer> answers = choice.answers;
  // Cuts or fills the list to N, so that answers and barème records pair up one to one.
  answers.resize(n);
  const reader::CopyScore score =
      reader::score_copy(answers, std::span<const grading::QuestionRecord>(bareme.data(), n), 0);
  out.was_unscored = s.resultats[c].note.as_double() == 999;
  out.mark = score.note;
  out.label = score.label;

  // Same layout as the evaluation block: for 20 questions, name, mark, 20 points and subject make
  // 23 cells. The one row goes to both dict_points and rapport, which alignment_fault requires to
  // be equal.
  Row row;
  row.emplace_back(choice.name);
  row.emplace_back(score.note);
  for (const auto& pts : score.points) row.emplace_back(pts);
  row.emplace_back(common::Number(subject));
  s.dict_points[c] = row;
  s.dict_reps[c] = answers;
  s.resultats[c] = {choice.name, score.note, subject};
  if (Row* block = evaluation_row(s, copy)) *block = row;

  // Positions: the copy's own rows once it was scored, else the model copy's.
  std::vector<std::vector<Centre>> positions;
  for (int i = 0; i < p; ++i) {
    const size_t page = c * static_cast<size_t>(p) + static_cast<size_t>(i);
    if (was_scored && page < s.dict_pos.size())
      positions.push_back(s.dict_pos[page]);
    else if (static_cast<size_t>(i) < model.size())
      positions.push_back(model[static_cast<size_t>(i)]);
    else
      positions.emplace_back();
  }
  if (s.fiche_rep == 0) {
    // The copy now has N answers at these rows: the next review starts from them.
    for (int i = 0; i < p; ++i) {
      const size_t page = c * static_cast<size_t>(p) + static_cast<size_t>(i);
      if (page < s.dict_pos.size()) s.dict_pos[page] = positions[static_cast<size_t>(i)];
    }
    out.images = redraw_copy(s, folder, copy, positions);
  } else if (answer_sheet) {
    out.images = answer_sheet(s, copy);
  }

  const run::CopyResult entry = s.resultats[c];
  // With fiche_rep at 1 the list is indexed by copy, otherwise by page: copy 3 of a two-page run
  // then fills entries 6 and 7.
  if (s.fiche_rep == 1) {
    if (c < s.bilan_feuilles.size()) s.bilan_feuilles[c] = entry;
  } else {
    for (int i = 0; i < p; ++i) {
      const size_t page = c * static_cast<size_t>(p) + static_cast<size_t>(i);
      if (page < s.bilan_feuilles.size()) s.bilan_feuilles[page] = entry;
    }
  }
  rebuild_identities(s);
  // The teacher has looked at the copy: its doubtful readings are settled.
  for (int i = 0; i < p; ++i) s.doutes_lecture.erase(copy * p + i);
  // The subject error is looked up under the copy's first page and the question error under its
  // last: for copy 3 with two pages, 6 and 7.
  erase_value(s.pages_erreurs_sujets, copy * p);
  if (n > 0) erase_value(s.nbr_erreur_lecture_questions, copy * p + p - 1);
  return out;
}

// Checks the barèmes of the subjects concerned before touching a copy, so a refusal never leaves a
// run half rescored. An empty subject means both.
RescoreSummary rescore_run(RunState& s, const common::WorkingFolder& folder, std::optional<int> subject,
                           const AnswerSheetRedraw& answer_sheet) {
  RescoreSummary sum;
  const size_t n = static_cast<size_t>(s.question_count());
  for (int sub = 0; sub < 2; ++sub) {
    if (subject && *subject != sub) continue;
    const run::Bareme& bareme = sub == 0 ? s.tab_reps_points : s.tab_reps_points_2;
    // A short barème only matters when some copy uses that subject.
    const bool used = std::any_of(s.resultats.begin(), s.resultats.end(),
                                  [sub](const run::CopyResult& r) { return r.subject == sub; });
    if (used && bareme.size() < n) {
      sum.refusal = std::string("Le barème du sujet ") + (sub == 0 ? "A" : "B") + " ne compte pas " + s.nq +
                    " questions.\nLes notes n'ont pas été recalculées.";
      return sum;
    }
  }
  // The reading's error lists are its own: a new score does not clear them.
  const auto identities = s.nbr_identites;
  // apply_review clears a copy's errors and doubts as if a teacher had looked at it. These
  // snapshots are put back after the loop, because here nobody did.
  const auto subjects = s.pages_erreurs_sujets;
  const auto questions = s.nbr_erreur_lecture_questions;
  const auto doubts = s.doutes_lecture;
  const size_t copies = std::min({s.resultats.size(), s.dict_points.size(), s.dict_reps.size()});
  for (size_t c = 0; c < copies; ++c) {
    // A copy, not a reference: apply_review replaces this entry, and the old mark is still needed
    // for the comparison.
    const run::CopyResult before = s.resultats[c];
    if (subject && before.subject != *subject) continue;
    // A copy without a mark, without points or with a different number of answers is counted and
    // left as it is.
    if (before.note.as_double() == 999 || s.dict_points[c].size() <= 3 || s.dict_reps[c].size() != n) {
      ++sum.unscored;
      continue;
    }
    const ReviewOutcome out =
        apply_review(s, folder, static_cast<int>(c), {before.name, before.subject, s.dict_reps[c]}, answer_sheet);
    if (out.kind != ReviewOutcome::Kind::applied) {
      ++sum.unscored;
      continue;
    }
    ++sum.rescored;
    if (!out.images.ok && sum.images.ok) sum.images = out.images;
    if (!(out.mark == before.note)) sum.changed.push_back({static_cast<int>(c), before.name, before.note, out.mark});
  }
  s.nbr_identites = identities;
  s.pages_erreurs_sujets = subjects;
  s.nbr_erreur_lecture_questions = questions;
  s.doutes_lecture = doubts;
  return sum;
}

std::string rescore_text(const RescoreSummary& sum) {
  if (!sum.refusal.empty()) return sum.refusal;
  std::string t = "Notes recalculées : " + std::to_string(sum.rescored) + " copie(s).";
  if (sum.unscored > 0)
    t += "\n" + std::to_string(sum.unscored) + " copie(s) non notée(s) restent à corriger à la main.";
  if (sum.changed.empty()) {
    t += "\nAucune note n'a changé.";
  } else {
    t += "\nNotes modifiées :";
    for (const MarkChange& m : sum.changed)
      t += "\nCopie " + std::to_string(m.copy + 1) + " (" + m.name + ") : " + m.before.text() + " -> " + m.after.text();
  }
  t += "\nLes fichiers de résultats seront à jour après « Création des fichiers de résultats ».";
  return t;
}

// Returns the first mismatch found. Sizes are compared before contents, since the final loop
// indexes the lists by copy and page without further checks.
std::string alignment_fault(const RunState& s) {
  const size_t copies = s.resultats.size();
  const size_t p = static_cast<size_t>(pages_per_copy(s));
  size_t rows = 0;
  // Rows other than "Fin" count as students, even empty ones.
  for (size_t r = kHeaderRows; r < s.rapport.size(); ++r)
    if (s.rapport[r].empty() || run::cell_text(s.rapport[r][0]) != "Fin") ++rows;
  if (rows != copies) return "rapport: " + std::to_string(rows) + " student rows for " + std::to_string(copies) + " copies";
  if (s.dict_points.size() != copies) return "dict_points: " + std::to_string(s.dict_points.size());
  if (s.dict_reps.size() != copies) return "dict_reps: " + std::to_string(s.dict_reps.size());
  if (s.dict_pos.size() != copies * p) return "dict_pos: " + std::to_string(s.dict_pos.size());
  if (!s.bilan_feuilles.empty() && s.bilan_feuilles.size() != copies * p)
    return "bilan_feuilles: " + std::to_string(s.bilan_feuilles.size());
  for (size_t c = 0; c < copies; ++c) {
    if (!(s.dict_points[c] == s.rapport[kHeaderRows + c])) return "dict_points differs from rapport at copy " + std::to_string(c);
    if (run::cell_text(s.dict_points[c][0]) != s.resultats[c].name) return "name differs at copy " + std::to_string(c);
    for (size_t k = 0; k < p && !s.bilan_feuilles.empty(); ++k)
      if (!(s.bilan_feuilles[c * p + k] == s.resultats[c])) return "bilan_feuilles differs at page " + std::to_string(c * p + k);
  }
  return "";
}

}  // namespace elvan::results
