#pragma once
// Shows a produced file (PDF, workbook, Word or OpenDocument file) in the
// application that the desktop associates with its type.
#include <QString>
#include <functional>

class QWidget;

namespace elvan::widgets {

// What the opener asks of the desktop; tests replace it.
struct DesktopServices {
  std::function<bool(const QString& path)> file_exists;
  // An application is associated with the file's type.
  std::function<bool(const QString& path)> has_application;
  // Starts the associated application; false when it could not be started.
  std::function<bool(const QString& path)> launch;
  // Lets the teacher choose an application for the file.
  std::function<void(QWidget* parent, const QString& path)> open_with;
  std::function<void(QWidget* parent, const QString& title, const QString& text)> warn;
};

DesktopServices system_desktop();

enum class OpenResult { Opened, Missing, NoApplication, Failed };

// Missing file: "Le fichier n'existe pas."; no application: the warning with
// the extension, then the application chooser. Other failures are returned.
OpenResult open_document(QWidget* parent, const QString& path,
                         const DesktopServices& desktop = system_desktop());

// "Aucune application ne permet d'afficher un ficihier ." + extension
QString no_application_text(const QString& path);

}  // namespace elvan::widgets
