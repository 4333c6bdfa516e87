/*
 * Moves an evaluation between its stored block and a grid of text cells, and back into a block
 * ready to write. A grid begins empty through new_grid and grows by ajout_critere, or comes filled
 * from charge_eval. The header cells show one scale at a time, the one numbered by sujet, so what
 * is typed there reaches mem_bareme only when affiche_bareme changes subject. Saving takes two
 * steps: sauve_bilan_prof checks a grid it cannot modify and builds a SavePlan, then
 * write_evaluation puts the planned block into the report file.
 */
#include "reports/manual_evaluation.h"

#include <algorithm>
#include <cmath>

#include "classes/competency_file.h"

namespace elvan::reports {

namespace {

using common::Number;

// A row shorter than the number of questions reads as empty cells, so callers can index by
// question without testing the length first.
std::string field_at(const std::vector<std::string>& v, size_t i) { return i < v.size() ? v[i] : std::string(); }

// Exactly one space counts as blank, not two spaces or a tab; such cells get past ajout_critere
// and are stopped by read_header when saving.
bool blank(const std::string& s) { return s.empty() || s == " "; }

std::string q_text(size_t q) { return std::to_string(q + 1); }

// The header cells as one subject's scale; the warning names the first fault.
std::string read_header(const ManualGrid& grid, int subject_for_message, ScaleRows& into) {
  // The columns are collected in three local lists so that a fault in a late column leaves the
  // caller's scale as it was.
  std::vector<Number> maxima, competencies, coefficients;
  for (size_t q = 0; q < grid.columns.size(); ++q) {
    const CriterionColumn& c = grid.columns[q];
    const auto m = cell_number(c.maximum);
    const auto w = cell_number(c.coefficient);
    const auto k = cell_number(c.competency);
    if (!m || !w || !k) return "L'un des paramètres de la question " + q_text(q) + " n'est pas un nombre.";
    const double kd = k->as_double();
    // The test is on the value, not the spelling: 3,0 passes as competency 3 while 2,5 is refused.
    if (kd != std::trunc(kd))
      return "Le critère " + q_text(q) + (subject_for_message == 1 ? " du sujet B" : " du sujet A") +
             " n'est pas un entier.";
    // Only numbers 0 to 100 have a place in the report totals.
    if (kd < 0 || kd >= kCompetencySlots)
      return "Le critère " + q_text(q) + (subject_for_message == 1 ? " du sujet B" : " du sujet A") +
             " doit être un numéro de compétence de 0 à 100.";
    maxima.emplace_back(m->as_double());
    coefficients.emplace_back(w->as_double());
    // The cast loses nothing, since the value is known here to be whole and between 0 and 100.
    competencies.emplace_back(static_cast<long long>(kd));
  }
  into = scale_rows(maxima, competencies, coefficients);
  return {};
}

void show_scale(ManualGrid& grid, const ScaleRows& s) {
  for (size_t q = 0; q < grid.columns.size(); ++q) {
    grid.columns[q].competency = field_at(s.competencies, q);
    grid.columns[q].coefficient = field_at(s.coefficients, q);
    grid.columns[q].maximum = field_at(s.maxima, q);
  }
}

// Subjects of the students present in a loaded evaluation, from their cells.
std::optional<std::vector<int>> present_subjects(const ManualGrid& grid) {
  // 0 stands for subject A and 1 for B, the same order as mem_bareme. Absent students and empty
  // cells keep 0; other text, such as "C", makes the whole result nullopt.
  std::vector<int> subjects(grid.students.size(), 0);
  for (size_t i = 0; i < grid.students.size(); ++i) {
    // present is sized by charge_eval alone, so this may run only on a loaded grid; affiche_bareme
    // tests that first.
    if (!grid.present[i]) continue;
    const std::string& cell = grid.subject_cells[i];
    if (cell == "B")
      subjects[i] = 1;
    else if (cell != "A" && !cell.empty())
      return std::nullopt;
  }
  return subjects;
}

}  // namespace

// "1 012,5" becomes "1012.5". Spaces and tabs go wherever they stand, not just at the ends.
std::string compact_number_text(std::string_view cell) {
  std::string out;
  for (char c : cell) {
    if (c == ' ' || c == '\t') continue;
    out.push_back(c == ',' ? '.' : c);
  }
  return out;
}

std::optional<Number> cell_number(std::string_view cell) {
  const std::string t = compact_number_text(cell);
  if (t.empty()) return std::nullopt;
  return common::parse_number(t);
}

std::vector<std::string> competency_choices(const std::filesystem::path& competency_file) {
  std::vector<std::string> choices;
  int k = 0;
  for (const auto& c : classes::read_competencies(competency_file, /*skip_empty_rows=*/true))
    choices.push_back(std::to_string(++k) + " : " + c.name);
  return choices;
}

ManualGrid new_grid(std::vector<std::string> students) {
  ManualGrid g;
  g.students = std::move(students);
  return g;
}

// A loaded evaluation takes no new criterion. The marks are sized to the class list at once, so
// later code can index them by student.
bool ajout_critere(ManualGrid& grid, int competency, const std::string& coefficient, const std::string& maximum) {
  if (grid.loaded || blank(coefficient) || blank(maximum)) return false;
  CriterionColumn c{std::to_string(competency), coefficient, maximum, {}, true};
  c.marks.assign(grid.students.size(), std::string());
  grid.columns.push_back(std::move(c));
  return true;
}

// An index past the last column changes nothing.
void enleve_critere(ManualGrid& grid, size_t column) {
  if (column < grid.columns.size()) grid.columns.erase(grid.columns.begin() + static_cast<std::ptrdiff_t>(column));
}

LoadedGrid charge_eval(const EvaluationBlock& block, std::vector<std::string> students) {
  LoadedGrid out;
  ManualGrid& g = out.grid;
  g = new_grid(std::move(students));
  g.loaded = true;
  const size_t n = static_cast<size_t>(block.question_count());
  g.mem_bareme = {block.a, block.b};
  // Stored scales may be shorter or longer than the number of questions; both are brought to
  // exactly n entries so that they line up with the columns.
  for (ScaleRows* s : {&g.mem_bareme[0], &g.mem_bareme[1]}) {
    s->maxima.resize(n);
    s->competencies.resize(n);
    s->coefficients.resize(n);
  }
  const size_t count = g.students.size();
  g.present.assign(count, false);
  g.unscored.assign(count, false);
  g.subject_cells.assign(count, std::string());
  g.columns.assign(n, CriterionColumn{});
  for (CriterionColumn& c : g.columns) {
    c.removable = false;
    c.marks.assign(count, std::string());
  }
  // sujet starts at 0, so scale A has to be the one shown: affiche_bareme later reads the header
  // cells back into the scale that sujet names.
  show_scale(g, g.mem_bareme[0]);
  for (const StudentRow& row : block.students) {
    // Recorded before the tests below, so this list also holds names missing from the class list
    // and repeated copies.
    g.liste_eleves_eval.push_back(row.name);
    const auto it = std::find(g.students.begin(), g.students.end(), row.name);
    if (it == g.students.end()) {
      out.students_left = true;
      continue;
    }
    const size_t i = static_cast<size_t>(it - g.students.begin());
    if (g.present[i]) continue;  // a second copy of the same student: the first one is shown
    g.present[i] = true;
    g.subject_cells[i] = row.subject_b() ? "B" : "A";
    // An unscored copy shows empty cells and stays unscored unless marks are typed.
    g.unscored[i] = row.unscored();
    if (row.unscored()) continue;
    // Points beyond the n questions are left out, and missing ones or a single space show as an
    // empty cell.
    for (size_t q = 0; q < n; ++q) {
      const std::string p = field_at(row.points, q);
      g.columns[q].marks[i] = blank(p) ? std::string() : p;
    }
  }
  return out;
}

std::string affiche_bareme(ManualGrid& grid, size_t student) {
  if (!grid.loaded) return {};
  // One wrong subject cell among the present students blocks the switch, even when the clicked
  // student's own cell is right.
  if (!present_subjects(grid)) return std::string(manual_text::kSubjectNotAB);
  if (student >= grid.students.size() || !grid.present[student]) return {};
  // The header is read into the scale being left before sujet changes; in the other order the
  // edits would be lost or land in the wrong subject. A fault returns here with the display
  // unchanged.
  if (std::string w = read_header(grid, grid.sujet, grid.mem_bareme[static_cast<size_t>(grid.sujet)]); !w.empty())
    return w;
  const std::string& cell = grid.subject_cells[student];
  // An empty cell matches neither test, so the scale already shown stays.
  if (cell == "A") grid.sujet = 0;
  if (cell == "B") grid.sujet = 1;
  show_scale(grid, grid.mem_bareme[static_cast<size_t>(grid.sujet)]);
  return {};
}

// The checks run in the order subjects, scales, name, marks, and the first fault returns at once.
// A fault in the marks leaves the block partly filled, so it may be used only when ready() is
// true.
SavePlan sauve_bilan_prof(const ManualGrid& grid, const std::string& name_field, const std::string& list_value,
                          const std::string& now, const std::function<bool(const std::string&)>& ask) {
  SavePlan plan;
  if (grid.students.empty() || grid.columns.empty()) {
    plan.stopped = true;
    return plan;
  }
  const size_t count = grid.students.size();
  // 1. Subjects.
  std::vector<int> subjects(count, 0);
  if (grid.loaded) {
    for (size_t i = 0; i < count; ++i) {
      const std::string& cell = grid.subject_cells[i];
      if (!grid.present[i]) {
        subjects[i] = (cell == "A" || cell.empty()) ? 0 : 1;
        continue;
      }
      if (cell == "A") continue;
      if (cell == "B") {
        subjects[i] = 1;
        continue;
      }
      if (!cell.empty()) {
        plan.warning = manual_text::kSubjectNotAB;
        return plan;
      }
      // Answering yes leaves the subject at 0, so this copy is checked against scale A.
      if (!ask("Le sujet de " + grid.students[i] +
               " n'est pas spécifié.\nVoulez-vous continuer en gardant le sujet vide (Oui) ou le modifier (Non) ? ")) {
        plan.stopped = true;
        return plan;
      }
    }
  }
  // 2. Scales.
  std::array<ScaleRows, 2> scales = grid.mem_bareme;
  // Only the shown subject can differ from mem_bareme, so it alone is read again from the header
  // cells. A new evaluation has a single header, which then serves both subjects.
  if (grid.loaded) {
    plan.warning = read_header(grid, grid.sujet, scales[static_cast<size_t>(grid.sujet)]);
  } else {
    plan.warning = read_header(grid, 0, scales[0]);
    scales[1] = scales[0];
  }
  if (!plan.warning.empty()) return plan;

  // 3. The name: a loaded evaluation saved under its own name keeps it.
  const bool same = !list_value.empty() && list_value != kSearchName && name_field == list_value;
  // A name kept from the list is exempt, because names built below already contain the "/" of
  // their date.
  if (!same && name_field.find('/') != std::string::npos) {
    plan.warning = manual_text::kSlashInName;
    return plan;
  }
  EvaluationBlock& b = plan.block;
  b.name = same ? name_field : name_field + " " + now;
  b.date_extra = {"1"};
  b.questions = common::whole_text(static_cast<long long>(grid.columns.size()));
  b.a = scales[0];
  b.b = scales[1];

  // 4. The marks, student by student in class order.
  for (size_t i = 0; i < count; ++i) {
    // The maximum of a mark depends on the student's own subject, not on the scale currently
    // shown.
    const ScaleRows& s = scales[static_cast<size_t>(subjects[i])];
    std::vector<std::optional<Number>> points;
    double sum = 0;
    bool any = false;
    for (size_t q = 0; q < grid.columns.size(); ++q) {
      const std::string text = compact_number_text(field_at(grid.columns[q].marks, i));
      // An empty cell is stored as a missing mark, distinct from a typed 0, and adds nothing to
      // the sum.
      if (text.empty()) {
        points.emplace_back();
        continue;
      }
      const auto p = common::parse_number(text);
      const std::string who = "La note de " + grid.students[i] + " pour le critère N°" + q_text(q);
      if (!p) {
        plan.warning = who + " n'est pas un nombre.\nVeuillez le modifier pour sauvegarder l'évaluation.";
        return plan;
      }
      // A mark equal to the maximum passes. When the stored maximum of the subject not shown is no
      // number, no upper limit applies.
      const auto max = cell_number(field_at(s.maxima, q));
      if (max && p->as_double() > max->as_double()) {
        plan.warning = who + " est plus grande que le maximum.\nVeuillez le modifier pour sauvegarder l'évaluation.";
        return plan;
      }
      points.emplace_back(Number(p->as_double()));
      sum += p->as_double();
      any = true;
    }
    // A copy loaded as unscored stays so only while its cells are all empty. Any other student
    // without marks gets a row with total 0 and missing points.
    if (!any && grid.loaded && grid.unscored[i])
      b.students.push_back(unscored_row(grid.students[i], subjects[i]));
    else
      b.students.push_back(scored_row(grid.students[i], any ? Number(sum) : Number(0), points, subjects[i]));
  }
  plan.overwrites = same;
  plan.unnamed = !same && name_field.empty();
  return plan;
}

// ready() is not tested here, so the caller must do it, and must put the overwrite and no-name
// questions beforehand.
common::Status write_evaluation(const std::filesystem::path& report, const SavePlan& plan) {
  const common::CsvTable rows = block_rows(plan.block);
  if (plan.overwrites) return replace_block(report, plan.block.name, rows);
  return append_block(report, rows);
}

}  // namespace elvan::reports
