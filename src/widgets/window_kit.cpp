#include "widgets/window_kit.h"

#include <QLabel>
#include <QPushButton>

#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QWidget>

namespace elvan::widgets {

QFont kit_font(int size, bool bold) {
  QFont f(QStringLiteral("Segoe UI"), size, bold ? QFont::Bold : QFont::Normal);
  f.setStyleHint(QFont::SansSerif);
  return f;
}

QFont mono_font(int size) {
  QFont f(QStringLiteral("Consolas"), size, QFont::Normal);  // never the frame title's bold
  f.setStyleHint(QFont::Monospace);
  return f;
}

void set_window_icon(QWidget* window, const common::WorkingFolder& folder) {
  const auto path = folder.resource("Logo_Elvan_IA_edited_petit.png");
  window->setWindowIcon(QIcon(QString::fromStdString(path.string())));
}

namespace {

// Qt's own dialog reads a typed name as a list of files when it holds a
// quote (`5ème; "B" l'été` became B) and expands a leading "~": a name typed
// to save under is taken as it stands, and the caller judges it.
class SaveNameDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;
  QString typed_path;  // set when the typed name was taken as it stands

  void accept() override {
    auto* edit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    const QString typed = edit ? edit->text() : QString();
    if (acceptMode() != AcceptSave || !(typed.contains(QLatin1Char('"')) || typed.startsWith(QLatin1Char('~')))) {
      QFileDialog::accept();
      return;
    }
    const QString path = directory().absoluteFilePath(typed);
    const QFileInfo info(path);
    if (info.isDir()) {
      QFileDialog::accept();
      return;
    }
    if (info.exists() &&
        QMessageBox::warning(this, windowTitle(),
                             QFileDialog::tr("%1 already exists.\nDo you want to replace it?").arg(info.fileName()),
                             QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
      return;
    typed_path = path;
    QDialog::accept();
  }
};

}  // namespace

QString ask_file(QWidget* parent, QFileDialog::AcceptMode mode, const QString& title,
                 const QString& folder, const QString& filters) {
  SaveNameDialog dialog(parent, title, folder, filters);
  dialog.setObjectName(QStringLiteral("file_dialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(mode);
  dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                     : QFileDialog::AnyFile);
  if (dialog.exec() != QDialog::Accepted) return {};
  if (!dialog.typed_path.isEmpty()) return dialog.typed_path;
  if (dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

std::string to_utf8(const QString& s) { return s.toStdString(); }
QString from_utf8(const std::string& s) { return QString::fromStdString(s); }

QLabel* header_label(const QString& text) {
  auto* header = new QLabel(text);
  header->setObjectName(QStringLiteral("header"));
  header->setFont(kit_font(16, true));
  header->setAlignment(Qt::AlignCenter);
  return header;
}

QPushButton* text_button(const QString& text, const char* name) {
  auto* b = new QPushButton(text);
  b->setObjectName(QLatin1String(name));
  b->setFont(kit_font(10));
  return b;
}

}  // namespace elvan::widgets
