// The video settings window and its preview, fed by a capture layer of
// fixture frames (no camera), and the advanced settings window; both are
// rendered to PNG.
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QtTest>
#include <atomic>
#include <fstream>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/atomic_file.h"
#include "test_support/clipping.h"
#include "test_support/modal_answer.h"
#include "test_support/temp_dir.h"
#include "video/loopback_camera.h"
#include "video/settings_file.h"
#include "run/scripted_reader.h"
#include "video/ui/advanced_settings.h"
#include "video/ui/video_run.h"
#include "video/ui/video_window.h"

using namespace elvan;
using namespace elvan::video;
using namespace std::chrono_literals;

namespace {

// A copy on a desk as the camera sees it: landscape, the page top to the right.
cv::Mat desk_frame() {
  // imread gives an empty image when the file cannot be read; the plain desk is then returned, so
  // tests that only need frames still get them at the right size.
  cv::Mat page = cv::imread(ELVAN_TEST_DATA "/reader/pages/copy0000_p0.jpg");
  cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(70, 90, 110));
  if (page.empty()) return frame;
  // Turned clockwise, the top edge of an upright page ends on the right.
  cv::rotate(page, page, cv::ROTATE_90_CLOCKWISE);
  cv::resize(page, page, cv::Size(900, 640));
  // The target rectangle must have the size just given to the page. It leaves 190 columns free
  // left and right (190 + 900 = 1090 of 1280) and 40 rows above and below.
  page.copyTo(frame(cv::Rect(190, 40, 900, 640)));
  return frame;
}

// Cameras 0 and 1 and the IP address "rtsp://camera" give frames; camera 1
// stops after 40 (unplugged); every other source gives none.
struct FakeCameras {
  // Shared by this object, the factory and the sources it makes, so the count covers them all and
  // outlives any one of them. It is atomic because a source may be opened on another thread than
  // the one that reads the count.
  std::shared_ptr<std::atomic<int>> opened = std::make_shared<std::atomic<int>>(0);
  SourceFactory factory() const {
    auto log = opened;
    // Each call makes a new source with its own frame and its own countdown; only the counter is
    // common.
    return [log] {
      struct Source : FrameSource {
        std::shared_ptr<std::atomic<int>> log;
        cv::Mat frame = desk_frame();
        // Frames still to give; -1 means no limit, since read() counts down only from positive
        // values.
        int left = -1;
        bool open(const VideoSource& s, std::chrono::milliseconds) override {
          // Counted before the answer is known, so refused sources are included.
          ++*log;
          // Set on opening: a source opened again gives 40 frames again.
          if (s.index == 1) left = 40;
          return s.index == 0 || s.index == 1 || s.address == "rtsp://camera";
        }
        bool read(cv::Mat& f) override {
          // Paces the source like a camera, at most 50 frames a second; the 40 frames of camera 1
          // therefore last at least 0.8 s.
          std::this_thread::sleep_for(20ms);
          if (left == 0) return false;
          if (left > 0) --left;
          // Assigning a cv::Mat shares its pixels, so whoever draws on f would mark the later
          // frames too.
          f = frame;
          return true;
        }
      };
      auto s = std::make_unique<Source>();
      s->log = log;
      return s;
    };
  }
};

template <class T>
T* child(QWidget* w, const char* name) {
  // The callers use the result without a check, so the warning is what tells which name was not
  // found.
  T* c = w->findChild<T*>(name);
  if (!c) qWarning("no widget %s", name);
  return c;
}

}  // namespace

// Qt Test runs the slots in the order they are declared, initTestCase first and cleanupTestCase
// last. They share state_, folder_ and ctx_, so a slot sets the source it needs before it opens
// the window instead of relying on the one before.
class VideoWindowsTest : public QObject {
  Q_OBJECT

  TempDir dir_;
  common::WorkingFolder folder_{dir_.path()};
  run::RunState state_;
  FakeCameras cameras_;
  // A pointer, because the context is built only in initTestCase, once the resources are in the
  // folder.
  std::unique_ptr<ui::VideoContext> ctx_;
  QStringList messages_;

  QDialog* open_window() {
    messages_.clear();
    QDialog* w = ui::acquisition_video(nullptr, *ctx_);
    // QVERIFY returns without a value when it fails, which a function returning QDialog* cannot
    // do; hence the lambda. A failure is recorded, but open_window() still goes on and returns the
    // window.
    [&] { QVERIFY(QTest::qWaitForWindowExposed(w)); }();
    return w;
  }
  void close_window(QDialog* w) {
    // Waits until the window is destroyed, not just hidden, so that nothing of it is left running
    // when the next slot changes the shared context.
    QPointer<QDialog> p(w);
    w->close();
    QTRY_VERIFY(p.isNull());
  }

 private slots:
  void initTestCase() {
    std::filesystem::copy(ELVAN_SOURCE_DIR "/share/Ressources", dir_.path() / "Ressources",
                          std::filesystem::copy_options::recursive);
    ctx_ = std::make_unique<ui::VideoContext>(state_, folder_, cameras_.factory(), 2000ms);
    // Messages are collected as "title: text" instead of being shown, so no box blocks the test
    // and a slot can check both their number and their wording.
    ctx_->message = [this](QWidget*, const QString& title, const QString& text) { messages_ << title + ": " + text; };
  }

  void previewFeedsTheWorkingFrame() {
    QDialog* w = open_window();
    QCOMPARE(w->windowTitle(), QStringLiteral("Paramètres avancés"));
    QCOMPARE(w->size(), QSize(640, 570));
    QVERIFY(elvan_test::save_screenshot(w, "video_settings"));
    QCOMPARE(state_.video_declenchee, 0);
    auto* voir = child<QPushButton>(w, "voir");
    voir->click();
    // The button is disabled while the preview runs and enabled again when it stops; the slots on
    // failing cameras wait for that as their signal.
    QVERIFY(!voir->isEnabled());
    QTRY_COMPARE(state_.video_declenchee, 1);
    // The fixture frame is 1280x720, so this size shows that the 16:9 picture was cut and resized
    // before it reached the state.
    QCOMPARE(state_.cropped.size(), cv::Size(640, 480));
    QCOMPARE(state_.cropped.type(), CV_8UC3);
    auto* canvas = child<QLabel>(w, "apercu");
    QTRY_COMPARE(canvas->pixmap().size(), QSize(500, 375));
    QTest::qWait(100);
    QVERIFY(elvan_test::save_screenshot(w, "video_preview"));
    const QStringList cut = elvan_test::clipped_widgets(w);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join("; ")));
    // The crop takes effect on the next tick.
    child<QComboBox>(w, "rognage_haut")->setCurrentIndex(40);
    QCOMPARE(ctx_->settings.crop_top, 40);
    // Long enough for about five camera frames, so the new crop is used by a running preview,
    // which must not stop because of it.
    QTest::qWait(100);
    QCOMPARE(state_.video_declenchee, 1);
    close_window(w);
    QCOMPARE(state_.video_declenchee, 0);
    QVERIFY(messages_.isEmpty());
  }

  void sourcesStepThroughTheIpCamera() {
    // Set before the window opens, because opening it also opens this source: that is the first of
    // the two openings counted below.
    ctx_->source = 0;
    ctx_->ip_camera.clear();
    // Earlier slots have raised the shared counter, so only the difference means something here.
    const int opens_before = cameras_.opened->load();
    QDialog* w = open_window();
    auto* shown = child<QLabel>(w, "source");
    // Gives the address at once, in place of asking the user for it.
    ctx_->ask_ip = [](QWidget*) { return std::optional<QString>(QStringLiteral("rtsp://camera")); };
    child<QPushButton>(w, "IP_cam")->click();
    QCOMPARE(ctx_->ip_camera, std::string("rtsp://camera"));
    // An address entered while on source 0 is only kept; it is opened when the source steps down
    // to -1.
    QCOMPARE(ctx_->vid.source().index, 0);  // not reopened
    child<QToolButton>(w, "moins")->click();
    QCOMPARE(shown->text(), QStringLiteral("-1"));
    QCOMPARE(ctx_->vid.source().address, std::string("rtsp://camera"));
    QTRY_COMPARE(cameras_.opened->load(), opens_before + 2);  // source 0, then the IP camera
    const int opens = cameras_.opened->load();
    // -1 is the lowest source: another step down neither changes the number nor opens the camera
    // again.
    child<QToolButton>(w, "moins")->click();  // already the IP camera
    QCOMPARE(shown->text(), QStringLiteral("-1"));
    child<QPushButton>(w, "IP_cam")->click();  // a new address while on it: not reopened
    // Gives an unwanted opening the time to show up; compared at once, the counter could still
    // hold the old value.
    QTest::qWait(50);
    QCOMPARE(cameras_.opened->load(), opens);
    child<QToolButton>(w, "plus")->click();
    QCOMPARE(shown->text(), QStringLiteral("0"));
    QCOMPARE(ctx_->vid.source().index, 0);
    close_window(w);
  }

  void settingsAreSavedAndLoaded() {
    // Differs from the default 0, so that a source loaded from the file can be told from one that
    // was merely reset.
    ctx_->source = 1;
    QDialog* w = open_window();
    child<QComboBox>(w, "rognage_haut")->setCurrentIndex(10);
    child<QComboBox>(w, "rognage_bas")->setCurrentIndex(20);
    // The distortion lists start at -10, so the value is the index less 10: 13 gives 3, and 8
    // below gives -2.
    child<QComboBox>(w, "distortion_x10")->setCurrentIndex(13);
    child<QComboBox>(w, "distortion_x1")->setCurrentIndex(8);
    child<QPushButton>(w, "validation")->click();
    const auto file = folder_.path(common::paths::kVideoSettingsFile);
    // The order in the file is source, top crop, bottom crop, distortion x10, distortion x1.
    QCOMPARE(QString::fromStdString(*common::read_file(file)),
             QStringLiteral("1.000000000000000000e+00\n1.000000000000000000e+01\n2.000000000000000000e+01\n"
                            "3.000000000000000000e+00\n-2.000000000000000000e+00\n"));
    // The reset clears the boxes and the source but leaves the file alone. Without it, the values
    // checked after loading could simply be those still in the boxes.
    child<QPushButton>(w, "defaut")->click();
    QCOMPARE(child<QComboBox>(w, "rognage_haut")->currentText(), QStringLiteral("0"));
    QCOMPARE(ctx_->source, 0);
    child<QPushButton>(w, "chargement_parametres")->click();
    QCOMPARE(child<QComboBox>(w, "rognage_haut")->currentText(), QStringLiteral("10"));
    QCOMPARE(child<QComboBox>(w, "rognage_bas")->currentText(), QStringLiteral("20"));
    QCOMPARE(child<QComboBox>(w, "distortion_x10")->currentText(), QStringLiteral("3"));
    QCOMPARE(child<QComboBox>(w, "distortion_x1")->currentText(), QStringLiteral("-2"));
    QCOMPARE(ctx_->settings, (VideoSettings{1, 10, 20, 3, -2}));
    QCOMPARE(ctx_->vid.source().index, 1);
    // A damaged file changes nothing and says so.
    child<QPushButton>(w, "defaut")->click();
    // Three numbers instead of five. Applied one by one, they would set the source to 1 and the
    // top crop to 10; the zeros checked below show that the file is refused as a whole.
    std::ofstream(file) << "1\n10\n2";
    child<QPushButton>(w, "chargement_parametres")->click();
    QCOMPARE(child<QComboBox>(w, "rognage_haut")->currentText(), QStringLiteral("0"));
    QCOMPARE(ctx_->source, 0);
    QCOMPARE(messages_.size(), 1);
    QVERIFY(messages_[0].startsWith("Erreur: ") && messages_[0].contains("abîmé"));
    close_window(w);
  }

  void anUnpluggedCameraStopsThePreview() {
    ctx_->source = 1;  // gives 40 frames, then nothing
    QDialog* w = open_window();
    auto* voir = child<QPushButton>(w, "voir");
    voir->click();
    QTRY_COMPARE(state_.video_declenchee, 1);
    // The source runs dry after 0.8 s or a little more; 5 s leaves room for a slow machine.
    QTRY_VERIFY_WITH_TIMEOUT(voir->isEnabled(), 5000);
    QCOMPARE(state_.video_declenchee, 0);
    QCOMPARE(messages_.size(), 1);
    QVERIFY2(messages_[0].contains("débranchée"), qPrintable(messages_[0]));
    QCOMPARE(state_.cropped.size(), cv::Size(640, 480));  // the last frame stays
    close_window(w);
  }

  void anAbsentCameraSaysSo() {
    // A number the fake cameras refuse to open, so no frame ever comes and video_declenchee stays
    // 0.
    ctx_->source = 4;
    QDialog* w = open_window();
    auto* voir = child<QPushButton>(w, "voir");
    voir->click();
    QTRY_VERIFY_WITH_TIMEOUT(voir->isEnabled(), 5000);
    QCOMPARE(messages_.size(), 1);
    QVERIFY2(messages_[0].contains("source 4"), qPrintable(messages_[0]));
    QCOMPARE(state_.video_declenchee, 0);
    close_window(w);
    ctx_->source = 0;
  }

  void advancedSettingsStepsAndBounds() {
    run::RunState st;
    // The callback drives the dialog and ends by closing it or by clicking param_valid; what was
    // kept is checked in st after the call.
    ui::parametres_avances(nullptr, st, folder_, [](QDialog* w) {
      auto* plus = child<QToolButton>(w, "confiance_plus");
      // The default is 0.8; thirty clicks up must end on 1.0, and thirty-one down, after the
      // reset, on 0.5.
      for (int i = 0; i < 30; ++i) plus->click();
      QCOMPARE(child<QLabel>(w, "confiance_valeur")->text(), QStringLiteral("1.0"));
      child<QPushButton>(w, "param_defaut")->click();  // back to 0.8
      auto* moins = child<QToolButton>(w, "confiance_moins");
      for (int i = 0; i < 31; ++i) moins->click();
      QCOMPARE(child<QLabel>(w, "confiance_valeur")->text(), QStringLiteral("0.5"));
      auto* q = child<QLabel>(w, "qualite_valeur");
      // The default is shown as "1" but a stepped value as "2.0", so these text comparisons depend
      // on the path taken to the value.
      QCOMPARE(q->text(), QStringLiteral("1"));
      child<QToolButton>(w, "qualite_plus")->click();
      QCOMPARE(q->text(), QStringLiteral("2.0"));
      child<QToolButton>(w, "qualite_plus")->click();
      child<QToolButton>(w, "qualite_plus")->click();
      QCOMPARE(q->text(), QStringLiteral("3.0"));
      child<QToolButton>(w, "contraste_2_moins")->click();
      // One step down from the default 1.8 is 0.01.
      QCOMPARE(child<QLabel>(w, "contraste_2_valeur")->text(), QStringLiteral("1.79"));
      w->close();
    });
    // Stepped values reach st although the window was closed without param_valid. A check box is
    // different: its change is dropped on closing, as the last part of this slot shows.
    QCOMPARE(st.valeur_confiance, 0.5);
    QCOMPARE(st.valeur_qual, 3);  // after "Réinitialiser": 1, then three "+" stop at 3
    QCOMPARE(st.valeur_contraste_2, 1.79);
    QCOMPARE(st.recentrage_2, 1);

    ui::parametres_avances(nullptr, st, folder_, [](QDialog* w) {
      QVERIFY(elvan_test::save_screenshot(w, "advanced_settings"));
      const QStringList cut = elvan_test::clipped_widgets(w);
      QVERIFY2(cut.isEmpty(), qPrintable(cut.join("; ")));
      child<QPushButton>(w, "param_defaut")->click();
      QCOMPARE(child<QLabel>(w, "contraste_2_valeur")->text(), QStringLiteral("1.8"));
      child<QCheckBox>(w, "recentrage_2")->setChecked(true);
      child<QLineEdit>(w, "ip_http")->setText("10.0.0.1");
      child<QLineEdit>(w, "port_http")->setText("3128");
      child<QPushButton>(w, "param_valid")->click();
    });
    QCOMPARE(st.valeur_contraste_2, 1.8);
    QCOMPARE(st.valeur_confiance, 0.8);
    // The number runs opposite to the box: ticked gives 0, and the earlier 1 stood for an empty
    // box.
    QCOMPARE(st.recentrage_2, 0);
    QCOMPARE(st.recentrage_1, 1);
    QCOMPARE(st.adresse_1, std::string("http://10.0.0.1:3128"));
    // The second pair of entries was left empty, so no address is made from it, yet it still takes
    // a line in the file, a lone ";".
    QCOMPARE(st.adresse_2, std::string());
    QCOMPARE(QString::fromStdString(*common::read_file(folder_.path(common::paths::kProxyFile))),
             QStringLiteral("10.0.0.1;3128\r\n;\r\n"));

    // The entries come back from the file; closing drops a changed check box.
    ui::parametres_avances(nullptr, st, folder_, [](QDialog* w) {
      QCOMPARE(child<QLineEdit>(w, "ip_http")->text(), QStringLiteral("10.0.0.1"));
      QCOMPARE(child<QLineEdit>(w, "port_http")->text(), QStringLiteral("3128"));
      // Ticked because recentrage_2 is 0 in st; unticking it and closing must leave that 0 in
      // place.
      QVERIFY(child<QCheckBox>(w, "recentrage_2")->isChecked());
      child<QCheckBox>(w, "recentrage_2")->setChecked(false);
      w->close();
    });
    QCOMPARE(st.recentrage_2, 0);
  }

  // An IP camera serving MJPEG on loopback: the preview delivers its frames,
  // "Scanner" reads one; the reader's page and its correction are on the
  // copy canvas, the "Confirmation" asked, the copy recorded.
  void scannerReadsTheIpCameraAndRecordsTheCopy() {
    // 150 pages, 40 ms apart, keep the stream up for at least 6 s, the time in which the preview
    // and the scan have to take place. Declared before ip, the server outlives the capture that
    // reads from it.
    Server camera("", mjpeg_pages(150, desk_frame()));
    ui::VideoContext ip(state_, folder_, opencv_source, 3000ms);
    // A copy of the callback that fills messages_, so the check near the end of the slot also
    // covers this context.
    ip.message = ctx_->message;
    ip.source = -1;
    ip.ip_camera = "http://127.0.0.1:" + std::to_string(camera.port) + "/video";
    messages_.clear();
    QDialog* w = ui::acquisition_video(nullptr, ip);
    child<QPushButton>(w, "voir")->click();
    // The scan takes the frame the preview has put in state_, so it must not start before one has
    // arrived.
    QTRY_COMPARE_WITH_TIMEOUT(state_.video_declenchee, 1, 5000);
    QCOMPARE(state_.cropped.size(), cv::Size(640, 480));

    run::RunState& st = state_;
    const run::RunState cls = run::testing::class_state(1);
    // Copied field by field: assigning the whole of cls would wipe the frame and the preview flag
    // that the running window keeps in the same state.
    st.v = cls.v;
    st.nq = cls.nq;
    st.recentrage_3 = cls.recentrage_3;
    st.tab_reps_points = cls.tab_reps_points;
    st.tab_reps_points_2 = cls.tab_reps_points_2;
    st.codes = cls.codes;
    st.classe_choisie = 1;
    folder_.ensure_data_folders();
    // Any text will do, as the reader that runs here is the scripted one.
    for (const auto name : common::paths::kModelFiles) std::ofstream(folder_.path(name)) << "stand-in";

    ui::VideoRunContext run(st, folder_);
    run::testing::Script script{{{2}}};
    std::vector<reader::Message> reader_messages;
    // Only the reader is replaced. The hooks still come from the code under test, so page display,
    // questions and messages take their usual way.
    run.make_reader = [&](const reader::ReaderHooks& hooks) { return script.reader(reader_messages, hooks); };
    QStringList asked, said;
    run.ask = [&](QWidget*, const reader::Message& m) {
      asked << QString::fromStdString(m.title + ": " + m.text);
      // Answers yes to every question, so the copy is kept; the list checked below allows just the
      // one question.
      return true;
    };
    run.message = [&](QWidget*, const reader::Message& m) { said << QString::fromStdString(m.text); };
    QGraphicsScene scene(0, 0, 405, 540);
    QGraphicsView view(&scene);
    // Four pixels more than the scene each way, two on every side for the frame of the view; with
    // the scroll bars off the whole page shows.
    view.setFixedSize(409, 544);
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QString prompt;
    run.window.show = [&](const reader::PageDisplay& d) {
      ui::draw_page_display(&scene, d);
      // A display without a label leaves prompt as it was, so it holds the last label given.
      if (d.prompt_label) prompt = QString::fromStdString(*d.prompt_label);
    };
    // Recording must be on before the scan for the copy to be recorded, and is ended only after
    // the results have been checked.
    ui::enregistrement_on(run);
    const run::VideoScan scan = ui::scanner_video(nullptr, run);
    QCOMPARE(int(scan.kind), int(run::VideoScan::Kind::Finished));
    QVERIFY2(said.isEmpty(), qPrintable(said.join("; ")));
    QCOMPARE(asked, QStringList{QStringLiteral(
                        "Confirmation: Voulez-vous conserver cette évaluation dans votre enregistrement ?")});
    QCOMPARE(prompt, QStringLiteral("Scannez la page 1"));
    QCOMPARE(st.resultats.size(), size_t(1));
    QCOMPARE(st.resultats[0].name, std::string("MARTIN Léa"));
    QVERIFY(std::filesystem::exists(folder_.path(common::paths::kImagesCorrections) / "Correction_00.jpg"));
    QCOMPARE(st.nb_tot_scan_cam, 1);
    // A pixmap of the page and the drawn rows.
    QVERIFY(scene.items().size() > 3);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(elvan_test::save_screenshot(&view, "video_page_corrected"));
    ui::enregistrement_off(nullptr, run);
    QCOMPARE(st.enr, 0);
    QCOMPARE(st.bilan_feuilles.size(), size_t(1));
    QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join("; ")));
    close_window(w);
  }

  // An IP camera that never answers: a loopback server that accepts and says
  // nothing. The window keeps running its timer, then gives up with a message.
  void aSilentIpCameraGivesUpInTime() {
    Server silent("");
    // A state of its own, so that nothing left by the scan above can pass for a result of this
    // slot.
    run::RunState st;
    ui::VideoContext ctx(st, folder_, opencv_source, 1500ms);
    QStringList said;
    ctx.message = [&](QWidget*, const QString& title, const QString& text) { said << title + ": " + text; };
    ctx.source = -1;
    ctx.ip_camera = "http://127.0.0.1:" + std::to_string(silent.port) + "/video";
    QElapsedTimer t;
    t.start();
    QDialog* w = ui::acquisition_video(nullptr, ctx);
    QVERIFY(t.elapsed() < 1000);  // opening does not hold the window
    auto* voir = child<QPushButton>(w, "voir");
    voir->click();
    int ticks = 0;
    QTimer alive;
    // Missed timeouts of a QTimer are not made up for later, so a blocked event loop would leave
    // the count low. More than 10 ticks means over half a second of running loop.
    QObject::connect(&alive, &QTimer::timeout, [&] { ++ticks; });
    alive.start(50);
    QTRY_VERIFY_WITH_TIMEOUT(voir->isEnabled(), 8000);
    // Measured from before the window opened, so the bound covers opening, waiting and giving up
    // together.
    QVERIFY2(t.elapsed() < 7500, qPrintable(QString::number(t.elapsed())));
    QVERIFY(ticks > 10);  // the event loop ran all along
    QCOMPARE(said.size(), 1);
    QVERIFY2(said[0].startsWith("Erreur: ") && said[0].contains("ne répond pas"), qPrintable(said[0]));
    QCOMPARE(st.video_declenchee, 0);
    // The window works with ctx and st, which end with this slot, so its deletion has to be waited
    // for here.
    QPointer<QDialog> p(w);
    w->close();
    QTRY_VERIFY(p.isNull());
  }

  // messages_ is declared after ctx_ and would be destroyed first; ending the context here makes
  // sure its message callback never outlives the list it writes to.
  void cleanupTestCase() { ctx_.reset(); }
};

QTEST_MAIN(VideoWindowsTest)
#include "video_windows_test.moc"
