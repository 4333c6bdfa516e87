// The "Edition" frame's buttons: the document chooser in the "Eleve/Note"
// frame, the editor it opens, a generation that moves the main window's
// lists, and the manual.
#include <QComboBox>
#include <QGroupBox>
#include <QtTest>

#include "app/main_window.h"
#include "app/start.h"
#include "qcm/ui/qcm_windows.h"
#include "test_support/modal_answer.h"
#include "test_support/temp_dir.h"

using namespace elvan;
using namespace elvan_test;
using common::Number;

// Drives the real main window from the "edite_qcm" action to a generated QCM and back to the
// window's own lists. Hooks in the context stand in for the desktop, so that nothing is launched
// and paths and warnings land in local variables. The editor is modal, so its steps are armed
// before the chooser entry is activated and run while it is open. The checks after it wait for the
// generation, then compare the lists and the shared run state with what was picked in the editor.
class QcmMainWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void chooserEditorAndManual() {
    TempDir dir;
    common::WorkingFolder folder(dir.path());
    folder.ensure_data_folders();
    // The buttons' icons, for the screenshot.
    std::filesystem::copy(std::filesystem::path(ELVAN_SOURCE_DIR) / "share/Ressources", dir.path() / "Ressources",
                          std::filesystem::copy_options::recursive);
    QStringList opened;
    run::RunState state;
    app::AppContext ctx{state, folder};
    // Files are looked up on the real disk, which is what makes the manual count as missing. The
    // other hooks answer without touching the desktop.
    ctx.desktop.file_exists = [](const QString& p) { return QFileInfo::exists(p); };
    ctx.desktop.has_application = [](const QString&) { return true; };
    // The lambda holds a reference to opened, which is declared before ctx and window and so
    // outlives both.
    ctx.desktop.launch = [&opened](const QString& p) {
      opened << p;
      return true;
    };
    ctx.desktop.open_with = [](QWidget*, const QString&) {};
    QString warned;
    ctx.desktop.warn = [&warned](QWidget*, const QString&, const QString& text) { warned = text; };
    app::MainWindow window(ctx);
    app::register_actions(window, ctx);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The manual: missing here, so the opener's warning.
    window.trigger("ouvre_manuel");
    QCOMPARE(warned, QStringLiteral("Le fichier n'existe pas."));

    window.trigger("edite_qcm");
    auto* frame = window.findChild<QGroupBox*>("frame_eleve");
    auto* list = frame->findChild<QComboBox*>("choix_documents");
    QVERIFY(list);
    QCOMPARE(list->pos(), QPoint(275 + app::kFrameInsetX, app::kFrameInsetY));
    save_screenshot(&window, QStringLiteral("main_window_choix_documents"));

    // "Création qcm": the editor, driven from inside its own event loop.
    bool generated = false;
    // Armed before the entry is activated, because the editor then holds control in its own event
    // loop. Returning false says that the widget seen is not the editor.
    when_modal([&](QWidget* w) {
      auto* editor = qobject_cast<qcm::ui::QcmEditor*>(w);
      if (!editor) return false;
      // A zero timer lets this hook return first; the steps then run from the event loop. With
      // editor as context object, the timer is dropped if the editor is destroyed.
      QTimer::singleShot(0, editor, [&, editor] {
        // The lists are set by index, not by value: index 1 is 2 questions, index 2 is 3 pages,
        // and index 2 of type_bareme is type 2, since types start at 0. The main window must show
        // these values below.
        editor->findChild<QComboBox*>("nombre_questions")->setCurrentIndex(1);
        editor->findChild<QComboBox*>("nombre_pages")->setCurrentIndex(2);
        editor->findChild<QComboBox*>("type_bareme")->setCurrentIndex(2);
        editor->creer_questions();
        for (auto& q : editor->questions()) {
          q.enonce = "Q";
          q.record_answer("oui", true, Number(1.0));
          q.record_answer("non", false, Number(0));
        }
        // The answer to the message box is armed first, because generer_word would otherwise wait
        // for a click.
        answer_box(QMessageBox::Ok, nullptr, editor);
        generated = editor->generer_word();
        editor->close();
      });
      return true;
    }, &window);
    // Entry 3 is "Création qcm", counting the blank entry as 0. Setting the index from code would
    // not emit activated(), so the signal is sent by hand.
    emit list->activated(3);
    QTRY_VERIFY(generated);
    // The chooser must leave the frame once an entry has been handled; the wait gives the event
    // loop time to delete it.
    QTRY_VERIFY(!frame->findChild<QComboBox*>("choix_documents"));
    QCOMPARE(window.findChild<QComboBox*>("questions")->currentText(), QStringLiteral("2"));
    QCOMPARE(window.findChild<QComboBox*>("pages")->currentText(), QStringLiteral("3"));
    QCOMPARE(window.findChild<QComboBox*>("type_bareme")->currentText(), QStringLiteral("2"));
    // One barème entry for each of the two questions.
    QCOMPARE(state.tab_reps_points.size(), size_t{2});
    QVERIFY(state.tab_reps_points[0].points[0] == Number(1));  // types 2 to 4: a right answer is worth 1
    QVERIFY(opened.last().endsWith(QStringLiteral("QCM.docx")));
  }
};

QTEST_MAIN(QcmMainWindowTest)
#include "main_window_wiring_test.moc"
