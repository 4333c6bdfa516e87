#pragma once
#include <memory>

#include "app/app_context.h"

class QApplication;

namespace elvan::app {

class MainWindow;

// Everything the program sets up before its event loop.
struct Program {
  std::unique_ptr<run::RunState> state;
  std::unique_ptr<AppContext> context;
  std::unique_ptr<MainWindow> window;
  ~Program();
};

// Start-up in order: splash, run state and settings, main window, proxies.
// The splash is shown and drawn before anything heavy happens.
std::unique_ptr<Program> start_program(QApplication& app, const common::WorkingFolder& folder);

// Loads Qt's French texts (qtbase_fr); false when they are not installed.
bool install_french_translations(QApplication& app);

// Connects the buttons of the main window to the windows of the subsystems.
void register_actions(MainWindow& window, AppContext& ctx);

int run_elvan(int argc, char** argv);

}  // namespace elvan::app
