#pragma once
// Small shared pieces of the secondary windows: fonts, icon, file dialogs.
#include <QFileDialog>
#include <QFont>
#include <QString>

#include "common/working_folder.h"

class QLabel;
class QPushButton;
class QWidget;

namespace elvan::widgets {

QFont kit_font(int size, bool bold = false);
QFont mono_font(int size);
void set_window_icon(QWidget* window, const common::WorkingFolder& folder);

// The centred "Segoe UI" 16 bold title of a window (object name "header").
QLabel* header_label(const QString& text);
// A text button in "Segoe UI" 10 with the object name the tests find it by.
QPushButton* text_button(const QString& text, const char* name);

// A Qt file dialog (objectName "file_dialog"), so that every desktop and the
// tests see the same one. Empty string when cancelled.
QString ask_file(QWidget* parent, QFileDialog::AcceptMode mode, const QString& title,
                 const QString& folder, const QString& filters);

std::string to_utf8(const QString& s);
QString from_utf8(const std::string& s);

}  // namespace elvan::widgets
