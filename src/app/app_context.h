#pragma once
// What the windows share: the run state, the working folder and the desktop.
#include <functional>

#include "common/working_folder.h"
#include "run/run_state.h"
#include "run/ui/correction_run.h"
#include "widgets/document_opener.h"

namespace elvan::app {

class MainWindow;

struct AppContext {
  run::RunState& state;
  common::WorkingFolder folder;
  widgets::DesktopServices desktop = widgets::system_desktop();
  MainWindow* main_window = nullptr;
  // The file choosers of "Photos" and "Scanner PDF"; tests answer them.
  run::ui::FileChoosers choosers = run::ui::system_file_choosers();
};

}  // namespace elvan::app
