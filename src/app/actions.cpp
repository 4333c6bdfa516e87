// The buttons of the main window and the windows they open. Each subsystem
// adds its operations here; a button without one tells the teacher that the
// function is not available yet.
#include "app/main_window.h"
#include "app/start.h"

namespace elvan::app {

void register_actions(MainWindow& window, AppContext& ctx) {
  (void)window;
  (void)ctx;
}

}  // namespace elvan::app
