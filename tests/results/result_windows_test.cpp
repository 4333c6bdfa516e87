// The result files from the main window: the progress bar on the copy canvas
// while they are written, the keep question, the evaluation name dialog and
// its two buttons, the export folder and "Copies" buttons. Screenshots of the
// progress bar and of the dialog go to build/screenshots/ (xcb/ under Xvfb).
#include <QApplication>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/copy_canvas.h"
#include "app/main_window.h"
#include "app/start.h"
#include "common/atomic_file.h"
#include "reports/report_store.h"
#include "results/ui/result_windows.h"
#include "test_support/modal_answer.h"
#include "test_support/temp_dir.h"

using namespace elvan;
using namespace elvan_test;
namespace fs = std::filesystem;

// Drives the real main window over a temporary working folder and checks what the save, the name
// dialog and the export leave on screen, in the state and on disk. One program is started for the
// whole class, so its state and folder carry over from one test to the next. The tests that save
// first call make_run, then register the answer to the message box, then trigger the action,
// because the question is asked inside the trigger. Tests that set the export path clear it again
// before they end.
class ResultWindowsTest : public QObject {
  Q_OBJECT

  TempDir dir_;
  // Members are built in declaration order: the folder needs the path of dir_, and program_ comes
  // last so that it is destroyed before both.
  common::WorkingFolder folder_{dir_.path()};
  std::unique_ptr<app::Program> program_;

  run::RunState& st() { return *program_->state; }

  // A run of `pages` single pages, as the driver leaves it.
  void make_run(int pages) {
    namespace p = common::paths;
    for (int k = 0; k < pages; ++k) {
      // OpenCV takes rows before columns, so this is a white portrait page, 595 wide and 842 high.
      cv::Mat img(842, 595, CV_8UC3, cv::Scalar(255, 255, 255));
      // The colour is in BGR order, hence a filled red bar. It moves down one pixel per page; with
      // the modulo its lower edge reaches 749 at most, inside the 842 rows.
      cv::rectangle(img, {100, 100 + k % 600}, {400, 150 + k % 600}, cv::Scalar(0, 0, 255), -1);
      cv::imwrite((folder_.path(p::kImagesCorrections) / run::correction_file(k)).string(), img);
      cv::imwrite((folder_.path(p::kImagesCorrectionsVide) / run::correction_vide_file(k)).string(), img);
      cv::imwrite((folder_.path(p::kImagesQcm) / run::qcm_page_file(k)).string(), img);
    }
    st().v = 1;
    st().classe_nom = "3A.csv";
    st().resultats.clear();
    st().bilan_feuilles.clear();
    st().rapport = {{std::string("Date"), std::string("03/02/2025 08:15:00")}};
    for (int k = 0; k < pages; ++k) {
      // Marks run from 0 to 19 and start again, so page 20 has mark 0 like page 0.
      st().resultats.push_back({"ELEVE " + std::to_string(k), k % 20, 0});
      st().rapport.push_back({"ELEVE " + std::to_string(k), run::Number(k % 20), std::string("0")});
    }
  }

  // Finds the dialog by object name among the visible top-level windows. A hidden dialog counts as
  // absent, so null means that it is closed or was not opened.
  QDialog* name_dialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "nom_evaluation" && w->isVisible()) return qobject_cast<QDialog*>(w);
    return nullptr;
  }

 private slots:
  void initTestCase() {
    // The resources are copied before the program starts on this folder.
    fs::copy(ELVAN_SHARE_DIR "/Ressources", dir_.path() / "Ressources", fs::copy_options::recursive);
    folder_.ensure_data_folders();
    program_ = app::start_program(*qApp, folder_);
    program_->window->show();
    QVERIFY(QTest::qWaitForWindowExposed(program_->window.get()));
  }

  // The bar grows while the files are written, and is caught midway on screen.
  void progressBarDuringTheSave() {
    // With 120 pages the save lasts long enough for the poll to see several widths of the bar, one
    // of them between 100 and 300.
    make_run(120);
    QGraphicsScene* scene = program_->window->canvas()->canvas();
    QList<double> widths;
    bool shot = false, notice = false;
    // The timer fires only when events are processed, so the widths seen between start and stop
    // show that the window stays alive during the save.
    QTimer poll;
    poll.setInterval(5);
    connect(&poll, &QTimer::timeout, this, [&] {
      for (QGraphicsItem* item : scene->items()) {
        if (auto* t = dynamic_cast<QGraphicsSimpleTextItem*>(item))
          notice = notice || t->text() == "-- Création des fichiers de correction --";
        auto* r = dynamic_cast<QGraphicsRectItem*>(item);
        // The bar is recognised by its green brush; other rectangles of the scene are passed over.
        if (!r || r->brush().color() != QColor("green")) continue;
        const double w = r->rect().width();
        // A width is kept only when it differs from the last one: 40, 40, 80 gives 40, 80. A bar
        // that shrank would be recorded too and would break the sorted check below.
        if (widths.isEmpty() || widths.back() != w) widths << w;
        if (!shot && w > 100 && w < 300) shot = save_screenshot(program_->window.get(), "resultats_progression");
      }
    });
    poll.start();
    BoxSeen seen;
    answer_box(QMessageBox::No, &seen);
    program_->window->trigger("sauvegarde_fichiers");
    poll.stop();
    QVERIFY(notice);
    QVERIFY(shot);
    QVERIFY2(widths.size() > 3, "the bar was redrawn as it went");
    QVERIFY(std::is_sorted(widths.begin(), widths.end()));
    QCOMPARE(seen.title, QStringLiteral("Confirmation"));
    QCOMPARE(seen.text, QStringLiteral("Voulez-vous conserver cette évaluation dans le bilan de la classe ?"));
    QVERIFY(!name_dialog());
    QVERIFY(!fs::exists(reports::report_file(folder_, "3A.csv")));
    // Browsing afterwards: the first page with its copy's labels.
    QCOMPARE(st().bilan_feuilles.size(), size_t{120});
    QVERIFY(program_->window->findChild<QPushButton*>("copie_suivante")->isEnabled());
  }

  // This test must stay before the "valider" one, which writes the same report file into the
  // shared folder; Qt Test runs the slots in declaration order.
  void nameDialogQuitterWritesNothing() {
    make_run(3);
    answer_box(QMessageBox::Yes, nullptr);
    program_->window->trigger("sauvegarde_fichiers");
    // The trigger has returned while the dialog is still open, so the dialog does not block its
    // caller and can be driven from here.
    QDialog* d = name_dialog();
    QVERIFY(d);
    QCOMPARE(d->windowTitle(), QStringLiteral("Nom de l'évaluation"));
    QCOMPARE(d->size(), QSize(600, 100));
    QVERIFY(d->isModal() || d->windowModality() != Qt::NonModal);
    auto* entry = d->findChild<QLineEdit*>("nom");
    QVERIFY(entry);
    entry->setText(QStringLiteral("Contrôle 1"));
    QTest::qWait(50);
    QVERIFY(save_screenshot(d, "nom_evaluation"));
    // Nothing of the row covers anything else.
    const QList<QWidget*> row = {entry, d->findChild<QPushButton*>("quitter"), d->findChild<QPushButton*>("valider")};
    // Each pair is compared once: 0 with 1, 0 with 2, 1 with 2.
    for (int a = 0; a < row.size(); ++a)
      for (int b = a + 1; b < row.size(); ++b) QVERIFY(!row[a]->geometry().intersects(row[b]->geometry()));
    // At most 60 characters; the close button does nothing.
    entry->clear();
    entry->setFocus();
    QTest::keyClicks(entry, QString(70, QChar('x')));
    QCOMPARE(entry->text().size(), 60);
    d->close();
    QVERIFY(d->isVisible());
    // Escape normally rejects a QDialog, so it is checked apart from close().
    QTest::keyClick(d, Qt::Key_Escape);
    QVERIFY(d->isVisible());
    d->findChild<QPushButton*>("quitter")->click();
    QTRY_VERIFY(!name_dialog());
    QVERIFY(!fs::exists(reports::report_file(folder_, "3A.csv")));
  }

  void nameDialogValiderKeepsAndExports() {
    make_run(2);
    TempDir out;
    // A non-empty path turns the export on; it is a second temporary folder, so exported files
    // cannot be mistaken for those of the working folder.
    st().chemin_sauvegarde = out.path().string();
    answer_box(QMessageBox::Yes, nullptr);
    program_->window->trigger("sauvegarde_fichiers");
    QDialog* d = name_dialog();
    QVERIFY(d);
    auto* entry = d->findChild<QLineEdit*>("nom");
    entry->setText(QStringLiteral("Contrôle 1"));
    d->findChild<QPushButton*>("valider")->click();
    QTRY_VERIFY(!name_dialog());
    const auto table = reports::read_report(reports::report_file(folder_, "3A.csv"));
    QVERIFY(table);
    // The kept name is the typed one followed by the value of the run's Date row; the exported
    // file names below leave the date out.
    QCOMPARE(reports::evaluation_names(*table), std::vector<std::string>{"Contrôle 1 03/02/2025 08:15:00"});
    for (const char* f : {"3A_Contrôle 1_Resultats.xlsx", "3A_Contrôle 1_Corriges.pdf", "3A_Contrôle 1_Corrections.pdf",
                          "3A_Contrôle 1_Copies.pdf"})
      QVERIFY2(fs::exists(out.path() / fs::u8path(f)), f);
    // The state outlives this test while the export folder is deleted with it.
    st().chemin_sauvegarde.clear();
  }

  void exportFolderAndCopiesButtons() {
    // A cancelled folder dialog turns the export off.
    st().chemin_sauvegarde = "/tmp";
    QString title;
    choose_file(QString(), &title);
    program_->window->trigger("chemin_sauvegarde");
    QCOMPARE(title, results::ui::kExportFolderTitle);
    QVERIFY(st().chemin_sauvegarde.empty());

    QString launched;
    results::ui::ResultsContext ctx{st(), folder_, {}, {}, {}, widgets::system_desktop(), {}};
    // Replacing the launcher records the path instead of opening a file manager.
    ctx.desktop.launch = [&](const QString& p) {
      launched = p;
      return true;
    };
    results::ui::voir_resultats_eleves(nullptr, ctx);
    QCOMPARE(launched, QDir(QString::fromStdString(folder_.path(common::paths::kCopiesEleves).string())).absolutePath());
    QVERIFY(QFileInfo(launched).isAbsolute());

    ctx.choose_folder = [](QWidget*, const QString&) { return QStringLiteral("/srv/export"); };
    results::ui::choix_directory(nullptr, ctx);
    QCOMPARE(QString::fromStdString(st().chemin_sauvegarde), QStringLiteral("/srv/export"));
    st().chemin_sauvegarde.clear();
  }

  // "Corrigés" and "Corrections" open their PDFs, or say that they are missing.
  void openButtons() {
    fs::remove(folder_.path(results::files::kCorriges));
    BoxSeen seen;
    answer_box(QMessageBox::Ok, &seen);
    program_->window->trigger("voir_corriges");
    QTRY_COMPARE(seen.text, QStringLiteral("Le fichier n'existe pas."));
    QCOMPARE(seen.title, QStringLiteral("ATTENTION ! !"));
    fs::remove(folder_.path(results::files::kCorrections));
    // Emptied so that the second check cannot pass on the text of the first box.
    seen = {};
    answer_box(QMessageBox::Ok, &seen);
    program_->window->trigger("voir_corrections");
    QTRY_COMPARE(seen.text, QStringLiteral("Le fichier n'existe pas."));
  }

  void cleanupTestCase() { program_.reset(); }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(ResultWindowsTest)
#include "result_windows_test.moc"
