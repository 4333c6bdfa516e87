/*
 * Opens a document with the desktop's associated application, or lets the user pick one.
 * open_document makes the decisions and reaches the desktop only through the functions of
 * DesktopServices; system_desktop fills these with versions built on xdg-mime, xdg-open and Qt
 * dialogs. The chooser lists the installed desktop entries and starts the chosen one with the
 * arguments built from its Exec line.
 */
#include "widgets/document_opener.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <algorithm>

#include "widgets/desktop_entry.h"

namespace elvan::widgets {

QString no_application_text(const QString& path) {
  // The directory part is removed first, so a dot in a folder name is not taken for an extension.
  // "a.tar.gz" gives "gz"; a name without a dot leaves the message ending in its own dot.
  const QString name = QFileInfo(path).fileName();
  const int dot = name.lastIndexOf('.');
  const QString ext = dot >= 0 ? name.mid(dot + 1) : QString();
  // The text is the program's own, spelling included.
  return QStringLiteral("Aucune application ne permet d'afficher un ficihier .") + ext;
}

OpenResult open_document(QWidget* parent, const QString& path, const DesktopServices& d) {
  const QString title = QStringLiteral("ATTENTION ! !");
  if (!d.file_exists(path)) {
    d.warn(parent, title, QStringLiteral("Le fichier n'existe pas."));
    return OpenResult::Missing;
  }
  if (!d.has_application(path)) {
    d.warn(parent, title, no_application_text(path));
    // The result stays NoApplication even if the user picks a program here, since open_with
    // returns nothing.
    d.open_with(parent, path);
    return OpenResult::NoApplication;
  }
  return d.launch(path) ? OpenResult::Opened : OpenResult::Failed;
}

namespace {

QString run_quiet(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  // Blocks the caller for up to 2 s, then up to 5 s. A failed start or a timeout gives the same
  // empty string as a command that prints nothing.
  if (!p.waitForStarted(2000) || !p.waitForFinished(5000)) return {};
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool system_has_application(const QString& path) {
  if (QStandardPaths::findExecutable("xdg-mime").isEmpty()) return true;  // let xdg-open decide
  const QString mime = QMimeDatabase().mimeTypeForFile(path).name();
  // xdg-mime prints the default application's entry, so empty output counts as no association, and
  // so does a query that failed or timed out.
  return !run_quiet("xdg-mime", {"query", "default", mime}).isEmpty();
}

bool system_launch(const QString& path) {
  const QString abs = QFileInfo(path).absoluteFilePath();
  // True means that xdg-open was started, not that the document was shown; the detached process
  // outlives this call.
  return QProcess::startDetached("xdg-open", {abs});
}

std::vector<DesktopEntry> installed_applications() {
  std::vector<DesktopEntry> apps;
  for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
    for (const QFileInfo& fi : QDir(dir).entryInfoList({"*.desktop"}, QDir::Files)) {
      QFile f(fi.absoluteFilePath());
      // An unreadable entry is skipped, so that it does not cost the user the rest of the list.
      if (!f.open(QIODevice::ReadOnly)) continue;
      if (auto e = parse_desktop_entry(f.readAll().toStdString())) apps.push_back(*e);
    }
  }
  // The order is that of the raw bytes, so capitals come before small letters.
  std::sort(apps.begin(), apps.end(),
            [](const DesktopEntry& a, const DesktopEntry& b) { return a.name < b.name; });
  return apps;
}

bool start_with(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  QStringList args;
  // The first element is the program, so the arguments start at 1. They are passed as a list, and
  // spaces in a path need no quoting.
  for (size_t k = 1; k < argv.size(); ++k) args << QString::fromStdString(argv[k]);
  return QProcess::startDetached(QString::fromStdString(argv[0]), args);
}

void system_open_with(QWidget* parent, const QString& path) {
  const QString abs = QFileInfo(path).absoluteFilePath();
  const auto apps = installed_applications();
  QDialog dlg(parent);
  dlg.setWindowTitle(QStringLiteral("Ouvrir avec"));
  auto* layout = new QVBoxLayout(&dlg);
  layout->addWidget(new QLabel(QStringLiteral("Choisissez l'application qui affichera « %1 » :")
                                   .arg(QFileInfo(path).fileName())));
  auto* list = new QListWidget;
  list->setObjectName("applications");
  // Rows are added in the order of `apps`, which lets the selected row serve as its index below;
  // sorting the widget alone would start the wrong application.
  for (const auto& a : apps) list->addItem(QString::fromStdString(a.name));
  layout->addWidget(list);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  auto* other = buttons->addButton(QStringLiteral("Autre programme…"), QDialogButtonBox::ActionRole);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
  QObject::connect(list, &QListWidget::itemDoubleClicked, &dlg, &QDialog::accept);
  // Capturing by reference holds because the dialog runs inside this function, so the locals
  // outlive every click.
  QObject::connect(other, &QPushButton::clicked, &dlg, [&] {
    const QString program = QFileDialog::getOpenFileName(&dlg, QStringLiteral("Choisir un programme"), "/usr/bin");
    if (!program.isEmpty()) {
      start_with({program.toStdString(), abs.toStdString()});
      // Closing as rejected makes the code after exec return, so no second application is started
      // from the list.
      dlg.reject();
    }
  });
  dlg.resize(420, 400);
  if (dlg.exec() != QDialog::Accepted) return;
  const int row = list->currentRow();
  // The row is -1 when OK is pressed with nothing selected.
  if (row < 0 || row >= static_cast<int>(apps.size())) return;
  start_with(exec_arguments(apps[row].exec, abs.toStdString()));
}

}  // namespace

DesktopServices system_desktop() {
  DesktopServices d;
  // A directory is not a regular file, so it is reported as missing too.
  d.file_exists = [](const QString& p) { return QFileInfo(p).isFile(); };
  d.has_application = system_has_application;
  d.launch = system_launch;
  d.open_with = system_open_with;
  d.warn = [](QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
  };
  return d;
}

}  // namespace elvan::widgets
