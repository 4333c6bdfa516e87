#pragma once
#include <QWidget>

#include "common/working_folder.h"

namespace elvan::app {

// The window shown while the program starts.
QWidget* make_splash(const common::WorkingFolder& folder);

}  // namespace elvan::app
