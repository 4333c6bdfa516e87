#include "widgets/window_kit.h"

#include <QLabel>
#include <QPushButton>

#include <QIcon>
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

QString ask_file(QWidget* parent, QFileDialog::AcceptMode mode, const QString& title,
                 const QString& folder, const QString& filters) {
  QFileDialog dialog(parent, title, folder, filters);
  dialog.setObjectName(QStringLiteral("file_dialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(mode);
  dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile
                                                     : QFileDialog::AnyFile);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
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
