// The windows after a run, from the main window: the review of a copy from a
// right click, the error report and its refresh, the identity correction,
// the run's message and the "Résultats" option list. Screenshots go to
// build/screenshots/ (xcb/ under Xvfb).
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/copy_canvas.h"
#include "app/main_window.h"
#include "app/start.h"
#include "reports/report_store.h"
#include "results/review.h"
#include "results/ui/after_run_windows.h"
#include "test_support/modal_answer.h"
#include "test_support/bareme_record.h"
#include "test_support/temp_dir.h"

using namespace elvan;
using elvan_test::record;
using namespace elvan_test;
namespace fs = std::filesystem;

namespace {

// Returns null when no visible window has the name, so the tests use it to prove absence too.
// Visibility counts because a closed window can remain in Qt's list until it is deleted.
QWidget* top_level(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == name && w->isVisible()) return w;
  return nullptr;
}

}  // namespace

// All the slots drive one program and one main window, started in initTestCase. Most begin with
// make_run, which writes a finished run straight into the program's state, then open a window from
// the main window or directly and check the state it leaves. Since the state outlives each slot, a
// slot must not count on fields that make_run leaves alone being fresh.
class AfterRunWindowsTest : public QObject {
  Q_OBJECT

  TempDir dir_;
  common::WorkingFolder folder_{dir_.path()};
  // Declared last so that it is destroyed first, while the folder it was started on still exists.
  std::unique_ptr<app::Program> program_;

  // The program's own state, not a copy: a change made through it is what the windows read next.
  // Usable only once initTestCase has started the program.
  run::RunState& st() { return *program_->state; }

  // Three single-page copies of three questions: MARTIN Paul 12/20, an
  // unidentified copy with two answers read (unscored), MARTIN Paul again.
  void make_run() {
    namespace p = common::paths;
    // The lists filled below run in parallel: index k is the same copy in resultats, dict_points,
    // dict_reps and dict_pos. Adding a copy means extending all of them, as well as the report
    // rows and the page images.
    run::RunState& s = st();
    s.v = 1;
    s.nq = "3";
    s.enr = 0;
    s.classe_nom = "3A.csv";
    s.classe_choisie = 1;
    s.codes.clear();
    // codes and codes_eleves are inverse maps and have to agree. Besides "Erreur" they hold two
    // pupils, fewer than the three copies, which the error report remarks on.
    s.codes["0"] = "Erreur";
    s.codes["1"] = "MARTIN Paul";
    s.codes["2"] = "DURAND Zoé";
    s.codes_eleves = {{"Erreur", "0"}, {"MARTIN Paul", "1"}, {"DURAND Zoé", "2"}};
    // Each question has its box and its points: box 2 for 2, box 1 for 10, box 3 for 8. A copy
    // that ticks all three gets 20.
    s.tab_reps_points = {record(2, 2), record(1, 10), record(3, 8)};
    s.tab_reps_points_2 = s.tab_reps_points;
    s.rapport = {{std::string("Date"), std::string("03/02/2025 08:15:00")}, {std::string("Questions"), 3LL}};
    // Date, Questions and these six rows make eight rows before the copies, so copy k sits in
    // rapport[8 + k].
    for (int k = 0; k < 6; ++k) s.rapport.push_back({std::string("Bareme")});
    const std::vector<run::Centre> rows{{240, 200}, {240, 300}, {240, 400}};
    s.modele_A_def = {rows};
    // Without a model for subject B, a copy cannot be moved to B; subjectBWithoutAModelCopyWarns
    // depends on this.
    s.modele_B_def.clear();
    s.resultats = {{"MARTIN Paul", 12, 0}, {"Erreur", 999, 0}, {"MARTIN Paul", 20, 0}};
    s.dict_points = {{std::string("MARTIN Paul"), run::Number(12), run::Number(2), run::Number(10), run::Number(0), run::Number(0)},
                     {std::string("Erreur"), run::Number(999), run::Number(0)},
                     {std::string("MARTIN Paul"), run::Number(20), run::Number(2), run::Number(10), run::Number(8), run::Number(0)}};
    for (const auto& r : s.dict_points) s.rapport.push_back(r);
    // Boxes are numbered from 1 and stored from 0; tick(0) gives an answer with nothing ticked.
    auto tick = [](int b) {
      run::Answer a;
      if (b) a.ticks[static_cast<size_t>(b - 1)] = 1;
      return a;
    };
    // Copy 0 leaves question 3 blank and gets 2 + 10 + 0 = 12; copy 2 gets 2 + 10 + 8 = 20. Copy 1
    // has two answers for three questions, hence its index in nbr_erreur_lecture_questions.
    s.dict_reps = {{tick(2), tick(1), tick(0)}, {tick(2), tick(1)}, {tick(2), tick(1), tick(3)}};
    s.dict_pos = {rows, rows, rows};
    s.pages_erreurs_sujets.clear();
    s.nbr_erreur_lecture_questions = {1};
    // Called after the codes and results are set, so that the identities match this run and not
    // the previous slot's.
    results::rebuild_identities(s);
    s.bilan_feuilles = s.resultats;
    s.message_erreur = "Correction du 03/02/2025 08:15:00 : 3 pages dans 1 fichier, 3 pages lues, 3 copies gardées.\n"
                       "p.01 (copies.pdf p.2) : élève non identifié.\np.01 (copies.pdf p.2) : 2 réponses lues au lieu de 3, "
                       "copie non notée.";
    for (int k = 0; k < 3; ++k) {
      // cv::Mat takes rows before columns: the page is 842 high and 595 wide.
      cv::Mat img(842, 595, CV_8UC3, cv::Scalar(255, 255, 255));
      cv::putText(img, "Copie " + std::to_string(k), {150, 120}, cv::FONT_HERSHEY_SIMPLEX, 1.5, {0, 0, 0}, 2);
      for (int q = 0; q < 3; ++q)
        cv::rectangle(img, cv::Rect(200, 250 + 130 * q, 200, 50), {80, 80, 80}, 2);
      cv::imwrite((folder_.path(p::kImagesQcm) / run::qcm_page_file(k)).string(), img);
      cv::imwrite((folder_.path(p::kImagesCorrections) / run::correction_file(k)).string(), img);
      cv::imwrite((folder_.path(p::kImagesCorrectionsVide) / run::correction_vide_file(k)).string(), img);
    }
    // Comes last because the page needs both the state and the images. It also makes copy 0 the
    // one that a right click reviews, unless a test shows another page.
    program_->window->show_run_page(0);
  }

 private slots:
  void initTestCase() {
    // The resources are copied before the program starts on this folder.
    fs::copy(ELVAN_SHARE_DIR "/Ressources", dir_.path() / "Ressources", fs::copy_options::recursive);
    folder_.ensure_data_folders();
    program_ = app::start_program(*qApp, folder_);
    program_->window->show();
    QVERIFY(QTest::qWaitForWindowExposed(program_->window.get()));
  }

  // Before a run and while recording nothing opens; after a run one window opens.
  void rightClickOpensTheReviewOfTheShownCopy() {
    BoxSeen seen;
    emit program_->window->canvas()->right_pressed({100, 100});
    // Gives a window opened through the event loop time to appear, so that its absence means
    // something.
    QTest::qWait(50);
    QVERIFY(!top_level("modif_reponses"));
    make_run();
    // enr at 1 stands for a recording in progress, during which the right click is ignored even
    // though a run exists.
    st().enr = 1;
    emit program_->window->canvas()->right_pressed({100, 100});
    QVERIFY(!top_level("modif_reponses"));
    st().enr = 0;
    program_->window->show_run_page(1);
    // The error report is opened before the review and left open, to see it refreshed by the
    // validation.
    program_->window->trigger("bilan_erreurs");
    QWidget* report = top_level("bilan_eleve");
    QVERIFY(report);
    auto* tree = report->findChild<QTreeWidget*>("tree_erreurs");
    QCOMPARE(tree->topLevelItemCount(), 3);
    program_->window->activateWindow();

    emit program_->window->canvas()->right_pressed({100, 100});
    QWidget* w = top_level("modif_reponses");
    QVERIFY(w);
    QCOMPARE(w->windowTitle(), QStringLiteral("Modifier les réponses lues"));
    QCOMPARE(w->size(), QSize(410, 480));
    // The review is already open, so this must not add a second one; the loop counts visible
    // windows, as top_level would stop at the first.
    emit program_->window->canvas()->right_pressed({100, 100});  // at most one window
    int open = 0;
    for (QWidget* t : QApplication::topLevelWidgets()) open += t->objectName() == "modif_reponses" && t->isVisible();
    QCOMPARE(open, 1);
    // The unscored copy opens empty on subject A.
    QCOMPARE(w->findChild<QComboBox*>("identite")->currentText(), QStringLiteral("Erreur"));
    QCOMPARE(w->findChild<QComboBox*>("sujet")->currentText(), QStringLiteral("A"));
    for (auto* e : w->findChildren<QLineEdit*>()) QVERIFY(e->text().isEmpty());
    // Cells are named by question, then box. Box 2 of question 1 and box 1 of question 2 are the
    // right ones and earn 2 + 10 = 12.
    QTest::mouseClick(w->findChild<QLineEdit*>("cell_1_2"), Qt::LeftButton);
    QTest::mouseClick(w->findChild<QLineEdit*>("cell_2_1"), Qt::LeftButton);
    QTest::mouseClick(w->findChild<QLineEdit*>("cell_3_4"), Qt::LeftButton);
    QTest::mouseClick(w->findChild<QLineEdit*>("cell_3_4"), Qt::LeftButton);  // twice: empty again
    // Box 3 is the right answer to question 3, so a lower case x taken as a tick would give 20
    // instead of the 12 checked below.
    w->findChild<QLineEdit*>("cell_3_3")->setText("x");                       // typed lower case: not ticked
    QCOMPARE(w->findChild<QLineEdit*>("cell_1_2")->text(), QStringLiteral("X"));
    w->findChild<QComboBox*>("identite")->setCurrentText(QStringLiteral("DURAND Zoé"));
    QTest::qWait(50);
    QVERIFY(save_screenshot(w, "revue_copie"));
    w->findChild<QPushButton*>("valider")->click();
    QTest::qWait(50);
    QVERIFY(!top_level("modif_reponses"));
    QCOMPARE(st().resultats[1], (run::CopyResult{"DURAND Zoé", 12, 0}));
    QCOMPARE(st().bilan_feuilles[1], st().resultats[1]);
    QVERIFY(st().nbr_erreur_lecture_questions.empty());
    // An empty text means that the parallel lists still match after the copy was rescored and
    // renamed.
    QCOMPARE(QString::fromStdString(results::alignment_fault(st())), QString());
    // The open report lost the unidentified copy's row and its wrong count.
    QCOMPARE(tree->topLevelItemCount(), 2);
    QCOMPARE(program_->window->findChild<QLabel*>("label_eleve")->text(), QStringLiteral("Elève : DURAND Zoé"));
    // And the right click works again.
    emit program_->window->canvas()->right_pressed({100, 100});
    QVERIFY(top_level("modif_reponses"));
    top_level("modif_reponses")->findChild<QPushButton*>("quitter")->click();
    QTest::qWait(20);
    report->close();
  }

  void subjectBWithoutAModelCopyWarns() {
    make_run();
    emit program_->window->canvas()->right_pressed({100, 100});
    QWidget* w = top_level("modif_reponses");
    QVERIFY(w);
    // Index 1 is subject B. Validating shows the warning, leaves the result at 12 and closes the
    // review.
    w->findChild<QComboBox*>("sujet")->setCurrentIndex(1);
    BoxSeen seen;
    answer_box(QMessageBox::Ok, &seen);
    w->findChild<QPushButton*>("valider")->click();
    QCOMPARE(seen.title, QStringLiteral("Attention !"));
    QCOMPARE(seen.text, QString::fromUtf8(results::kNoModelB));
    QCOMPARE(st().resultats[0], (run::CopyResult{"MARTIN Paul", 12, 0}));
    QTest::qWait(20);
    QVERIFY(!top_level("modif_reponses"));
  }

  void errorReportDoubleClickShowsThePage() {
    make_run();
    program_->window->trigger("bilan_erreurs");
    QWidget* report = top_level("bilan_eleve");
    QVERIFY(report);
    QCOMPARE(report->windowTitle(), QStringLiteral("Bilan élève"));
    auto* tree = report->findChild<QTreeWidget*>("tree_erreurs");
    QCOMPARE(tree->topLevelItemCount(), 3);
    QCOMPARE(tree->topLevelItem(0)->text(2), QStringLiteral("MARTIN Paul"));
    // Copy 1 has two faults, no identity and a wrong number of answers, and so has a cross in two
    // columns.
    QCOMPARE(tree->topLevelItem(1)->text(1), QStringLiteral("X"));
    QCOMPARE(tree->topLevelItem(1)->text(4), QStringLiteral("X"));
    QCOMPARE(report->findChild<QLabel*>("ligne_compte")->text(), QStringLiteral("Il y a plus de notes que d'élèves dans la classe"));
    tree->setCurrentItem(tree->topLevelItem(2));
    QTest::qWait(50);
    QVERIFY(save_screenshot(report, "rapport_erreurs"));
    // The signal is emitted directly, without simulating the mouse. The row leads to its copy: the
    // third row shows page 2, counted from 0.
    emit tree->itemDoubleClicked(tree->topLevelItem(2), 0);
    QCOMPARE(st().correction_visualisee, 2);
    report->findChild<QPushButton*>("ok")->click();
    QTest::qWait(20);
    QVERIFY(!top_level("bilan_eleve"));
  }

  // A doubtful reading has its row; a double click on it opens the review of its copy.
  void doubtfulReadingOpensTheReview() {
    make_run();
    // Doubts are kept by copy index, and make_run does not clear them. Here the validation at the
    // end does, which leaves nothing for the next slots.
    st().doutes_lecture[0] = {"Q.2 case 1"};
    program_->window->trigger("bilan_erreurs");
    QWidget* report = top_level("bilan_eleve");
    QVERIFY(report);
    auto* tree = report->findChild<QTreeWidget*>("tree_erreurs");
    QCOMPARE(tree->topLevelItem(0)->text(5), QStringLiteral("Q.2 case 1"));
    tree->setCurrentItem(tree->topLevelItem(0));
    QTest::qWait(50);
    QVERIFY(save_screenshot(report, "rapport_erreurs_douteuses"));
    // The column decides what happens: on column 5, the doubtful readings, a double click opens
    // the review, while on column 0 it shows the page.
    emit tree->itemDoubleClicked(tree->topLevelItem(0), 5);
    QWidget* w = top_level("modif_reponses");
    QVERIFY(w);
    QCOMPARE(w->findChild<QComboBox*>("identite")->currentText(), QStringLiteral("MARTIN Paul"));
    // Validating without touching a cell confirms the reading, which is enough to remove the doubt
    // from the state and from the open report.
    w->findChild<QPushButton*>("valider")->click();
    QTest::qWait(20);
    QVERIFY(st().doutes_lecture.empty());
    QVERIFY(tree->topLevelItem(0)->text(5).isEmpty());
    report->close();
    QTest::qWait(20);
  }

  void identityCorrectionValidatesAndWritesTheFiles() {
    make_run();
    int saved = 0;
    results::ui::AfterRunContext ctx{st(), folder_};
    // Stands in for writing the files, so the test can count how often the dialog asks for it.
    ctx.save_files = [&saved] { ++saved; };
    // The last argument lists the copies to go through, in order; "suivante" moves from copy 0 to
    // copy 1.
    QDialog* d = results::ui::identity_window(program_->window.get(), ctx, {0, 1, 2});
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d));
    QCOMPARE(d->windowTitle(), QStringLiteral("Correction des erreurs d'identifications"));
    QCOMPARE(d->findChild<QLabel*>("identite_lue")->text(), QStringLiteral("MARTIN Paul"));
    d->findChild<QPushButton*>("suivante")->click();
    QCOMPARE(d->findChild<QLabel*>("identite_lue")->text(), QStringLiteral("Erreur"));
    d->findChild<QComboBox*>("correction")->setCurrentText(QStringLiteral("DURAND Zoé"));
    QTest::qWait(50);
    QVERIFY(save_screenshot(d, "correction_identites"));
    d->findChild<QPushButton*>("valider")->click();
    QTest::qWait(20);
    QCOMPARE(saved, 1);
    QCOMPARE(st().resultats[1].name, std::string("DURAND Zoé"));
    // Row 9 is copy 1: eight rows come before the copies. The correction has to reach the report
    // as well as the results.
    QCOMPARE(run::cell_text(st().rapport[9][0]), std::string("DURAND Zoé"));
    QVERIFY(!st().nbr_identites.find("Erreur"));
  }

  void identityCorrectionCancelKeepsTheNamesRead() {
    make_run();
    int saved = 0;
    results::ui::AfterRunContext ctx{st(), folder_};
    ctx.save_files = [&saved] { ++saved; };
    QDialog* d = results::ui::identity_window(program_->window.get(), ctx, {1});
    d->show();
    d->findChild<QComboBox*>("correction")->setCurrentText(QStringLiteral("DURAND Zoé"));
    d->findChild<QPushButton*>("suivante")->click();
    d->findChild<QPushButton*>("annuler")->click();
    QTest::qWait(20);
    // Cancelling drops the chosen name, even after "suivante", but the files are still written
    // once.
    QCOMPARE(saved, 1);
    QCOMPARE(st().resultats[1].name, std::string("Erreur"));
  }

  void errorMessageWindow() {
    make_run();
    results::ui::AfterRunContext ctx{st(), folder_};
    QWidget* w = results::ui::affichage_erreurs(program_->window.get(), ctx);
    QCOMPARE(w->windowTitle(), QStringLiteral("Rapport d'erreur de la dernière correction"));
    QCOMPARE(w->findChild<QPlainTextEdit*>("message_erreur")->toPlainText(), QString::fromStdString(st().message_erreur));
    QTest::qWait(50);
    QVERIFY(save_screenshot(w, "message_erreurs"));
    w->close();
  }

  void rescoreFromTheOptionList() {
    make_run();
    // Question 1 is now worth 4 instead of 2, while the stored marks are still the old ones.
    // Recalculating copy 0 gives 4 + 10 + 0 = 14.
    st().tab_reps_points[0] = record(2, 4);
    auto* frame = program_->window->findChild<QWidget*>("frame_eleve");
    program_->window->trigger("choix_affichage_insertion_resultats");
    auto* list = frame->findChild<QComboBox*>("choix_resultats");
    QCOMPARE(list->itemText(4), QStringLiteral("Recalculer les notes"));
    BoxSeen seen;
    answer_box(QMessageBox::Ok, &seen);
    // activated is the signal for a choice made by the user; setCurrentIndex would not send it, so
    // the test emits it.
    emit list->activated(4);
    QCOMPARE(seen.title, QStringLiteral("Information"));
    QVERIFY2(seen.text.contains(QStringLiteral("Copie 1 (MARTIN Paul) : 12 -> 14")), qPrintable(seen.text));
    QCOMPARE(st().resultats[0].note, run::Number(14));
    QCOMPARE(program_->window->findChild<QLabel*>("label_note")->text(), QStringLiteral("Note : 14"));
  }

  void resultsOptionListAndEvaluationChooser() {
    make_run();
    auto* frame = program_->window->findChild<QWidget*>("frame_eleve");
    program_->window->trigger("choix_affichage_insertion_resultats");
    auto* list = frame->findChild<QComboBox*>("choix_resultats");
    QVERIFY(list);
    QCOMPARE(list->count(), 5);  // the four of the option list, then "Recalculer les notes"
    QCOMPARE(list->currentText(), QStringLiteral("Choix Option"));
    list->showPopup();
    QTest::qWait(80);
    QVERIFY(save_screenshot(program_->window.get(), "affichage_resultats"));
    list->hidePopup();
    // No class: the warning, and no chooser.
    st().classe_choisie = 0;
    BoxSeen seen;
    answer_box(QMessageBox::Ok, &seen);
    emit list->activated(2);
    QCOMPARE(seen.text, QStringLiteral("Il faut choisir une classe."));
    QTest::qWait(20);
    // The list may be either deleted or just hidden by now; both are accepted. The old pointer is
    // not used again, and the list is looked up afresh further down.
    QVERIFY(!frame->findChild<QComboBox*>("choix_resultats") || !frame->findChild<QComboBox*>("choix_resultats")->isVisible());
    // A class with two evaluations of the same name: both listed.
    st().classe_choisie = 1;
    // Two blocks of nine rows with the same name, so only their position tells them apart: "Fin"
    // is at rows 8 and 17.
    common::CsvTable file;
    for (int k = 0; k < 2; ++k) {
      file.push_back({"Date", "Contrôle 03/02/2025 08:15:00"});
      file.push_back({"Questions", "3"});
      for (const char* s : {"Bareme A", "Type", "Coef", "Bareme B", "Type", "Coef"}) file.push_back({s, "1"});
      file.push_back({"Fin", "n"});
    }
    QVERIFY(reports::write_report(reports::report_file(folder_, "3A.csv"), file).ok);
    program_->window->trigger("choix_affichage_insertion_resultats");
    list = frame->findChild<QComboBox*>("choix_resultats");
    emit list->activated(2);
    QTest::qWait(20);
    auto* chooser = frame->findChild<QComboBox*>("choix_evaluation");
    QVERIFY(chooser);
    // The heading entry and one entry per block, even though both names are identical.
    QCOMPARE(chooser->count(), 3);
    QCOMPARE(chooser->itemText(0), QStringLiteral("Choix Bilan"));
    emit chooser->activated(2);  // the second block
    QTest::qWait(20);
    const auto table = reports::read_report(reports::report_file(folder_, "3A.csv"));
    QVERIFY(table);
    // The three copies go in just before the second "Fin": rows 17 to 19 are the copies and "Fin"
    // moves to row 20. Had they gone into the first block, row 8 would no longer be "Fin".
    QCOMPARE(table->size(), size_t(18 + 3));
    QCOMPARE((*table)[8][0], std::string("Fin"));    // the first block untouched
    QCOMPARE((*table)[17][0], std::string("MARTIN Paul"));
  }
};

// As the class is defined in this .cpp, its moc code is included right after the generated main.
QTEST_MAIN(AfterRunWindowsTest)
#include "after_run_windows_test.moc"
