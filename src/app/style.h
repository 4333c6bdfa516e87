#pragma once
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include "common/working_folder.h"

class QApplication;

namespace elvan::app {

// The program's look: Fusion with the fonts of the original theme; "Segoe UI"
// falls back to the system's sans-serif font where it is not installed.
void apply_style(QApplication& app);
QFont ui_font(int size, bool bold = false);

// A picture of "Ressources"; a null pixmap when it is missing (the program
// starts without it). Scaled smoothly when a size is given.
QPixmap load_picture(const common::WorkingFolder& folder, const QString& name, QSize size = {});
QIcon app_icon(const common::WorkingFolder& folder);

}  // namespace elvan::app
