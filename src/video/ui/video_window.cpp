/*
 * Runs the video acquisition window: source choice, crop and distortion lists, saved settings, and
 * the live preview. Opening the window or changing the source opens the capture, but pictures
 * appear once "Voir la vidéo" starts a single-shot timer. Each tick takes the newest frame,
 * processes it with the current settings, shows the preview and leaves the cropped image in the
 * run state, then arms the next tick. A failed, ended or silent capture goes through one stop
 * path, which clears video_declenchee and explains the reason. The handlers share the VideoContext
 * by pointer, so it must outlive the window.
 */
#include "video/ui/video_window.h"

#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "video/settings_file.h"
#include "widgets/window_kit.h"

namespace elvan::video::ui {
namespace {

constexpr int kTickMs = 15;
// A capture open but silent this long is given up.
constexpr qint64 kSilenceMs = 5000;

QPixmap to_pixmap(const cv::Mat& rgb) {
  const QImage img(rgb.data, rgb.cols, rgb.rows, static_cast<int>(rgb.step), QImage::Format_RGB888);
  // QImage refers to the matrix's memory without owning it; copy() detaches the picture before rgb
  // can change or be freed.
  return QPixmap::fromImage(img.copy());
}

// Item i stands for the value lo + i, so value must lie in [lo, hi]. With lo at -10, the value 0
// is index 10.
QComboBox* list(QWidget* parent, const char* name, int lo, int hi, int value) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  for (int v = lo; v <= hi; ++v) c->addItem(QString::number(v));
  c->setCurrentIndex(value - lo);
  c->setMaxVisibleItems(15);
  return c;
}

}  // namespace

// Installs the real message box and address dialog; both members can be replaced later.
VideoContext::VideoContext(run::RunState& s, common::WorkingFolder f, SourceFactory factory,
                           std::chrono::milliseconds timeout)
    : state(s), folder(std::move(f)), vid(std::move(factory), timeout) {
  message = [](QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
  };
  ask_ip = ip_cam_dialog;
}

// The order of the tests decides the text. A missing IP address comes first, as no retry can help
// until one is entered. Then comes a failed opening, then a camera that had already given frames,
// and last a source that never gave one.
QString capture_failure_text(const VideoSource& s, Capture::State state, std::uint64_t frames) {
  using S = Capture::State;
  if (s.ip() && s.address.empty())
    return QStringLiteral("Aucune adresse de caméra IP n'est saisie.\n"
                          "Saisissez-la avec le bouton « IP », puis choisissez la source -1.");
  if (state == S::Failed) {
    if (s.ip())
      return QStringLiteral("La caméra IP « %1 » ne répond pas (rien reçu en 5 secondes, ou adresse invalide).\n"
                            "Vérifiez l'adresse (bouton « IP ») et le réseau, ou choisissez une webcam.")
          .arg(QString::fromStdString(s.address));
    return QStringLiteral("Aucune caméra ne répond sur la source %1.\n"
                          "Branchez la webcam, ou choisissez une autre source avec « + » et « - ».")
        .arg(s.index);
  }
  if (frames > 0)
    return QStringLiteral("La caméra ne donne plus d'images (elle a peut-être été débranchée).\n"
                          "L'aperçu est arrêté ; les copies déjà lues sont gardées.\n"
                          "Rebranchez-la puis cliquez sur « Voir la vidéo ».");
  return QStringLiteral("La source vidéo %1 ne donne aucune image.\n"
                        "Vérifiez la caméra, ou choisissez une autre source avec « + » et « - ».")
      .arg(s.ip() ? QStringLiteral("IP") : QString::number(s.index));
}

std::optional<QString> ip_cam_dialog(QWidget* parent) {
  QDialog d(parent);
  d.setObjectName("ip_camera");
  d.setWindowTitle(QStringLiteral("IP caméra"));
  d.setFixedSize(600, 100);
  d.move(720, 480);
  auto* lay = new QHBoxLayout(&d);
  auto* label = new QLabel(QStringLiteral("IP :"), &d);
  label->setFont(widgets::kit_font(10));
  auto* entry = new QLineEdit(&d);
  entry->setObjectName("entree_ip");
  entry->setMinimumWidth(entry->fontMetrics().averageCharWidth() * 45);
  auto* ok = widgets::text_button(QStringLiteral("Valider"), "valider");
  auto* quit = widgets::text_button(QStringLiteral("Quitter"), "quitter");
  lay->addWidget(label);
  lay->addWidget(entry, 1);
  lay->addWidget(ok);
  lay->addWidget(quit);
  QObject::connect(ok, &QPushButton::clicked, &d, &QDialog::accept);
  QObject::connect(quit, &QPushButton::clicked, &d, &QDialog::reject);
  // "Quitter" and closing the dialog both give nullopt, which differs from "Valider" on an empty
  // entry: that returns an empty string.
  if (d.exec() != QDialog::Accepted) return std::nullopt;
  return entry->text().trimmed();
}

QToolButton* step_button(QWidget* parent, const QString& text, const char* name, int width) {
  auto* b = new QToolButton(parent);
  b->setObjectName(name);
  b->setText(text);
  b->setFont(widgets::kit_font(11, true));
  // width is a minimum: a text or font that needs more room widens the button, while the height
  // stays 26.
  b->setFixedSize(std::max(width, b->sizeHint().width()), 26);
  return b;
}

QDialog* acquisition_video(QWidget* parent, VideoContext& ctx) {
  // The window exists once per context: a second call brings it forward and returns it, without
  // touching the capture.
  if (ctx.window) {
    ctx.window->raise();
    ctx.window->activateWindow();
    return ctx.window;
  }
  auto* w = new QDialog(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint |
                                    Qt::WindowCloseButtonHint);
  ctx.window = w;
  w->setObjectName("acquisition_video");
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setWindowTitle(QStringLiteral("Paramètres avancés"));
  widgets::set_window_icon(w, ctx.folder);
  w->setFixedSize(640, 570);
  w->move(700, 30);
  // Zeros match the lists built below, which start at 0. The list handlers report changes only, so
  // both must begin equal.
  ctx.settings = VideoSettings{ctx.source, 0, 0, 0, 0};

  auto* header = widgets::header_label(QStringLiteral("Acquisition vidéo"));
  header->setParent(w);
  header->setGeometry(0, 8, 640, 32);

  auto* controls = new QGroupBox(QStringLiteral("Paramètres vidéo"), w);
  controls->setObjectName("frame_parametres_video");
  controls->setGeometry(2, 46, 133, 515);
  auto* col = new QVBoxLayout(controls);
  col->setContentsMargins(1, 6, 1, 6);
  col->setSpacing(4);
  auto small = [&](const QString& text) {
    auto* l = new QLabel(text, controls);
    l->setFont(widgets::kit_font(10));
    return l;
  };
  col->addWidget(small(QStringLiteral("Choix de la source")));
  auto* row = new QHBoxLayout;
  auto* moins = step_button(controls, QStringLiteral("-"), "moins", 32);
  auto* plus = step_button(controls, QStringLiteral("+"), "plus", 32);
  auto* shown = new QLabel(QString::number(ctx.source), controls);
  shown->setObjectName("source");
  shown->setAlignment(Qt::AlignCenter);
  shown->setFont(widgets::kit_font(12, true));
  row->addWidget(moins);
  row->addWidget(shown, 1);
  row->addWidget(plus);
  col->addLayout(row);
  auto* ip = widgets::text_button(QStringLiteral("IP"), "IP_cam");
  auto* voir = widgets::text_button(QStringLiteral("Voir la vidéo"), "voir");
  col->addWidget(ip);
  col->addWidget(voir);
  col->addSpacing(8);
  col->addWidget(small(QStringLiteral("Rognage haut")));
  auto* haut = list(controls, "rognage_haut", 0, 199, 0);
  col->addWidget(haut);
  col->addWidget(small(QStringLiteral("Rognage bas")));
  auto* bas = list(controls, "rognage_bas", 0, 199, 0);
  col->addWidget(bas);
  col->addWidget(small(QStringLiteral("Distortion x10")));
  auto* d10 = list(controls, "distortion_x10", -10, 10, 0);
  col->addWidget(d10);
  col->addWidget(small(QStringLiteral("Distortion x1")));
  auto* d1 = list(controls, "distortion_x1", -10, 10, 0);
  col->addWidget(d1);
  col->addSpacing(8);
  auto* charger = widgets::text_button(QStringLiteral("Charger Réglages"), "chargement_parametres");
  auto* sauver = widgets::text_button(QStringLiteral("Sauver réglages"), "validation");
  auto* defaut = widgets::text_button(QStringLiteral("Réglages défaut"), "defaut");
  for (auto* b : {charger, sauver, defaut}) col->addWidget(b);
  col->addStretch(1);

  auto* flux = new QGroupBox(QStringLiteral("Flux vidéo"), w);
  flux->setObjectName("frame_flux_video");
  flux->setGeometry(136, 46, 502, 402);
  auto* canvas = new QLabel(flux);
  canvas->setObjectName("apercu");
  canvas->setGeometry(1, 24, 500, 375);
  canvas->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  canvas->setStyleSheet("background: ivory;");
  const QPixmap logo(QString::fromStdString(
      ctx.folder.path(common::paths::kRessources).string() + "/Logo_Elvan_IA_edited_petit.png"));
  canvas->setPixmap(logo);
  canvas->setAlignment(Qt::AlignCenter);

  auto* status = new QLabel(w);
  status->setObjectName("etat_video");
  status->setGeometry(140, 455, 494, 100);
  status->setWordWrap(true);
  status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  status->setFont(widgets::kit_font(10));

  // The [=] handlers copy this pointer. Capturing ctx itself that way would copy the whole
  // context, and they would work on the copy.
  VideoContext* c = &ctx;
  // Distortions run from -10 to 10 and indexes from 0 to 20, so -3 selects index 7. Each index
  // that changes fires its handler below, which brings c->settings into line.
  auto set_lists = [=](const VideoSettings& s) {
    haut->setCurrentIndex(s.crop_top);
    bas->setCurrentIndex(s.crop_bottom);
    d10->setCurrentIndex(s.k1 + 10);
    d1->setCurrentIndex(s.k2 + 10);
  };
  auto show_source = [=] { shown->setText(QString::number(c->source)); };
  // settings.source is updated before the capture opens, so the settings name the source being
  // opened.
  auto reopen = [=] {
    show_source();
    c->settings.source = c->source;
    c->open_current();
  };
  // These four write straight into c->settings, which the next tick reads: a new crop or
  // distortion shows without reopening the camera.
  QObject::connect(haut, &QComboBox::currentIndexChanged, w, [c](int i) { c->settings.crop_top = i; });
  QObject::connect(bas, &QComboBox::currentIndexChanged, w, [c](int i) { c->settings.crop_bottom = i; });
  QObject::connect(d10, &QComboBox::currentIndexChanged, w, [c](int i) { c->settings.k1 = i - 10; });
  QObject::connect(d1, &QComboBox::currentIndexChanged, w, [c](int i) { c->settings.k2 = i - 10; });
  QObject::connect(plus, &QToolButton::clicked, w, [=] {
    // From the IP camera, "+" goes to webcam 0. There is no upper limit here; an index without a
    // camera ends in the failure message.
    c->source = c->source < 0 ? 0 : c->source + 1;
    reopen();
  });
  QObject::connect(moins, &QToolButton::clicked, w, [=] {
    if (c->source < 0) return;  // already the IP camera
    // From 0 this gives -1, the IP camera.
    c->source -= 1;
    reopen();
  });
  // Cancelling keeps the old address, while validating an empty entry clears it, and the IP source
  // then asks for one.
  QObject::connect(ip, &QPushButton::clicked, w, [=] {
    // The new address takes effect the next time "-" reaches the IP camera.
    if (auto text = c->ask_ip(w)) c->ip_camera = text->toStdString();
  });
  QObject::connect(sauver, &QPushButton::clicked, w, [=] {
    VideoSettings s = c->settings;
    s.source = c->source;
    const auto st = save_settings(c->folder.path(common::paths::kVideoSettingsFile), s);
    if (!st) c->message(w, QStringLiteral("Erreur"), QString::fromStdString(st.message));
  });
  QObject::connect(charger, &QPushButton::clicked, w, [=] {
    const LoadedSettings loaded = load_settings(c->folder.path(common::paths::kVideoSettingsFile));
    // A refused or missing file leaves the lists, the source and the running capture unchanged.
    if (!loaded.settings) {
      c->message(w, QStringLiteral("Erreur"), QString::fromStdString(loaded.message));
      return;
    }
    set_lists(*loaded.settings);
    c->source = loaded.settings->source;
    reopen();
  });
  QObject::connect(defaut, &QPushButton::clicked, w, [=] {
    set_lists(VideoSettings{});
    c->source = 0;
    reopen();
  });

  // The preview loop: one tick 15 ms after the previous one ended.
  auto* timer = new QTimer(w);
  timer->setObjectName("minuterie_apercu");
  timer->setSingleShot(true);
  timer->setInterval(kTickMs);
  // What the ticks remember between them. It is shared because "Voir la vidéo" resets it and the
  // timer handler reads it, both after this function has returned.
  struct Loop {
    std::uint64_t seen = 0;
    QElapsedTimer since_frame;
    VideoSource source;
  };
  auto loop = std::make_shared<Loop>();
  auto proc = std::make_shared<FrameProcessor>();
  // The timer stops before the message box opens, because the box runs its own event loop and
  // ticks would go on behind it. Enabling the button again allows another try.
  auto stop = [=](const QString& why) {
    timer->stop();
    voir->setEnabled(true);
    c->state.video_declenchee = 0;
    status->setText(why);
    if (!why.isEmpty()) c->message(w, QStringLiteral("Erreur"), why);
  };
  QObject::connect(timer, &QTimer::timeout, w, [=] {
    const VideoSource now = c->vid.source();
    // A source changed during the preview lands here on the next tick; without the restart, the
    // silence of the old camera would count against the new one.
    if (now.index != loop->source.index || now.address != loop->source.address) {
      // Another source: it has its own time to answer.
      loop->source = now;
      loop->seen = 0;
      loop->since_frame.restart();
    }
    // Read before asking for a frame: if the capture ends in between, this tick still sees the
    // earlier state and the next one can pick up a last frame.
    const Capture::State state = c->vid.state();
    cv::Mat frame;
    // The last frames of a camera that has just gone are shown first.
    if (c->vid.latest(frame, loop->seen)) {
      // Any frame received restarts the silence clock, even one whose crop comes out empty and
      // leaves the previous picture in place.
      loop->since_frame.restart();
      ProcessedFrame f = proc->process(frame, c->settings);
      if (!f.cropped.empty()) {
        c->state.video_declenchee = 1;
        c->state.cropped = f.cropped;
        canvas->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        canvas->setPixmap(to_pixmap(f.preview));
        status->clear();
      }
    } else if (state == Capture::State::Failed || state == Capture::State::Ended ||
               state == Capture::State::Closed || loop->since_frame.elapsed() > kSilenceMs + 1000) {
      // Reached without a new frame, when the capture is over or nothing has come for more than
      // 6000 ms. A source still opening by then is reported as failed, so the user reads that no
      // camera answers rather than that it gives no images.
      stop(capture_failure_text(now, state == Capture::State::Opening ? Capture::State::Failed : state,
                                c->vid.frames()));
      return;
    }
    // Arming the timer at the end means slow processing delays the next tick instead of piling
    // ticks up. The stop path returns before this line.
    timer->start();
  });
  QObject::connect(voir, &QPushButton::clicked, w, [=] {
    // Disabled until stop() enables it again, so the loop is not started twice.
    voir->setEnabled(false);
    status->setText(QStringLiteral("Ouverture de la source vidéo..."));
    loop->source = c->vid.source();
    loop->seen = 0;
    loop->since_frame.restart();
    // A capture already opening or open is kept, normally the one started with the window; the
    // others need a new opening.
    if (c->vid.state() == Capture::State::Closed || c->vid.state() == Capture::State::Ended ||
        c->vid.state() == Capture::State::Failed)
      c->open_current();
    timer->start();
  });
  // Runs however the dialog is closed: no further tick, camera released, and the state no longer
  // announces a live video.
  QObject::connect(w, &QDialog::finished, w, [c, timer] {
    timer->stop();
    c->vid.release();
    c->state.video_declenchee = 0;
  });

  // The camera starts opening before the window is shown, so it may be ready when the user asks
  // for the preview. The silence clock starts with that request, not here.
  c->open_current();
  w->show();
  return w;
}

}  // namespace elvan::video::ui
