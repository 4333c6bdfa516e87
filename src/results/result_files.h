#pragma once
// The result files of a correction run: the marks as CSV and workbook, a PDF
// per copy in the class's copies folder, the three PDFs of the whole run;
// then keeping the run in the class's report file and the copies into the
// export folder. Plain code: the windows give the questions and the progress
// through callbacks.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/status.h"
#include "common/working_folder.h"
#include "run/run_state.h"

namespace elvan::results {

namespace files {
inline constexpr std::string_view kMarksCsv = "Résultats/Résultats_questionnaire.csv";
inline constexpr std::string_view kMarksWorkbook = "Résultats/Résultats_questionnaire.xlsx";
inline constexpr std::string_view kCorriges = "Résultats/Corriges_Questionnaires.pdf";
inline constexpr std::string_view kCorrections = "Résultats/Corrections_vide_Questionnaires.pdf";
inline constexpr std::string_view kCopies = "Résultats/Copies_non_corrigees.pdf";
}  // namespace files

inline constexpr std::string_view kWarningTitle = "ATTENTION ! !";
inline constexpr std::string_view kCsvWarning =
    "Le fichier csv des résultats est déjà ouvert.\nVeuillez le fermer et relancer la correction pour procéder à la sauvegarde";
inline constexpr std::string_view kCorrigesWarning =
    "Le fichier pdf des corrigés est déjà ouvert.\nVeuillez le fermer et relancer la correction pour procéder à la sauvegarde";
inline constexpr std::string_view kCorrectionsWarning =
    "Le fichier pdf des corrections est déjà ouvert.\nVeuillez le fermer et relancer la correction pour procéder à la sauvegarde";
inline constexpr std::string_view kCopiesWarning =
    "Le fichier pdf des copies non-corrigées est déjà ouvert.\nVeuillez le fermer et relancer la correction pour procéder à la sauvegarde";
// The workbook's copy in the export folder that cannot be written.
inline constexpr std::string_view kWorkbookExportWarning =
    "Le fichier Excel des résultats est déjà ouvert.\nVeuillez le fermer et relancer la correction pour procéder à la sauvegarde";
// A student's copy PDF that cannot be replaced (the others go on).
std::string copy_pdf_warning(std::string_view file_name);

inline constexpr std::string_view kKeepQuestion = "Voulez-vous conserver cette évaluation dans le bilan de la classe ?";
inline constexpr int kEvaluationNameLimit = 60;

// Writes a whole file; tests inject failures (a full disk, a file held open).
using FileWriter = std::function<common::Status(const std::filesystem::path&, std::string_view bytes)>;
FileWriter atomic_writer();

// The entries of the marks files: by name (character codes), then mark, then subject.
bool marks_less(const run::CopyResult& a, const run::CopyResult& b);
std::vector<run::CopyResult> sorted_marks(std::vector<run::CopyResult> entries);

// The bytes of the marks CSV (name;mark;subject, system code page); nullopt
// when a name cannot be written in the code page.
std::optional<std::string> marks_csv(const std::vector<run::CopyResult>& sorted);
// The bytes of the workbook: "NOM Prénom", "Note", then one row per entry.
// `created` is the date the file's properties give.
std::optional<std::string> marks_workbook(const std::vector<run::CopyResult>& sorted, std::time_t created);

// The class label less every ".csv" (copies folder), or less a final ".csv" (export names).
std::string class_name(std::string_view label);
std::string export_class_name(std::string_view label);

// A name that every desktop file system takes and that stays inside its
// folder: no / \ : * ? " < > | or control character (each becomes "_"), no
// trailing dot or blank, no reserved device name (CON, NUL, COM1...: a "_" in
// front), at most 200 bytes of whole UTF-8 characters, never empty, "." or "..".
std::string safe_file_name(std::string_view name);

// The copy PDF names of the first `copies` entries, in reading order: the safe
// name + ".pdf", and for a name already given (two "Erreur", two students of
// one name, names that differ only in case or in refused characters) the
// same with " (2)", " (3)" ... in reading order.
std::vector<std::string> copy_pdf_names(const std::vector<run::CopyResult>& entries, size_t copies);

// The four files of the export folder for a kept evaluation.
struct ExportNames {
  std::string workbook, corriges, corrections, copies;
};
ExportNames export_names(std::string_view class_label, std::string_view typed_name);

// The page images of a folder named prefix + page number + extension,
// in ascending page number ("Correction_99.jpg" before "Correction_100.jpg").
std::vector<std::filesystem::path> page_images(const std::filesystem::path& folder, std::string_view prefix,
                                               std::string_view extension);

// The evaluation name that keeping gives the Date row's field: a field of at
// most 19 characters is the run's date and time alone, and keeps it;
// otherwise the run was kept before and gets the time of this keeping.
std::string evaluation_name(std::string_view date_field, std::string_view typed,
                            std::chrono::system_clock::time_point now);

struct SaveHooks {
  std::function<void()> start;                        // the "Création des fichiers" notice
  std::function<void(int done, int total)> progress;  // after every image of the four steps
  std::function<void(std::string_view title, std::string_view text)> warn;
  std::function<bool()> keep;                         // the keep question; true = yes
  std::function<void()> name_dialog;                  // opened on yes
  std::function<void()> browsing;                     // previous and next buttons on
  std::function<void(int page_index)> show_page;      // the page shown after the files
  FileWriter write = atomic_writer();
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

struct SaveSummary {
  bool written = false;  // false: the run's block was empty, nothing happened
  int copy_pdfs = 0;
  int corrected_pages = 0;
  std::vector<std::string> warnings;
};

// Writes every result file of the run from `entries` (the run's resultats).
SaveSummary sauvegarde_fichiers(run::RunState& state, const common::WorkingFolder& folder,
                                const std::vector<run::CopyResult>& entries, const SaveHooks& hooks);

// "Valider" of the evaluation name dialog: names the run's block, appends it
// to the class's report file, then copies the workbook and the PDFs into the
// export folder when one is set. The status is the report file's append
// (its failure leaves the report file as it was); the export's PDF failures
// go to `warn`.
common::Status valide_evaluation(run::RunState& state, const common::WorkingFolder& folder,
                                 std::string_view typed, const SaveHooks& hooks);

}  // namespace elvan::results
