#include "app/start.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include "app/main_window.h"
#include "app/splash.h"
#include "app/style.h"
#include "common/memory.h"
#include "common/proxy_file.h"

namespace elvan::app {

Program::~Program() = default;

bool install_french_translations(QApplication& app) {
  // Qt's own dialogs (file dialogs, "replace?", Oui/Non) speak French too.
  // Owned by the application: installed once, whatever the number of starts.
  if (app.findChild<QTranslator*>(QStringLiteral("qtbase_fr"))) return true;
  auto* translator = new QTranslator(&app);
  translator->setObjectName(QStringLiteral("qtbase_fr"));
  if (!translator->load(QStringLiteral("qtbase_fr"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;  // without them the program still works, in part in English
    return false;
  }
  return app.installTranslator(translator);
}

std::unique_ptr<Program> start_program(QApplication& app, const common::WorkingFolder& folder) {
  install_french_translations(app);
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
  common::keep_freed_memory();
  QApplication app(argc, argv);
  app.setApplicationName("Elvan");
  auto program = start_program(app, common::WorkingFolder());
  program->window->show();
  return app.exec();
}

}  // namespace elvan::app
