// Start-up as the program does it, ending as soon as the main window is on
// screen; prints the milliseconds since the process started. Run by
// tools/bench/startup over several starts.
#include <QApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "app/main_window.h"
#include "app/start.h"

namespace {
// Milliseconds since the kernel started this process (field 22 of /proc/self/stat).
double ms_since_process_start() {
  std::ifstream stat("/proc/self/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), {});
  const auto close = content.rfind(')');
  std::istringstream rest(content.substr(close + 2));
  std::string field;
  for (int k = 3; k <= 22; ++k) rest >> field;
  const double start_s = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
  std::ifstream up("/proc/uptime");
  double uptime_s = 0;
  up >> uptime_s;
  return (uptime_s - start_s) * 1000.0;
}
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  auto program = elvan::app::start_program(app, elvan::common::WorkingFolder());
  program->window->show();
  QTimer::singleShot(0, [&] {
    std::printf("shown_ms=%.0f\n", ms_since_process_start());
    app.quit();
  });
  return app.exec();
}
