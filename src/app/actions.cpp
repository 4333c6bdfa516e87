// The buttons of the main window and the windows they open. Each subsystem
// adds its operations here; a button without one tells the teacher that the
// function is not available yet.
#include <memory>

#include <QMessageBox>

#include "app/copy_canvas.h"
#include "app/main_window.h"
#include "app/start.h"
#include "classes/ui/classes_windows.h"
#include "grading/ui/bareme_windows.h"
#include "results/ui/after_run_windows.h"
#include "results/ui/result_windows.h"
#include "results/statistics.h"
#include "qcm/ui/qcm_windows.h"
#include "reader/scoring.h"
#include "run/answer_sheet_page.h"
#include "run/ui/correction_run.h"
#include "page_editor/ui/pdf_editor.h"
#include "reports/ui/bilans_windows.h"
#include "reports/ui/manual_evaluation_window.h"
#include "video/ui/advanced_settings.h"
#include "video/ui/video_run.h"
#include "video/ui/video_window.h"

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

// The result files: "Création des fichiers de résultats", the export folder,
// and the "Corrigés", "Corrections" and "Copies" buttons.
std::shared_ptr<results::ui::ResultsContext> register_results(MainWindow& window, AppContext& ctx) {
  MainWindow* w = &window;
  auto res = std::make_shared<results::ui::ResultsContext>(results::ui::ResultsContext{ctx.state, ctx.folder, {}, {}, {}, ctx.desktop, {}});
  res->canvas = [w] { return w->canvas()->canvas(); };
  res->browsing = [w] { w->set_browsing_enabled(true); };
  res->show_page = [w](int page) { w->show_run_page(page); };
  window.set_action("sauvegarde_fichiers", [w, res] { results::ui::sauvegarde_fichiers(w, *res); });
  window.set_action("chemin_sauvegarde", [w, res] { results::ui::choix_directory(w, *res); });
  window.set_action("voir_resultats_eleves", [w, res] { results::ui::voir_resultats_eleves(w, *res); });
  auto open = [w, &ctx](std::string_view rel) {
    return [w, &ctx, rel] {
      widgets::open_document(w, QString::fromStdString(ctx.folder.path(rel).string()), ctx.desktop);
    };
  };
  window.set_action("voir_corriges", open(results::files::kCorriges));
  window.set_action("voir_corrections", open(results::files::kCorrections));
  return res;
}

// After a run: the review of a copy from the right click, the error report,
// the "Résultats" option list; identity correction and the run's message
// come at the end of a run (register_correction).
std::shared_ptr<results::ui::AfterRunContext> register_after_run(
    MainWindow& window, AppContext& ctx, const std::shared_ptr<results::ui::ResultsContext>& res) {
  MainWindow* w = &window;
  auto after = std::make_shared<results::ui::AfterRunContext>(results::ui::AfterRunContext{ctx.state, ctx.folder, ctx.desktop, {}, {}, {}, {}, {}, {}, {}});
  after->show_page = [w](int page) { w->show_run_page(page); };
  after->save_files = [w, res] { results::ui::sauvegarde_fichiers(w, *res); };
  after->note_label = [w](const QString& t) { w->set_note_text(t); };
  // A reviewed answer sheet is drawn again from its "Fiche_reponse_Page_NN.png".
  after->answer_sheet = [folder = ctx.folder](run::RunState& st, int copy) -> common::Status {
    if (copy < 0 || copy >= static_cast<int>(st.resultats.size()) || copy >= static_cast<int>(st.dict_reps.size()))
      return {};
    const run::Bareme& bareme = st.resultats[copy].subject == 1 ? st.tab_reps_points_2 : st.tab_reps_points;
    const reader::CopyScore score = reader::score_copy(st.dict_reps[copy], bareme, 0);
    return run::answer_sheet_correction(folder, copy, st.rep_def, bareme, score.label);
  };
  window.set_action("modif_points", [w, after] { results::ui::modif_points(w, *after); });
  window.set_action("bilan_erreurs", [w, after] { results::ui::bilan_erreurs(w, *after); });
  window.set_action("choix_affichage_insertion_resultats", [w, after] {
    if (auto* frame = w->findChild<QWidget*>(QStringLiteral("frame_eleve")))
      results::ui::choix_affichage_insertion_resultats(frame, *after);
  });
  return after;
}

// QCM documents: the chooser of the "Edition" frame and the manual.
void register_qcm(MainWindow& window, AppContext& ctx) {
  MainWindow* w = &window;
  auto qcm = std::make_shared<qcm::ui::QcmContext>(qcm::ui::QcmContext{
      ctx.state, ctx.folder, ctx.desktop, [w, &state = ctx.state] {
        w->set_question_count(state.question_count());
        w->set_page_count(state.v);
        w->set_bareme_type(state.type_bareme);
      }});
  window.set_action("edite_qcm", [w, qcm] {
    if (auto* frame = w->findChild<QWidget*>(QStringLiteral("frame_eleve"))) qcm::ui::edite_qcm(frame, *qcm);
  });
  window.set_action("ouvre_manuel", [w, qcm] { qcm::ui::ouvre_manuel(w, *qcm); });
}

// The "Eleve/Note" labels and the page prompt that a page set.
void show_labels(MainWindow& w, const reader::PageDisplay& d) {
  auto text = [](const std::optional<std::string>& t) { return QString::fromStdString(*t); };
  if (d.student_label) w.set_student_text(text(d.student_label));
  if (d.subject_label) w.set_subject_text(text(d.subject_label));
  if (d.note_label) w.set_note_text(text(d.note_label));
  if (d.page_label) w.set_page_text(text(d.page_label));
  if (d.prompt_label) w.set_page_prompt(text(d.prompt_label));
}

// "Photos" and "Scanner PDF": the correction driver, showing its pages on the
// copy canvas and the "Eleve/Note" labels as it goes.
std::shared_ptr<run::ui::CorrectionContext> register_correction(MainWindow& window, AppContext& ctx,
                         const std::shared_ptr<results::ui::ResultsContext>& res,
                         const std::shared_ptr<results::ui::AfterRunContext>& after) {
  MainWindow* w = &window;
  auto run = std::make_shared<run::ui::CorrectionContext>(run::ui::CorrectionContext{ctx.state, ctx.folder, {}, {}, {}});
  run->window.labels = [w](const reader::PageDisplay& d) { show_labels(*w, d); };
  run->window.status = [w](int which, bool red) { w->set_status(static_cast<StatusIcon>(which), red); };
  run->window.show_page = [w, &state = ctx.state](int page) {
    if (state.browsing())
      w->show_run_page(page);
    else
      w->visualisation_corrections(page);
  };
  run->window.browsing = [w](bool on) { w->set_browsing_enabled(on); };
  run->end.identities = [w, after](run::RunState&, const std::vector<int>& x) {
    results::ui::corrige_erreurs_identifications(w, *after, x);
  };
  run->end.result_files = [w, res](run::RunState&) { results::ui::sauvegarde_fichiers(w, *res); };
  // The statistics close the run; a run with something to report then shows its message.
  run->end.statistics = [w, after, folder = ctx.folder](run::RunState& st) {
    if (const auto status = results::affiche_stats(st, folder); !status)
      QMessageBox::warning(w, QStringLiteral("ATTENTION ! !"), QString::fromStdString(status.message));
    if (st.message_erreur.find('\n') != std::string::npos) results::ui::affichage_erreurs(w, *after);
  };
  window.set_action("scanner_photos", [w, run, &ctx] {
    run->choosers = ctx.choosers;
    run::ui::corrige_photos(w, *run);
  });
  window.set_action("scanner_pdf", [w, run, &ctx] {
    run->choosers = ctx.choosers;
    run::ui::corrige_pdf(w, *run);
  });
  return run;
}

// The camera: its settings window and preview, "Scanner" on the camera with
// the record and stop buttons, and the advanced settings.
// A camera recording ends as a photo run does: with the end-of-run hooks of
// `files` (identities in doubt, result files, statistics) as they are set.
void register_video(MainWindow& window, AppContext& ctx, std::shared_ptr<run::ui::CorrectionContext> files) {
  MainWindow* w = &window;
  auto video = std::make_shared<video::ui::VideoContext>(ctx.state, ctx.folder);
  // Start-up opens source 0 on the capture's own thread: no camera is normal
  // and says nothing until the teacher asks for the preview.
  video->open_current();
  auto run = std::make_shared<video::ui::VideoRunContext>(ctx.state, ctx.folder);
  run->window.show = [w](const reader::PageDisplay& d) {
    video::ui::draw_page_display(w->canvas()->canvas(), d);
    show_labels(*w, d);
  };
  run->window.status = [w](int which, bool red) { w->set_status(static_cast<StatusIcon>(which), red); };
  run->window.browsing = [w](bool on) { w->set_browsing_enabled(on); };
  run->window.show_page = [w](int page) { w->show_run_page(page); };
  window.set_action("acquisition_video", [w, video] { video::ui::acquisition_video(w, *video); });
  window.set_action("scanner_video", [w, run] { video::ui::scanner_video(w, *run); });
  window.set_action("enregistrement_on", [run] { video::ui::enregistrement_on(*run); });
  window.set_action("enregistrement_off", [w, run, files] {
    run->end = files->end;
    video::ui::enregistrement_off(w, *run);
  });
  window.set_action("parametres_avances",
                    [w, &ctx] { video::ui::parametres_avances(w, ctx.state, ctx.folder); });
}

// The page editor: the "Correction" frame's eraser button.
void register_page_editor(MainWindow& window, AppContext& ctx) {
  MainWindow* w = &window;
  window.set_action("editeur_pdf", [w, folder = ctx.folder] { page_editor::ui::retouches(w, folder); });
}

// Student reports: the "Edition" frame's report button.
void register_reports(MainWindow& window, AppContext& ctx) {
  MainWindow* w = &window;
  auto reports = std::make_shared<reports::ui::ReportsContext>(reports::ui::ReportsContext{ctx.folder, ctx.desktop});
  window.set_action("gestion_bilans", [w, reports] { reports::ui::gestion_bilans(w, *reports); });
}

// "Modification/Création des résultats d'une évaluation": the manual evaluation editor.
void register_manual_evaluation(MainWindow& window, AppContext& ctx) {
  MainWindow* w = &window;
  window.set_action("eval_manuelle", [w, folder = ctx.folder] { reports::ui::eval_manuelle(w, folder); });
}

}  // namespace

void register_actions(MainWindow& window, AppContext& ctx) {
  register_classes_and_baremes(window, ctx);
  register_qcm(window, ctx);
  const auto res = register_results(window, ctx);
  auto files = register_correction(window, ctx, res, register_after_run(window, ctx, res));
  register_video(window, ctx, files);
  register_page_editor(window, ctx);
  register_reports(window, ctx);
  register_manual_evaluation(window, ctx);
}

}  // namespace elvan::app
