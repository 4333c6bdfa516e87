/*
 * Closes the processing of one page by deciding whether its copy continues on another page or ends
 * here. Answers pile up in state.rep_quest across the pages of a copy, and so do the centres in
 * the subject's model; an inner page leaves both in place and returns early. The last page checks
 * the answer count, scores the copy, asks for or skips confirmation, records it, calls the
 * correction hook, and then empties the answers and the carried note for the next copy. Pages must
 * therefore arrive in order, with their answers already appended.
 */
#include "reader/page_outcome.h"

#include <algorithm>

#include "common/text.h"
#include "reader/scoring.h"

namespace elvan::reader {
namespace {

// Sheet pixels to canvas pixels, truncated towards zero: 165 gives 139, and the right edge 480
// gives 404, the last column of a canvas 405 wide.
int canvas(double v) { return static_cast<int>(v / kCanvasRatio); }

std::string copy_name(const run::RunState& state, int code) {
  const std::string* name = state.codes.find(std::to_string(code));
  return name ? *name : std::string("Erreur");
}

// Writes one copy into the parallel record lists, but only when v_3 is 0. After a count fault
// out.points is empty, so the row holds just the name, the note 999 and the subject.
void keep_copy(run::RunState& state, const PageFacts& page, const PageOutcome& out,
               const Number& note_field, PageDisplay& display) {
  if (state.v_3 != 0) return;
  display.page_label = page_label_text(page.page_index);
  const std::string name = copy_name(state, out.code);
  state.resultats.push_back({name, note_field, out.subject});
  run::Row row;
  row.emplace_back(name);
  row.emplace_back(note_field);
  for (const Number& p : out.points) row.emplace_back(p);
  row.emplace_back(Number(out.subject));
  state.rapport.push_back(row);
  state.dict_pos.push_back(page.centres);
  // The row was copied into rapport first, so it can be moved here; swapping the two would store
  // an emptied row in rapport.
  state.dict_points.push_back(std::move(row));
  // longueur holds the answers of the whole copy, pages before this one included, as lance_reseau
  // saved them just before calling page_outcome.
  state.dict_reps.push_back(state.longueur);
}

CorrectionCall correction_call(const run::RunState& state, const PageFacts& page,
                               const PageOutcome& out, Number note) {
  CorrectionCall call;
  call.problem = out.problem;
  call.page = page.rendering;
  call.page_index = page.page_index;
  call.centres = page.centres;
  call.note = note;
  call.subject_number = out.subject + 1;
  call.multi_page = state.v > 1 ? 1 : 0;
  call.review = 0;
  call.points = out.points;
  call.format_qcm = page.format_qcm;
  return call;
}

}  // namespace

std::string ticks_text(const run::Answer& a) {
  std::string text = "Rép : ";
  bool first = true;
  for (int k = 0; k < 8; ++k) {
    if (!a.ticks[k]) continue;
    if (!first) text += "-";
    text += std::to_string(k + 1);
    first = false;
  }
  return text;
}

std::string page_label_text(int s) { return "p." + common::index_name(s); }

// The centres belong to one page while answers, points and bareme cover the whole copy, so `first`
// shifts between them: with 8 answers from earlier pages, centres[0] shows answers[8].
std::vector<DrawItem> drawn_correction(std::span<const run::Centre> centres, size_t first,
                                       std::span<const run::Answer> answers,
                                       std::span<const Number> points,
                                       std::span<const grading::QuestionRecord> bareme) {
  std::vector<DrawItem> items;
  for (size_t m = 0; m < centres.size(); ++m) {
    const size_t q = first + m;
    if (q >= answers.size()) break;
    // Grey stays for answers whose type is not 0. The others turn green only at full points, and
    // red also when the points or the record are missing.
    std::string colour = "#888888";
    if (answers[q].type == 0)
      colour = (q < points.size() && q < bareme.size() && fully_right(points[q], bareme[q])) ? "green"
                                                                                           : "red";
    const double x = centres[m].x, y = centres[m].y;
    // In sheet pixels the frame is 150 x 45 around the centre. The label box, 150 x 35, touches
    // its left side, and the text starts 10 right of and 5 below the corner of that box.
    items.push_back({DrawItem::Kind::Frame, canvas(x - 75), canvas(y - 22), canvas(x + 75),
                     canvas(y + 23), colour, {}, 0, false});
    items.push_back({DrawItem::Kind::Box, canvas(x - 225), canvas(y - 17), canvas(x - 75),
                     canvas(y + 18), colour, {}, 0, false});
    items.push_back({DrawItem::Kind::Text, canvas(x - 215), canvas(y - 12), 0, 0, "black",
                     ticks_text(answers[q]), 16, true});
  }
  return items;
}

PageOutcome no_rows_outcome(run::RunState& state) {
  state.rep_quest.clear();
  PageOutcome out;
  out.note_a = 999;
  out.note_b = 999;
  out.code = 0;
  out.problem = problem::kNoRows;
  out.count_fault = 0;
  out.subject = 0;
  return out;
}

PageOutcome page_outcome(run::RunState& state, const PageFacts& page, const ReaderHooks& hooks,
                         PageDisplay& display) {
  PageOutcome out;
  out.code = page.code;
  out.centres = page.centres;
  out.subject = page.subject;
  // Subject 2 means neither was recognised: the copy is handled as subject A, and the problem code
  // keeps track of it.
  if (out.subject == 2) {
    out.problem = problem::kNoSubject;
    out.subject = 0;
  }
  const bool a = out.subject == 0;
  display.subject_label = a ? "Sujet A" : "Sujet B";
  const run::Bareme& bareme = a ? state.tab_reps_points : state.tab_reps_points_2;
  // References into the run state, so resetting `carried` or changing the models below acts on the
  // chosen subject's own fields.
  Number& carried = a ? state.note_1 : state.note_2;
  auto& modele = a ? state.modele_A : state.modele_B;
  auto& modele_def = a ? state.modele_A_def : state.modele_B_def;
  Number& note_field = a ? out.note_a : out.note_b;

  // A page count of 0 or less is treated as 1, which also keeps the modulo below from dividing by
  // zero.
  const int p = std::max(1, state.v);
  const int s = page.page_index;
  const bool video = page.source_kind == 0;
  const size_t answers = state.rep_quest.size();
  // Index of this page's first answer: 14 answers with 6 centres give 8. The min keeps the
  // unsigned subtraction from wrapping when there are more centres than answers.
  const size_t before = answers - std::min(answers, page.centres.size());

  // Inner page of a longer copy. With p = 3, pages 0 and 1 stop here, asking for pages 2 and 3,
  // and page 2 goes on to the final scoring.
  if (p > 1 && s % p < p - 1) {
    state.nb_rep_prec = static_cast<int>(answers);
    display.note_label = "Note : --/--";
    if (video) display.prompt_label = "Scannez la page " + std::to_string((s + 1) % p + 1);
    modele.push_back(page.centres);
    // Scored only for the drawing and the correction call. The answers stay in rep_quest, and the
    // last page scores them all again, so nothing is added to the carried note here.
    out.points = copy_points(state.rep_quest, bareme);
    if (video)
      display.items = drawn_correction(page.centres, before, state.rep_quest, out.points, bareme);
    if (video && state.enr == 1) {
      state.dict_pos.push_back(page.centres);
      if (hooks.correction) hooks.correction(correction_call(state, page, out, Number(0)));
    }
    // Marks a copy still in progress; the other subject's note keeps its default.
    note_field = -11;
    return out;
  }

  if (video) display.prompt_label = "Scannez la page 1";
  const int n = state.question_count();
  if (answers == static_cast<size_t>(n)) {
    // The first copy of this subject with the right answer count fixes the reference centres, one
    // list per page; later copies leave them alone.
    if (modele_def.empty()) {
      if (p > 1) {
        modele.push_back(page.centres);
        modele_def = modele;
        modele.clear();
      } else {
        modele_def = {page.centres};
      }
    }
    const CopyScore score = score_copy(state.rep_quest, bareme, carried.as_double());
    out.points = score.points;
    display.note_label = score.label;
    note_field = score.note;
    if (video)
      display.items = drawn_correction(page.centres, before, state.rep_quest, out.points, bareme);
  } else {
    // An unrecognised subject together with a wrong count gets its own code, 5, so neither fact is
    // lost.
    out.problem = out.problem == problem::kNoSubject ? problem::kNoSubjectWrongCount
                                                     : problem::kWrongCount;
    out.count_fault = answers > static_cast<size_t>(n) ? 2 : 1;
    note_field = 999;
    // Drops the centres gathered for this copy, so that a miscounted one does not feed the
    // reference model.
    if (p > 1) modele.clear();
  }

  if (video && state.enr == 1) {
    if (out.problem == problem::kNone) {
      // Without a confirm hook the answer counts as no, and the copy is marked declined instead of
      // recorded.
      const bool yes = hooks.confirm &&
                       hooks.confirm({"Confirmation",
                                      "Voulez-vous conserver cette évaluation dans votre enregistrement ?"});
      if (yes)
        keep_copy(state, page, out, note_field, display);
      else
        out.problem = problem::kDeclined;
    } else if (out.problem == problem::kWrongCount || out.problem == problem::kNoSubjectWrongCount ||
               (out.problem == problem::kNoSubject && p == 1)) {
      // Copies with a wrong count are recorded without asking. One whose only problem is the
      // subject is recorded this way only when copies have a single page.
      keep_copy(state, page, out, note_field, display);
    }
    // Called after the decision, whether or not the copy was kept, so that call.problem can
    // already say declined.
    if (hooks.correction) hooks.correction(correction_call(state, page, out, note_field));
  }
  // The copy is over, whatever its result: without these two resets the next one would inherit its
  // answers and its note.
  state.rep_quest.clear();
  carried = 0;
  return out;
}

}  // namespace elvan::reader
