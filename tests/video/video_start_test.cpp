// The program on a machine without a camera: start-up opens source 0
// without waiting for it, the camera buttons are wired, "Scanner" on the
// camera refuses with a clear message, and the "Vidéo" button opens the
// settings window.
#include <QDialog>
#include <QElapsedTimer>
#include <QtTest>

#include "app/main_window.h"
#include "app/start.h"
#include "test_support/modal_answer.h"
#include "test_support/temp_dir.h"

using namespace elvan;

// One slot walks through start-up, the refusal, recording and the settings window on a single
// program, so a failed check ends the rest.
class VideoStartTest : public QObject {
  Q_OBJECT
  TempDir dir_;
  // Initialised from dir_, so it must stay declared after it.
  common::WorkingFolder folder_{dir_.path()};

 private slots:
  void startsWithoutACameraAndStaysUsable() {
    std::filesystem::copy(ELVAN_SOURCE_DIR "/share/Ressources", dir_.path() / "Ressources",
                          std::filesystem::copy_options::recursive);
    folder_.ensure_data_folders();
    QElapsedTimer t;
    t.start();
    auto program = app::start_program(*qApp, folder_);
    QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
    app::MainWindow& w = *program->window;
    for (const char* name :
         {"acquisition_video", "scanner_video", "enregistrement_on", "enregistrement_off", "parametres_avances"})
      QVERIFY2(w.has_action(name), name);
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    elvan_test::BoxSeen seen;
    // Armed before the trigger, because the box runs its own event loop inside trigger() and would
    // wait there for an answer. By the time trigger() returns, seen is filled for the checks.
    elvan_test::answer_box(QMessageBox::Ok, &seen);
    w.trigger("scanner_video");
    QCOMPARE(seen.title, QStringLiteral("Erreur"));
    QVERIFY2(seen.text.contains("classe"), qPrintable(seen.text));

    w.trigger("enregistrement_on");
    QCOMPARE(program->state->enr, 1);
    w.trigger("enregistrement_off");
    QCOMPARE(program->state->enr, 0);

    w.trigger("acquisition_video");
    QDialog* video = nullptr;
    // The window is found by its object name; video stays null if no QDialog carries it.
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->objectName() == "acquisition_video") video = qobject_cast<QDialog*>(top);
    QVERIFY(video);
    QVERIFY(QTest::qWaitForWindowExposed(video));
    // A QPointer turns null when its object is destroyed, so the wait below shows that closing
    // deletes the dialog and does not merely hide it.
    QPointer<QDialog> gone(video);
    video->close();
    QTRY_VERIFY(gone.isNull());
    QCOMPARE(program->state->video_declenchee, 0);
  }
};

QTEST_MAIN(VideoStartTest)
#include "video_start_test.moc"
