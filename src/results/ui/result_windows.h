#pragma once
// The result files' windows: the notice and progress bar on the copy canvas
// while the files are written, the keep question, the evaluation name
// dialog, and the buttons that open the files or choose the export folder.
#include <QString>
#include <functional>

#include "common/working_folder.h"
#include "results/result_files.h"
#include "run/run_state.h"
#include "widgets/document_opener.h"

class QDialog;
class QGraphicsScene;
class QWidget;

namespace elvan::results::ui {

struct ResultsContext {
  run::RunState& state;
  common::WorkingFolder folder;
  std::function<QGraphicsScene*()> canvas;        // the copy canvas, drawn on while writing
  std::function<void()> browsing;                 // previous and next buttons on
  std::function<void(int page_index)> show_page;  // a page of the run with its copy's labels
  widgets::DesktopServices desktop = widgets::system_desktop();
  // The export folder dialog; "" when cancelled. Tests answer it.
  std::function<QString(QWidget* parent, const QString& title)> choose_folder;
  // Failure injection for tests.
  FileWriter write = atomic_writer();
};

// "Création des fichiers de résultats": every result file of the run, then
// the keep question and the evaluation name dialog (left open, not waited for).
SaveSummary sauvegarde_fichiers(QWidget* parent, ResultsContext& ctx);

// The evaluation name dialog, shown window-modal; it deletes itself when closed.
QDialog* nom_evaluation(QWidget* parent, ResultsContext& ctx);

// "Copies": the class copies folder in the file browser.
void voir_resultats_eleves(QWidget* parent, ResultsContext& ctx);
// The export folder; a cancelled dialog turns the copies off.
void choix_directory(QWidget* parent, ResultsContext& ctx);

inline const QString kExportFolderTitle = QStringLiteral("Sélection du dossier de sauvegarde des corrigés et résultats");

}  // namespace elvan::results::ui
