// The class and competency windows driven as a teacher would, dialogs
// answered from timers.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTreeWidget>
#include <QtTest>

#include "classes/class_file.h"
#include "classes/competency_file.h"
#include "classes/ui/classes_windows.h"
#include "test_support/child_widget.h"
#include "test_support/modal_answer.h"
#include "common/atomic_file.h"
#include "test_support/temp_dir.h"

using namespace elvan;
using namespace elvan::classes::ui;
using namespace elvan_test;

// The folder lives for the whole run, so class files written by one test are still there for the
// next; each test writes the files it relies on. Answers to dialogs are set up before the click or
// call that opens them, because a modal dialog does not return until it is answered.
class ClassesUiTest : public QObject {
  Q_OBJECT

  TempDir dir_;
  // Members are built in declaration order: folder_ needs dir_, and ctx_ needs state_, folder_ and
  // label_, so ctx_ stays last.
  common::WorkingFolder folder_{dir_.path()};
  run::RunState state_;
  QString label_ = kNoClass;
  // The callback copies each new label into label_, which stands in for the label of the main
  // window.
  ClassesContext ctx_{state_, folder_, [this](const QString& l) { label_ = l; }};

  // An empty name gives the Classes folder itself, which is how its files are listed further down.
  QString classes(const QString& name) const {
    return QString::fromStdString((dir_.path() / "Classes").string()) + QLatin1Char('/') + name;
  }

 private slots:
  void initTestCase() { folder_.ensure_data_folders(); }

  // Qt Test runs this before each test. state_ is assigned in place rather than replaced, since
  // ctx_ was built on it once and the tests read the results there.
  void init() {
    state_ = run::RunState{};
    label_ = kNoClass;
  }

  void createsAClassAndReloadsTheSelectedOne() {
    // 3A.csv is the selected class: saving over it renumbers its codes.
    QVERIFY(classes::write_class_file(classes("3A.csv").toStdString(), {"OLD"}));
    set_class_label(ctx_, "3A.csv");
    GestionClasses window(nullptr, ctx_);
    window.show();
    child<QPushButton>(&window, "creer")->click();
    QVERIFY(window.editing());
    // A second list cannot be started while one is being edited.
    QVERIFY(!child<QPushButton>(&window, "creer")->isEnabled());
    auto* text = child<QPlainTextEdit>(&window, "liste_classe");
    QVERIFY(!text->isReadOnly());
    text->setPlainText(QStringLiteral("DUPONT Jean\n\nMARTIN Léa\nCŒUR Zoé"));
    save_screenshot(&window, QStringLiteral("gestion_classes"));

    QString title;
    // Typed without its extension, 3A still has to be recognised as the selected 3A.csv for its
    // codes to be reloaded.
    choose_file(classes("3A"), &title, &window);
    child<QPushButton>(&window, "valider")->click();
    QCOMPARE(title, QStringLiteral("Sélection Classe"));
    QVERIFY(!window.editing());
    QVERIFY(text->toPlainText().isEmpty());
    QCOMPARE(*common::read_file(classes("3A.csv").toStdString()),
             std::string("DUPONT Jean;1\r\nMARTIN L\xe9\x61;2\r\nC\x8cUR Zo\xe9;3\r\n"));
    // Three students and the Erreur row. The blank line takes no number, so CŒUR Zoé is 3 and not
    // 4.
    QCOMPARE(state_.codes.size(), size_t(4));
    QCOMPARE(*state_.codes.find("3"), std::string("CŒUR Zoé"));
  }

  void savingAnotherClassKeepsTheSelectedCodes() {
    // "A.csv" is selected; "3A.csv" holds its name but is another class.
    QVERIFY(classes::write_class_file(classes("A.csv").toStdString(), {"ALBERT Anne", "BRUN Paul"}));
    choose_file(classes("A.csv"));
    choix_classe(nullptr, ctx_);
    QCOMPARE(label_, QStringLiteral("A.csv"));
    GestionClasses window(nullptr, ctx_);
    window.show();
    // Each name ends up containing A.csv: 3A is saved as 3A.csv, A.csv.csv begins with it and
    // XA.csv ends with it. The selected class must therefore be matched on its whole name.
    for (const char* other : {"3A", "A.csv.csv", "XA.csv"}) {
      child<QPushButton>(&window, "creer")->click();
      child<QPlainTextEdit>(&window, "liste_classe")->setPlainText(QStringLiteral("ZORRO Diego"));
      choose_file(classes(QLatin1String(other)), nullptr, &window);
      child<QPushButton>(&window, "valider")->click();
      QVERIFY(!window.editing());
      // Had the saved class been loaded by mistake, there would be two entries here, Erreur and
      // ZORRO Diego, instead of three.
      QCOMPARE(state_.codes.size(), size_t(3));
      QCOMPARE(*state_.codes.find("1"), std::string("ALBERT Anne"));
      QCOMPARE(state_.codes_eleves[2], classes::NameCode("BRUN Paul", "2"));
    }
    // Shows that saving did take place; codes left alone by a save that never happened would prove
    // nothing.
    QVERIFY(QFile::exists(classes("3A.csv")));
  }

  // QPlainTextEdit::toPlainText turns no-break spaces into plain ones, so a list read through it
  // would show these two names as the same and be refused as a repeat.
  void namesKeepTheirNoBreakSpaces() {
    // DUPONT<no-break space>Jean and DUPONT Jean are two students.
    const QString nbsp = QStringLiteral("DUPONT\u00a0Jean");
    GestionClasses window(nullptr, ctx_);
    window.show();
    child<QPushButton>(&window, "creer")->click();
    auto* text = child<QPlainTextEdit>(&window, "liste_classe");
    text->setPlainText(nbsp + QStringLiteral("\nDUPONT Jean"));
    choose_file(classes("7E"), nullptr, &window);
    {
      // A warning here ("présent plusieurs fois") would wait for a click.
      QString warned;
      // The timer keeps firing inside the event loop of a message box, so an unexpected warning is
      // noted and closed, and the test fails with its text instead of hanging. The timer ends with
      // this block; left running, it would also reject the overwrite question answered further
      // down.
      QTimer guard;
      connect(&guard, &QTimer::timeout, [&warned] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
          warned = box->text();
          box->reject();
        }
      });
      guard.start(20);
      child<QPushButton>(&window, "valider")->click();
      QVERIFY2(warned.isEmpty(), qPrintable(warned));
    }
    QVERIFY(!window.editing());
    // The no-break space is byte A0 in Windows-1252, apart from the plain space, byte 20.
    const std::string saved = "DUPONT\xa0Jean;1\r\nDUPONT Jean;2\r\n";
    QCOMPARE(*common::read_file(classes("7E.csv").toStdString()), saved);

    // "Modifier une classe" gives them back as they are, and saving keeps them.
    choose_file(classes("7E.csv"), nullptr, &window);
    child<QPushButton>(&window, "modifier")->click();
    // Read from the block and not with toPlainText, which would hide a lost no-break space.
    QCOMPARE(text->document()->firstBlock().text(), nbsp);
    choose_file(classes("7E.csv"), nullptr, &window);
    // The class exists by now, so saving over it asks first.
    answer_box(QMessageBox::Yes, nullptr, &window);
    child<QPushButton>(&window, "valider")->click();
    QCOMPARE(*common::read_file(classes("7E.csv").toStdString()), saved);

    // Shift+Return, a line separator inside one block, still starts a name.
    child<QPushButton>(&window, "creer")->click();
    text->setPlainText(QStringLiteral("MARTIN L\u00e9a") + QChar(QChar::LineSeparator) + QStringLiteral("ABEL No\u00e9"));
    choose_file(classes("7F"), nullptr, &window);
    child<QPushButton>(&window, "valider")->click();
    // The a of Léa is written \x61 because a C++ hex escape takes in every hex digit after it:
    // \xe9a would be read as one escape.
    QCOMPARE(*common::read_file(classes("7F.csv").toStdString()), std::string("MARTIN L\xe9\x61;1\r\nABEL No\xe9;2\r\n"));
  }

  void refusesBadNamesAndStaysEditing() {
    GestionClasses window(nullptr, ctx_);
    window.show();
    child<QPushButton>(&window, "creer")->click();
    auto* text = child<QPlainTextEdit>(&window, "liste_classe");
    const struct {
      QString typed;
      QString warning;
    } cases[] = {
        {QStringLiteral("A\nB\nA"),
         QStringLiteral("Le nom A est présent plusieurs fois.\nVeuillez modifier la liste d'élèves.\n")},
        {QStringLiteral("DUPONT\tJean"),
         QStringLiteral("Le nom DUPONT\tJean contient un caractère non valide.\n\n'DUPONT\\tJean'")},
    };
    // No file choice is prepared for these cases: the list is judged before the save dialog opens.
    // After the warning the typed text must still be there, so that the teacher can correct it.
    for (const auto& c : cases) {
      text->setPlainText(c.typed);
      BoxSeen seen;
      answer_box(QMessageBox::Ok, &seen, &window);
      child<QPushButton>(&window, "valider")->click();
      QCOMPARE(seen.title, QStringLiteral("ATTENTION ! !"));
      QCOMPARE(seen.text, c.warning);
      QVERIFY(window.editing());
      QCOMPARE(text->toPlainText(), c.typed);
    }
    // Names typed in the save dialog are judged as typed: Qt's dialog read
    // the quotes as a list of files and wrote B.csv; ".csv" was a hidden file.
    text->setPlainText(QStringLiteral("DUPONT Jean"));
    // B.csv is there so that a write to the wrong file would show as changed content.
    QVERIFY(classes::write_class_file(classes("B.csv").toStdString(), {"OLD"}));
    const std::string b_before = *common::read_file(classes("B.csv").toStdString());
    for (const QString& typed : {QStringLiteral("5ème; \"B\" l'été"), QStringLiteral(".csv")}) {
      // Hidden files are listed too, otherwise a stray .csv would go unnoticed on Linux.
      const QStringList files = QDir(classes(QString())).entryList(QDir::Files | QDir::Hidden);
      BoxSeen seen;
      choose_file(classes(typed), nullptr, &window);
      answer_box(QMessageBox::Ok, &seen, &window);
      child<QPushButton>(&window, "valider")->click();
      QCOMPARE(seen.title, QStringLiteral("ATTENTION ! !"));
      // The message gives the name with its extension, added just once: .csv stays as it is, while
      // the other name gains it.
      const QString name = typed.endsWith(QStringLiteral(".csv")) ? typed : typed + QStringLiteral(".csv");
      QCOMPARE(seen.text, QStringLiteral("Le nom de classe %1 ne peut pas servir de nom de fichier.").arg(name));
      QCOMPARE(QDir(classes(QString())).entryList(QDir::Files | QDir::Hidden), files);
      QCOMPARE(*common::read_file(classes("B.csv").toStdString()), b_before);
      QVERIFY(window.editing());
    }
    // No answer is prepared here, as giving up the edit asks nothing.
    child<QPushButton>(&window, "annuler")->click();
    QVERIFY(!window.editing());
    QVERIFY(text->isReadOnly());
    QVERIFY(text->toPlainText().isEmpty());
    save_screenshot(&window, QStringLiteral("gestion_classes_repos"));
  }

  void modifiesAClassAndRenumbers() {
    QVERIFY(classes::write_class_file(classes("4B.csv").toStdString(), {"DUPONT Jean", "MARTIN Léa"}));
    set_class_label(ctx_, "4B.csv");
    GestionClasses window(nullptr, ctx_);
    window.show();
    QString title;
    choose_file(classes("4B.csv"), &title, &window);
    child<QPushButton>(&window, "modifier")->click();
    QCOMPARE(title, QStringLiteral("Ouverture classe"));
    // Opening the selected class for editing drops the selection at once, before anything is
    // saved.
    QCOMPARE(label_, kNoClass);  // to be selected again
    auto* text = child<QPlainTextEdit>(&window, "liste_classe");
    QCOMPARE(text->toPlainText(), QStringLiteral("DUPONT Jean\nMARTIN Léa"));
    // A name put first shifts the others: DUPONT Jean goes from 1 to 2 and MARTIN Léa from 2 to 3.
    text->setPlainText(QStringLiteral("ABEL Noé\n") + text->toPlainText());
    choose_file(classes("4B.csv"), nullptr, &window);
    answer_box(QMessageBox::Yes, nullptr, &window);
    child<QPushButton>(&window, "valider")->click();
    const auto codes = classes::load_codes(classes("4B.csv").toStdString());
    // Three students after the Erreur row, so the index in codes_eleves is also the student's
    // number.
    QCOMPARE(codes->codes_eleves.size(), size_t(4));
    QCOMPARE(codes->codes_eleves[1], classes::NameCode("ABEL Noé", "1"));
    QCOMPARE(codes->codes_eleves[3], classes::NameCode("MARTIN Léa", "3"));

    // A cancelled open dialog returns to idle.
    choose_file(QString(), nullptr, &window);
    child<QPushButton>(&window, "modifier")->click();
    QVERIFY(!window.editing());
  }

  void deletesAfterConfirmation() {
    QVERIFY(classes::write_class_file(classes("5C.csv").toStdString(), {"A"}));
    set_class_label(ctx_, "5C.csv");
    GestionClasses window(nullptr, ctx_);
    window.show();
    // No comes first because Yes removes the file both rounds need.
    for (auto answer : {QMessageBox::No, QMessageBox::Yes}) {
      choose_file(classes("5C.csv"), nullptr, &window);
      BoxSeen seen;
      answer_box(answer, &seen, &window);
      child<QPushButton>(&window, "supprimer")->click();
      QCOMPARE(seen.title, QStringLiteral("Attention !"));
      QCOMPARE(seen.text, QStringLiteral("Voulez-vous supprimer définitivement la classe ") + classes("5C.csv"));
      // The selection is dropped even when the answer is No and the file stays.
      QCOMPARE(label_, kNoClass);
      QCOMPARE(QFile::exists(classes("5C.csv")), answer == QMessageBox::No);
    }
  }

  void selectsAClassThenCancels() {
    std::vector<std::string> names;
    for (int i = 1; i <= 30; ++i) names.push_back("E" + std::to_string(i));
    QVERIFY(classes::write_class_file(classes("30.csv").toStdString(), names));
    names.resize(25);
    QVERIFY(classes::write_class_file(classes("25.csv").toStdString(), names));
    QString title;
    choose_file(classes("30.csv"), &title);
    choix_classe(nullptr, ctx_);
    QCOMPARE(title, QStringLiteral("Sélection fichier codes élèves"));
    // The smaller class is chosen second, so that codes 26 to 30 of the first would be seen if
    // loading merged the two.
    choose_file(classes("25.csv"));
    choix_classe(nullptr, ctx_);
    QCOMPARE(label_, QStringLiteral("25.csv"));
    QCOMPARE(state_.classe_choisie, 1);
    QCOMPARE(state_.codes.size(), size_t(26));
    QVERIFY(!state_.codes.find("26"));
    QCOMPARE(state_.codes_eleves.front(), classes::NameCode("Erreur", "0"));

    // Cancelling clears classe_choisie and codes_eleves but leaves the label and codes of the last
    // class. Filled codes are thus no sign that a class is chosen.
    choose_file(QString());
    choix_classe(nullptr, ctx_);
    QCOMPARE(state_.classe_choisie, 0);
    QVERIFY(state_.codes_eleves.empty());
    QCOMPARE(label_, QStringLiteral("25.csv"));
    QCOMPARE(state_.codes.size(), size_t(26));
  }

  // A hand-made file whose codes are not the row numbers: selected, and the
  // teacher is told which students the sheets would not name.
  void handMadeCodesAreWarnedOf() {
    QVERIFY(common::write_file_atomically(classes("3E.csv").toStdString(), "DUPONT Jean;1\r\nMARTIN Lea;12\r\n"));
    choose_file(classes("3E.csv"));
    BoxSeen seen;
    // This answer has to be ready before choix_classe, which shows the warning while it runs and
    // returns after it is closed.
    answer_box(QMessageBox::Ok, &seen);
    choix_classe(nullptr, ctx_);
    // The warning does not refuse the class. MARTIN Lea is on row 2 with code 12, the one student
    // out of place.
    QCOMPARE(state_.classe_choisie, 1);
    QCOMPARE(seen.title, QStringLiteral("Attention"));
    QVERIFY2(seen.text.contains(QStringLiteral("1 élève(s) (dont MARTIN Lea)")), qPrintable(seen.text));
    // Files as the class manager writes them say nothing (selectsAClassThenCancels
    // would wait on a box).
  }

  void studentList() {
    // init has just reset the label, so no class is selected although the folder holds class
    // files.
    QWidget* empty = voir_liste_eleves(nullptr, ctx_);
    QVERIFY(child<QPlainTextEdit>(empty, "texte_eleves")->toPlainText().contains("Pas de classe à afficher."));
    save_screenshot(empty, QStringLiteral("liste_eleves_vide"));
    empty->close();

    QVERIFY(classes::write_class_file(classes("6D.csv").toStdString(), {"DUPONT Jean", "MARTIN Léa"}));
    set_class_label(ctx_, "6D.csv");
    QWidget* list = voir_liste_eleves(nullptr, ctx_);
    QCOMPARE(list->windowTitle(), QStringLiteral("Liste des élèves de la classe sélectionnée"));
    auto* text = child<QPlainTextEdit>(list, "texte_eleves");
    QCOMPARE(text->toPlainText(), QStringLiteral("1 - DUPONT Jean\n2 - MARTIN Léa"));
    QVERIFY(text->isReadOnly());
    save_screenshot(list, QStringLiteral("liste_eleves"));
    list->close();
  }

  void competencies() {
    // The window is given just the folder and finds this file in it, so the file must be written
    // before the window is built.
    const auto file = dir_.path() / "criteres.csv";
    QVERIFY(classes::sauvegarder_criteres(file, {"Calculer", "Lire", "Tracer"}));
    GestionCompetences window(nullptr, folder_);
    window.show();
    auto* tree = child<QTreeWidget>(&window, "competences");
    QCOMPARE(tree->topLevelItemCount(), 3);

    // Nothing is selected yet, so the delete button must ask for a selection and remove nothing.
    BoxSeen seen;
    answer_box(QMessageBox::Ok, &seen, &window);
    child<QPushButton>(&window, "supprimer")->click();
    QCOMPARE(seen.title, QStringLiteral("Attention"));
    QCOMPARE(seen.text, QStringLiteral("Sélectionnez un élément."));

    // Added before the selected row 2, typed with blanks around it.
    tree->topLevelItem(1)->setSelected(true);
    when_modal(
        [](QWidget* w) {
          // Any other modal widget is turned down by name, so that the keys go to the dialog meant
          // for them.
          if (w->objectName() != QLatin1String("ajouter_competence")) return false;
          w->findChild<QLineEdit*>("competence_entry")->setText("  Rédiger  ");
          save_screenshot(w, QStringLiteral("ajouter_competence"));
          QTest::keyClick(w->findChild<QLineEdit*>("competence_entry"), Qt::Key_Return);
          return true;
        },
        &window);
    child<QPushButton>(&window, "ajouter")->click();
    // The new entry goes in at index 1, where Lire was, without the blanks typed around it. Class
    // names, in contrast, keep theirs.
    QCOMPARE(window.list(), (std::vector<std::string>{"Calculer", "Rédiger", "Lire", "Tracer"}));
    // The first column is the row number, counted from 1 and kept in step with the list.
    QCOMPARE(tree->topLevelItem(1)->text(0), QStringLiteral("2"));

    // Escape adds nothing.
    when_modal(
        [](QWidget* w) {
          if (w->objectName() != QLatin1String("ajouter_competence")) return false;
          w->findChild<QLineEdit*>("competence_entry")->setText("Autre");
          QTest::keyClick(w, Qt::Key_Escape);
          return true;
        },
        &window);
    child<QPushButton>(&window, "ajouter")->click();
    QCOMPARE(window.list().size(), size_t(4));

    // Clearing first leaves row 0 as the sole selection, whatever the earlier additions had
    // selected.
    tree->clearSelection();
    tree->topLevelItem(0)->setSelected(true);
    // Moving the top row up changes nothing; it must not wrap round to the end or leave the list.
    child<QPushButton>(&window, "monter")->click();
    QCOMPARE(window.list().front(), std::string("Calculer"));
    child<QPushButton>(&window, "descendre")->click();
    QCOMPARE(window.list()[1], std::string("Calculer"));
    // The selection follows the moved entry, so pressing the button again moves the same
    // competency on.
    QVERIFY(tree->topLevelItem(1)->isSelected());
    save_screenshot(&window, QStringLiteral("gestion_competences"));

    child<QPushButton>(&window, "sauvegarder")->click();
    // Numbers come from the final order, after the addition and the move, and the text is
    // Windows-1252. The d of Rédiger is written \x64 so that it is not read as part of the \xe9
    // escape.
    QCOMPARE(*common::read_file(file), std::string("1-;R\xe9\x64iger\r\n2-;Calculer\r\n3-;Lire\r\n4-;Tracer\r\n"));
  }
};

QTEST_MAIN(ClassesUiTest)
#include "classes_ui_test.moc"
