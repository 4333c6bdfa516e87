// The main window's "Modification/Création des résultats d'une évaluation"
// button opens the manual evaluation editor on the working folder.
#include <QComboBox>
#include <QtTest>

#include "app/main_window.h"
#include "app/start.h"
#include "classes/class_file.h"
#include "reports/ui/manual_evaluation_window.h"
#include "test_support/modal_answer.h"
#include "test_support/temp_dir.h"

using namespace elvan;
using namespace elvan_test;

class ManualEvaluationButtonTest : public QObject {
  Q_OBJECT
 private slots:
  void opensTheEditor() {
    TempDir dir;
    common::WorkingFolder folder(dir.path());
    folder.ensure_data_folders();
    QVERIFY(classes::write_class_file(dir.path() / "Classes" / "3A.csv", {"DUPONT Jean"}));
    run::RunState state;
    app::AppContext ctx{state, folder};
    app::MainWindow window(ctx);
    app::register_actions(window, ctx);
    window.show();

    QStringList classes;
    // The handler has to be in place before the trigger, since a modal editor would otherwise wait
    // for a user to close it. It answers false for a widget of another type; for the editor it
    // copies the class entries and rejects the dialog.
    when_modal([&](QWidget* w) {
      auto* editor = qobject_cast<reports::ui::EvalManuelle*>(w);
      if (!editor) return false;
      auto* list = editor->findChild<QComboBox*>(QStringLiteral("classes"));
      for (int i = 0; list && i < list->count(); ++i) classes << list->itemText(i);
      editor->reject();
      return true;
    });
    window.trigger("eval_manuelle");
    // The collected list starts out empty, so an editor that does not open fails here too. The
    // blank entry comes before the one class file, which is shown with its extension.
    QCOMPARE(classes, (QStringList{QString(), QStringLiteral("3A.csv")}));
  }
};

QTEST_MAIN(ManualEvaluationButtonTest)
#include "main_window_button_test.moc"
