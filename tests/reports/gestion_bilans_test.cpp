// The report browser driven as a teacher would: lists chosen, confirmations
// answered from timers, documents handed to a desktop that only records them.
#include <QComboBox>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTreeWidget>
#include <QtTest>

#include "app/main_window.h"
#include "app/start.h"
#include "common/atomic_file.h"
#include "common/codepage.h"
#include "reports/ui/bilans_windows.h"
#include "reports/ui/prompt_window.h"
#include "test_support/clipping.h"
#include "test_support/child_widget.h"
#include "test_support/modal_answer.h"
#include "test_support/school_year.h"
#include "test_support/temp_dir.h"

using namespace elvan;
using namespace elvan::reports;
using namespace elvan::reports::ui;
using namespace elvan_test;
namespace fs = std::filesystem;

namespace {

// Three evaluations of a year (10/09, 15/01, 20/06). Léa 8/10 and Tom 4/10 on
// competency 1 in the first, where Zoé's copy is unscored; Léa (subject B) 5/10
// coefficient 2 and Tom 10/10 on competency 2 in the second, Zoé absent; only
// competency 0 in the third.
const char* kReport =
    "Date;Fractions 10/09/2025 08:00:00\r\nQuestions;1\r\nBareme A;10;10\r\nType; ;1\r\nCoef; ;1.0\r\n"
    "Bareme B;10;10\r\nType; ;1\r\nCoef; ;1.0\r\n"
    "ALBERT Léa;8;8;0\r\nBERNARD Tom;4;4;0\r\nCHEVALIER Zoé;999;0\r\nErreur;10;10;0\r\nFin;n\r\n"
    "Date;Géométrie 15/01/2026 10:00:00\r\nQuestions;2\r\nBareme A;20;10;10\r\nType; ;2;0\r\nCoef; ;2.0;1.0\r\n"
    "Bareme B;20;10;10\r\nType; ;0;2\r\nCoef; ;1.0;2.0\r\n"
    "ALBERT Léa;5;;5;1\r\nBERNARD Tom;10;10;;0\r\nFin;n\r\n"
    "Date; 20/06/2026 09:00:00\r\nQuestions;1\r\nBareme A;4;4\r\nType; ;0\r\nCoef; ;1.0\r\n"
    "Bareme B;4;4\r\nType; ;0\r\nCoef; ;1.0\r\n"
    "CHEVALIER Zoé;3;3;0\r\nALBERT Léa;0; ;0\r\nFin;n\r\n";

// The source is UTF-8 and the program's files are Windows-1252, where é takes one byte; the byte
// counts in the slots below depend on that. Pass only characters that this code page has, as the
// optional from encode is dereferenced directly.
std::string cp1252(const std::string& utf8) { return *common::encode(utf8, common::CodePage::Windows1252); }

// 25/06/2026 at noon: the period lists run from 25/06/2025 to 29/07/2026.
std::chrono::system_clock::time_point test_now() {
  // tm counts years from 1900 and months from 0, so 5 is June. With tm_isdst at -1, mktime works
  // out summer time itself, and the result is noon in the local time zone.
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 5;
  t.tm_mday = 25;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

QStringList items(QComboBox* c) {
  QStringList out;
  for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
  return out;
}

// The five columns from left to right: number, named competency, percentage of the student,
// percentage of the class, and the weight behind the student's figure.
QStringList line(QTreeWidget* tree, int row) {
  QStringList out;
  for (int c = 0; c < 5; ++c) out << tree->topLevelItem(row)->text(c);
  return out;
}

// An unset QBrush still reports a colour, black, so the style is checked first and an uncoloured
// cell gives an empty string.
QString background(QTreeWidget* tree, int row) {
  const QBrush b = tree->topLevelItem(row)->background(1);
  return b.style() == Qt::NoBrush ? QString() : b.color().name();
}

// The arguments go as a list and through no shell, so spaces in paths need no quotes. A tool that
// cannot start gives an empty string, which is why the callers look for it first and skip.
QString poppler(const QString& tool, const QStringList& args) {
  QProcess p;
  p.start(tool, args);
  p.waitForFinished(20000);
  return QString::fromUtf8(p.readAllStandardOutput());
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase once at the
// start and init before each of the others. They share one folder and one context: what a slot
// writes beyond the files that init puts back is still there for the next.
class GestionBilansTest : public QObject {
  Q_OBJECT

  TempDir dir_;
  // Members are built in the order of declaration: the folder needs dir_ and the context needs the
  // folder, so the order has to stay.
  common::WorkingFolder folder_{dir_.path()};
  ReportsContext ctx_{folder_};
  // Paths the program asked the desktop to open, in order; emptied by init.
  QStringList opened_;

  fs::path report() const { return dir_.path() / "Bilans" / "Bilans_3A.csv"; }
  std::string report_bytes() const { return *common::read_file(report()); }

 private slots:
  // Fixes the clock at test_now and replaces the desktop: launch notes the path and reports
  // success, and warn writes to the log instead of opening a box that would wait for a click.
  // file_exists still asks the real disk.
  void initTestCase() {
    std::filesystem::copy(ELVAN_SHARE_DIR "/Ressources", dir_.path() / "Ressources",
                          std::filesystem::copy_options::recursive);
    folder_.ensure_data_folders();
    ctx_.now = test_now;
    ctx_.desktop.file_exists = [](const QString& p) { return QFileInfo::exists(p); };
    ctx_.desktop.has_application = [](const QString&) { return true; };
    ctx_.desktop.launch = [this](const QString& p) {
      opened_ << p;
      return true;
    };
    ctx_.desktop.warn = [](QWidget*, const QString& t, const QString& x) {
      qWarning("%s: %s", qPrintable(t), qPrintable(x));
    };
  }

  // Puts the class lists, the competencies and the report back before each slot, since some slots
  // edit the report or delete criteres.csv. Class 4B gets a list but no report.
  void init() {
    opened_.clear();
    QVERIFY(common::write_file_atomically(dir_.path() / "Classes" / "3A.csv",
                                          cp1252("ALBERT Léa;1\r\nBERNARD Tom;2\r\nCHEVALIER Zoé;3\r\n")));
    QVERIFY(common::write_file_atomically(dir_.path() / "Classes" / "4B.csv", cp1252("DURAND Paul;1\r\n")));
    QVERIFY(common::write_file_atomically(dir_.path() / "criteres.csv",
                                          cp1252("1-;Calculer\r\n2-;Lire un graphique\r\n3-;Résoudre\r\n")));
    QVERIFY(common::write_file_atomically(report(), cp1252(kReport)));
  }

  void opensEmptyThenFillsOnChoices() {
    GestionBilans w(nullptr, ctx_);
    QCOMPARE(w.windowTitle(), QStringLiteral("Bilan élève"));
    QCOMPARE(w.size(), QSize(1000, 550));
    QCOMPARE(items(w.classe()), (QStringList{"3A.csv", "4B.csv"}));
    QCOMPARE(w.eleve()->count(), 0);
    QCOMPARE(w.bilan()->count(), 0);
    QCOMPARE(w.counter(), QStringLiteral("Nombre d'évaluations : ..."));
    // The two ends are 365 + 34 = 399 days apart, which makes 400 entries with both included.
    QCOMPARE(w.du()->count(), 400);
    QCOMPARE(w.du()->currentText(), QStringLiteral("25/06/2025"));
    QCOMPARE(w.au()->currentText(), QStringLiteral("29/07/2026"));

    w.choose_class("3A.csv");
    QCOMPARE(items(w.eleve()), (QStringList{" ", "ALBERT Léa", "BERNARD Tom", "CHEVALIER Zoé"}));
    QCOMPARE(w.eleve()->currentIndex(), 0);
    // The third evaluation has no name in the report, so its entry begins with the blank that
    // stands before the date.
    QCOMPARE(items(w.bilan()), (QStringList{"Tous", "Fractions 10/09/2025 08:00:00", "Géométrie 15/01/2026 10:00:00",
                                            " 20/06/2026 09:00:00"}));
    QCOMPARE(w.tree()->topLevelItemCount(), 0);

    w.choose_student("ALBERT Léa");
    QCOMPARE(w.tree()->topLevelItemCount(), 3);  // every competency, the last included
    // 8 of 10 is 80 %. The class average is (80 + 40) / 2 = 60, as Zoé's unscored copy is left
    // out. The last column is 10 points times coefficient 1.
    QCOMPARE(line(w.tree(), 0), (QStringList{"1", "1-Calculer", "80.0", "60.0", "10.0"}));
    // 5 of 10 is 50 %, the class has (50 + 100) / 2 = 75, and 10 points times coefficient 2 make
    // 20. Léa had subject B, where competency 2 is the second question, so her mark stands there
    // and the first is empty.
    QCOMPARE(line(w.tree(), 1), (QStringList{"2", "2-Lire un graphique", "50.0", "75.0", "20.0"}));
    QCOMPARE(line(w.tree(), 2), (QStringList{"3", "3-Résoudre", "Vide", "Vide", "0.0"}));
    // name() turns the colour word into the #rrggbb form that background() returns.
    QCOMPARE(background(w.tree(), 0), QColor("lightgreen").name());
    QCOMPARE(background(w.tree(), 1), QColor("lightcoral").name());
    QCOMPARE(background(w.tree(), 2), QString());
    // The third evaluation has no named competency and adds nothing to the table, yet Léa has a
    // row in it, so it counts here.
    QCOMPARE(w.counter(), QStringLiteral("Nombre d'évaluations : 3 / 3"));
    QCOMPARE(w.chart()->rows(), 3);

    // The blank entry: nothing of its own, the class's figures beside.
    w.choose_student(" ");
    QCOMPARE(line(w.tree(), 0), (QStringList{"1", "1-Calculer", "Vide", "60.0", "0.0"}));
    QCOMPARE(w.counter(), QStringLiteral("Nombre d'évaluations : 0 / 3"));

    // One evaluation by name; the unscored copy counts for Zoé.
    w.choose_student("CHEVALIER Zoé");
    w.choose_evaluation("Fractions 10/09/2025 08:00:00");
    QCOMPARE(line(w.tree(), 0), (QStringList{"1", "1-Calculer", "Vide", "60.0", "0.0"}));
    QCOMPARE(w.counter(), QStringLiteral("Nombre d'évaluations : 1 / 1"));

    // A class choice empties the table and resets the counter.
    w.choose_class("3A.csv");
    QCOMPARE(w.tree()->topLevelItemCount(), 0);
    QCOMPARE(w.counter(), QStringLiteral("Nombre d'évaluations : ..."));
  }

  void periodsFilterTheEvaluationList() {
    GestionBilans w(nullptr, ctx_);
    // A date before any class: nothing but the table and counter reset.
    w.choose_dates("10/09/2025", "29/07/2026");
    QCOMPARE(w.eleve()->count(), 0);
    // The period chosen before there was a class is kept and applies to the list filled now.
    w.choose_class("3A.csv");
    // Dated on the first day: not in the period.
    QCOMPARE(items(w.bilan()), (QStringList{"Tous", "Géométrie 15/01/2026 10:00:00", " 20/06/2026 09:00:00"}));
    w.choose_dates("11/09/2025", "20/06/2026");
    // Both ends are outside the period: the evaluation of 20/06/2026 is left out when that day is
    // the last.
    QCOMPARE(items(w.bilan()), (QStringList{"Tous", "Géométrie 15/01/2026 10:00:00"}));
    w.choose_dates("20/06/2026", "11/09/2025");  // "Du :" later than "Au :"
    // A reversed period is neither swapped nor refused. It matches no evaluation, and "Tous"
    // remains.
    QCOMPARE(items(w.bilan()), (QStringList{"Tous"}));
  }

  void aClassWithoutReportOffersNothing() {
    GestionBilans w(nullptr, ctx_);
    w.choose_class("4B.csv");
    QCOMPARE(items(w.eleve()), (QStringList{" ", "DURAND Paul"}));
    QCOMPARE(w.bilan()->count(), 0);
    w.choose_student("DURAND Paul");
    QCOMPARE(w.tree()->topLevelItemCount(), 0);
    QCOMPARE(w.counter(), QStringLiteral("Nombre d'évaluations : ..."));
    BoxSeen seen;
    // The answer is arranged before the click, because click() does not return until the box is
    // closed.
    answer_box(QMessageBox::Ok, &seen, &w);
    child<QPushButton>(&w, "bilans_classe")->click();
    QCOMPARE(seen.title, QStringLiteral("ATTENTION ! !"));
    QCOMPARE(seen.text, QStringLiteral("Le fichier de rapport de cette classe n'existe pas"));
    child<QPushButton>(&w, "pdf_bilan")->click();  // no class PDF, nothing shown
    child<QPushButton>(&w, "bilans_eleves")->click();
    QVERIFY(opened_.isEmpty());
    // Besides opening nothing, the button must not leave a summary behind for a class without a
    // report.
    QVERIFY(!fs::exists(dir_.path() / "Résultats" / "Bilan_4B.csv"));
  }

  void removingAnEvaluationAsksAndListsEveryEvaluationAfter() {
    GestionBilans w(nullptr, ctx_);
    w.choose_class("3A.csv");
    // Takes the first evaluation out of the list, so that its return after the removal can be
    // seen.
    w.choose_dates("11/09/2025", "29/07/2026");
    w.choose_evaluation("Géométrie 15/01/2026 10:00:00");
    const std::string before = report_bytes();
    BoxSeen seen;
    answer_box(QMessageBox::No, &seen, &w);
    child<QPushButton>(&w, "supprime_bilan")->click();
    QCOMPARE(seen.title, QStringLiteral("Confirmation"));
    QCOMPARE(seen.text,
             QStringLiteral("Voulez-vous supprimer définitivement ce bilan ?\n\nGéométrie 15/01/2026 10:00:00"));
    // After a no the file is the same byte for byte.
    QCOMPARE(report_bytes(), before);

    answer_box(QMessageBox::Yes, nullptr, &w);
    child<QPushButton>(&w, "supprime_bilan")->click();
    const std::string after = report_bytes();
    // E9 is é in Windows-1252. The escapes end where they should because o and t are not
    // hexadecimal digits.
    QVERIFY(after.find("G\xe9om\xe9trie") == std::string::npos);
    QVERIFY(after.find("Fractions") != std::string::npos && after.find(" 20/06/2026") != std::string::npos);
    // Every evaluation of the file, the one outside the period too, "Tous" chosen.
    QCOMPARE(items(w.bilan()), (QStringList{"Tous", "Fractions 10/09/2025 08:00:00", " 20/06/2026 09:00:00"}));
    QCOMPARE(w.bilan()->currentText(), QStringLiteral("Tous"));
  }

  void removingAStudentRowTouchesOnlyThatBlock() {
    GestionBilans w(nullptr, ctx_);
    w.choose_class("3A.csv");
    w.choose_student("ALBERT Léa");
    // "Tous" names no block: the file is left as it is.
    const std::string before = report_bytes();
    BoxSeen seen;
    answer_box(QMessageBox::Yes, &seen, &w);
    child<QPushButton>(&w, "supprime_eleve")->click();
    // The question is put even with "Tous" chosen, and it is answered yes here, so the unchanged
    // file is not owed to a refusal.
    QCOMPARE(seen.text, QStringLiteral("Voulez-vous supprimer définitivement l'élève ALBERT Léa de ce bilan ?"));
    QCOMPARE(report_bytes(), before);

    w.choose_evaluation("Fractions 10/09/2025 08:00:00");
    answer_box(QMessageBox::Yes, nullptr, &w);
    child<QPushButton>(&w, "supprime_eleve")->click();
    std::string expected = before;
    const std::string row = cp1252("ALBERT Léa;8;8;0\r\n");
    // The row occurs once in the report, since Léa's marks differ in the other blocks. Comparing
    // the whole file shows that no other byte has changed.
    expected.erase(expected.find(row), row.size());
    QCOMPARE(report_bytes(), expected);
    QCOMPARE(w.bilan()->currentText(), QStringLiteral("Tous"));
  }

  void documentsAreWrittenAndOpened() {
    GestionBilans w(nullptr, ctx_);
    w.choose_class("3A.csv");
    // The clicks on bilans_classe, bilans_eleves and twice on pdf_bilan open one document each;
    // the list checked further down follows this order.
    child<QPushButton>(&w, "bilans_classe")->click();
    child<QPushButton>(&w, "bilans_eleves")->click();
    // No report shown: the class PDF, one report per entry of the list.
    child<QPushButton>(&w, "pdf_bilan")->click();
    // With a student's report on display, the same button writes that report alone, under another
    // file name.
    w.choose_student("ALBERT Léa");
    child<QPushButton>(&w, "pdf_bilan")->click();
    // The workbook held by another program (here a folder in its place).
    const fs::path held = dir_.path() / "Bilans" / "Bilans_3A.xlsx";
    fs::remove(held);
    // A folder of that name makes the write fail even for a user whom file permissions would not
    // stop.
    fs::create_directory(held);
    BoxSeen seen;
    answer_box(QMessageBox::Ok, &seen, &w);
    child<QPushButton>(&w, "bilans_classe")->click();
    // Removed before the checks, because a failing check returns at once and would leave the
    // folder to the slots that follow.
    fs::remove(held);
    QCOMPARE(seen.title, QStringLiteral("ATTENTION ! !"));
    QVERIFY2(seen.text.contains(QStringLiteral("Bilans_3A.xlsx")) && seen.text.contains(QStringLiteral("fermez-le")),
             qPrintable(seen.text));
    // Four and not five: the workbook that could not be written is not opened.
    QCOMPARE(opened_.size(), 4);
    const QString root = QString::fromStdString(dir_.path().string());
    QCOMPARE(opened_, (QStringList{root + "/Bilans/Bilans_3A.xlsx", root + "/Bilans/Bilan_3A.xlsx",
                                   root + "/Résultats/Bilan_classe.pdf", root + "/Résultats/Bilan_eleve.pdf"}));
    const auto summary = *common::read_file(dir_.path() / "Résultats" / "Bilan_3A.csv");
    // rfind limited to position 0 tests for a prefix. 80 % and 50 % weighted 10 to 20 average (800
    // + 1000) / 30 = 60 %, which is 12 out of 20, the first figure of the row.
    QVERIFY(summary.rfind(cp1252("ALBERT Léa;12.0;80.0;50.0;Vide;"), 0) == 0);
    // What comes before needs no outside tool. The rest reads the PDFs with pdfinfo and pdftotext,
    // which come in the same package, so one lookup serves for both.
    if (QStandardPaths::findExecutable("pdftotext").isEmpty()) QSKIP("poppler-utils is not installed");
    // Four entries in the student list, the blank one included, at one page each.
    QVERIFY(poppler("pdfinfo", {opened_[2]}).contains(QRegularExpression("Pages:\\s+4\\n")));
    const QString eleve = poppler("pdftotext", {"-layout", opened_[3], "-"});
    QVERIFY2(eleve.contains(QRegularExpression("^ALBERT Léa +3A\\n")), qPrintable(eleve));
    QVERIFY(eleve.contains("Période du 25/06/2025 au 29/07/2026"));
    QVERIFY(eleve.contains("Nombre d'évaluations : 3/3"));
    QVERIFY(eleve.contains(QRegularExpression("1-Calculer\\s+80.0 %\\s+60.0 %")));
    // The table's "Vide" is printed as dashes in the PDF.
    QVERIFY(eleve.contains(QRegularExpression("3-Résoudre\\s+---\\s+---")));
  }

  void promptOpensItsWindow() {
    GestionBilans w(nullptr, ctx_);
    QString title;
    // Queued before the click, the timer fires in the event loop of the prompt window while
    // click() is still waiting there. It notes the title and closes the window, which lets click()
    // return; without the close the slot would hang.
    QTimer::singleShot(0, [&] {
      for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<RedigePrompt*>(top); d && d->isVisible()) {
          title = d->windowTitle();
          d->close();
        }
    });
    child<QPushButton>(&w, "prompt")->click();
    QVERIFY2(title.contains(QStringLiteral("prompt")), qPrintable(title));
  }

  void aHandEditedFileSaysWhichLineItCannotRead() {
    std::string edited = cp1252(kReport);
    edited.replace(edited.find("BERNARD Tom;4;4;0"), 17, "BERNARD Tom;abs;4;0");
    QVERIFY(common::write_file_atomically(report(), "\r\n" + edited));  // a blank first line too
    GestionBilans w(nullptr, ctx_);
    w.choose_class("3A.csv");
    QCOMPARE(w.problems(),
             QStringLiteral("Fichier de bilan : Ligne 11 : note illisible « abs » de « BERNARD Tom »."));
    w.choose_student("ALBERT Léa");
    // A row that cannot be read costs only itself: Léa's marks in the same block still count.
    QCOMPARE(line(w.tree(), 0)[2], QStringLiteral("80.0"));
    QVERIFY(*common::read_file(report()) == "\r\n" + edited);  // reading never rewrites
    // Several damaged lines: the first few are named, the rest counted.
    edited.erase(edited.find("Fin;n\r\n"), 7);
    // Again 17 bytes, with é counted as one. edited is already in Windows-1252, so the text
    // searched for has to be converted too.
    edited.replace(edited.find(cp1252("ALBERT Léa;5;;5;1")), 17, cp1252("ALBERT Léa;5;;cinq;1"));
    // Adds damage outside the blocks: a title line before the first, and two stray lines after the
    // last.
    QVERIFY(common::write_file_atomically(report(), cp1252("Notes de l'année\r\n") + edited + "Total;;;\r\n;;;\r\n"));
    // Choosing the class again reads the file anew, so the open window takes up the new damage.
    w.choose_class("3A.csv");
    // Four line breaks, so five lines of text, however many lines are damaged.
    QVERIFY2(w.problems().count(QLatin1Char('\n')) == 4, qPrintable(w.problems()));
    w.show();
    // Sizes and painting are settled only once the window is exposed. A screenshot or a search for
    // clipped texts made earlier could see an unfinished layout.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(save_screenshot(&w, QStringLiteral("gestion_bilans_lignes_illisibles")));
    const QStringList cut = clipped_widgets(&w);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join("; ")));
  }

  // A fresh working folder has no competency file: the empty table says why.
  void withoutNamedCompetenciesTheBrowserSaysWhy() {
    // A window opened while the competency file is still there shows no notice, so the notice
    // below is due to the missing file. The file is then removed and a second window is opened.
    GestionBilans named(nullptr, ctx_);
    named.choose_class("3A.csv");
    QVERIFY(named.problems().isEmpty());
    // init writes this file again before the next slot.
    std::filesystem::remove(dir_.path() / "criteres.csv");
    GestionBilans w(nullptr, ctx_);
    w.choose_class("3A.csv");
    w.choose_student("ALBERT Léa");
    QCOMPARE(w.tree()->topLevelItemCount(), 0);
    QVERIFY2(w.problems().startsWith(QStringLiteral("Aucune compétence n'est nommée")), qPrintable(w.problems()));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(save_screenshot(&w, QStringLiteral("gestion_bilans_sans_competences")));
    const QStringList cut = clipped_widgets(&w);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join("; ")));
  }

  void screenshot() {
    GestionBilans w(nullptr, ctx_);
    w.choose_class("3A.csv");
    w.choose_student("ALBERT Léa");
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Runs events still in the queue, such as repaints, before the picture is taken.
    QTest::qWait(50);
    QVERIFY(save_screenshot(&w, QStringLiteral("gestion_bilans")));
    const QStringList cut = clipped_widgets(&w);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join("; ")));
  }

  void aWholeYearIsBrowsedAndPrinted() {
    TempDir year;
    // The copy keeps the fixed clock and the desktop hooks, so opened paths still arrive in
    // opened_. Only the folder is another one.
    ReportsContext ctx = ctx_;
    ctx.folder = common::WorkingFolder(year.path());
    QVERIFY(school_year::write(ctx.folder));
    GestionBilans w(nullptr, ctx);
    w.choose_class(QString::fromUtf8(school_year::kClass));
    // "Tous" and one entry per evaluation: the whole year lies within the default period.
    QCOMPARE(w.bilan()->count(), 1 + school_year::kEvaluations);
    QVERIFY(w.problems().isEmpty());
    // Starts at 1 to pass over the blank entry. Each student must get a row per competency, marked
    // or not, and a counter out of all 40 evaluations.
    for (int s = 1; s < w.eleve()->count(); ++s) {
      w.choose_student(w.eleve()->itemText(s));
      QCOMPARE(w.tree()->topLevelItemCount(), school_year::kCompetencies);
      QVERIFY(w.counter().endsWith(QStringLiteral(" / 40")));
    }
    w.choose_student(QStringLiteral("DUPONT Léa"));
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QVERIFY(save_screenshot(&w, QStringLiteral("gestion_bilans_annee")));
    const QStringList cut = clipped_widgets(&w);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join("; ")));
    // The class PDF: 36 reports (the blank entry first) of two pages.
    w.choose_class(QString::fromUtf8(school_year::kClass));
    opened_.clear();
    // Choosing the class again has emptied the table, so the button writes the PDF of the class
    // and not that of the student shown before.
    child<QPushButton>(&w, "pdf_bilan")->click();
    QCOMPARE(opened_.size(), 1);
    if (QStandardPaths::findExecutable("pdfinfo").isEmpty()) QSKIP("poppler-utils is not installed");
    QVERIFY(poppler("pdfinfo", {opened_[0]}).contains(QRegularExpression("Pages:\\s+72\\n")));
  }

  void theMainWindowButtonOpensTheBrowser() {
    auto program = app::start_program(*qApp, folder_);
    QString seen;
    // Set up before trigger(), which does not return while the browser is open. Returning false
    // leaves other modal windows alone and goes on waiting; true ends the wait.
    when_modal([&seen](QWidget* m) {
      if (!qobject_cast<GestionBilans*>(m)) return false;
      seen = m->windowTitle();
      // Closing is put off until this callback has returned. With m as context the timer is
      // dropped if the window is destroyed first.
      QTimer::singleShot(0, m, [m] { static_cast<QDialog*>(m)->reject(); });
      return true;
    });
    program->window->trigger("gestion_bilans");
    QCOMPARE(seen, QStringLiteral("Bilan élève"));
  }
};

// Supplies main() with a QApplication, which widgets need. The moc include after it is required
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_MAIN(GestionBilansTest)
#include "gestion_bilans_test.moc"
