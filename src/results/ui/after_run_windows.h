#pragma once
// The windows of a finished run: the manual review of a copy, the error
// report, the identity correction, the run's error message, the results
// option list with the insertion into a kept evaluation.
#include <QPointer>
#include <QString>
#include <functional>
#include <vector>

#include "common/working_folder.h"
#include "results/review.h"
#include "run/run_state.h"
#include "widgets/document_opener.h"

class QDialog;
class QWidget;

namespace elvan::results::ui {

struct AfterRunContext {
  run::RunState& state;
  common::WorkingFolder folder;
  widgets::DesktopServices desktop = widgets::system_desktop();
  std::function<void(int page_index)> show_page;  // a page of the run with its copy's labels
  std::function<void()> save_files;                // sauvegarde_fichiers of the run
  std::function<void(const QString&)> note_label;  // the main window's note label
  AnswerSheetRedraw answer_sheet;                  // "Fiche réponses" redraw
  // A yes/no question; true = yes. Tests answer it.
  std::function<bool(QWidget* parent, const QString& title, const QString& text)> confirm;
  QPointer<QWidget> review;              // the open review window
  QPointer<QWidget> fen_rapport_erreurs; // the open error report
};

// Right click on the copy canvas: the review of the displayed page's copy,
// or nullptr when it cannot open (no run, recording, a review already open).
QWidget* modif_points(QWidget* main, AfterRunContext& ctx);

// The error report of the run, not modal.
QWidget* bilan_erreurs(QWidget* main, AfterRunContext& ctx);
void rafraichir_tree_erreurs(AfterRunContext& ctx);

// The identity correction window on the first pages `x`; every way out of
// it writes the result files. `identity_window` builds it without waiting.
QDialog* identity_window(QWidget* main, AfterRunContext& ctx, std::vector<int> x);
void corrige_erreurs_identifications(QWidget* main, AfterRunContext& ctx, std::vector<int> x);

// The run's error message text.
QWidget* affichage_erreurs(QWidget* main, AfterRunContext& ctx);

// "Recalculer les notes": the run scored again from its stored answers
// with the current barèmes, and the marks that changed.
void recalcule_notes(QWidget* main, AfterRunContext& ctx);

// The "Résultats" button: the option list in the "Eleve/Note" frame.
QWidget* choix_affichage_insertion_resultats(QWidget* frame, AfterRunContext& ctx);

}  // namespace elvan::results::ui
