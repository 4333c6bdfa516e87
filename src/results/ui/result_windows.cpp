/*
 * Gives the saving of a run its Qt side: progress on the copy canvas, questions, warnings and the
 * dialog that names the evaluation. The work itself is done by `results::sauvegarde_fichiers` and
 * `valide_evaluation`, which reach the user through the callbacks of a `SaveHooks`. Two smaller
 * functions open the folder of the students' copies and record the chosen export folder. The name
 * dialog stays open after its function returns and keeps a reference to the `ResultsContext`,
 * which must outlive it.
 */
#include "results/ui/result_windows.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSizePolicy>

namespace elvan::results::ui {

namespace {

// The length is passed explicitly because a `string_view` need not end with a null character.
QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// Repaints without taking clicks: a button pressed during the writing would
// start a second writing inside the first.
void refresh() { QApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }

// The progress bar of the copy canvas: a grey track 385 wide and its green part.
class CanvasProgress {
 public:
  // The scene may be null when there is no canvas; both methods then return without drawing.
  explicit CanvasProgress(QGraphicsScene* scene) : scene_(scene) {}
  void notice(const common::WorkingFolder& folder) {
    if (!scene_) return;
    // `clear()` deletes every item of the scene, including the track and the bar. `notice`
    // therefore has to come before the first `show`, which creates them and keeps their pointers.
    scene_->clear();
    const QPixmap logo(QString::fromStdString(folder.resource("Logo_Elvan_IA_edited_petit.png").string()));
    if (!logo.isNull()) scene_->addPixmap(logo)->setPos(100, 130);
    QFont f = QApplication::font();
    f.setPointSize(15);
    f.setBold(true);
    auto* text = scene_->addSimpleText(QStringLiteral("-- Création des fichiers de correction --"), f);
    const QRectF r = text->boundingRect();
    // An item is placed by its top left corner, so half its size is taken off to centre the text
    // on (200, 350).
    text->setPos(200 - r.width() / 2, 350 - r.height() / 2);
    refresh();
  }
  void show(int done, int total) {
    if (!scene_ || total <= 0) return;
    // Both rectangles are created at the first progress report and belong to the scene; later
    // calls only widen the bar.
    if (!track_) {
      track_ = scene_->addRect(10, 310, 385, 20, QPen(QColor("gray")), QBrush(QColor("lightgray")));
      bar_ = scene_->addRect(10, 310, 0, 20, QPen(QColor("green")), QBrush(QColor("green")));
    }
    // Computed as a double so that the fraction is not lost at each step: with 40 in total a step
    // is 9.625, and 3 done give 28.875, drawn as 28 pixels.
    const double step = 385.0 / total;
    bar_->setRect(10, 310, static_cast<int>(done * step), 20);
    refresh();
  }

 private:
  QGraphicsScene* scene_;
  QGraphicsRectItem* track_ = nullptr;
  QGraphicsRectItem* bar_ = nullptr;
};

// Sets the callbacks common to saving and naming. The caller adds the others it needs, and
// `parent` must live as long as the hooks are used.
SaveHooks save_hooks(QWidget* parent, ResultsContext& ctx) {
  SaveHooks h;
  h.write = ctx.write;
  h.warn = [parent](std::string_view title, std::string_view text) {
    QMessageBox::warning(parent, qs(title), qs(text));
  };
  return h;
}

// The dialog's close button does nothing: "Quitter" and "Valider" close it.
class NameDialog : public QDialog {
 public:
  using QDialog::QDialog;

 protected:
  // `closing_` is set by `finish()` alone, so a close request from the window's title bar is
  // ignored.
  void closeEvent(QCloseEvent* e) override {
    if (closing_)
      QDialog::closeEvent(e);
    else
      e->ignore();
  }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape) return;  // Escape is a close too
    QDialog::keyPressEvent(e);
  }

 public:
  // The flag must be raised before `close()`, or `closeEvent` would refuse this close too.
  void finish() {
    closing_ = true;
    close();
  }

 private:
  bool closing_ = false;
};

}  // namespace

// Runs the whole saving before it returns. The start and progress hooks refer to local variables,
// so `h` must not be kept after the call.
SaveSummary sauvegarde_fichiers(QWidget* parent, ResultsContext& ctx) {
  CanvasProgress progress(ctx.canvas ? ctx.canvas() : nullptr);
  SaveHooks h = save_hooks(parent, ctx);
  h.start = [&] { progress.notice(ctx.folder); };
  h.progress = [&](int done, int total) { progress.show(done, total); };
  h.keep = [parent] {
    return QMessageBox::question(parent, QStringLiteral("Confirmation"), qs(kKeepQuestion),
                                 QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
  };
  h.name_dialog = [parent, &ctx] { nom_evaluation(parent, ctx); };
  h.browsing = ctx.browsing;
  h.show_page = ctx.show_page;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // The cursor comes back before any question is asked.
  auto keep = h.keep;
  // Wraps the question set above. The first version is captured by copy, so the new hook calls
  // that one and not itself.
  h.keep = [keep] {
    QApplication::restoreOverrideCursor();
    // Override cursors form a stack. The wait cursor is popped before the arrow is pushed, so one
    // entry remains whether or not the question was asked, and the single restore at the end is
    // enough.
    QApplication::setOverrideCursor(Qt::ArrowCursor);
    return keep();
  };
  const SaveSummary summary = results::sauvegarde_fichiers(ctx.state, ctx.folder, ctx.state.resultats, h);
  QApplication::restoreOverrideCursor();
  return summary;
}

// Returns with the dialog already shown, without waiting for an answer. The naming itself happens
// in the handler of "Valider".
QDialog* nom_evaluation(QWidget* parent, ResultsContext& ctx) {
  auto* d = new NameDialog(parent);
  d->setObjectName("nom_evaluation");
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setWindowTitle(QStringLiteral("Nom de l'évaluation"));
  d->setWindowModality(Qt::WindowModal);
  d->setWindowFlag(Qt::WindowStaysOnTopHint);
  d->setFixedSize(600, 100);
  d->move(600, 100);

  auto* label = new QLabel(QStringLiteral("Nom :"), d);
  auto* entry = new QLineEdit(d);
  entry->setObjectName("nom");
  QFont f = entry->font();
  f.setPointSize(15);
  f.setBold(true);
  entry->setFont(f);
  entry->setAlignment(Qt::AlignCenter);
  entry->setMaxLength(kEvaluationNameLimit);
  // 45 characters of this type do not fit beside the buttons in 600 pixels:
  // the entry takes the room the buttons leave.
  entry->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* quitter = new QPushButton(QStringLiteral("Quitter"), d);
  quitter->setObjectName("quitter");
  auto* valider = new QPushButton(QStringLiteral("Valider"), d);
  valider->setObjectName("valider");
  // Enter in the name field therefore acts as "Valider".
  valider->setDefault(true);

  auto* row = new QHBoxLayout(d);
  row->addWidget(label);
  row->addWidget(entry, 1);
  row->addWidget(quitter);
  row->addWidget(valider);

  QObject::connect(quitter, &QPushButton::clicked, d, [d] { d->finish(); });
  QObject::connect(valider, &QPushButton::clicked, d, [d, entry, &ctx] {
    // New hooks with the dialog as parent, so that warnings open over it and not behind a window
    // that stays on top.
    SaveHooks h = save_hooks(d, ctx);
    const std::string typed = entry->text().toStdString();
    if (common::Status s = valide_evaluation(ctx.state, ctx.folder, typed, h); !s) {
      // The report file is as it was; the dialog stays so that nothing is lost.
      QMessageBox::critical(d, QStringLiteral("Erreur"), QString::fromStdString(s.message));
      return;
    }
    d->finish();
  });
  d->show();
  entry->setFocus();
  return d;
}

void voir_resultats_eleves(QWidget* parent, ResultsContext& ctx) {
  const auto dir = ctx.folder.path(common::paths::kCopiesEleves);
  std::error_code ec;
  // Creates the folder if no copy has been written yet. The `error_code` form does not throw;
  // after a failure the launch is still attempted, and its own failure brings the warning.
  std::filesystem::create_directories(dir, ec);
  const QString path = QDir(QString::fromStdString(dir.string())).absolutePath();
  if (ctx.desktop.launch && !ctx.desktop.launch(path) && ctx.desktop.warn)
    ctx.desktop.warn(parent, QStringLiteral("ATTENTION ! !"), QStringLiteral("Le dossier ne peut pas être ouvert."));
}

void choix_directory(QWidget* parent, ResultsContext& ctx) {
  const QString chosen = ctx.choose_folder
                             ? ctx.choose_folder(parent, kExportFolderTitle)
                             : QFileDialog::getExistingDirectory(parent, kExportFolderTitle, QStringLiteral("/"));
  // Cancelling Qt's folder dialog returns an empty string, which replaces the previous path.
  ctx.state.chemin_sauvegarde = chosen.toStdString();
}

}  // namespace elvan::results::ui
