#include "app/start.h"

#include <QApplication>

#include "app/main_window.h"
#include "app/splash.h"
#include "app/style.h"
#include "common/proxy_file.h"

namespace elvan::app {

Program::~Program() = default;

std::unique_ptr<Program> start_program(QApplication& app, const common::WorkingFolder& folder) {
  apply_style(app);
  std::unique_ptr<QWidget> splash(make_splash(folder));
  splash->show();
  app.processEvents();  // drawn at once

  auto p = std::make_unique<Program>();
  p->state = std::make_unique<run::RunState>();
  p->context = std::make_unique<AppContext>(AppContext{*p->state, folder});
  const auto proxies = common::load_proxy_file(folder.path(common::paths::kProxyFile));
  p->state->adresse_1 = proxies.adresse_1;
  p->state->adresse_2 = proxies.adresse_2;

  splash.reset();
  p->window = std::make_unique<MainWindow>(*p->context);
  register_actions(*p->window, *p->context);
  return p;
}

int run_elvan(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName("Elvan");
  auto program = start_program(app, common::WorkingFolder());
  program->window->show();
  return app.exec();
}

}  // namespace elvan::app
