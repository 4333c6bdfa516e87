#pragma once
// The "Photos" and "Scanner PDF" buttons: the file choice, the progress of
// the run with its "Annuler", and what the main window shows while it runs.
#include <QString>
#include <QStringList>
#include <functional>

#include "common/working_folder.h"
#include "reader/page_outcome.h"
#include "run/driver.h"
#include "run/run_state.h"

class QWidget;

namespace elvan::run::ui {

// The file choosers of the two buttons; tests answer them.
struct FileChoosers {
  std::function<QStringList(QWidget* parent, const QString& title, const QString& filter)> photos;
  std::function<QString(QWidget* parent, const QString& title, const QString& filter)> pdf;
};
FileChoosers system_file_choosers();

// What the run shows on the main window; every member may be left unset.
struct RunWindow {
  std::function<void(const reader::PageDisplay&)> labels;  // student, subject, note, page labels
  std::function<void(int which, bool red)> status;          // 0 subject, 1 questions, 2 identity
  std::function<void(int page_index)> show_page;            // a corrected page on the copy canvas
  std::function<void(bool)> browsing;                       // previous and next buttons
};

struct CorrectionContext {
  RunState& state;
  common::WorkingFolder folder;
  FileChoosers choosers;
  RunWindow window;
  EndOfRunHooks end;
};

// "Corrige les QCM à partir de photos.": several JPEG or PNG files, read in
// natural name order.
void corrige_photos(QWidget* parent, CorrectionContext& ctx);
// "Corrige les QCM à partir d'un fichier pdf.": every page of one PDF.
void corrige_pdf(QWidget* parent, CorrectionContext& ctx);

// The run itself once the files are chosen (the buttons end here).
RunSummary corrige_fichiers(QWidget* parent, CorrectionContext& ctx, std::vector<std::filesystem::path> files);

}  // namespace elvan::run::ui
