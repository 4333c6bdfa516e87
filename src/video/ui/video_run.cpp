/*
 * Connects the camera window's scan and record buttons to the video driver and the sheet reader.
 * scanner_video prepares the hooks, builds or reuses the reader, lets the driver scan one page
 * with it, then passes the result to the window callbacks. With fiche_rep at 1 the page is read as
 * a whole answer sheet; otherwise the scan follows the pages of a copy. VideoRunContext carries
 * what lasts from one scan to the next: the driver, the loaded reader and the proxies it was built
 * with. Window callbacks may be left empty and are tested before use.
 */
#include "video/ui/video_run.h"

#include <QApplication>
#include <QFont>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QImage>
#include <QMessageBox>
#include <QPen>

#include "common/text.h"
#include "reader/place_service.h"
#include "reader/reader.h"
#include "widgets/window_kit.h"

namespace elvan::video::ui {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

VideoRunContext::VideoRunContext(run::RunState& s, common::WorkingFolder f)
    : state(s), folder(f), driver(s, f) {
  // Default boxes; ask and message are plain function members, so they can be replaced after
  // construction.
  ask = [](QWidget* parent, const reader::Message& m) {
    return QMessageBox::question(parent, qs(m.title), qs(m.text), QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
  };
  message = [](QWidget* parent, const reader::Message& m) {
    // The title picks the box: exactly "Erreur" gives a critical one, any other title a warning.
    if (m.title == "Erreur")
      QMessageBox::critical(parent, qs(m.title), qs(m.text));
    else
      QMessageBox::warning(parent, qs(m.title), qs(m.text));
  };
}
// Defined here because the header only declares SheetReader, and unique_ptr needs the complete
// type to delete it.
VideoRunContext::~VideoRunContext() = default;

void draw_page_display(QGraphicsScene* s, const reader::PageDisplay& d) {
  s->clear();
  if (!d.preview.empty()) {
    const cv::Mat& p = d.preview;
    const QImage img(p.data, p.cols, p.rows, static_cast<int>(p.step), QImage::Format_RGB888);
    // img merely borrows the matrix's memory; copy() gives the picture pixels of its own, so it
    // does not depend on d.
    s->addPixmap(QPixmap::fromImage(img.copy()));
  }
  // Items overlap in list order, above the preview, so a text must come after the box it is
  // written on.
  for (const reader::DrawItem& it : d.items) {
    const QColor colour(qs(it.colour));
    switch (it.kind) {
      case reader::DrawItem::Kind::Frame:
        s->addRect(QRectF(it.x1, it.y1, it.x2 - it.x1, it.y2 - it.y1), QPen(colour, 1));
        break;
      case reader::DrawItem::Kind::Box:
        s->addRect(QRectF(it.x1, it.y1, it.x2 - it.x1, it.y2 - it.y1), QPen(colour, 1), QBrush(colour));
        break;
      case reader::DrawItem::Kind::Text: {
        auto* t = s->addSimpleText(qs(it.text), widgets::kit_font(it.font_size, it.bold));
        t->setBrush(colour);
        t->setPos(it.x1, it.y1);
        break;
      }
    }
  }
}

run::VideoScan scanner_video(QWidget* parent, VideoRunContext& ctx) {
  run::RunState& st = ctx.state;
  reader::ReaderHooks rh;
  rh.message = [parent, &ctx](const reader::Message& m) { ctx.message(parent, m); };
  rh.confirm = [parent, &ctx](const reader::Message& m) { return ctx.ask(parent, m); };
  rh.correction = [parent, &ctx](const reader::CorrectionCall& call) {
    if (const auto status = ctx.driver.write_page_images(call); !status)
      ctx.message(parent, {"Erreur", "Les images de la page " + common::index_name(call.page_index) +
                                         " ne peuvent pas être écrites :\n" + status.message});
  };
  // The line break keeps the pairs apart: "ab" with "c" and "a" with "bc" would otherwise give the
  // same key and keep the old reader.
  const std::string proxies = st.adresse_1 + "\n" + st.adresse_2;
  if (!ctx.reader || ctx.reader_proxies != proxies) {
    ctx.reader = ctx.make_reader
                     ? ctx.make_reader(rh)
                     : std::make_unique<reader::SheetReader>(
                           ctx.folder, reader::installation_place_service(ctx.folder, {st.adresse_1, st.adresse_2}),
                           rh);
    // Noted after the build: if building throws, the old key remains and the next scan tries
    // again.
    ctx.reader_proxies = proxies;
  }
  reader::SheetReader& reader = *ctx.reader;
  run::DriverHooks hooks;
  hooks.message = rh.message;
  hooks.ready = [&ctx] { return run::models_refusal(ctx.folder); };
  hooks.end = ctx.end;
  using K = run::VideoScan::Kind;
  if (st.fiche_rep == 1) {
    // The frame is a whole copy's answer sheet.
    hooks.confirm = rh.confirm;
    // Qt stacks override cursors, so each set needs its restore before the function returns.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const run::VideoScan scan = ctx.driver.scanner_sheet(
        [&reader](const cv::Mat& page, int a, const run::RunState& state) {
          return reader.read_answer_sheet(page, a, state);
        },
        hooks);
    QApplication::restoreOverrideCursor();
    // An unfinished scan leaves the canvas and the status marks as they were.
    if (scan.kind != K::Finished) return scan;
    if (ctx.window.show) ctx.window.show(scan.display);
    if (ctx.window.status && scan.outcome) {
      ctx.window.status(0, scan.outcome->problem == reader::problem::kNoSubject);
      ctx.window.status(1, false);
      ctx.window.status(2, scan.outcome->code == 0);
    }
    return scan;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const run::VideoScan scan = ctx.driver.scanner(
      [&reader](const cv::Mat& page, int a, int s, int a_b, int ident, int fmt, run::RunState& state) {
        return reader.lance_reseau(page, a, s, a_b, ident, fmt, state);
      },
      hooks);
  QApplication::restoreOverrideCursor();
  if (scan.kind == K::Refused || scan.kind == K::Unreadable) return scan;
  // Puts the prompt back to page 1, since the copy has to be shown again from its start.
  if (scan.kind == K::NoRows) {
    reader::PageDisplay d;
    d.prompt_label = "Scannez la page 1";
    if (ctx.window.show) ctx.window.show(d);
    ctx.message(parent, {"Attention !", "Aucune ligne de réponse n'a été trouvée sur cette page : "
                                        "la copie est à présenter de nouveau depuis sa première page."});
    return scan;
  }
  if (ctx.window.show) ctx.window.show(reader.display());
  if (ctx.window.status && scan.outcome) {
    const auto& o = *scan.outcome;
    // With st.v at 4, page indexes 0, 4 and 8 count as first. max(1, ...) avoids a division by
    // zero.
    const bool first = scan.page_index % std::max(1, st.v) == 0;
    const bool no_subject =
        o.problem == reader::problem::kNoSubject || o.problem == reader::problem::kNoSubjectWrongCount;
    // The first page sets marks 0 and 1 either way; later pages can turn them red but not clear
    // them. With st.v at 3, a count fault on index 4 stays red through index 5 until index 6
    // starts afresh. Mark 2 changes on first pages alone.
    if (first || no_subject) ctx.window.status(0, no_subject);
    if (first || o.count_fault != 0) ctx.window.status(1, o.count_fault != 0);
    if (first) ctx.window.status(2, o.code == 0);
  }
  return scan;
}

void enregistrement_on(VideoRunContext& ctx) { ctx.state.enr = 1; }

void enregistrement_off(QWidget* parent, VideoRunContext& ctx) {
  run::DriverHooks hooks;
  hooks.message = [parent, &ctx](const reader::Message& m) { ctx.message(parent, m); };
  hooks.end = ctx.end;
  ctx.driver.stop(hooks);
  // Tested after stop(), so the window follows the state the driver leaves behind; browsing then
  // starts at page index 0.
  if (ctx.state.browsing()) {
    if (ctx.window.browsing) ctx.window.browsing(true);
    if (ctx.window.show_page) ctx.window.show_page(0);
  }
}

}  // namespace elvan::video::ui
