#include "app/style.h"

#include <QApplication>
#include <QFile>
#include <QStyleFactory>

namespace elvan::app {

QFont ui_font(int size, bool bold) {
  QFont f("Segoe UI", size);
  f.setStyleHint(QFont::SansSerif);
  f.setBold(bold);
  return f;
}

void apply_style(QApplication& app) {
  // Liberation Sans has the metrics of Arial, close to Segoe UI: texts placed
  // for the original fonts keep their room.
  QFont::insertSubstitutions("Segoe UI", {"Liberation Sans", "Arial", "DejaVu Sans"});
  QFont base = ui_font(9);
  app.setStyle(QStyleFactory::create("Fusion"));
  app.setFont(base);
  // Frame titles "Segoe UI" 11 bold, grey.
  app.setStyleSheet(
      "QGroupBox { font: bold 11pt \"Segoe UI\"; color: #555555; border: 1px solid #c8c8c8;"
      " border-radius: 4px; margin-top: 9px; }"
      "QGroupBox::title { subcontrol-origin: margin; left: 8px; padding: 0 3px; color: #555555; }"
      "QToolTip { background: #fff8dc; color: #333; }");
}

QPixmap load_picture(const common::WorkingFolder& folder, const QString& name, QSize size) {
  const auto path = folder.resource(name.toStdString());
  const QString qpath = QString::fromStdString(path.string());
  if (!QFile::exists(qpath)) return {};
  QPixmap p(qpath);
  if (p.isNull() || !size.isValid()) return p;
  return p.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QIcon app_icon(const common::WorkingFolder& folder) {
  const QPixmap p = load_picture(folder, "Logo_Elvan_IA_edited_petit.png");
  return p.isNull() ? QIcon() : QIcon(p);
}

}  // namespace elvan::app
