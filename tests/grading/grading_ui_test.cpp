// The barème entry window and the "Barèmes" operations, dialogs answered
// from timers.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolTip>
#include <QtTest>
#include <fstream>

#include "test_support/modal_answer.h"
#include "common/atomic_file.h"
#include "grading/bareme.h"
#include "grading/ui/bareme_windows.h"
#include "test_support/read_only_folder.h"
#include "test_support/temp_dir.h"
#include "widgets/vertical_scrolled_frame.h"

using namespace elvan;
using namespace elvan::grading;
using namespace elvan::grading::ui;
using namespace elvan_test;
using common::Number;

// Drives the barème grid and the file operations through real key events, clicks and dialogs, then
// checks the widgets and the run state behind them. The tests share one temporary folder, one
// RunState and one context built on them; init() resets the state and the refresh count but leaves
// the files, so what one test writes is still there for the next. A modal dialog blocks its
// caller, so each answer is queued before the call that opens the box, and what it recorded is
// checked afterwards.
class GradingUiTest : public QObject {
  Q_OBJECT

  TempDir dir_;
  // Members are built in the order they are declared: dir_ must come before folder_, which takes
  // its path, and both before ctx_.
  common::WorkingFolder folder_{dir_.path()};
  run::RunState state_;
  int refreshed_ = 0;
  // The context works on state_ itself, so tests assign new contents to state_ and ctx_ stays
  // usable without being rebuilt.
  BaremeContext ctx_{state_, folder_, [this] { ++refreshed_; }};

  // An empty name gives the folder itself with a trailing slash, which noQuestionIsRefused uses to
  // list its files.
  QString baremes(const QString& name) const {
    return QString::fromStdString((dir_.path() / "Baremes").string()) + QLatin1Char('/') + name;
  }
  // Real key events go through the cell's own key handling, which setText() would bypass. Clearing
  // first makes the result depend on these keys alone.
  static void type_into(QLineEdit* cell, const QString& keys) {
    cell->clear();
    QTest::keyClicks(cell, keys);
  }

 private slots:
  void initTestCase() { folder_.ensure_data_folders(); }
  void init() {
    state_ = run::RunState{};
    refreshed_ = 0;
  }

  void freshGridAndKeys() {
    SaisieBareme window(nullptr, ctx_, QStringLiteral("Sujet A"));
    window.show();
    // Focus, visible regions and the screenshot need a window that is really on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.findChild<QLabel*>("header")->text(), QStringLiteral("Barème - Sujet A"));
    // Nothing has set nq in this test, so the eight rows come from the default state.
    QCOMPARE(window.rows(), 8);
    for (int r = 0; r < 8; ++r)
      for (int c = 0; c < 10; ++c) QCOMPARE(window.cell(r, c)->text(), QStringLiteral("0"));
    save_screenshot(&window, QStringLiteral("saisie_bareme"));

    // The cell shows the number typed, a comma as the point of the files;
    // a refused key is said at the cell.
    QLineEdit* cell = window.cell(0, 0);
    // A refused key is dropped and typing goes on: in "1e3" only the "e" is lost, which leaves
    // "13". A lone "-" is accepted because a number may still follow, and the run of nines stops
    // at six characters.
    const struct {
      const char* keys;
      const char* shown;
      bool refused;
    } typing[] = {
        {"1,5", "1.5", false}, {".5", "0.5", false}, {",25", "0.25", false}, {"-1,5", "-1.5", false},
        {"-", "-", false},     {"2.5", "2.5", false}, {"2.5x", "2.5", true},  {"1e3", "13", true},
        {"99999999999999999999", "999999", true},
    };
    for (const auto& t : typing) {
      // A tip left by the row before would make an accepted entry look refused.
      QToolTip::hideText();
      type_into(cell, QString::fromLatin1(t.keys));
      QCOMPARE(cell->text(), QString::fromLatin1(t.shown));
      QCOMPARE(QToolTip::isVisible() && QToolTip::text() == SaisieBareme::refused_key_text(), t.refused);
    }

    // Arrows, Return; a move out of the grid does nothing.
    QApplication::setActiveWindow(&window);
    cell->setFocus();
    struct Step {
      Qt::Key key;
      int row, column;
    };
    // Each step starts from the cell the step before reached: Left and Up stay at (0, 0), Right
    // goes to (0, 1), Down to (1, 1), Return moves down to (2, 1) and Up comes back to (1, 1).
    const Step steps[] = {{Qt::Key_Left, 0, 0}, {Qt::Key_Up, 0, 0},   {Qt::Key_Right, 0, 1},
                          {Qt::Key_Down, 1, 1}, {Qt::Key_Return, 2, 1}, {Qt::Key_Up, 1, 1}};
    for (const auto& s : steps) {
      QTest::keyClick(QApplication::focusWidget(), s.key);
      QCOMPARE(QApplication::focusWidget(), window.cell(s.row, s.column));
    }
    // The last cell of the 8 by 10 grid, where both Down and Right would leave it.
    window.cell(7, 9)->setFocus();
    QTest::keyClick(window.cell(7, 9), Qt::Key_Down);
    QTest::keyClick(window.cell(7, 9), Qt::Key_Right);
    QCOMPARE(QApplication::focusWidget(), window.cell(7, 9));
    QVERIFY(window.cell(7, 9)->visibleRegion().isEmpty() == false);  // scrolled into view
    // Runs the event loop until the text is selected or the timeout passes, so a selection made
    // after the focus change still counts.
    QTRY_VERIFY(window.cell(7, 9)->hasSelectedText());

    // Fermer keeps the barème as it was.
    window.findChild<QPushButton*>("fermer")->click();
    QVERIFY(state_.tab_reps_points.empty());
  }

  void savesByType() {
    state_.nq = "2";
    state_.type_bareme = 0;
    SaisieBareme window(nullptr, ctx_, QStringLiteral("Sujet B"));
    window.show();
    QVERIFY(window.subject_b());
    // Columns 0 to 7 hold the points of the answers. Two of them filled in one row means two
    // possible answers, which type 0 refuses.
    window.cell(1, 0)->setText("1");
    window.cell(1, 2)->setText("1");
    BoxSeen seen;
    answer_box(QMessageBox::Ok, &seen, &window);
    QVERIFY(!window.enregistrer());
    QCOMPARE(seen.title, QStringLiteral("ATTENTION ! !"));
    QCOMPARE(seen.text, QStringLiteral("Vous avez choisi un barème à réponse unique.\nIl ne peut pas "
                                       "y avoir plusieurs réponses possibles."));
    QVERIFY(window.isVisible());
    QVERIFY(state_.tab_reps_points_2.empty());

    state_.type_bareme = 1;  // the main window's list is read at save time
    // Row 1 still holds its two points; under type 1 they are accepted, so the same window now
    // saves and closes.
    window.cell(0, 0)->setText("2");
    window.cell(0, 3)->setText("1");
    window.cell(0, 8)->setText("2.7");
    window.cell(0, 9)->setText("5");
    window.findChild<QPushButton*>("enregistrer")->click();
    QVERIFY(!window.isVisible());
    QCOMPARE(state_.tab_reps_points_2.size(), size_t(2));
    // The answers 2 and 1 add up to the maximum 3.0; 2.7 in column 8 is cut to competence 2, and
    // the 5 in column 9 is kept apart as the total.
    const QuestionRecord& r = state_.tab_reps_points_2[0];
    QVERIFY(r.maximum == Number(3.0));
    QVERIFY(r.total == Number(5.0));
    QCOMPARE(r.competence, 2LL);
    QCOMPARE(r.type, 1);
    // The title "Sujet B" sends the save to the second table; the first must stay untouched.
    QVERIFY(state_.tab_reps_points.empty());

    // Reopened: the maximum shows in "Total".
    SaisieBareme again(nullptr, ctx_, QStringLiteral("Sujet B"));
    QCOMPARE(again.cell(0, 0)->text(), QStringLiteral("2.0"));
    QCOMPARE(again.cell(0, 9)->text(), QStringLiteral("3.0"));
  }

  void saveLoadDelete() {
    state_.nq = "12";
    state_.v = 2;
    // Only the first table is filled: 12 questions against none makes the first save fail on the
    // count.
    state_.tab_reps_points.assign(12, QuestionRecord::fresh());
    state_.tab_reps_points[0].points[1] = 1.5;
    choix_type_bareme(ctx_, 3);

    BoxSeen seen;
    answer_box(QMessageBox::Ok, &seen);
    sauve_bareme(nullptr, ctx_);
    QCOMPARE(seen.title, QStringLiteral("ATTENTION ! !"));
    QCOMPARE(seen.text, QStringLiteral("Les deux barèmes n'ont pas le même nombre de questions.\n"
                                       "Le barème n'a pas été sauvegardé."));

    // Gives the second table as many questions as the first, so the next save gets past the count
    // check and reaches the file dialog.
    remplir_quest_B(ctx_);
    QString title;
    // The upper-case ending does not count as the extension, so ".bar" is added after it.
    choose_file(baremes("Devoir.BAR"), &title);
    sauve_bareme(nullptr, ctx_);
    QCOMPARE(title, QStringLiteral("Sélection du bareme"));
    QVERIFY(QFile::exists(baremes("Devoir.BAR.bar")));

    // Kept before the state is reset, so that what is loaded can be compared with what was saved.
    const run::RunState saved = state_;
    state_ = run::RunState{};
    choose_file(baremes("Devoir.BAR.bar"), &title);
    Charge_bareme(nullptr, ctx_);
    QCOMPARE(title, QStringLiteral("Chargement du bareme"));
    QCOMPARE(state_.nq, std::string("12"));
    QCOMPARE(state_.v, 2);
    QCOMPARE(state_.type_bareme, 3);
    QCOMPARE(state_.nom_bar, baremes("Devoir.BAR.bar").toStdString());
    QVERIFY(state_.tab_reps_points == saved.tab_reps_points);
    QVERIFY(state_.tab_reps_points_2 == saved.tab_reps_points_2);
    // The count covers the whole test so far, the refused and the successful save included.
    QCOMPARE(refreshed_, 1);

    // A damaged file leaves everything as it was.
    std::ofstream(baremes("Abime.bar").toStdString()) << "{\"format\": \"elvan-bareme\", \"vers";
    // The temporary stream closed at the end of its statement, so the cut-off text is on disk
    // before the load opens it.
    choose_file(baremes("Abime.bar"));
    BoxSeen damaged;
    answer_box(QMessageBox::Ok, &damaged);
    Charge_bareme(nullptr, ctx_);
    QCOMPARE(damaged.title, QStringLiteral("Erreur"));
    QVERIFY2(damaged.text.contains(QStringLiteral("« Abime.bar » n'est pas un barème lisible")), qPrintable(damaged.text));
    QCOMPARE(refreshed_, 1);
    QCOMPARE(state_.nom_bar, baremes("Devoir.BAR.bar").toStdString());

    choose_file(baremes("Devoir.BAR.bar"), &title);
    Supprime_bareme(nullptr, ctx_);
    QCOMPARE(title, QStringLiteral("Suppression du bareme"));
    QVERIFY(!QFile::exists(baremes("Devoir.BAR.bar")));
  }

  // A save or a deletion that fails says so; the old file stays.
  void failedWritesAreReported() {
    state_.nq = "2";
    state_.tab_reps_points.assign(2, QuestionRecord::fresh());
    remplir_quest_B(ctx_);
    // A folder of that name stands where the file would go.
    QVERIFY(QDir().mkpath(baremes("Dossier.bar")));
    BoxSeen seen;
    // The save adds ".bar" to the name chosen, which lands on the folder made above.
    choose_file(baremes("Dossier"));
    answer_box(QMessageBox::Ok, &seen);
    sauve_bareme(nullptr, ctx_);
    QCOMPARE(seen.title, QStringLiteral("ATTENTION ! !"));
    QCOMPARE(seen.text, QStringLiteral("Impossible d'écrire le fichier « Dossier.bar »."));

    // A folder the teacher may not write: the old file is kept.
    const QString sub = baremes("Lecture");
    QVERIFY(QDir().mkpath(sub));
    const auto old = (dir_.path() / "Baremes" / "Lecture" / "Devoir.bar");
    QVERIFY(save_bareme_file(old, {Bareme(3), Bareme(3), 1}));
    const std::string before = *common::read_file(old);
    {
      ReadOnlyFolder locked(sub);
      if (!locked.ok()) QSKIP("this file system lets everyone write (root without immutable folders)");
      seen = {};
      choose_file(sub + QStringLiteral("/Devoir.bar"));
      // Two boxes may follow one another here. Returning false keeps the callback waiting for the
      // next one; only the box without a Yes button is recorded and ends the wait.
      when_modal([&seen](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) return false;
        if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {  // "replace?": yes, then wait
          // The click is posted to the event loop, so the callback returns before the box closes.
          QTimer::singleShot(0, yes, &QAbstractButton::click);
          return false;
        }
        seen = {box->windowTitle(), box->text()};
        QTimer::singleShot(0, box, [box] { box->button(QMessageBox::Ok)->click(); });
        return true;
      });
      sauve_bareme(nullptr, ctx_);
      QCOMPARE(seen.text, QStringLiteral("Impossible d'écrire le fichier « Devoir.bar »."));
      QCOMPARE(*common::read_file(old), before);

      seen = {};
      choose_file(sub + QStringLiteral("/Devoir.bar"));
      answer_box(QMessageBox::Ok, &seen);
      Supprime_bareme(nullptr, ctx_);
      QCOMPARE(seen.title, QStringLiteral("ATTENTION ! !"));
      QCOMPARE(seen.text, QStringLiteral("Impossible de supprimer le fichier « Devoir.bar »."));
      QVERIFY(std::filesystem::exists(old));
    }
  }

  // Without questions there is no barème to enter or save: the grid was
  // squashed and "Enregistrer" emptied barème A.
  void noQuestionIsRefused() {
    state_.nq = "0";
    // Three records although nq is 0: their number shows whether a refused entry or save emptied
    // the table.
    state_.tab_reps_points.assign(3, QuestionRecord::fresh());
    BoxSeen seen;
    answer_box(QMessageBox::Ok, &seen);
    saisie_bareme(nullptr, ctx_, QStringLiteral("Sujet A"));
    QCOMPARE(seen.title, QStringLiteral("ATTENTION ! !"));
    QVERIFY(seen.text.startsWith(QStringLiteral("Le QCM n'a aucune question.")));
    QCOMPARE(state_.tab_reps_points.size(), size_t(3));

    SaisieBareme window(nullptr, ctx_, QStringLiteral("Sujet A"));  // opened anyway
    QCOMPARE(window.rows(), 0);
    seen = {};
    answer_box(QMessageBox::Ok, &seen, &window);
    QVERIFY(!window.enregistrer());
    QVERIFY(seen.text.startsWith(QStringLiteral("Le QCM n'a aucune question.")));
    QCOMPARE(state_.tab_reps_points.size(), size_t(3));

    // With both tables empty their sizes agree, so the refusal can only come from the missing
    // questions and not from a mismatch.
    state_.tab_reps_points.clear();
    // Listed before the attempt; the same list afterwards proves that no file was written.
    const QStringList files = QDir(baremes(QString())).entryList(QDir::Files);
    seen = {};
    answer_box(QMessageBox::Ok, &seen);
    sauve_bareme(nullptr, ctx_);  // no dialog: the box comes first
    QCOMPARE(seen.text, QStringLiteral("Le QCM n'a aucune question.\nLe barème n'a pas été sauvegardé."));
    QCOMPARE(QDir(baremes(QString())).entryList(QDir::Files), files);
  }
};

QTEST_MAIN(GradingUiTest)
#include "grading_ui_test.moc"
