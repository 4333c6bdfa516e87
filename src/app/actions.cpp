// The buttons of the main window and the windows they open. Each subsystem
// adds its operations here; a button without one tells the teacher that the
// function is not available yet.
#include <memory>

#include "app/main_window.h"
#include "app/start.h"
#include "classes/ui/classes_windows.h"
#include "grading/ui/bareme_windows.h"
#include "reports/ui/bilans_windows.h"

namespace elvan::app {

namespace {

// Classes and competencies, barèmes: the "Classe", "Edition" and "Barèmes" frames.
void register_classes_and_baremes(MainWindow& window, AppContext& ctx) {
  MainWindow* w = &window;
  auto classes = std::make_shared<classes::ui::ClassesContext>(classes::ui::ClassesContext{
      ctx.state, ctx.folder, [w](const QString& label) { w->set_selected_class(label); }});
  window.set_action("choix_classe", [w, classes] { classes::ui::choix_classe(w, *classes); });
  window.set_action("voir_liste_eleves", [w, classes] { classes::ui::voir_liste_eleves(w, *classes); });
  window.set_action("gestion_classes", [w, classes] { classes::ui::gestion_classes(w, *classes); });
  window.set_action("denom_criteres", [w, classes] { classes::ui::denom_criteres(w, classes->folder); });

  auto baremes = std::make_shared<grading::ui::BaremeContext>(grading::ui::BaremeContext{
      ctx.state, ctx.folder, [w, &state = ctx.state] {
        w->set_question_count(state.question_count());
        w->set_page_count(state.v);
        w->set_bareme_type(state.type_bareme);
        w->set_bareme_name(QString::fromStdString(state.nom_bar));
      }});
  window.set_action("saisie_bareme_A", [w, baremes] { grading::ui::saisie_bareme(w, *baremes, "Sujet A"); });
  window.set_action("saisie_bareme_B", [w, baremes] { grading::ui::saisie_bareme(w, *baremes, "Sujet B"); });
  window.set_action("remplir_quest_B", [baremes] { grading::ui::remplir_quest_B(*baremes); });
  window.set_action("sauve_bareme", [w, baremes] { grading::ui::sauve_bareme(w, *baremes); });
  window.set_action("Supprime_bareme", [w, baremes] { grading::ui::Supprime_bareme(w, *baremes); });
  window.set_action("Charge_bareme", [w, baremes] { grading::ui::Charge_bareme(w, *baremes); });
  // The list has already stored the chosen type in the run state.
  window.set_action("choix_type_bareme", [baremes, &state = ctx.state] {
    grading::ui::choix_type_bareme(*baremes, state.type_bareme);
  });
}

// Student reports: the "Edition" frame's report button.
void register_reports(MainWindow& window, AppContext& ctx) {
  MainWindow* w = &window;
  auto reports = std::make_shared<reports::ui::ReportsContext>(reports::ui::ReportsContext{ctx.folder, ctx.desktop});
  window.set_action("gestion_bilans", [w, reports] { reports::ui::gestion_bilans(w, *reports); });
}

}  // namespace

void register_actions(MainWindow& window, AppContext& ctx) {
  register_classes_and_baremes(window, ctx);
  register_reports(window, ctx);
}

}  // namespace elvan::app
