// The main window's buttons reach the class and barème operations, and the
// window shows what they changed.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include "app/main_window.h"
#include "app/start.h"
#include "classes/class_file.h"
#include "test_support/modal_answer.h"
#include "grading/bareme.h"
#include "test_support/temp_dir.h"

using namespace elvan;
using namespace elvan_test;

// Runs the real main window over a temporary folder and triggers its actions by name, with the
// file dialogs answered in advance. Each file is written first, then chosen, and the widgets are
// read after the action returns. This covers the path from a registered action through the shared
// state back to the display.
class MainWindowWiringTest : public QObject {
  Q_OBJECT
 private slots:
  void buttonsOpenTheWindows() {
    TempDir dir;
    common::WorkingFolder folder(dir.path());
    folder.ensure_data_folders();
    const auto bar = dir.path() / "Baremes" / "Devoir.bar";
    // The values 12, 3 and 2 all differ, so a widget connected to the wrong field would show the
    // wrong number.
    QVERIFY(grading::save_bareme_file(
        bar, {grading::Bareme(12, grading::QuestionRecord{.type = 3}), grading::Bareme(12), 2}));
    QVERIFY(classes::write_class_file(dir.path() / "Classes" / "3A.csv", {"DUPONT Jean"}));

    run::RunState state;
    app::AppContext ctx{state, folder};
    app::MainWindow window(ctx);
    // The actions must be registered before trigger() can reach them by name.
    app::register_actions(window, ctx);
    window.show();

    choose_file(QString::fromStdString(bar.string()));
    window.trigger("Charge_bareme");
    QCOMPARE(window.findChild<QComboBox*>("questions")->currentText(), QStringLiteral("12"));
    QCOMPARE(window.findChild<QComboBox*>("pages")->currentText(), QStringLiteral("2"));
    QCOMPARE(window.findChild<QComboBox*>("type_bareme")->currentText(), QStringLiteral("3"));
    QCOMPARE(window.findChild<QLineEdit*>("Nom_bar")->text(), QString::fromStdString(bar.string()));

    choose_file(QString::fromStdString((dir.path() / "Classes" / "3A.csv").string()));
    window.trigger("choix_classe");
    QCOMPARE(window.findChild<QLabel*>("classe_selectionnee")->text(), QStringLiteral("3A.csv"));
    QCOMPARE(state.codes.size(), size_t(2));
  }
};

QTEST_MAIN(MainWindowWiringTest)
#include "main_window_wiring_test.moc"
