#pragma once
// The marks grid of the manual evaluation editor: one criterion column per
// question (competency, coefficient, maximum, one mark per student of the
// class list), and for an evaluation loaded from the report file the subject
// of each copy and both subjects' scales. Cells hold the text as typed;
// everything is checked when the grid is saved, in a fixed order, and the
// first fault ends the saving with the editor's warning.
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/status.h"
#include "reports/report_store.h"

namespace elvan::reports {

inline constexpr std::string_view kSearchName = "Recherche nom";

struct CriterionColumn {
  std::string competency, coefficient, maximum;  // the three header cells
  std::vector<std::string> marks;                 // one per student of the class list
  bool removable = true;                          // added in the editor, not loaded
};

struct ManualGrid {
  std::vector<std::string> students;  // the class list, in file order
  std::vector<CriterionColumn> columns;
  int sujet = 0;                      // the subject whose scale the header cells show

  // A loaded evaluation only.
  bool loaded = false;
  std::array<ScaleRows, 2> mem_bareme;      // subjects A and B, as stored or as last shown
  std::vector<std::string> liste_eleves_eval;
  std::vector<bool> present;                // per student: has a row in the evaluation
  std::vector<bool> unscored;               // per student: the row was an unscored copy
  std::vector<std::string> subject_cells;   // per student: "A", "B" or ""

  size_t column_count() const { return columns.size(); }
};

// "k : name" for the k-th non-empty line of the competency file.
std::vector<std::string> competency_choices(const std::filesystem::path& competency_file);

ManualGrid new_grid(std::vector<std::string> students);

// "Ajouter": false (nothing added) when coef or maximum is empty or a blank.
bool ajout_critere(ManualGrid& grid, int competency, const std::string& coefficient,
                   const std::string& maximum);
// Columns to its right move one to the left.
void enleve_critere(ManualGrid& grid, size_t column);

// "Charge". students_left: the evaluation holds names that are not in the
// class list; their rows will not be saved again.
struct LoadedGrid {
  ManualGrid grid;
  bool students_left = false;
};
LoadedGrid charge_eval(const EvaluationBlock& block, std::vector<std::string> students);

// A click on the marks or the subject of a student: the header cells go to
// that copy's subject. The warning, when there is one, ends the switch.
std::string affiche_bareme(ManualGrid& grid, size_t student);

// "Sauvegarder", up to the block. `ask` puts a yes/no question (true = Oui).
// `now` is the date and time "%d/%m/%Y %H:%M:%S" given to a new name.
struct SavePlan {
  std::string warning;       // "ATTENTION !" text that ended the saving
  bool stopped = false;      // the teacher chose not to go on
  EvaluationBlock block;
  bool overwrites = false;   // the name is that of the evaluation chosen in the list
  bool unnamed = false;      // nothing typed in the name field
  bool ready() const { return warning.empty() && !stopped; }
};
SavePlan sauve_bilan_prof(const ManualGrid& grid, const std::string& name_field, const std::string& list_value,
                          const std::string& now, const std::function<bool(const std::string&)>& ask);

// Writes the planned block: replacing every block of its name, or appended.
common::Status write_evaluation(const std::filesystem::path& report, const SavePlan& plan);

// The texts of the editor.
namespace manual_text {
inline constexpr std::string_view kStudentsLeft =
    "\n\nDes élèves présents à l'évaluation ne sont pas dans la liste de classe.\nSi vous poursuvez ainsi les "
    "résultats de ces élèves seront effacés lors de la prochaine sauvegarde.\nSouhaitez-vous tout de même continuer ?";
inline constexpr std::string_view kSubjectNotAB = "Le sujet d'une des évaluations affichées n'est pas A ou B.";
inline constexpr std::string_view kOverwrite =
    "Vous allez écraser l'ancienne version de cette évaluation.\nVoulez-vous continuer ? ";
inline constexpr std::string_view kNoName =
    "\n\nVous n'avez pas entré de nom pour cette évaluation.\nVoulez-vous la sauvegarder sans nom ?";
inline constexpr std::string_view kDelete = "Vous allez supprimer cette évaluation.\nVoulez-vous continuer ? ";
inline constexpr std::string_view kSlashInName =
    "Le nom de l'évaluation ne peut pas contenir « / » : la date de l'évaluation est lue après le premier « / ».";
}  // namespace manual_text

// A number as the editor reads a cell: a decimal comma becomes a point and
// blanks are removed; nullopt for an empty cell, and for text that is not a
// number.
std::string compact_number_text(std::string_view cell);
std::optional<common::Number> cell_number(std::string_view cell);

}  // namespace elvan::reports
