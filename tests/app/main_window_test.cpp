/*
 * Checks the main window from the outside, finding its widgets by object name and comparing what
 * they show with the run state behind them. Most tests build a temporary working folder, a fresh
 * state, a context joining the two and then the window, in that order, since each is made from the
 * ones before; the start-up tests let start_program build the state. Input arrives as mouse
 * clicks, wheel events, emitted signals or actions triggered by name. Message boxes block the call
 * that opens them, so their answer is armed beforehand. No correction is run here: corrected pages
 * are written to the folder by hand.
 */
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <opencv2/imgcodecs.hpp>

#include "app/copy_canvas.h"
#include "app/main_window.h"
#include "test_support/modal_answer.h"
#include "app/splash.h"
#include "app/start.h"
#include "app/style.h"
#include "common/atomic_file.h"
#include "grading/question_record.h"
#include "widgets/tooltip.h"
#include "test_support/modal_answer.h"
#include "test_support/temp_dir.h"

using namespace elvan;
using namespace elvan::app;

namespace {

// The working folder of a test: the installation's pictures, nothing else.
struct Fixture {
  // The directory comes first because the folder takes its path from it; being destroyed last, it
  // also outlives the folder.
  TempDir dir;
  common::WorkingFolder folder{dir.path()};
  // Passing false leaves out the pictures but still creates the data folders, which gives an
  // installation without its images.
  Fixture(bool with_pictures = true) {
    if (with_pictures)
      std::filesystem::copy(ELVAN_SHARE_DIR "/Ressources", dir.path() / "Ressources",
                            std::filesystem::copy_options::recursive);
    folder.ensure_data_folders();
  }
};

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { apply_style(*qApp); }

  void screenshots() {
    Fixture fx;
    std::unique_ptr<QWidget> splash(make_splash(fx.folder));
    splash->show();
    // Runs the event loop for a moment so that the show and layout events are handled before the
    // sizes are read.
    QTest::qWait(20);
    QCOMPARE(splash->size(), QSize(885, 725));
    QCOMPARE(splash->windowTitle(), QString("E.L.V.A.N. IA"));
    QVERIFY(elvan_test::save_screenshot(splash.get(), "splash"));

    run::RunState state;
    AppContext ctx{state, fx.folder};
    MainWindow w(ctx);
    w.show();
    QTest::qWait(20);
    QCOMPARE(w.size(), QSize(700, 715));
    const QImage shot = w.grab().toImage();
    // A grabbed image is measured in device pixels, so this equality also expects a screen scale
    // of 1.
    QCOMPARE(shot.size(), QSize(700, 715));
    QVERIFY(elvan_test::save_screenshot(&w, "main_window"));
  }

  void layout_of_frames_and_buttons() {
    Fixture fx;
    run::RunState state;
    AppContext ctx{state, fx.folder};
    MainWindow w(ctx);
    // Each rectangle is x, y, width, height within the window: the copy frame starts at x = 110
    // and ends at 110 + 430 = 540, 5 pixels before the questionnaire frame at 545.
    const std::pair<const char*, QRect> frames[] = {
        {"frame_scanner", {5, 1, 100, 500}},        {"frame_copie", {110, 1, 430, 600}},
        {"frame_correction", {5, 505, 100, 204}},   {"frame_eleve", {110, 605, 430, 105}},
        {"frame_questionnaire", {545, 1, 145, 200}}, {"frame_baremes", {545, 205, 145, 155}},
        {"frame_classe", {545, 363, 145, 98}},      {"frame_edition", {545, 466, 145, 124}},
        {"frame_resultats", {545, 590, 145, 120}},
    };
    // A child's geometry is relative to its parent, so it is compared with the frame's rect, which
    // starts at (0, 0). Only direct children are taken, since deeper ones are placed relative to
    // another widget.
    for (const auto& [name, rect] : frames) {
      auto* f = w.findChild<QGroupBox*>(name);
      QVERIFY2(f, name);
      QCOMPARE(f->geometry(), rect);
      // Nothing sticks out of its frame.
      for (QWidget* child : f->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        QVERIFY2(f->rect().contains(child->geometry()), qPrintable(child->objectName()));
    }
    const auto buttons = w.findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 31);
    // A picture that is missing or misnamed would show up here as a null icon, with the button's
    // name in the message.
    for (QPushButton* b : buttons) QVERIFY2(!b->icon().isNull(), qPrintable(b->objectName()));
    QCOMPARE(w.findChild<QPushButton*>("scanner_video")->iconSize(), QSize(75, 125));
    // With no corrected page yet, the arrows have nowhere to go.
    QVERIFY(!w.findChild<QPushButton*>("copie_precedente")->isEnabled());
    QVERIFY(!w.findChild<QPushButton*>("copie_suivante")->isEnabled());
  }

  void questionnaire_settings() {
    Fixture fx;
    run::RunState state;
    AppContext ctx{state, fx.folder};
    MainWindow w(ctx);
    auto* questions = w.findChild<QComboBox*>("questions");
    auto* pages = w.findChild<QComboBox*>("pages");
    auto* type = w.findChild<QComboBox*>("type_bareme");
    QCOMPARE(questions->currentText(), QString("8"));
    QCOMPARE(pages->currentText(), QString("1"));
    QCOMPARE(type->currentText(), QString("0"));
    QCOMPARE(questions->count(), 1000);
    QCOMPARE(pages->count(), 100);
    QCOMPARE(type->count(), 5);
    // Qt emits activated only for a choice made by the user, not when the index is set by code, so
    // the signal is emitted by hand. Its argument is a position in the list, and position 12 must
    // give 12 questions.
    emit questions->activated(12);
    QCOMPARE(state.nq, std::string("12"));
    emit pages->activated(3);
    QCOMPARE(state.v, 3);
    w.findChild<QCheckBox*>("v_3")->setChecked(true);
    QCOMPARE(state.v_3, 1);
    // The other direction: a count set by the program must reach both the list and the state.
    w.set_question_count(20);
    QCOMPARE(questions->currentText(), QString("20"));
    QCOMPARE(state.nq, std::string("20"));
    // Text set by code emits textChanged but not textEdited, so the state has to follow the former
    // for this to pass.
    w.findChild<QLineEdit*>("Nom_bar")->setText("Devoir 3");
    QCOMPARE(state.nom_bar, std::string("Devoir 3"));
  }

  void home_texts_and_labels() {
    Fixture fx;
    run::RunState state;
    AppContext ctx{state, fx.folder};
    MainWindow w(ctx);
    QStringList texts;
    // The canvas also holds items that are not text; the cast keeps only the text ones, whose
    // number is then checked.
    for (QGraphicsItem* it : w.canvas()->canvas()->items())
      if (auto* t = dynamic_cast<QGraphicsSimpleTextItem*>(it)) texts << t->text();
    QCOMPARE(texts.size(), 9);
    QVERIFY(texts.contains("Vérifiez que la webcam fonctionne"));
    QCOMPARE(w.findChild<QLabel*>("label_eleve")->text(), QString("Eleve : ..."));
    QCOMPARE(w.findChild<QLabel*>("label_page")->text(), QString("p.00"));
    QCOMPARE(w.findChild<QLabel*>("classe_selectionnee")->text(), QString("..."));
    QCOMPARE(w.findChild<QLineEdit*>("Nom_bar")->text(), QString("Temporaire"));
  }

  void missing_pictures_start_without_them() {
    Fixture fx(false);
    run::RunState state;
    AppContext ctx{state, fx.folder};
    MainWindow w(ctx);
    w.show();
    QTest::qWait(10);
    QVERIFY(w.findChild<QPushButton*>("gestion_classes")->icon().isNull());
  }

  void start_up_reads_proxies() {
    Fixture fx;
    QVERIFY(common::write_file_atomically(fx.folder.path("Proxy_IP.csv"), "10.0.0.1;3128\r\n;\r\n"));
    auto program = start_program(*qApp, fx.folder);
    QCOMPARE(program->state->adresse_1, std::string("http://10.0.0.1:3128"));
    QCOMPARE(program->state->adresse_2, std::string(""));
    QCOMPARE(program->state->nq, std::string("8"));
  }

  void unavailable_buttons_say_so_and_record_buttons_work() {
    Fixture fx;
    run::RunState state;
    AppContext ctx{state, fx.folder};
    MainWindow w(ctx);
    w.show();
    QString seen;
    // Armed before the click: the box runs its own event loop inside mouseClick, and the timer
    // fires there to read the text and close it. Without it the click would never return.
    QTimer::singleShot(50, [&] {
      for (QWidget* tl : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(tl); box && box->isVisible()) {
          seen = box->text();
          box->accept();
        }
    });
    w.set_action("gestion_classes", nullptr);
    // register_actions has not been called, so this button has no action behind it. The recording
    // buttons below work all the same.
    QTest::mouseClick(w.findChild<QPushButton*>("scanner_pdf"), Qt::LeftButton);
    QCOMPARE(seen, MainWindow::not_available_text());
    QTest::mouseClick(w.findChild<QPushButton*>("enregistrement_on"), Qt::LeftButton);
    QCOMPARE(state.enr, 1);
    QTest::mouseClick(w.findChild<QPushButton*>("enregistrement_off"), Qt::LeftButton);
    QCOMPARE(state.enr, 0);
  }

  // A wheel notch over a closed list changes nothing: over "Barème" it
  // retyped both barèmes without a click.
  void wheel_leaves_closed_lists_alone() {
    Fixture fx;
    run::RunState state;
    AppContext ctx{state, fx.folder};
    MainWindow w(ctx);
    // The actions are registered so that a list that did react to the wheel would have its real
    // effect on the state.
    register_actions(w, ctx);
    w.show();
    state.tab_reps_points.assign(8, grading::QuestionRecord::fresh());
    // Points that differ from a fresh record, so that a barème reset or retyped by the wheel would
    // no longer equal the copy taken below.
    state.tab_reps_points[0].points[0] = 2.0;
    state.tab_reps_points[0].maximum = 2.0;
    const auto before = state.tab_reps_points;
    for (const char* name : {"questions", "pages", "type_bareme"}) {
      auto* list = w.findChild<QComboBox*>(name);
      const int index = list->currentIndex();
      // One notch is 120. The three add up to -120, so a list that reacted would end one position
      // away; an even pair would cancel out and hide the change. An upward notch alone would prove
      // nothing on a list already at its first entry.
      for (int delta : {-120, 120, -120}) {
        const QPointF at(list->width() / 2.0, list->height() / 2.0);
        QWheelEvent wheel(at, list->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(list, &wheel);
      }
      QCOMPARE(list->currentIndex(), index);
    }
    QCOMPARE(state.nq, std::string("8"));
    QCOMPARE(state.v, 1);
    QCOMPARE(state.type_bareme, 0);
    QVERIFY(state.tab_reps_points == before);
  }

  // Qt's own texts (Oui/Non, file dialogs, "replace?") are French.
  void qt_dialogs_speak_french() {
    Fixture fx;
    auto program = start_program(*qApp, fx.folder);
    // A lookup needs Qt's exact context and source text; with either one different, the English
    // comes back unchanged.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "&Yes"), QString("&Oui"));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "%1 already exists.\nDo you want to replace it?"),
             QString("Le fichier %1 existe déjà\nVoulez-vous l'écraser ?"));
    QMessageBox box(QMessageBox::Question, "Confirmation", "?", QMessageBox::Yes | QMessageBox::No);
    // The ampersand marks the keyboard shortcut and may or may not be in the text, so it is
    // removed before comparing.
    QCOMPARE(box.button(QMessageBox::No)->text().remove('&'), QString("Non"));
  }

  // Long names are cut with an ellipsis and given whole by the tooltip; a
  // label's text never runs under its check box.
  void long_names_and_check_boxes() {
    Fixture fx;
    run::RunState state;
    AppContext ctx{state, fx.folder};
    MainWindow w(ctx);
    w.show();
    auto* classe = w.findChild<QLabel*>("classe_selectionnee");
    const QString name = "5ème B groupe de l'été 2026.csv";
    w.set_selected_class(name);
    QVERIFY(classe->text() != name);
    // U+2026 is the single ellipsis character, not three dots.
    QVERIFY(classe->text().contains(QChar(0x2026)));
    QVERIFY(classe->minimumSizeHint().width() <= classe->width());
    // Gives an empty string when the widget has no tooltip, so the comparison fails cleanly
    // instead of using a null pointer.
    auto tip_of = [](QWidget* widget) {
      auto* tip = widget->findChild<widgets::ToolTip*>();
      return tip ? tip->text() : QString();
    };
    QCOMPARE(tip_of(classe), "Classe sélectionnée :\n" + name);
    // A name that fits is shown whole, and the tooltip must drop the long name left by the
    // previous call.
    w.set_selected_class("3A.csv");
    QCOMPARE(classe->text(), QString("3A.csv"));
    QCOMPARE(tip_of(classe), QString("Classe sélectionnée"));

    auto* nom_bar = w.findChild<QLineEdit*>("Nom_bar");
    const QString path = "/home/prof/Elvan/Baremes/Contrôle de mathématiques du 12 mars.bar";
    w.set_bareme_name(path);
    QCOMPARE(tip_of(nom_bar), "Nom du barème courant :\n" + path);
    w.set_bareme_name("Devoir");
    QCOMPARE(tip_of(nom_bar), QString("Nom du barème courant"));

    for (const char* box_name : {"bareme_inclu", "fiche_rep", "v_3"}) {
      auto* box = w.findChild<QCheckBox*>(box_name);
      auto* label = w.findChild<QLabel*>(QString("label_") + box_name);
      // The right end of the drawn text is the label's left edge plus the width of its text.
      // Surrounding spaces are trimmed because they may run under the box unseen.
      const int text_end = label->x() + label->fontMetrics().horizontalAdvance(label->text().trimmed());
      QVERIFY2(text_end < box->x(), box_name);
      QVERIFY(box->parentWidget()->rect().contains(box->geometry()));
    }
  }

  // Review is not built yet: the right click says so, through the action
  // that review will take over.
  void right_click_on_the_copy_says_not_available() {
    Fixture fx;
    run::RunState state;
    AppContext ctx{state, fx.folder};
    MainWindow w(ctx);
    w.show();
    QVERIFY(!w.has_action("modif_points"));
    elvan_test::BoxSeen seen;
    elvan_test::answer_box(QMessageBox::Ok, &seen);
    // A graphics view receives its mouse events on its viewport, so the click goes there. The box
    // is then waited for with QTRY_COMPARE, which keeps the event loop running until the text has
    // arrived.
    QTest::mouseClick(w.canvas()->viewport(), Qt::RightButton, {}, QPoint(200, 200));
    QTRY_COMPARE(seen.text, MainWindow::not_available_text());
    bool reviewed = false;
    // Once an action is set it replaces the message and is called during the click itself, so a
    // plain QVERIFY is enough.
    w.set_action("modif_points", [&] { reviewed = true; });
    QTest::mouseClick(w.canvas()->viewport(), Qt::RightButton, {}, QPoint(200, 200));
    QVERIFY(reviewed);
  }

  void help_opens_the_manual_through_the_desktop() {
    Fixture fx;
    run::RunState state;
    AppContext ctx{state, fx.folder};
    QString warned, launched;
    // The desktop calls are replaced before the window is built, so no real application is started
    // and the result does not depend on what the machine has installed.
    ctx.desktop.warn = [&](QWidget*, const QString&, const QString& t) { warned = t; };
    ctx.desktop.launch = [&](const QString& p) { launched = p; return true; };
    ctx.desktop.has_application = [](const QString&) { return true; };
    MainWindow w(ctx);
    w.trigger("ouvre_manuel");
    // The fixture copies only the pictures, so the manual is missing at first; it is created below
    // and the same action then launches it.
    QCOMPARE(warned, QString("Le fichier n'existe pas."));
    QVERIFY(common::write_file_atomically(fx.folder.path("Manuel.pdf"), "%PDF-1.4\n"));
    w.trigger("ouvre_manuel");
    QVERIFY(launched.endsWith("Manuel.pdf"));
  }

  void magnifier_draws_only_while_browsing() {
    Fixture fx;
    run::RunState state;
    AppContext ctx{state, fx.folder};
    MainWindow w(ctx);
    const int home_items = w.canvas()->canvas()->items().size();
    w.zoom(QPoint(200, 200));  // nothing corrected yet: nothing drawn
    QCOMPARE(w.canvas()->canvas()->items().size(), home_items);

    // cv::Mat takes rows before columns: this page is 1684 high and 1190 wide.
    cv::Mat page(1684, 1190, CV_8UC3, cv::Scalar(255, 255, 255));
    const auto path = fx.folder.path("Images_QCM_Corrections") / "Correction_00.jpg";
    QVERIFY(cv::imwrite(path.string(), page));
    state.bilan_feuilles.push_back({"Dupont", 12, 0});
    w.visualisation_corrections(0);
    // The home items are gone: showing a page clears the canvas and leaves only the page.
    QCOMPARE(w.canvas()->canvas()->items().size(), 1);
    // This close to the corner the magnified part is clipped to the image, but it is still drawn
    // with its frame.
    w.zoom(QPoint(2, 2));
    QCOMPARE(w.canvas()->canvas()->items().size(), 3);  // page, magnified part, frame
    w.zoom(QPoint(300, 300));
    QCOMPARE(w.canvas()->canvas()->items().size(), 3);  // replaced, not stacked
    w.efface();
    QCOMPARE(w.canvas()->canvas()->items().size(), 1);
  }

  void damaged_corrected_page_says_so() {
    Fixture fx;
    run::RunState state;
    AppContext ctx{state, fx.folder};
    MainWindow w(ctx);
    const auto path = fx.folder.path("Images_QCM_Corrections") / "Correction_00.jpg";
    // The file is where the first corrected page is looked for, but its bytes are not an image, so
    // it is found and then fails to decode.
    QVERIFY(common::write_file_atomically(path, "pas une image"));
    elvan_test::BoxSeen seen;
    elvan_test::answer_box(QMessageBox::Ok, &seen);
    w.visualisation_corrections(0);
    QTRY_COMPARE(seen.title, QString("Erreur"));
    QVERIFY(seen.text.contains("Correction_00.jpg"));
    // After the error the canvas is left empty: neither the home items nor an earlier page stay
    // there to be taken for this one.
    QVERIFY(w.canvas()->canvas()->items().isEmpty());
  }
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
