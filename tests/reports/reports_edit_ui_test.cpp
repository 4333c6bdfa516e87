// The prompt window and the manual evaluation editor driven as a teacher
// would, dialogs answered from timers.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest>

#include "classes/class_file.h"
#include "classes/competency_file.h"
#include "common/atomic_file.h"
#include "reports/prompt_text.h"
#include "reports/report_store.h"
#include "reports/ui/manual_evaluation_window.h"
#include "reports/ui/prompt_window.h"
#include "test_support/modal_answer.h"
#include "test_support/temp_dir.h"

using namespace elvan;
using namespace elvan::reports;
using namespace elvan::reports::ui;
using namespace elvan_test;
namespace fs = std::filesystem;

// QtTest runs the slots in the order they are declared, and they share one working folder and one
// report file for class 3A. initTestCase writes two evaluations there, the prompt tests read them,
// the manual editor test adds a third, the deletion test removes one and the leaver test appends
// its own block. Moving a slot or adding an evaluation therefore changes the counts and texts
// expected further down.
class ReportsEditUiTest : public QObject {
  Q_OBJECT

  TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in declaration
  // order.
  common::WorkingFolder folder_{dir_.path()};
  // The evaluations are dated by index in this list and the period combos are set by index too, so
  // index 300 here lies between combo entries 290 and 310 whatever day the test runs.
  std::vector<std::string> dates_ = prompt_dates(local_today());
  const std::vector<std::string> class_ = {"DUPONT Jean", "MARTIN Léa", "NGUYEN Chloé"};

  // Looks a widget up by type and object name. A missing one aborts the whole run through qFatal,
  // which is why callers use the result without a null check; QVERIFY cannot serve here because it
  // returns nothing from a function that must return a pointer.
  template <class T>
  static T* child(QWidget* w, const QString& name) {
    T* found = w->findChild<T*>(name);
    if (!found) qFatal("no widget %s", qPrintable(name));
    return found;
  }
  QString path(const fs::path& p) const { return QString::fromStdString(p.string()); }
  // The one report file that the tests append to and read back, to check what was really written
  // rather than what a window shows.
  fs::path report() const { return report_file(folder_, "3A.csv"); }

  // One evaluation dated on dates_[day]: question 1 on competency 1, question 2 on 2.
  void add_evaluation(size_t day, const std::string& typed, std::vector<std::optional<common::Number>> jean,
                      std::vector<std::optional<common::Number>> lea) {
    EvaluationBlock b;
    // The block has no date field of its own: the day that puts it inside or outside a period is
    // the one written in its name.
    b.name = typed + " " + dates_[day] + " 10:00:00";
    b.questions = "2";
    // Both subjects get the same scale: question 1 out of 4 and question 2 out of 5, coefficient 1
    // each. Jean's 2.0 on question 1 thus gives 2 / 4 = 50.0.
    b.a = b.b = scale_rows({4.0, 5.0}, {1, 2}, {1.0, 1.0});
    // An unmarked question adds nothing to the total: Léa's {4.0, nullopt} gives a mark of 4.
    auto sum = [](const auto& v) {
      double s = 0;
      for (const auto& p : v) s += p ? p->as_double() : 0;
      return common::Number(s);
    };
    b.students = {scored_row("DUPONT Jean", sum(jean), jean, 0), scored_row("MARTIN Léa", sum(lea), lea, 0)};
    // On failure QVERIFY returns from this helper only; the calling slot carries on but is
    // recorded as failed.
    QVERIFY(append_block(report(), block_rows(b)));
  }

 private slots:
  void initTestCase() {
    folder_.ensure_data_folders();
    fs::create_directories(folder_.path("Ressources"));
    // copy_file throws if the source is missing or the target already exists, so each picture is
    // copied once, into the fresh folder.
    for (const char* r : {"Logo_Suppr_crit.png", "Logo_Elvan_IA_edited_petit.png"})
      fs::copy_file(fs::path(ELVAN_SOURCE_DIR) / "share/Ressources" / r, folder_.resource(r));
    QVERIFY(classes::write_class_file(folder_.path("Classes") / "3A.csv", class_));
    QVERIFY(classes::sauvegarder_criteres(classes::competency_file_path(folder_),
                                          {"Lire un document", "Rédiger une réponse argumentée"}));
    // As percentages, Contrôle gives Jean 50 and 100 and Léa 100 and no mark; Oral gives Jean 75
    // and 80 and Léa 25 and 20. The prompt texts expected below come from these figures. Chloé has
    // no row in either.
    add_evaluation(300, "Contrôle", {2.0, 5.0}, {4.0, std::nullopt});
    add_evaluation(330, "Oral", {3.0, 4.0}, {1.0, 1.0});
  }

  void promptForTheClassOverTwoPeriods() {
    RedigePrompt window(nullptr, folder_, PromptChoice{"3A.csv", std::nullopt});
    window.show();
    QCOMPARE(window.windowTitle(), QStringLiteral("Générateur de prompt IA – Appréciations élèves"));
    auto* d1 = child<QComboBox>(&window, "debut_periode_1");
    auto* f1 = child<QComboBox>(&window, "fin_periode_1");
    auto* d2 = child<QComboBox>(&window, "debut_periode_2");
    auto* f2 = child<QComboBox>(&window, "fin_periode_2");
    // Untouched, period 1 runs from the first to the last of the 400 dates.
    QCOMPARE(d1->count(), 400);
    QCOMPARE(d1->currentIndex(), 0);
    QCOMPARE(f1->currentIndex(), 399);
    QVERIFY(!d2->isEnabled());
    // Entries 290 to 310 enclose only Contrôle, on day 300; the second period, 320 to 340,
    // encloses only Oral, on day 330. Each period therefore shows the figures of a single
    // evaluation.
    d1->setCurrentIndex(290);
    f1->setCurrentIndex(310);
    child<QCheckBox>(&window, "comparaison")->setChecked(true);
    QVERIFY(d2->isEnabled());
    // Period 2 not chosen yet: nothing is added.
    child<QPushButton>(&window, "charger_notes")->click();
    auto* text = child<QPlainTextEdit>(&window, "prompt");
    QCOMPARE(text->toPlainText(), QString());
    d2->setCurrentIndex(320);
    f2->setCurrentIndex(340);
    // "Rédiger" off for period 1: a double click on its cell.
    auto* tree = child<QTreeWidget>(&window, "criteres");
    // Row 1 is the second competency and column 1 is its period 1 cell. The slot is called
    // directly instead of simulating the double click.
    window.toggle_cell(tree->topLevelItem(1), 1);
    QCOMPARE(tree->topLevelItem(1)->text(1), QStringLiteral("Non"));
    window.toggle_cell(tree->topLevelItem(1), 0);  // the Critère column: nothing
    QCOMPARE(tree->topLevelItem(1)->text(0), QStringLiteral("Rédiger une réponse argumentée"));
    text->setPlainText(QStringLiteral("Consignes :"));
    child<QPushButton>(&window, "charger_notes")->click();
    // The loaded figures follow the text already in the box. "Rédiger" is absent from period 1,
    // where Jean's 5 / 5 would have counted, but present in period 2, whose cell was not toggled.
    // Chloé, without any mark, gets no section.
    const QString expected = QStringLiteral(
        "Consignes :\n"
        "DUPONT Jean\nPériode 1 :\nLire un document : 50.0\n\nPériode 2 :\nLire un document : 75.0\n"
        "Rédiger une réponse argumentée : 80.0\n"
        "\nMARTIN Léa\nPériode 1 :\nLire un document : 100.0\n\nPériode 2 :\nLire un document : 25.0\n"
        "Rédiger une réponse argumentée : 20.0\n");
    QCOMPARE(text->toPlainText(), expected);
    child<QPushButton>(&window, "copier")->click();
    QCOMPARE(QApplication::clipboard()->text(), expected);
    save_screenshot(&window, QStringLiteral("redige_prompt"));

    // Saved as appreciations -> appreciations.pro, loaded again before what the box holds.
    const fs::path saved = folder_.path("Prompts") / "appreciations.pro";
    // The answer is armed before the click because the file chooser is modal: click() does not
    // return until the dialog has been closed.
    choose_file(path(folder_.path("Prompts") / "appreciations"));
    child<QPushButton>(&window, "sauvegarder")->click();
    QCOMPARE(load_prompt_file(saved), std::optional<std::string>(to_std(expected)));
    child<QPushButton>(&window, "effacer")->click();
    text->setPlainText(QStringLiteral("fin"));
    QString title;
    choose_file(path(saved), &title);
    child<QPushButton>(&window, "charger_contexte")->click();
    QCOMPARE(title, QStringLiteral("Chargement du prompt"));
    QCOMPARE(text->toPlainText(), expected + QStringLiteral("fin"));

    // A damaged file loads nothing and says so.
    const fs::path damaged = folder_.path("Prompts") / "abime.pro";
    // Ten bytes cut from the start of a well-formed prompt file, so that loading has a truncated
    // file to refuse.
    QVERIFY(common::write_file_atomically(damaged, prompt_file_bytes("x").substr(0, 10)));
    BoxSeen box;
    choose_file(path(damaged));
    // The chooser and the error box both open within the one click below, so both answers have to
    // be waiting beforehand.
    answer_box(QMessageBox::Ok, &box);
    child<QPushButton>(&window, "charger_contexte")->click();
    QCOMPARE(box.title, QStringLiteral("Erreur"));
    QCOMPARE(text->toPlainText(), expected + QStringLiteral("fin"));

    // "Supprimer" deletes a prompt file at once, and refuses anything else.
    const fs::path class_file = folder_.path("Classes") / "3A.csv";
    choose_file(path(class_file));
    answer_box(QMessageBox::Ok, &box);
    child<QPushButton>(&window, "supprimer")->click();
    QVERIFY(fs::exists(class_file));
    choose_file(path(damaged));
    child<QPushButton>(&window, "supprimer")->click();
    // Polled rather than checked once, since the file may disappear only after click() has
    // returned.
    QTRY_VERIFY(!fs::exists(damaged));
  }

  void promptForOneStudent() {
    RedigePrompt window(nullptr, folder_, PromptChoice{"3A.csv", std::string("MARTIN Léa")});
    // The same window around Contrôle as in the class test. With one student chosen, the text has
    // no period heading, and Léa's unmarked second question produces no line.
    child<QComboBox>(&window, "debut_periode_1")->setCurrentIndex(290);
    child<QComboBox>(&window, "fin_periode_1")->setCurrentIndex(310);
    window.generer_prompt();
    QCOMPARE(child<QPlainTextEdit>(&window, "prompt")->toPlainText(),
             QStringLiteral("\nMARTIN Léa : \nLire un document : 100.0\n"));
    // With neither class nor student chosen there is nothing to report, and the box stays empty.
    RedigePrompt none(nullptr, folder_, PromptChoice{});
    none.generer_prompt();
    QCOMPARE(child<QPlainTextEdit>(&none, "prompt")->toPlainText(), QString());
  }

  void manualEvaluationCreatedReopenedAndSavedAgain() {
    EvalManuelle window(nullptr, folder_);
    window.show();
    auto* classes = child<QComboBox>(&window, "classes");
    classes->setCurrentText(QStringLiteral("3A.csv"));
    auto* evaluations = child<QComboBox>(&window, "evaluations");
    QCOMPARE(evaluations->count(), 3);  // "Recherche nom" and the two kept ones
    child<QComboBox>(&window, "critere")->setCurrentIndex(1);
    child<QLineEdit>(&window, "coef")->setText(QStringLiteral("2"));
    child<QLineEdit>(&window, "sur")->setText(QStringLiteral("20"));
    child<QPushButton>(&window, "ajouter")->click();
    child<QLineEdit>(&window, "sur")->setText(QStringLiteral("10"));
    child<QPushButton>(&window, "ajouter")->click();
    QCOMPARE(window.grid().column_count(), 2u);
    // mark_cell takes the criterion column first, then the student row in class order. The decimal
    // comma is accepted here and comes back as a point once the evaluation is reopened.
    window.mark_cell(0, 0)->setText(QStringLiteral("12,5"));
    window.mark_cell(1, 0)->setText(QStringLiteral("8"));
    // Deliberately above the 20 of the first criterion: saving has to refuse it and name Léa, with
    // the criterion counted from 1.
    window.mark_cell(0, 1)->setText(QStringLiteral("21"));
    // Right goes to the next criterion, Down to the next student.
    window.mark_cell(0, 2)->setFocus();
    QTest::keyClick(window.mark_cell(0, 2), Qt::Key_Right);
    // Focus may move only once events are processed, hence the polling. The check after Down is
    // immediate because there the focus must stay where it is.
    QTRY_VERIFY(window.mark_cell(1, 2)->hasFocus());
    QTest::keyClick(window.mark_cell(1, 2), Qt::Key_Down);  // the last student: nothing
    QVERIFY(window.mark_cell(1, 2)->hasFocus());
    QTest::keyClick(window.mark_cell(1, 2), Qt::Key_Up);
    QTRY_VERIFY(window.mark_cell(1, 1)->hasFocus());
    child<QLineEdit>(&window, "nom_evaluation")->setText(QStringLiteral("Exposé"));
    save_screenshot(&window, QStringLiteral("eval_manuelle"));

    BoxSeen box;
    answer_box(QMessageBox::Ok, &box);
    child<QPushButton>(&window, "sauvegarder")->click();
    QCOMPARE(box.title, QStringLiteral("ATTENTION !"));
    QCOMPARE(box.text, QStringLiteral("La note de MARTIN Léa pour le critère N°1 est plus grande que le maximum.\n"
                                      "Veuillez le modifier pour sauvegarder l'évaluation."));
    // The refused save kept the grid, so correcting this one cell is enough for the next attempt.
    window.mark_cell(0, 1)->setText(QStringLiteral("20"));
    child<QPushButton>(&window, "sauvegarder")->click();
    QCOMPARE(window.grid().column_count(), 0u);  // saved: the grid is cleared
    auto names = evaluation_names(*read_report(report()));
    QCOMPARE(names.size(), 3u);
    // The window adds its own ending after the typed "Exposé", so the full name is taken from the
    // file and used to find the evaluation again.
    const QString name = QString::fromStdString(names.back());
    QVERIFY(name.startsWith(QStringLiteral("Exposé ")));

    // Reopened, a B copy made, edited and saved again under its name: one block, last.
    evaluations->setCurrentText(name);
    child<QPushButton>(&window, "charge")->click();
    QVERIFY(window.grid().loaded);
    // A loaded evaluation keeps its set of criteria: marks can be edited, but no column added.
    QVERIFY(!child<QPushButton>(&window, "ajouter")->isEnabled());
    QCOMPARE(window.mark_cell(0, 0)->text(), QStringLiteral("12.5"));
    QCOMPARE(window.subject_cell(2)->text(), QStringLiteral("A"));
    window.mark_cell(1, 2)->setText(QStringLiteral("7"));
    save_screenshot(&window, QStringLiteral("eval_manuelle_chargee"));
    answer_box(QMessageBox::Yes, &box);
    child<QPushButton>(&window, "sauvegarder")->click();
    QCOMPARE(box.text, QStringLiteral("Vous allez écraser l'ancienne version de cette évaluation.\n"
                                      "Voulez-vous continuer ? "));
    const auto table = read_report(report());
    names = evaluation_names(*table);
    QCOMPARE(names.size(), 3u);
    QCOMPARE(QString::fromStdString(names.back()), name);
    const auto block = parse_block(*block_by_name(*table, names.back()));
    QCOMPARE(QString::fromStdString(block->students[2].points[1]), QStringLiteral("7.0"));
    // The mark is the plain sum of the points, 12.5 + 8 = 20.5, without the coefficient of 2.
    // Chloé's 7 is stored as "7.0".
    QCOMPARE(QString::fromStdString(block->students[0].mark), QStringLiteral("20.5"));
  }

  void removeButtonAndDeletion() {
    EvalManuelle window(nullptr, folder_);
    window.show();
    child<QComboBox>(&window, "classes")->setCurrentText(QStringLiteral("3A.csv"));
    child<QLineEdit>(&window, "coef")->setText(QStringLiteral("1"));
    // Three columns that differ only by their maximum, so the maximum shows which column ended up
    // where after the removal.
    for (const char* sur : {"5", "10", "20"}) {
      child<QLineEdit>(&window, "sur")->setText(QString::fromLatin1(sur));
      child<QPushButton>(&window, "ajouter")->click();
    }
    window.mark_cell(1, 0)->setText(QStringLiteral("9"));
    child<QPushButton>(&window, "enleve_0")->click();
    QTRY_COMPARE(window.grid().column_count(), 2u);
    // The columns move left: the 9 typed in column 1 is now in column 0. The pointer is tested
    // first because the cell may not exist while the grid is being rebuilt.
    QTRY_VERIFY(window.mark_cell(0, 0) && window.mark_cell(0, 0)->text() == QStringLiteral("9"));
    // Header row 2 holds the maximum: 5 is gone, 10 and 20 remain.
    QCOMPARE(window.header_cell(0, 2)->text(), QStringLiteral("10"));
    QCOMPARE(window.header_cell(1, 2)->text(), QStringLiteral("20"));

    // "Supprime" removes the chosen evaluation after its question.
    auto* evaluations = child<QComboBox>(&window, "evaluations");
    // Counted from the file because the earlier slots decide how many evaluations there are.
    const int before = static_cast<int>(evaluation_names(*read_report(report())).size());
    evaluations->setCurrentIndex(1);
    // Copied before the click, as deleting refills the combo and changes its current text.
    const std::string gone = evaluations->currentText().toStdString();
    BoxSeen box;
    answer_box(QMessageBox::Yes, &box);
    child<QPushButton>(&window, "supprime")->click();
    QCOMPARE(box.text, QStringLiteral("Vous allez supprimer cette évaluation.\nVoulez-vous continuer ? "));
    const auto names = evaluation_names(*read_report(report()));
    QCOMPARE(static_cast<int>(names.size()), before - 1);
    QVERIFY(std::find(names.begin(), names.end(), gone) == names.end());
    // The heading entry makes up for the deleted one: with 3 evaluations before, 2 are left and
    // the combo has 3 entries.
    QCOMPARE(evaluations->count(), before);  // "Recherche nom" and what is left
  }

  void loadingAnEvaluationWithALeaverAsksFirst() {
    EvaluationBlock b;
    b.name = "Avec parti " + dates_[200] + " 10:00:00";
    b.questions = "1";
    b.a = b.b = scale_rows({4}, {1}, {1});
    // Paul is not in the class list, which triggers the question. Léa's row is unscored on subject
    // B, so she will have a subject letter but no mark, while Jean has no row and gets neither.
    b.students = {scored_row("PARTI Paul", 3, {3}, 0), unscored_row("MARTIN Léa", 1)};
    QVERIFY(append_block(report(), block_rows(b)));
    EvalManuelle window(nullptr, folder_);
    window.show();
    child<QComboBox>(&window, "classes")->setCurrentText(QStringLiteral("3A.csv"));
    auto* evaluations = child<QComboBox>(&window, "evaluations");
    evaluations->setCurrentText(QString::fromStdString(b.name));
    BoxSeen box;
    answer_box(QMessageBox::No, &box);
    child<QPushButton>(&window, "charge")->click();
    QCOMPARE(box.title, QStringLiteral("Confirmation"));
    QVERIFY(box.text.startsWith(QStringLiteral("\n\nDes élèves présents à l'évaluation ne sont pas dans la liste")));
    QCOMPARE(window.grid().column_count(), 0u);  // only the student column
    // Refusing left the window unloaded, so the same button can be pressed again and asks the same
    // question.
    answer_box(QMessageBox::Yes, &box);
    child<QPushButton>(&window, "charge")->click();
    QVERIFY(window.grid().loaded);
    QCOMPARE(window.subject_cell(1)->text(), QStringLiteral("B"));
    QCOMPARE(window.subject_cell(0)->text(), QString());
    QCOMPARE(window.mark_cell(0, 1)->text(), QString());  // the unscored copy
    // Clicking Léa's B copy shows subject B's scale (whole numbers as stored).
    QTest::mouseClick(window.subject_cell(1), Qt::LeftButton);
    QCOMPARE(window.grid().sujet, 1);
  }

  void pronoteImportFillsTheCellsAndListsWhatItLeft() {
    EvalManuelle window(nullptr, folder_);
    window.show();
    child<QComboBox>(&window, "classes")->setCurrentText(QStringLiteral("3A.csv"));
    BoxSeen box;
    answer_box(QMessageBox::Ok, &box);
    // Pressed before any criterion exists: the window refuses at once, without opening a file
    // chooser.
    child<QPushButton>(&window, "import")->click();
    QCOMPARE(box.text, QStringLiteral("Il faut ajouter autant de critères que de notes à ajouter."));
    child<QLineEdit>(&window, "coef")->setText(QStringLiteral("1"));
    child<QLineEdit>(&window, "sur")->setText(QStringLiteral("20"));
    child<QPushButton>(&window, "ajouter")->click();
    child<QPushButton>(&window, "ajouter")->click();
    QString title;
    choose_file(path(fs::path(ELVAN_TEST_DATA) / "reports/pronote/cp1252_semicolon.csv"), &title);
    // The list of what was left, photographed for people to read.
    when_modal([&box](QWidget* w) {
      // The file chooser is modal as well and comes first; returning false passes over it, leaving
      // the message box to be handled.
      auto* shown = qobject_cast<QMessageBox*>(w);
      if (!shown) return false;
      box = {shown->windowTitle(), shown->text()};
      save_screenshot(shown, QStringLiteral("eval_manuelle_import_liste"));
      // Ok is pressed from a zero timer, after this callback has returned. Giving the box as
      // context cancels the click if the box is destroyed first.
      QTimer::singleShot(0, shown, [shown] { shown->button(QMessageBox::Ok)->click(); });
      return true;
    });
    child<QPushButton>(&window, "import")->click();
    QCOMPARE(title, QStringLiteral("Sélection fichier .csv contenant les notes à intégrer"));
    QCOMPARE(window.mark_cell(0, 0)->text(), QStringLiteral("12.5"));
    QCOMPARE(window.mark_cell(1, 2)->text(), QStringLiteral("19.5"));
    // "Abs" is not a mark, so Jean's second cell stays empty and the message lists it, with
    // criteria counted from 1: column 1 is "critère 2".
    QCOMPARE(window.mark_cell(1, 0)->text(), QString());
    QCOMPARE(box.title, QStringLiteral("ATTENTION !"));
    QVERIFY(box.text.contains(QStringLiteral("DUPONT Jean, critère 2 : Abs")));
    QVERIFY(box.text.contains(QStringLiteral("NGUYEN Chloé, critère 1 : N.Not")));
    save_screenshot(&window, QStringLiteral("eval_manuelle_import"));
  }

 private:
  static std::string to_std(const QString& s) { return s.toStdString(); }
};

// The class has Q_OBJECT and is defined in this .cpp, so its generated moc code has to be included
// below; otherwise its meta-object would be undefined at link time.
QTEST_MAIN(ReportsEditUiTest)
#include "reports_edit_ui_test.moc"
