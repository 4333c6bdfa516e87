// "Photos" and "Scanner PDF" from the main window, as a teacher uses them:
// the files chosen in the dialog (answered by the test), the run with the
// shipped models, then the corrected pages browsed with the arrows.
#include <QDir>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QLabel>
#include <QProgressDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QApplication>
#include <fstream>
#include <QTest>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/copy_canvas.h"
#include "app/main_window.h"
#include "app/start.h"
#include "app/style.h"
#include "classes/class_file.h"
#include "grading/bareme.h"
#include "reader/answer_sheet.h"
#include "run/answer_sheet_page.h"
#include "test_support/image_pdf.h"
#include "test_support/modal_answer.h"
#include "test_support/temp_dir.h"

using namespace elvan;
namespace fs = std::filesystem;

namespace {

// Both roots are compile definitions glued to their suffix as adjacent string literals, so the
// fixtures are found whatever the working directory of the test.
const fs::path kShare = ELVAN_SOURCE_DIR "/share";
const fs::path kPages = ELVAN_TEST_DATA "/reader/pages";

// Fixture pages under names whose natural order differs from their text order.
const std::pair<const char*, const char*> kPhotos[] = {
    {"copy0000_p0.jpg", "scan 8.jpg"},  {"copy0000_p1.jpg", "scan 9.jpg"},  {"copy0002_p0.jpg", "scan 10.jpg"},
    {"copy0002_p1.jpg", "scan 11.jpg"}, {"copy0019_p0.jpg", "scan 12.jpg"}, {"copy0019_p1.jpg", "scan 13.jpg"}};

// The members are built in declaration order, and the order matters: the folder takes its path
// from the temporary directory, and the context is made from the state and the folder. Tests fill
// the state and read it back after the run, which works because the context refers to this same
// state.
struct Installation {
  TempDir dir;
  common::WorkingFolder folder{dir.path()};
  run::RunState state;
  app::AppContext ctx{state, folder};
  Installation() {
    // The run writes its images and results under its working folder, so it gets a copy of the
    // shipped files and the source tree stays untouched.
    fs::copy(kShare, dir.path(), fs::copy_options::recursive);
    folder.ensure_data_folders();
    const auto bar = grading::load_bareme_file(ELVAN_TEST_DATA "/run/Fixtures.bar");
    state.tab_reps_points = bar->a;
    state.tab_reps_points_2 = bar->b;
    // The question count is kept as text and derived from the loaded barème, so it always agrees
    // with the number of records in the tables.
    state.nq = std::to_string(bar->a.size());
    state.v = static_cast<int>(bar->pages);
    const auto codes = classes::load_codes(ELVAN_TEST_DATA "/run/Classe_fixtures.csv");
    state.codes_eleves = codes->codes_eleves;
    for (const auto& [code, name] : codes->codes) state.codes[code] = name;
    // Choosing a class through its dialog leaves this at 1. It is set by hand because that dialog
    // is not opened in these tests.
    state.classe_choisie = 1;
  }
};

// A failed QVERIFY returns from this helper only: the failure is recorded, but the calling test
// goes on to its next line.
void save_screenshot(QWidget* w, const QString& name) {
  const QString dir = ELVAN_BINARY_DIR "/screenshots";
  QDir().mkpath(dir);
  QVERIFY(w->grab().save(dir + "/" + name));
}

// Counts the direct entries without descending into subfolders. The iterator throws if the folder
// does not exist, so a folder that was never created fails the test instead of counting as 0.
size_t files_in(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

QString label(const QWidget& w, const char* name) { return w.findChild<QLabel*>(name)->text(); }

}  // namespace

class CorrectionRunTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    app::apply_style(*qApp);
    // A skip in initTestCase skips all the tests of the class, since each of them runs the
    // correction with these models.
    if (!fs::exists(kShare / "model_localisation.tflite")) QSKIP("models not installed");
  }

  // Goes through the whole path once: six photos in, three copies out, then the arrows and the
  // magnifier on the corrected pages.
  void photosThenBrowsing() {
    Installation in;
    QStringList offered;
    const fs::path photos = in.dir.path() / "photos";
    fs::create_directories(photos);
    // Prepending offers "scan 13" first and "scan 8" last. Text order would not pair the pages
    // either, as it puts "scan 10" before "scan 8"; only a numeric sort brings pages 0 and 1 of
    // the first copy together.
    for (const auto& [from, to] : kPhotos) {
      fs::copy_file(kPages / from, photos / to);
      offered.prepend(QString::fromStdString((photos / to).string()));  // any order: the run sorts them
    }
    QString title;
    // Stands in for the file dialog. The title is kept to be checked later, and the locals
    // captured by reference must live until the run has ended.
    in.ctx.choosers.photos = [&](QWidget*, const QString& t, const QString&) {
      title = t;
      return offered;
    };
    in.state.classe_nom = "Classe_fixtures.csv";
    app::MainWindow w(in.ctx);
    app::register_actions(w, in.ctx);
    w.show();
    auto* previous = w.findChild<QPushButton*>("copie_precedente");
    auto* next = w.findChild<QPushButton*>("copie_suivante");
    QVERIFY(!next->isEnabled());

    // The run ends with the result files and their keep question.
    elvan_test::BoxSeen keep;
    // The answers are armed before the click because the run happens inside it: a modal window
    // would otherwise block the test with nobody to close it.
    elvan_test::answer_box(QMessageBox::No, &keep);
    // Identities in doubt come first: their window is left with the names read.
    QString identities;
    elvan_test::when_modal([&identities](QWidget* m) {
      if (m->objectName() != QStringLiteral("correction_identifications")) return false;
      identities = m->findChild<QLabel*>(QStringLiteral("identite_lue"))->text();
      // The click is posted to the window's own event loop, so this callback returns before the
      // window closes. Returning true ends the watch, false keeps it waiting for another modal
      // window.
      QTimer::singleShot(0, m, [m] { m->findChild<QPushButton*>(QStringLiteral("valider"))->click(); });
      return true;
    });
    QTest::mouseClick(w.findChild<QPushButton*>("scanner_photos"), Qt::LeftButton);
    qInfo() << "identity in doubt:" << identities;
    QCOMPARE(title, QStringLiteral("Choix des photos des copies"));
    QCOMPARE(keep.title, QStringLiteral("Confirmation"));
    const run::RunState& st = in.state;
    // Six pages at two per copy make three copies.
    QCOMPARE(st.resultats.size(), size_t(3));
    // Natural order: "scan 8" and "scan 9" are the first copy.
    QCOMPARE(st.resultats[0].name, std::string("ELEVE03 Prénom"));
    QCOMPARE(st.resultats[2].name, std::string("ELEVE36 Prénom"));
    QCOMPARE(st.rapport.size(), size_t(12));  // 8 header rows, 3 copies, "Fin"
    QVERIFY(fs::exists(in.folder.path("Résultats/Corriges_Questionnaires.pdf")));
    QVERIFY(fs::exists(in.folder.path("Résultats/Résultats_questionnaire.csv")));
    // The folder is named after the class file without its extension, and each student has a PDF
    // in it.
    QVERIFY(fs::exists(in.folder.path("Résultats/Classes_copies_eleves/Classe_fixtures") / "ELEVE03 Prénom.pdf"));
    QCOMPARE(st.dict_pos.size(), size_t(6));
    QCOMPARE(files_in(in.folder.path(common::paths::kImagesCorrections)), size_t(6));
    QCOMPARE(st.bilan_feuilles.size(), size_t(6));

    // The first page is shown, the arrows work from there.
    QVERIFY(next->isEnabled() && previous->isEnabled());
    QCOMPARE(st.correction_visualisee, 0);
    // cv::Size is width then height, so the displayed page is 595 wide and 842 high.
    QCOMPARE(st.qcm_vis.size(), cv::Size(595, 842));
    QCOMPARE(label(w, "label_page"), QStringLiteral("p.00"));
    QCOMPARE(label(w, "label_eleve"), QStringLiteral("Elève : ELEVE03 Prénom"));
    save_screenshot(&w, "correction_photos_page_00.png");
    QTest::mouseClick(next, Qt::LeftButton);
    QCOMPARE(st.correction_visualisee, 1);
    // From page 1, eight more clicks would lead to 9. There are six pages, so the index stops at
    // 5, neither running past the end nor wrapping to 0.
    for (int k = 0; k < 8; ++k) QTest::mouseClick(next, Qt::LeftButton);
    QCOMPARE(st.correction_visualisee, 5);
    QTest::mouseClick(previous, Qt::LeftButton);
    QCOMPARE(st.correction_visualisee, 4);
    QCOMPARE(label(w, "label_page"), QStringLiteral("p.04"));
    // Page 4 is the first page of the third copy (4 / 2 = 2), so the name is the one in
    // resultats[2].
    QCOMPARE(label(w, "label_eleve"), QStringLiteral("Elève : ELEVE36 Prénom"));
    save_screenshot(&w, "correction_photos_page_04.png");

    // The magnifier over a corrected page, gone when the button is released.
    auto* scene = w.canvas()->canvas();
    const int before = static_cast<int>(scene->items().size());
    w.zoom(QPoint(200, 150));
    // Two items are added, the magnified part and its frame; releasing must remove both to come
    // back to the count taken before.
    QCOMPARE(static_cast<int>(scene->items().size()), before + 2);
    save_screenshot(&w, "correction_photos_magnifier.png");
    w.efface();
    QCOMPARE(static_cast<int>(scene->items().size()), before);
  }

  void anUnreadableFileIsReportedOnce() {
    Installation in;
    const fs::path photos = in.dir.path() / "photos";
    fs::create_directories(photos);
    fs::copy_file(kPages / "copy0000_p0.jpg", photos / "scan 1.jpg");
    fs::copy_file(kPages / "copy0000_p1.jpg", photos / "scan 2.jpg");
    // The file exists and has an image's extension but holds plain text, so it is the decoding
    // that fails, not the opening.
    std::ofstream(photos / "scan 3.jpg") << "pas une image";
    const QStringList offered = {QString::fromStdString((photos / "scan 1.jpg").string()),
                                 QString::fromStdString((photos / "scan 2.jpg").string()),
                                 QString::fromStdString((photos / "scan 3.jpg").string())};
    in.ctx.choosers.photos = [&](QWidget*, const QString&, const QString&) { return offered; };
    in.state.classe_nom = "Classe_fixtures.csv";
    app::MainWindow w(in.ctx);
    app::register_actions(w, in.ctx);
    w.show();
    // Every modal window of the run answered (identities, the keep question)
    // until the "Attention !" box, which ends the run.
    elvan_test::BoxSeen box;
    QString report_text;
    QWidget* answered = nullptr;
    elvan_test::when_modal([&](QWidget* m) {
      // The callback sees the same window again while it is still closing; remembering the last
      // one handled avoids answering it twice.
      if (m == answered) return false;
      answered = m;
      if (m->objectName() == QStringLiteral("correction_identifications")) {
        QTimer::singleShot(0, m, [m] { m->findChild<QPushButton*>(QStringLiteral("valider"))->click(); });
        return false;
      }
      auto* b = qobject_cast<QMessageBox*>(m);
      if (!b) return false;
      box.title = b->windowTitle();
      box.text = b->text();
      // The report window is read while the box is still open. The detail is looked for among the
      // visible top-level windows because it is in a separate window, not in the box.
      for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowTitle() == QStringLiteral("Rapport d'erreur de la dernière correction"))
          report_text = top->findChild<QPlainTextEdit*>(QStringLiteral("message_erreur"))->toPlainText();
      QTimer::singleShot(0, b, [b] { b->done(QMessageBox::No); });
      // Only the last box ends the watch. For the earlier ones false is returned, although they
      // have been answered, so that the next modal window is caught too.
      return b->windowTitle() == QStringLiteral("Attention !");
    });
    w.trigger("scanner_photos");
    // The two readable pages still make one copy; the third file adds none.
    QCOMPARE(in.state.resultats.size(), size_t(1));
    QCOMPARE(box.title, QStringLiteral("Attention !"));
    // The box: the summary and where the detail is; the window: the whole text, the file named.
    QVERIFY2(box.text.startsWith(QStringLiteral("Correction du ")), qPrintable(box.text));
    QVERIFY2(box.text.endsWith(QStringLiteral("« Rapport d'erreur de la dernière correction ».")), qPrintable(box.text));
    QVERIFY(!box.text.contains(QStringLiteral("scan 3.jpg")));
    QVERIFY2(report_text.contains(QStringLiteral("scan 3.jpg")), qPrintable(report_text));
    QCOMPARE(report_text, QString::fromStdString(in.state.message_erreur));
  }

  // "Fiche réponses" ticked: two scanned answer sheets, ticked in pen, are
  // two copies; the first is shown corrected, its right answers circled.
  void answerSheetsCorrected() {
    Installation in;
    in.state.fiche_rep = 1;
    in.state.classe_nom = "Classe_fixtures.csv";
    namespace as = reader::answer_sheet;
    const int n = static_cast<int>(in.state.tab_reps_points.size());
    QStringList offered;
    for (int s = 0; s < 2; ++s) {
      const double k = 8;  // px per mm, about 200 dpi
      cv::Mat sheet = run::render_answer_sheet(cv::imread((kShare / "Ressources" / "Sujet_A.jpg").string()), k);
      for (int q = 0; q < n; ++q)
        for (int p = 0; p < 8; ++p) {
          const bool right = in.state.tab_reps_points[static_cast<size_t>(q)].points[static_cast<size_t>(p)].as_double() > 0;
          // Questions where q + s is not a multiple of 4 get exactly their right boxes. The others
          // get no right box, and a wrong one only where 3q + p is a multiple of 11: on the second
          // sheet (s = 1), question 3 can only get box 2, since 9 + 2 = 11. Shifting by s makes
          // the two sheets differ.
          if (right == ((q + s) % 4 != 0) && (right || (q * 3 + p) % 11 == 0)) {
            const auto b = as::box_mm(q, p);
            const cv::Point a(static_cast<int>(b.x0 * k), static_cast<int>(b.y0 * k));
            const cv::Point c(static_cast<int>(b.x1 * k), static_cast<int>(b.y1 * k));
            // Two diagonals across the box make a cross. OpenCV colours are in blue, green, red
            // order, so this is a dark blue like a pen's.
            cv::line(sheet, a, c, cv::Scalar(140, 50, 20), 4, cv::LINE_AA);
            cv::line(sheet, {a.x, c.y}, {c.x, a.y}, cv::Scalar(140, 50, 20), 4, cv::LINE_AA);
          }
        }
      const fs::path file = in.dir.path() / ("fiche " + std::to_string(s + 1) + ".jpg");
      QVERIFY(cv::imwrite(file.string(), sheet));
      offered << QString::fromStdString(file.string());
    }
    in.ctx.choosers.photos = [&](QWidget*, const QString&, const QString&) { return offered; };
    app::MainWindow w(in.ctx);
    app::register_actions(w, in.ctx);
    w.show();
    elvan_test::answer_box(QMessageBox::No, nullptr);  // the keep question of the result files
    // No code ticked in the grid: the identity window comes first, left as read.
    elvan_test::when_modal([](QWidget* m) {
      if (m->objectName() != QStringLiteral("correction_identifications")) return false;
      QTimer::singleShot(0, m, [m] { m->findChild<QPushButton*>(QStringLiteral("valider"))->click(); });
      return true;
    });
    QTest::mouseClick(w.findChild<QPushButton*>("scanner_photos"), Qt::LeftButton);
    const run::RunState& st = in.state;
    QCOMPARE(st.resultats.size(), size_t(2));
    // Two sheets of n questions with 8 boxes each give 2 * 8 * n = 16n entries.
    QCOMPARE(st.rep_def.size(), size_t(16 * n));
    QCOMPARE(files_in(in.folder.path(common::paths::kImagesCorrections)), size_t(2));
    QVERIFY(fs::exists(in.folder.path(common::paths::kImagesQcm) / run::fiche_reponse_file(0)));
    QCOMPARE(st.correction_visualisee, 0);
    save_screenshot(&w, "fiche_reponses_corrigee.png");
    // The correction itself, at its own size.
    const QString dir = ELVAN_BINARY_DIR "/screenshots";
    // The screenshots folder exists by now because save_screenshot has just created it.
    // Overwriting lets the test run again in the same build folder, where the previous copy
    // remains.
    QVERIFY(fs::copy_file(in.folder.path(common::paths::kImagesCorrections) / run::correction_file(0),
                          fs::path(dir.toStdString()) / "fiche_reponses_correction_00.jpg",
                          fs::copy_options::overwrite_existing));
  }

  // Cancelling in the middle of a run must keep the copies already finished, still open to
  // browsing, and say in the report that the run was cancelled.
  void pdfCancelledKeepsFinishedCopies() {
    Installation in;
    std::vector<cv::Mat> pages;
    // The pages are written in table order, so copy k holds PDF pages 2k and 2k + 1.
    for (const auto& [from, to] : kPhotos) pages.push_back(cv::imread((kPages / from).string()));
    const fs::path pdf = in.dir.path() / "copies.pdf";
    elvan_test::write_image_pdf(pdf, pages);
    in.ctx.choosers.pdf = [&](QWidget*, const QString&, const QString&) {
      return QString::fromStdString(pdf.string());
    };
    app::MainWindow w(in.ctx);
    app::register_actions(w, in.ctx);
    w.show();
    // "Annuler" pressed as soon as the progress shows its third page.
    bool pressed = false;
    elvan_test::when_modal([&](QWidget* m) {
      auto* p = qobject_cast<QProgressDialog*>(m);
      // Returning false for the earlier pages keeps the watch going until the label reaches the
      // third one.
      if (!p || !p->labelText().startsWith("Page 3 sur 6")) return false;
      QTest::mouseClick(p->findChild<QPushButton*>(), Qt::LeftButton);
      pressed = true;
      return true;
    });
    elvan_test::answer_box(QMessageBox::No, nullptr);  // the keep question of the result files
    w.trigger("scanner_pdf");
    // Proves the progress window was really caught, so that the counts below come from a cancelled
    // run.
    QVERIFY(pressed);
    const run::RunState& st = in.state;
    // Stopped after the page in hand: copy 1 (pages 0, 1) kept, copy 2 at most begun.
    QCOMPARE(st.resultats.size(), size_t(1));
    QCOMPARE(st.dict_pos.size(), size_t(2));
    QCOMPARE(files_in(in.folder.path(common::paths::kImagesQcm)), size_t(2));
    QVERIFY(st.message_erreur.find("annulée") != std::string::npos);
    QVERIFY(w.findChild<QPushButton*>("copie_suivante")->isEnabled());
  }
};

// The class is declared in a .cpp file, so its moc output has to be included at the end for the
// Q_OBJECT code to be compiled.
QTEST_MAIN(CorrectionRunTest)
#include "correction_run_test.moc"
