/*
 * Runs a correction from the window: the user picks photos or one PDF, and corrige_fichiers links
 * the sheet reader, the driver and the dialogs for the length of one run. The driver calls back
 * through hooks for progress, messages, questions and page results. These hooks hold references to
 * locals of corrige_fichiers, so they are valid only until it returns. Everything happens on the
 * calling thread, and the interface stays alive because events are processed between pages.
 */
#include "run/ui/correction_run.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <memory>

#include "common/proxy_file.h"
#include "reader/place_service.h"
#include "reader/reader.h"

namespace elvan::run::ui {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

std::filesystem::path to_path(const QString& s) {
  const QByteArray utf8 = s.toUtf8();
  // Going through u8string makes the path read the bytes as UTF-8 whatever the system's narrow
  // encoding, so accented names survive.
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

void show_message(QWidget* parent, const reader::Message& m) {
  if (m.title == "Erreur")
    QMessageBox::critical(parent, qs(m.title), qs(m.text));
  else
    QMessageBox::warning(parent, qs(m.title), qs(m.text));
}

bool ask(QWidget* parent, const reader::Message& m) {
  // Closing the box without choosing counts as a no.
  return QMessageBox::question(parent, qs(m.title), qs(m.text), QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

}  // namespace

FileChoosers system_file_choosers() {
  // Both dialogs open where the teacher last took copies from.
  auto last = std::make_shared<QString>(QDir::homePath());
  FileChoosers c;
  // `last` is shared by both choosers and by copies of them, so a folder visited for photos is
  // offered for the PDF too. Cancelling leaves it unchanged.
  c.photos = [last](QWidget* parent, const QString& title, const QString& filter) {
    const QStringList files = QFileDialog::getOpenFileNames(parent, title, *last, filter);
    if (!files.isEmpty()) *last = QFileInfo(files.front()).absolutePath();
    return files;
  };
  c.pdf = [last](QWidget* parent, const QString& title, const QString& filter) {
    const QString file = QFileDialog::getOpenFileName(parent, title, *last, filter);
    if (!file.isEmpty()) *last = QFileInfo(file).absolutePath();
    return file;
  };
  return c;
}

RunSummary corrige_fichiers(QWidget* parent, CorrectionContext& ctx, std::vector<std::filesystem::path> files) {
  RunState& st = ctx.state;
  reader::ReaderHooks reader_hooks;
  // An "Erreur" of the reader (a model file missing) will not pass by reading
  // the page again: the run stops without asking.
  bool reader_error = false;
  reader_hooks.message = [parent, &reader_error](const reader::Message& m) {
    // Once set, the flag stays set for the rest of the run, whatever messages follow.
    reader_error = reader_error || m.title == "Erreur";
    show_message(parent, m);
  };
  reader_hooks.confirm = [parent](const reader::Message& m) { return ask(parent, m); };
  // Built for each run, so that proxies changed in the advanced settings apply.
  reader::SheetReader reader(ctx.folder,
                             reader::installation_place_service(ctx.folder, {st.adresse_1, st.adresse_2}),
                             reader_hooks);

  QProgressDialog progress(QStringLiteral("Correction des copies..."), QStringLiteral("Annuler"), 0,
                           1, parent);
  progress.setObjectName("progression_correction");
  progress.setWindowTitle(QStringLiteral("Correction"));
  progress.setWindowModality(Qt::WindowModal);
  // Shows the dialog without Qt's usual delay.
  progress.setMinimumDuration(0);
  // By default Qt resets and hides the dialog when its maximum is reached; with both options off
  // it stays until close() after the run.
  progress.setAutoClose(false);
  progress.setAutoReset(false);
  progress.setMinimumWidth(380);

  DriverHooks hooks;
  // The same function serves reader and driver, so an "Erreur" from either one sets the flag.
  hooks.message = reader_hooks.message;
  // After an error the test stops at the flag and answers no without opening a box.
  hooks.confirm = [parent, &reader_error](const reader::Message& m) { return !reader_error && ask(parent, m); };
  hooks.progress = [&progress](int done, int total, const std::string& file) {
    // A maximum of 0 would turn the bar into a busy indicator, so an empty total counts as 1.
    progress.setMaximum(std::max(1, total));
    // The label names the page about to be read: 0 done of 12 shows "Page 1 sur 12". When all are
    // done the last label stays.
    if (done < total)
      progress.setLabelText(QStringLiteral("Page %1 sur %2\n%3").arg(done + 1).arg(total).arg(qs(file)));
    progress.setValue(std::min(done, std::max(1, total)));
    // The window repaints and "Annuler" is heard between two pages.
    QApplication::processEvents();
    return !progress.wasCanceled();
  };
  // At least 1, because it is the divisor that finds the first page of each copy.
  const int p = std::max(1, st.v);
  hooks.page_read = [&](const PageReport& r) {
    if (!r.outcome) return;
    const reader::PageOutcome& o = *r.outcome;
    // A finished copy shows its result page instead, and the labels and icons below are not
    // touched.
    if (r.copy_finished) {
      if (ctx.window.show_page) ctx.window.show_page(r.page_index);
      return;
    }
    if (ctx.window.labels) {
      reader::PageDisplay shown = reader.display();
      if (!shown.page_label) shown.page_label = reader::page_label_text(r.page_index);
      ctx.window.labels(shown);
    }
    if (ctx.window.status && o.problem != reader::problem::kNoRows) {
      // The icons tell the copy being read: green again on its first page.
      const bool first = r.page_index % p == 0;
      const bool no_subject = o.problem == reader::problem::kNoSubject ||
                              o.problem == reader::problem::kNoSubjectWrongCount;
      // A fault stays displayed until the next copy. With 4 pages per copy, a wrong count on page
      // 5 is still shown at page 6, which has no fault, and page 8 sets the icon afresh. The third
      // icon, for code 0, is judged on first pages only.
      if (first || no_subject) ctx.window.status(0, no_subject);
      if (first || o.count_fault != 0) ctx.window.status(1, o.count_fault != 0);
      if (first) ctx.window.status(2, o.code == 0);
    }
  };
  hooks.ready = [&ctx] { return models_refusal(ctx.folder); };
  hooks.end = ctx.end;

  CorrectionDriver driver(
      st, ctx.folder,
      [&reader](const cv::Mat& page, int a, int s, int a_b, int ident, int fmt, RunState& state) {
        // `s` also serves as the page index of the doubts. A read without a result records an
        // empty list, which erases the doubts left by an earlier read of that page.
        auto out = reader.lance_reseau(page, a, s, a_b, ident, fmt, state);
        record_doubts(state, s, out ? reader.trace().doubts : std::vector<std::string>{});
        return out;
      },
      hooks);
  // Has to be set before run(). This reader gets the state as const, unlike the one above.
  driver.set_answer_sheet_reader(
      [&reader](const cv::Mat& page, int a, const RunState& state) { return reader.read_answer_sheet(page, a, state); });
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const RunSummary sum = driver.run(std::move(files));
  // Qt stacks override cursors, so this restore pairs with the one set before the run.
  QApplication::restoreOverrideCursor();
  progress.close();
  // A run that did not start leaves the browsing controls and the displayed page alone.
  if (!sum.started) return sum;

  if (ctx.window.browsing) ctx.window.browsing(!st.bilan_feuilles.empty());
  if (!st.bilan_feuilles.empty() && ctx.window.show_page) ctx.window.show_page(0);
  if (sum.copies_dropped > 0 || sum.files_unreadable > 0) {
    // The end of the run has already opened the report window with the whole
    // text: the box says what happened and where to read it.
    const size_t first_line = st.message_erreur.find('\n');
    // The whole text is kept when it has a single line or when no statistics hook is set;
    // otherwise only its first line is shown, with the pointer to the report.
    std::string text = st.message_erreur;
    if (ctx.end.statistics && first_line != std::string::npos)
      text = st.message_erreur.substr(0, first_line) +
             "\nLe détail est dans la fenêtre « Rapport d'erreur de la dernière correction ».";
    QMessageBox::warning(parent, QStringLiteral("Attention !"), qs(text));
  }
  return sum;
}

void corrige_photos(QWidget* parent, CorrectionContext& ctx) {
  // Refusals come before the file dialog, so nobody picks files for a run that cannot start.
  if (const std::string why = run_refusal(ctx.state); !why.empty()) {
    show_message(parent, {"Erreur", why});
    return;
  }
  const QStringList chosen = ctx.choosers.photos(parent, QStringLiteral("Choix des photos des copies"),
                                                 QStringLiteral("Photos (*.jpg *.jpeg *.png *.JPG *.JPEG *.PNG)"));
  if (chosen.isEmpty()) return;
  std::vector<std::filesystem::path> files;
  for (const QString& f : chosen) files.push_back(to_path(f));
  // Order decides which pages form a copy: with 2 pages per copy, pages 0 and 1 make the first and
  // pages 2 and 3 the second. The dialog's own order is therefore not relied on.
  sort_natural(files);
  corrige_fichiers(parent, ctx, std::move(files));
}

void corrige_pdf(QWidget* parent, CorrectionContext& ctx) {
  if (const std::string why = run_refusal(ctx.state); !why.empty()) {
    show_message(parent, {"Erreur", why});
    return;
  }
  const QString chosen = ctx.choosers.pdf(parent, QStringLiteral("Choix du fichier pdf des copies"),
                                          QStringLiteral("PDF (*.pdf *.PDF)"));
  if (chosen.isEmpty()) return;
  // A PDF goes in as a single file, so there is nothing to sort.
  corrige_fichiers(parent, ctx, {to_path(chosen)});
}

}  // namespace elvan::run::ui
