// Every window as a teacher sees it: rendered to PNG, and no widget cut by
// its window. Run offscreen and, through tests/scripts/xvfb_run.sh, under
// Xvfb with the xcb platform and the installed fonts, where font metrics
// are those of a real display (the offscreen ones hid a cut grid).
#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScreen>
#include <QScrollBar>
#include <QToolTip>
#include <QtTest>

#include "app/main_window.h"
#include "app/start.h"
#include "classes/ui/classes_windows.h"
#include "grading/ui/bareme_windows.h"
#include "test_support/clipping.h"
#include "test_support/modal_answer.h"
#include "test_support/temp_dir.h"
#include "widgets/vertical_scrolled_frame.h"
#include "widgets/window_kit.h"

using namespace elvan;
using namespace elvan_test;

class WindowScreenshotsTest : public QObject {
  Q_OBJECT

  TempDir dir_;
  common::WorkingFolder folder_{dir_.path()};
  std::unique_ptr<app::Program> program_;

  static void look(QWidget* window, const QString& name) {
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QTest::qWait(50);  // the window manager's last resize, if any
    QVERIFY(save_screenshot(window, name));
    const QStringList cut = clipped_widgets(window);
    QVERIFY2(cut.isEmpty(), qPrintable(name + ": " + cut.join("; ")));
  }

 private slots:
  void initTestCase() {
    std::filesystem::copy(ELVAN_SHARE_DIR "/Ressources", dir_.path() / "Ressources",
                          std::filesystem::copy_options::recursive);
    folder_.ensure_data_folders();
    program_ = app::start_program(*qApp, folder_);
    qInfo("platform %s, font %s", qPrintable(QGuiApplication::platformName()),
          qPrintable(QFontInfo(QFont("Segoe UI", 10)).family()));
  }

  void mainWindow() {
    program_->window->set_selected_class("5ème B groupe de l'été.csv");
    look(program_->window.get(), "main_window");
    program_->window->hide();
  }

  void baremeWindow_data() {
    QTest::addColumn<int>("questions");
    QTest::newRow("8") << 8;
    QTest::newRow("40") << 40;
  }
  void baremeWindow() {
    QFETCH(int, questions);
    program_->state->nq = std::to_string(questions);
    grading::ui::BaremeContext ctx{*program_->state, folder_, {}};
    grading::ui::SaisieBareme window(nullptr, ctx, "Sujet A");
    look(&window, QStringLiteral("saisie_bareme_%1").arg(questions));
    // Into "Total": the question labels stay in view.
    QApplication::setActiveWindow(&window);
    window.cell(0, 8)->setFocus();
    QTest::keyClick(window.cell(0, 8), Qt::Key_Right);
    QCOMPARE(QApplication::focusWidget(), window.cell(0, 9));
    QCOMPARE(window.grid_frame()->area()->horizontalScrollBar()->value(), 0);
    QVERIFY(!window.cell(0, 9)->visibleRegion().isEmpty());
    const QStringList cut = clipped_widgets(&window);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join("; ")));

    // A refused key is said at the cell: the notice is a window of its own,
    // so the screen is what shows it.
    QTest::keyClicks(window.cell(0, 9), QStringLiteral("e"));
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), grading::ui::SaisieBareme::refused_key_text());
    if (QGuiApplication::platformName() == QStringLiteral("xcb")) {
      QTest::qWait(100);
      const QRect r = window.frameGeometry();
      const QPixmap screen = window.screen()->grabWindow(0, r.x(), r.y(), r.width(), r.height() + 60);
      QVERIFY(screen.save(QStringLiteral(ELVAN_BINARY_DIR "/screenshots/xcb/saisie_bareme_refus_%1.png").arg(questions)));
    }
    QToolTip::hideText();
  }

  void classWindows() {
    classes::ui::ClassesContext ctx{*program_->state, folder_, {}};
    classes::ui::GestionClasses classes(nullptr, ctx);
    look(&classes, "gestion_classes");
    classes::ui::GestionCompetences competences(nullptr, folder_);
    look(&competences, "gestion_competences");
    QWidget* list = classes::ui::voir_liste_eleves(nullptr, ctx);
    look(list, "liste_eleves");
    list->close();
  }

  // Qt's own dialog, in French.
  void fileDialog() {
    QString seen;
    when_modal([&seen](QWidget* w) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      if (!dialog) return false;
      QTimer::singleShot(200, dialog, [dialog, &seen] {
        save_screenshot(dialog, "dialogue_enregistrer");
        if (auto* b = dialog->findChild<QDialogButtonBox*>()) seen = b->button(QDialogButtonBox::Cancel)->text();
        dialog->reject();
      });
      return true;
    });
    widgets::ask_file(nullptr, QFileDialog::AcceptSave, "Sélection du bareme",
                      QString::fromStdString(folder_.path(common::paths::kBaremes).string()),
                      "Fichiers Barèmes (*.bar);;all files (*)");
    QCOMPARE(seen.remove('&'), QStringLiteral("Annuler"));
  }
};

QTEST_MAIN(WindowScreenshotsTest)
#include "window_screenshots_test.moc"
