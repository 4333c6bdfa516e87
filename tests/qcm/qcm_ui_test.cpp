// The QCM editor and the document chooser, dialogs answered from timers.
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "common/atomic_file.h"
#include "qcm/ui/qcm_windows.h"
#include "test_support/modal_answer.h"
#include "test_support/temp_dir.h"

using namespace elvan;
using namespace elvan::qcm;
using namespace elvan::qcm::ui;
using namespace elvan_test;
using common::Number;

// Runs the editor and the chooser against a temporary folder, with desktop hooks that record what
// would be opened. Tests act on the widgets by object name, then compare the editor's question
// list, the files written and the run state. Folder, state and counters are members shared by all
// the tests, so what one test leaves behind is still there in the next, and tests that depend on a
// clean value reset it themselves. A call that ends in a message box needs its answer armed
// beforehand, as the box blocks until it is closed.
class QcmUiTest : public QObject {
  Q_OBJECT

  TempDir dir_;
  common::WorkingFolder folder_{dir_.path()};
  run::RunState state_;
  int refreshed_ = 0;
  QStringList opened_;
  // Must stay the last of these members: it is built from state_ and folder_, and desktop()
  // returns hooks that use opened_. The callback counts how often the main window is asked to
  // refresh.
  QcmContext ctx_{state_, folder_, desktop(), [this] { ++refreshed_; }};

  // file_exists looks at the real disk, so a document must really have been written to be found.
  // launch notes the path and reports success without starting a program.
  widgets::DesktopServices desktop() {
    widgets::DesktopServices d;
    d.file_exists = [](const QString& p) { return QFileInfo::exists(p); };
    d.has_application = [](const QString&) { return true; };
    d.launch = [this](const QString& p) {
      opened_ << p;
      return true;
    };
    d.open_with = [](QWidget*, const QString&) {};
    d.warn = [](QWidget*, const QString&, const QString&) {};
    return d;
  }
  template <class W>
  static W* in(QGroupBox* block, const QString& name) {
    // Widget names repeat from one question block to the next, so the search stays inside one
    // block. A missing block gives a null pointer instead of a crash here.
    return block ? block->findChild<W*>(name) : nullptr;
  }

 private slots:
  // Qt Test calls this once, before the first test, so the pictures and the list of competences
  // are there for all of them.
  void initTestCase() {
    folder_.ensure_data_folders();
    std::filesystem::create_directories(dir_.path() / "Ressources");
    for (const char* name : {"Sujet_A.jpg", "Sujet_B.jpg", "Image_Titre.jpg", "R.jpg", "R_prof.jpg"})
      std::filesystem::copy_file(std::filesystem::path(ELVAN_SOURCE_DIR) / "share/Ressources" / name,
                                 dir_.path() / "Ressources" / name);
    // The empty middle line must be skipped. The editor is expected to put a blank entry in front,
    // so the list has three entries and "Calculer" is number 1.
    common::write_file_atomically(dir_.path() / "criteres.csv", "1-;Calculer\r\n\r\n2-;Lire un graphique\r\n");
  }

  // Goes from fresh blocks to typed rows, then to inserting and deleting. Blocks are numbered from
  // 1 as on screen, while questions() is indexed from 0, so block(1) shows questions()[0].
  void newBlocksAndRecording() {
    QcmEditor editor(nullptr, ctx_);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    QCOMPARE(editor.criteres(), (std::vector<std::string>{"", "Calculer", "Lire un graphique"}));
    editor.findChild<QComboBox*>("nombre_questions")->setCurrentIndex(4);  // 5 questions
    editor.creer_questions();
    QCOMPARE(editor.block_count(), 5);
    QGroupBox* b = editor.block(1);
    QCOMPARE(b->title(), QStringLiteral("Question 1"));
    for (int r = 1; r <= 8; ++r) {
      QCOMPARE(in<QLineEdit>(b, QStringLiteral("reponse_%1").arg(r))->text(), QString());
      QVERIFY(!in<QCheckBox>(b, QStringLiteral("bonne_%1").arg(r))->isChecked());
      QCOMPARE(in<QLineEdit>(b, QStringLiteral("points_%1").arg(r))->text(), QStringLiteral("0"));
    }
    QCOMPARE(in<QComboBox>(b, "competence")->currentIndex(), 0);

    // "Bonne" on an empty row records nothing; after typing it records the answer and its points.
    in<QCheckBox>(b, "bonne_1")->setChecked(true);
    QVERIFY(editor.questions()[0].reponses.empty());
    // Unticked again so that the next tick is a change: a check box emits no signal when it is set
    // to the state it already has.
    in<QCheckBox>(b, "bonne_1")->setChecked(false);
    auto* answer = in<QLineEdit>(b, "reponse_1");
    answer->setText(QStringLiteral("  Paris "));
    // setText does not emit editingFinished; that signal belongs to a user leaving the field, so
    // the test sends it.
    emit answer->editingFinished();
    // The points are typed before the box is ticked, because the tick records them. The decimal
    // comma is accepted: "1,5" becomes 1.5.
    in<QLineEdit>(b, "points_1")->setText(QStringLiteral("1,5"));
    in<QCheckBox>(b, "bonne_1")->setChecked(true);
    const Question& q = editor.questions()[0];
    QCOMPARE(q.reponses, std::vector<std::string>{"Paris"});
    QCOMPARE(q.bonnes, std::vector<std::string>{"Paris"});
    QVERIFY(q.points_of("Paris") == Number(1.5));
    in<QCheckBox>(b, "bonne_1")->setChecked(false);  // unticked: the points go, the answer stays
    QVERIFY(!editor.questions()[0].points_of("Paris"));
    QCOMPARE(editor.questions()[0].reponses.size(), size_t{1});
    answer->setText(QStringLiteral("Paris, France"));  // a corrected answer replaces the old one
    emit answer->editingFinished();
    QCOMPARE(editor.questions()[0].reponses, std::vector<std::string>{"Paris, France"});
    // Text that is not a number counts as 0 points.
    in<QLineEdit>(b, "points_total")->setText(QStringLiteral("deux"));
    QVERIFY(editor.questions()[0].points_total == Number(0));

    // Insert after question 3 of 5: six blocks, the new empty one numbered 4.
    editor.questions()[3].enonce = "ancienne quatre";
    // The button sits in the block whose question it inserts after. The check that follows waits,
    // since the blocks may be rebuilt after click() has returned.
    in<QPushButton>(editor.block(3), "inserer")->click();
    QTRY_COMPARE(editor.block_count(), 6);
    QCOMPARE(editor.block(4)->title(), QStringLiteral("Question 4"));
    QCOMPARE(in<QPlainTextEdit>(editor.block(4), "enonce")->toPlainText(), QString());
    // The former question 4 is now number 5, with its text: the blocks were renumbered and still
    // match the list.
    QCOMPARE(in<QPlainTextEdit>(editor.block(5), "enonce")->toPlainText(), QStringLiteral("ancienne quatre"));
    QCOMPARE(editor.findChild<QComboBox*>("nombre_questions")->currentText(), QStringLiteral("6"));
    in<QPushButton>(editor.block(6), "supprimer")->click();
    QTRY_COMPARE(editor.block_count(), 5);
  }

  // One editor saves and a second one loads, so what the second shows can come from the file
  // alone. It then loads a file without competences and a damaged one.
  void saveLoadAndDamagedFile() {
    QcmEditor editor(nullptr, ctx_);
    editor.findChild<QLineEdit*>("titre")->setText(QStringLiteral("Géographie"));
    editor.findChild<QComboBox*>("type_bareme")->setCurrentIndex(1);
    editor.findChild<QComboBox*>("nombre_pages")->setCurrentIndex(2);
    editor.creer_questions();
    editor.questions()[0].record_answer("Paris", true, Number(1.0));
    // An index into the list of competences, where 0 is the blank entry: 2 is "Lire un graphique",
    // checked by its text after loading.
    editor.questions()[0].competence = 2;
    const QString path = QString::fromStdString((dir_.path() / "QCM" / "geo.qcm").string());
    editor.sauvegarder(path);

    QcmEditor other(nullptr, ctx_);
    // Set to another value than in the saving editor, so that a page count coming from the file
    // would be noticed.
    other.findChild<QComboBox*>("nombre_pages")->setCurrentIndex(3);
    QVERIFY(other.charger(path));
    QCOMPARE(other.questions(), editor.questions());
    QCOMPARE(other.findChild<QLineEdit*>("titre")->text(), QStringLiteral("Géographie"));
    QCOMPARE(other.findChild<QComboBox*>("type_bareme")->currentIndex(), 1);
    QCOMPARE(other.findChild<QComboBox*>("nombre_pages")->currentIndex(), 3);  // pages are not stored
    QCOMPARE(in<QComboBox>(other.block(1), "competence")->currentText(), QStringLiteral("Lire un graphique"));

    // A file without "competence": the blank entry. A damaged one: nothing changes.
    const auto old = dir_.path() / "QCM" / "ancien.qcm";
    common::write_file_atomically(old, R"({"meta": {"titre": "A"}, "criteres": ["", "X"], "questions": [{"enonce": "Q"}]})");
    QVERIFY(other.charger(QString::fromStdString(old.string())));
    QVERIFY(!other.questions()[0].competence);
    QCOMPARE(in<QComboBox>(other.block(1), "competence")->currentIndex(), 0);
    const auto bad = dir_.path() / "QCM" / "abime.qcm";
    // Valid JSON, but reponses is a number instead of a list, so the error has to name question 1.
    common::write_file_atomically(bad, R"({"meta": {}, "questions": [{"reponses": 3}]})");
    BoxSeen seen;
    answer_box(QMessageBox::Ok, &seen);
    QVERIFY(!other.charger(QString::fromStdString(bad.string())));
    QCOMPARE(seen.title, QStringLiteral("Erreur"));
    QVERIFY(seen.text.contains(QStringLiteral("question 1")));
    // Still the single question of the file loaded before: the refused file did not empty the
    // editor.
    QCOMPARE(other.block_count(), 1);
  }

  // A first generation is refused for a wrong total, then the total is put right and the same
  // editor generates. This shows that a refusal leaves the run state alone and that a success
  // fills it.
  void generationSetsBaremesAndMainWindow() {
    QcmEditor editor(nullptr, ctx_);
    editor.resize(700, 650);
    editor.findChild<QComboBox*>("type_bareme")->setCurrentIndex(1);
    editor.findChild<QComboBox*>("nombre_questions")->setCurrentIndex(2);
    editor.findChild<QComboBox*>("nombre_pages")->setCurrentIndex(1);
    editor.creer_questions();
    for (int i = 0; i < 3; ++i) {
      Question& q = editor.questions()[static_cast<size_t>(i)];
      q.enonce = "Question " + std::to_string(i + 1);
      // All three answers are first recorded as wrong to fix their order. Marking "Lyon" right
      // afterwards changes its entry in place, so it stays second.
      for (const char* a : {"Paris", "Lyon", "Marseille"}) q.record_answer(a, false, Number(0));
      q.record_answer("Lyon", true, Number(2.0));
      q.points_total = Number(2.0);
    }
    // The right answer gives 2 points against a total of 3, which type 1 refuses.
    editor.questions()[1].points_total = Number(3.0);
    BoxSeen seen;
    answer_box(QMessageBox::Ok, &seen);
    QVERIFY(!editor.generer_word());
    QCOMPARE(seen.title, QStringLiteral("Erreur de barème"));
    QCOMPARE(seen.text, QStringLiteral("Question 2 : somme des points ≠ total ou deux questions ont la même réponse."));
    // The checks come before any change to the state, so a refused QCM leaves no barème behind.
    QVERIFY(state_.tab_reps_points.empty());
    QCOMPARE(editor.findChild<QLineEdit*>("titre")->text(), QStringLiteral("Mettre votre titre"));

    editor.questions()[1].points_total = Number(2.0);
    // The format comes from this list and not from the method's name: with index 1, generer_word
    // writes QCM.odt.
    editor.findChild<QComboBox*>("format_sortie")->setCurrentIndex(1);
    answer_box(QMessageBox::Ok, &seen);
    // Set back to 0 so that the comparison below counts the refreshes of this generation alone.
    refreshed_ = 0;
    QVERIFY(editor.generer_word());
    QCOMPARE(seen.title, QStringLiteral("Succès"));
    QCOMPARE(seen.text, QStringLiteral("QCM.odt généré"));
    QCOMPARE(refreshed_, 1);
    QCOMPARE(state_.nq, std::string("3"));
    // The number of pages: index 1 in the list is 2 pages.
    QCOMPARE(state_.v, 2);
    QCOMPARE(state_.type_bareme, 1);
    QCOMPARE(state_.tab_reps_points.size(), size_t{3});
    QVERIFY(state_.tab_reps_points[0].points[1] == Number(2.0));  // Lyon, second in the editor
    QCOMPARE(state_.tab_reps_points_2.size(), size_t{3});
    QVERIFY(opened_.last().endsWith(QStringLiteral("QCM.odt")));
    const auto odt = common::read_file(dir_.path() / "QCM.odt");
    // In an OpenDocument package the mimetype entry comes first and is stored uncompressed, so its
    // name and its content stand side by side in the raw bytes.
    QVERIFY(odt && odt->find("mimetypeapplication/vnd.oasis.opendocument.text") != std::string::npos);

    editor.questions()[0].enonce = "Quelle est la capitale de la France ?";
    editor.rebuild_blocks();  // the blocks show what the list holds
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    QCOMPARE(in<QLineEdit>(editor.block(1), "reponse_2")->text(), QStringLiteral("Lyon"));
    QVERIFY(in<QCheckBox>(editor.block(1), "bonne_2")->isChecked());
    // Shown as "2.0" and not "2": the value was given as a decimal and keeps that form.
    QCOMPARE(in<QLineEdit>(editor.block(1), "points_2")->text(), QStringLiteral("2.0"));
    save_screenshot(&editor, QStringLiteral("qcm_editor"));
  }

  // Opens the chooser twice, since choosing an entry removes it: once for the blank entry and once
  // for the Word template.
  void chooserEntries() {
    QWidget window;
    window.resize(430, 300);
    auto* frame = new QGroupBox(QStringLiteral("Eleve/Note"), &window);
    frame->setGeometry(0, 190, 430, 105);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    edite_qcm(frame, ctx_);
    auto* list = frame->findChild<QComboBox*>("choix_documents");
    QVERIFY(list);
    QStringList entries;
    for (int k = 0; k < list->count(); ++k) entries << list->itemText(k);
    QCOMPARE(entries, (QStringList{QString(), "QCM Word simple", "QCM Libre Office simple", "Création qcm",
                                   "Fiche réponses Woord", "Fiche réponses Pdf", "Fiche Libre Office"}));
    QCOMPARE(list->currentIndex(), 0);
    save_screenshot(&window, QStringLiteral("choix_documents"));
    list->showPopup();
    QTest::qWait(50);
    // The list must open upwards, its bottom edge no lower than the top of the box, with one pixel
    // allowed for rounding.
    QVERIFY(list->view()->window()->geometry().bottom() <= list->mapToGlobal(QPoint(0, 0)).y() + 1);
    QVERIFY(save_screenshot(list->view()->window(), QStringLiteral("choix_documents_liste")));
    list->hidePopup();

    // The blank entry only removes the chooser; "QCM Word simple" writes and opens the template.
    emit list->activated(0);
    QTRY_VERIFY(!frame->findChild<QComboBox*>("choix_documents"));
    // The generation test left its barèmes in the shared state, so the template starts here from
    // an empty one.
    state_ = run::RunState{};
    opened_.clear();
    edite_qcm(frame, ctx_);
    // Looked up again because the first chooser is gone and the old pointer must not be used.
    list = frame->findChild<QComboBox*>("choix_documents");
    emit list->activated(1);
    // Exactly one document is opened, and waiting for it also covers the writing of the file.
    QTRY_COMPARE(opened_.size(), 1);
    QVERIFY(opened_[0].endsWith(QStringLiteral("Ex_w.docx")));
    QVERIFY(std::filesystem::exists(dir_.path() / "Ex_w.docx"));
    QVERIFY(!frame->findChild<QComboBox*>("choix_documents"));
  }
};

QTEST_MAIN(QcmUiTest)
#include "qcm_ui_test.moc"
