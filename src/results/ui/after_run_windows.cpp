/*
 * Builds the Qt windows used once a run has been corrected and turns what the user enters there
 * into calls on the results code. Each window takes its content from `ctx.state`. Its handlers
 * pass the choices on as UTF-8 to functions such as `apply_review`, `rescore_run` or `insert_run`,
 * then refresh the display through the optional callbacks of the context and
 * `rafraichir_tree_erreurs`. The handlers keep a reference to the `AfterRunContext`, so it has to
 * outlive the windows. `ctx.review` and `ctx.fen_rapport_erreurs` are guarded pointers that become
 * null once their window is destroyed.
 */
#include "results/ui/after_run_windows.h"

#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFrame>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "common/working_folder.h"
#include "results/error_report.h"
#include "results/result_files.h"
#include "results/statistics.h"
#include "reports/report_store.h"
#include "widgets/combobox_tooltip.h"
#include "widgets/vertical_scrolled_frame.h"
#include "widgets/window_kit.h"

namespace elvan::results::ui {

using widgets::from_utf8;
using widgets::kit_font;
using widgets::to_utf8;

namespace {

// Positions are absolute pixels in `parent`, outside any layout, so the label has to be sized to
// its text here. A label created empty needs another `adjustSize()` when its text is set later.
QLabel* place_label(QWidget* parent, const QString& text, int x, int y, const QFont& font) {
  auto* l = new QLabel(text, parent);
  l->setFont(font);
  l->move(x, y);
  l->adjustSize();
  return l;
}

QPushButton* place_button(QWidget* parent, const QString& text, const char* name, int x, int y) {
  QPushButton* b = widgets::text_button(text, name);
  b->setParent(parent);
  b->move(x, y);
  b->adjustSize();
  return b;
}

// The class's names in order, "Erreur" first.
QComboBox* names_list(QWidget* parent, const run::RunState& st, const std::string& current, const char* name) {
  auto* c = new QComboBox(parent);
  c->setObjectName(QLatin1String(name));
  c->setFont(kit_font(12));
  c->setEditable(false);
  // Tells whether `codes_eleves` already supplied "Erreur", so that the entry is not listed twice.
  bool has_error = false;
  for (const auto& [n, code] : st.codes_eleves) {
    c->addItem(from_utf8(n));
    has_error = has_error || n == "Erreur";
  }
  if (!has_error) c->insertItem(0, QStringLiteral("Erreur"));
  const int at = c->findText(from_utf8(current));
  // `findText` gives -1 for a name missing from the list, and the first entry is then selected.
  c->setCurrentIndex(at >= 0 ? at : 0);
  // The width follows 25 characters instead of the longest name, so a long name cannot stretch the
  // box over its neighbours.
  c->setMinimumContentsLength(25);
  c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  c->adjustSize();
  return c;
}

// A left click turns "X" into an empty cell and an empty cell into "X".
class CellToggle : public QObject {
 public:
  using QObject::QObject;
  // The cast requires that this filter be installed on `QLineEdit` objects alone. Returning false
  // lets the field process the click as well, so it still gets the focus and can be typed into. A
  // cell holding any text other than "X" is left as it is.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      auto* e = static_cast<QLineEdit*>(watched);
      if (e->text().isEmpty())
        e->setText(QStringLiteral("X"));
      else if (e->text() == QLatin1String("X"))
        e->clear();
    }
    return false;
  }
};

// Blocks in a nested event loop until the box is dismissed, so the caller's next step waits for
// the user.
void warn(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
  box.exec();
}

}  // namespace

// At most one review is open at a time. `ctx.review` becomes null by itself when the closed window
// is deleted, which allows the next one to open. The window is not modal: the function returns as
// soon as it is shown, and the changes are made later by the handler of "Valider".
QWidget* modif_points(QWidget* main, AfterRunContext& ctx) {
  run::RunState& st = ctx.state;
  if (ctx.review || !review_can_open(st)) return nullptr;
  // The cells are filled from this starting point, taken for the page displayed now. Nothing typed
  // reaches the run's state before "Valider".
  const ReviewStart start = review_start(st, st.correction_visualisee);

  auto* w = new QWidget(main, Qt::Tool);
  w->setObjectName(QStringLiteral("modif_reponses"));
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setWindowTitle(QStringLiteral("Modifier les réponses lues"));
  w->setFixedSize(410, 480);
  if (main) w->move(main->pos() + QPoint(525, 123));
  ctx.review = w;

  auto* top = new QWidget(w);
  top->setGeometry(0, 0, 410, 190);
  place_label(top, QStringLiteral("Modification des réponses"), 80, 5, kit_font(16, true));
  QPushButton* valider = place_button(top, QStringLiteral("Valider"), "valider", 110, 45);
  QPushButton* quitter = place_button(top, QStringLiteral("Quitter"), "quitter", 220, 45);
  place_label(top, QStringLiteral("Identité : "), 20, 85, kit_font(10));
  QComboBox* ident = names_list(top, st, start.name, "identite");
  ident->setGeometry(120, 82, 270, 28);
  place_label(top, QStringLiteral("Sujet : "), 20, 115, kit_font(10));
  auto* sujet = new QComboBox(top);
  sujet->setObjectName(QStringLiteral("sujet"));
  sujet->addItems({QStringLiteral("A"), QStringLiteral("B")});
  sujet->setCurrentIndex(start.subject);
  sujet->move(120, 115);
  for (int k = 0; k < 8; ++k) place_label(top, QString::number(k + 1), 78 + 26 * k, 150, kit_font(15));
  place_label(top, QStringLiteral("Ouverte"), 288, 150, kit_font(15));

  auto* frame = new widgets::VerticalScrolledFrame(w);
  frame->setGeometry(0, 190, 410, 290);
  // Cells under their column headings, one row of 30 pixels per question.
  QWidget* interior = frame->interior();
  constexpr int kRow = 30;
  // Height of all the rows plus a margin of 10: 20 questions give 30 * 20 + 10 = 610 pixels, which
  // the frame of 290 scrolls through.
  interior->setFixedSize(390, kRow * static_cast<int>(start.answers.size()) + 10);
  // One filter serves all the cells, and being a child of the window it disappears with it.
  auto* toggle = new CellToggle(w);
  // Shared because the "Valider" handler reads the cells long after this function has returned.
  // Each row is one question: indexes 0 to 7 are the numbered boxes and index 8 is the "Ouverte"
  // box.
  auto cells = std::make_shared<std::vector<std::array<QLineEdit*, 9>>>();
  for (size_t q = 0; q < start.answers.size(); ++q) {
    std::array<QLineEdit*, 9> row{};
    const int y = 5 + kRow * static_cast<int>(q);
    place_label(interior, QStringLiteral("Q.") + QString::number(q + 1), 15, y + 3, kit_font(12));
    for (int k = 0; k < 9; ++k) {
      auto* e = new QLineEdit(interior);
      e->setObjectName(QStringLiteral("cell_%1_%2").arg(q + 1).arg(k + 1));
      e->setFont(kit_font(15));
      e->setAlignment(Qt::AlignCenter);
      // The numbered boxes stand 26 pixels apart, 6 to the left of their heading: k = 3 gives x =
      // 150 under a heading at 156. The ninth leaves this grid for x = 310, under "Ouverte".
      e->setGeometry(k < 8 ? 72 + 26 * k : 310, y, 24, 26);
      // The last cell has no tick behind it: it shows whether the question's type is 1.
      const bool ticked = k < 8 ? start.answers[q].ticks[k] == 1 : start.answers[q].type == 1;
      e->setText(ticked ? QStringLiteral("X") : QString());
      e->installEventFilter(toggle);
      row[static_cast<size_t>(k)] = e;
    }
    cells->push_back(row);
  }

  QObject::connect(quitter, &QPushButton::clicked, w, &QWidget::close);
  // The copy is fixed when the window opens. The user may display another page meanwhile, and
  // "Valider" must still change the copy whose answers are in the cells.
  const int copy = start.copy;
  // Gathers the fields into a `ReviewChoice`, applies it, and only then refreshes the page, the
  // note label and the error report, which read the updated state. With `w` as the context object,
  // the connection ends with the window. `choice.answers` keeps the order of the questions, one
  // element per row.
  QObject::connect(valider, &QPushButton::clicked, w, [w, main, &ctx, ident, sujet, cells, copy] {
    ReviewChoice choice;
    choice.name = to_utf8(ident->currentText());
    choice.subject = sujet->currentIndex() == 1 ? 1 : 0;
    for (const auto& row : *cells) {
      std::array<std::string, 9> texts;
      // The raw text is passed on, since a cell can be typed into and may hold something other
      // than "X" or nothing. `answer_from_cells` decides what it means.
      for (size_t k = 0; k < 9; ++k) texts[k] = to_utf8(row[k]->text());
      choice.answers.push_back(answer_from_cells(texts));
    }
    const ReviewOutcome out = apply_review(ctx.state, ctx.folder, copy, choice, ctx.answer_sheet);
    // Any outcome but `applied` ends the review: its message is shown and the window closes
    // without refreshing the display.
    if (out.kind != ReviewOutcome::Kind::applied) {
      warn(w, from_utf8(out.title), from_utf8(out.text));
      w->close();
      return;
    }
    // A failed redraw does not undo the review, so it is reported and the refresh goes on.
    if (!out.images.ok)
      warn(w, QStringLiteral("Erreur"),
           QStringLiteral("La correction de la copie n'a pas pu être redessinée :\n") + from_utf8(out.images.message));
    if (ctx.show_page) ctx.show_page(ctx.state.correction_visualisee);
    if (ctx.note_label) ctx.note_label(from_utf8(out.label));
    if (main) main->activateWindow();
    rafraichir_tree_erreurs(ctx);
    w->close();
  });
  w->show();
  return w;
}

namespace {

// Rebuilds the rows from scratch. `clear()` deletes the old items, so a `QTreeWidgetItem` pointer
// kept from before the call must not be used afterwards. The page goes into column 0 as plain
// digits because the double click reads it back from there with `toInt()`.
void fill_tree(QTreeWidget* tree, const run::RunState& st) {
  tree->clear();
  for (const ErrorRow& r : error_rows(st)) {
    auto* item = new QTreeWidgetItem(tree, {QString::number(r.page), from_utf8(r.unidentified), from_utf8(r.multiple),
                                            from_utf8(r.subject), from_utf8(r.questions), from_utf8(r.doubts)});
    for (int k = 0; k < 6; ++k) item->setTextAlignment(k, Qt::AlignCenter);
    item->setToolTip(5, from_utf8(r.doubts));
  }
}

}  // namespace

// Opens the report with the rows of the current state and returns without waiting. The window is
// recorded in `ctx.fen_rapport_erreurs`, so that a later review or new scoring can refill its tree
// while it stays open.
QWidget* bilan_erreurs(QWidget* main, AfterRunContext& ctx) {
  auto* w = new QWidget(main, Qt::Tool);
  w->setObjectName(QStringLiteral("bilan_eleve"));
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setWindowTitle(QStringLiteral("Bilan élève"));
  w->setFixedSize(760, 400);  // wider than 600: the doubtful readings' column
  w->move(750, 150);
  auto* lay = new QVBoxLayout(w);
  lay->addWidget(widgets::header_label(QStringLiteral("Rapport d'erreurs")));
  auto* box = new QGroupBox(QStringLiteral("Bilan"), w);
  auto* inner = new QVBoxLayout(box);
  auto* tree = new QTreeWidget(box);
  tree->setObjectName(QStringLiteral("tree_erreurs"));
  tree->setRootIsDecorated(false);
  tree->setColumnCount(6);
  tree->setHeaderLabels({QStringLiteral("Page"), QStringLiteral("ID non identifiée"), QStringLiteral("ID multiple"),
                         QStringLiteral("Sujet non identifié"), QStringLiteral("Nombre de questions erroné"),
                         QStringLiteral("Lecture douteuse")});
  tree->header()->setDefaultAlignment(Qt::AlignCenter);
  // The doubtful readings come last, read in full in their tooltip.
  const int widths[] = {60, 100, 80, 120, 160};
  for (int k = 0; k < 5; ++k) {
    tree->header()->setSectionResizeMode(k, QHeaderView::Fixed);
    tree->setColumnWidth(k, widths[k]);
  }
  // The five fixed columns take 60 + 100 + 80 + 120 + 160 = 520 pixels. The last one gets what
  // remains of the 760, less the margins.
  tree->header()->setStretchLastSection(true);
  tree->setStyleSheet(QStringLiteral("QTreeWidget::item:selected { background: #347083; color: white; }"));
  inner->addWidget(tree);
  auto* count = new QLabel(from_utf8(count_line(ctx.state)), box);
  count->setObjectName(QStringLiteral("ligne_compte"));
  inner->addWidget(count, 0, Qt::AlignLeft);
  QPushButton* ok = widgets::text_button(QStringLiteral("Ok"), "ok");
  inner->addWidget(ok, 0, Qt::AlignCenter);
  lay->addWidget(box);
  fill_tree(tree, ctx.state);

  // A double click shows the page; on a doubtful reading it opens the review too.
  QObject::connect(tree, &QTreeWidget::itemDoubleClicked, w, [tree, main, &ctx](QTreeWidgetItem*, int column) {
    QTreeWidgetItem* item = tree->currentItem();
    // Without a way to show a page the double click does nothing at all, so the displayed page
    // number cannot drift from what is on screen.
    if (!item || !ctx.show_page) return;
    // Must be set before `modif_points` is called, because the review starts from
    // `correction_visualisee`.
    ctx.state.correction_visualisee = item->text(0).toInt();
    ctx.show_page(ctx.state.correction_visualisee);
    // Column 5 holds the doubtful readings. If a review is already open, `modif_points` returns
    // without opening another, and the double click has just changed the page.
    if (column == 5 && !item->text(5).isEmpty()) modif_points(main, ctx);
  });
  QObject::connect(ok, &QPushButton::clicked, w, &QWidget::close);
  ctx.fen_rapport_erreurs = w;
  w->show();
  return w;
}

// Does nothing when no report is open, so callers need not check. The tree is found by its object
// name, which must stay the one given in `bilan_erreurs`.
void rafraichir_tree_erreurs(AfterRunContext& ctx) {
  if (!ctx.fen_rapport_erreurs) return;
  if (auto* tree = ctx.fen_rapport_erreurs->findChild<QTreeWidget*>(QStringLiteral("tree_erreurs")))
    fill_tree(tree, ctx.state);
}

namespace {

// The corrected page at the top left corner, the wheel scrolling it.
class PageView : public QGraphicsView {
 public:
  using QGraphicsView::QGraphicsView;
  void wheelEvent(QWheelEvent* e) override {
    // A wheel notch is 120 units, positive when turned away from the user. One notch up gives -1
    // and moves the page up one step of the scroll bar; -240 gives 2 steps down.
    const int units = -e->angleDelta().y() / 120;
    verticalScrollBar()->setValue(verticalScrollBar()->value() + units * verticalScrollBar()->singleStep());
    e->accept();
  }
};

}  // namespace

// Builds the dialog without showing it; the caller runs it. `x` should hold at least one page,
// since the name and image of the current one are loaded during construction. `walk` keeps the
// position in the list of pages and is shared by the handlers, so it lives as long as the dialog's
// connections do.
QDialog* identity_window(QWidget* main, AfterRunContext& ctx, std::vector<int> x) {
  auto walk = std::make_shared<IdentityCorrection>(ctx.state, std::move(x));
  auto* d = new QDialog(main);
  d->setObjectName(QStringLiteral("correction_identifications"));
  d->setAttribute(Qt::WA_DeleteOnClose);
  d->setWindowTitle(QStringLiteral("Correction des erreurs d'identifications"));
  d->setFixedSize(800, 400);
  d->setModal(true);
  auto* top = new QWidget(d);
  top->setGeometry(0, 0, 800, 150);
  place_label(top, QStringLiteral("Erreurs d'identification reconnues"), 220, 2, kit_font(16, true));
  QPushButton* prev = place_button(top, QStringLiteral("Précédente"), "precedente", 210, 40);
  QPushButton* next = place_button(top, QStringLiteral("suivante"), "suivante", 300, 40);
  QPushButton* valider = place_button(top, QStringLiteral("Valider"), "valider", 390, 40);
  QPushButton* annuler = place_button(top, QStringLiteral("Annuler"), "annuler", 480, 40);
  place_label(top, QStringLiteral("Identité lue : "), 200, 80, kit_font(10));
  QLabel* read = place_label(top, QString(), 320, 80, kit_font(10, true));
  read->setObjectName(QStringLiteral("identite_lue"));
  place_label(top, QStringLiteral("Correction : "), 200, 110, kit_font(10));
  QComboBox* list = names_list(top, ctx.state, walk->name(), "correction");
  list->move(320, 115);
  auto* scene = new QGraphicsScene(d);
  auto* view = new PageView(scene, d);
  view->setObjectName(QStringLiteral("page_corrigee"));
  view->setBackgroundBrush(Qt::white);
  view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  view->setGeometry(0, 150, 800, 250);

  // Brings the whole window in line with the current page of `walk`, both at opening and after
  // each move. The captures are pointers and a shared `walk`, so the copies held by the two
  // buttons act on the same widgets and the same position.
  auto show = [&ctx, walk, read, list, scene] {
    const QString name = from_utf8(walk->name());
    read->setText(name);
    read->adjustSize();
    const int at = list->findText(name);
    // A read name absent from the list selects the first entry, while the label above still shows
    // the name as read.
    list->setCurrentIndex(at >= 0 ? at : 0);
    scene->clear();
    const auto file = ctx.folder.path(common::paths::kImagesCorrections) / run::correction_file(walk->page());
    QPixmap pix(QString::fromStdString(file.string()));
    scene->addPixmap(pix);
    // The rectangle is set for each image because a scene left to compute its own grows but does
    // not shrink, and a small page after a large one would keep the old scroll range. An image
    // that fails to load gives 0 by 0, an empty view.
    scene->setSceneRect(0, 0, pix.width(), pix.height());
  };
  show();
  auto how = std::make_shared<int>(0);  // 0 validate (also the close button), 1 cancel
  // The choice in the list is handed over before moving, because `show()` then overwrites it with
  // the name of the page arrived at. "suivante" works the same way.
  QObject::connect(prev, &QPushButton::clicked, d, [walk, list, show] {
    walk->previous(to_utf8(list->currentText()));
    show();
  });
  QObject::connect(next, &QPushButton::clicked, d, [walk, list, show] {
    walk->next(to_utf8(list->currentText()));
    show();
  });
  QObject::connect(valider, &QPushButton::clicked, d, &QDialog::accept);
  // `how` has to be set before `reject()`, which emits `finished` before it returns.
  QObject::connect(annuler, &QPushButton::clicked, d, [d, how] {
    *how = 1;
    d->reject();
  });
  // Every ending comes through here, accepted or rejected. Since "Annuler" alone sets `how` to 1,
  // leaving with Escape or the close button validates the choice on screen, like "Valider".
  QObject::connect(d, &QDialog::finished, d, [&ctx, walk, list, how](int) {
    if (*how == 1)
      walk->cancel();
    else
      walk->validate(to_utf8(list->currentText()));
    // Comes after `cancel` or `validate`, so the files are written from the state these leave
    // behind.
    if (ctx.save_files) ctx.save_files();
  });
  return d;
}

void corrige_erreurs_identifications(QWidget* main, AfterRunContext& ctx, std::vector<int> x) {
  // With no page to correct there is no dialog, but the files still have to be written, a task
  // otherwise done when the dialog finishes.
  if (x.empty()) {
    if (ctx.save_files) ctx.save_files();
    return;
  }
  // `exec()` returns once the `finished` handler has run. The dialog deletes itself on closing, so
  // its pointer must not be used after this call.
  identity_window(main, ctx, std::move(x))->exec();
}

// The text is copied into the window when it opens; a later change of `message_erreur` shows in
// the next window opened.
QWidget* affichage_erreurs(QWidget* main, AfterRunContext& ctx) {
  auto* w = new QWidget(main, Qt::Tool);
  w->setObjectName(QStringLiteral("rapport_erreur"));
  w->setAttribute(Qt::WA_DeleteOnClose);
  w->setWindowTitle(QStringLiteral("Rapport d'erreur de la dernière correction"));
  w->resize(475, 355);
  w->move(600, 200);
  auto* lay = new QVBoxLayout(w);
  lay->setContentsMargins(5, 5, 5, 5);
  auto* text = new QPlainTextEdit(from_utf8(ctx.state.message_erreur), w);
  text->setObjectName(QStringLiteral("message_erreur"));
  text->setFrameShape(QFrame::NoFrame);
  text->setFont(widgets::mono_font(12));
  text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text->setReadOnly(true);
  lay->addWidget(text);
  w->show();
  return w;
}

namespace {

// These lists occupy the same spot of the frame, so the old one goes before a new one is placed.
// It is hidden at once because `deleteLater()` acts only when the event loop runs again. A list
// already dropped by its own handler may be found here a second time; Qt still deletes it once.
void remove_place_lists(QWidget* frame) {
  for (const char* other : {"choix_documents", "choix_resultats", "choix_evaluation"})
    if (auto* w = frame->findChild<QWidget*>(QLatin1String(other))) {
      w->hide();
      w->deleteLater();
    }
}

QComboBox* place_list(QWidget* frame, const char* name, const QStringList& entries) {
  remove_place_lists(frame);
  auto* list = new QComboBox(frame);
  list->setObjectName(QLatin1String(name));
  list->setFont(kit_font(11));
  list->addItems(entries);
  list->setCurrentIndex(0);
  list->setMinimumContentsLength(25);
  list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  list->move(250 + 2, 0 + 20);
  // The width is what the frame leaves to the right of the list, kept between 100 and 175: a frame
  // of 400 gives 144, one of 300 gives 100 and one of 500 gives 175.
  list->resize(std::min(175, std::max(100, frame->width() - 250 - 6)), 28);
  // The popup may be wider than the box, so that long entries can be read in full when the list is
  // open.
  list->view()->setMinimumWidth(list->view()->sizeHintForColumn(0) + 24);
  list->show();
  return list;
}

// Called from the list's own `activated` handler, where a direct `delete` would destroy the sender
// and the running lambda with its captures. The deferred deletion waits for the return to the
// outer event loop, so the captures stay valid even while the handler shows a modal box.
void drop(QComboBox* list) {
  list->hide();
  list->deleteLater();
}

// The evaluations are read once, when the list is built, and copied into the handler. The
// insertion relies on those `date_row` values, so the report file must keep its rows in place
// until a choice is made.
QWidget* evaluation_chooser(QWidget* frame, AfterRunContext& ctx) {
  const std::vector<EvaluationEntry> entries = evaluation_entries(ctx.folder, ctx.state.classe_nom);
  QStringList names{QStringLiteral("Choix Bilan")};
  for (const auto& e : entries) names << from_utf8(e.name);
  QComboBox* list = place_list(frame, "choix_evaluation", names);
  new widgets::ComboboxToolTip(list);
  // Taken now as the parent of the later message boxes, because the list itself is hidden by then.
  QWidget* window = frame->window();
  // `activated` fires for a choice made by the user, even of the entry already selected, and not
  // for `setCurrentIndex` in the code.
  QObject::connect(list, &QComboBox::activated, list, [list, window, entries, &ctx](int k) {
    drop(list);
    // A corrected run is recognised by a second row of `rapport` that begins with "Questions". The
    // size tests come first so that the cell is read only if it exists.
    const bool no_run = ctx.state.rapport.size() < 2 || ctx.state.rapport[1].empty() ||
                        run::cell_text(ctx.state.rapport[1][0]) != "Questions";
    if (no_run) {
      warn(window, QString::fromUtf8(kWarningTitle.data()), QString::fromUtf8(kNoRunText));
      return;
    }
    // Entry 0 is the heading "Choix Bilan", so evaluation n stands at n + 1 in the list: k = 3
    // uses `entries[2]`. Choosing the heading just removes the list.
    if (k <= 0 || static_cast<size_t>(k) > entries.size()) return;
    const InsertResult r = insert_run(ctx.state, ctx.folder, entries[static_cast<size_t>(k - 1)].date_row,
                                      [window, &ctx](const std::string& name) {
                                        const QString q = from_utf8(replace_question(name));
                                        // `ctx.confirm`, when set, answers in place of the message
                                        // box.
                                        if (ctx.confirm) return ctx.confirm(window, QStringLiteral("Confirmation"), q);
                                        return QMessageBox::question(window, QStringLiteral("Confirmation"), q) ==
                                               QMessageBox::Yes;
                                      });
    if (!r.warning.empty()) warn(window, QString::fromUtf8(kWarningTitle.data()), from_utf8(r.warning));
  });
  return list;
}

}  // namespace

// Stops with a message when there is no result to score or when `rescore_run` refuses. Otherwise
// the page and the error report are refreshed before the boxes appear, so the user reads the
// summary with the new state already on screen.
void recalcule_notes(QWidget* main, AfterRunContext& ctx) {
  if (ctx.state.resultats.empty()) {
    warn(main, QString::fromUtf8(kWarningTitle.data()), QStringLiteral("Il faut effectuer une correction avant de recalculer les notes."));
    return;
  }
  const RescoreSummary sum = rescore_run(ctx.state, ctx.folder, std::nullopt, ctx.answer_sheet);
  if (!sum.refusal.empty()) {
    warn(main, QString::fromUtf8(kWarningTitle.data()), from_utf8(sum.refusal));
    return;
  }
  if (ctx.show_page && !ctx.state.bilan_feuilles.empty()) ctx.show_page(ctx.state.correction_visualisee);
  rafraichir_tree_erreurs(ctx);
  // Copies that could not be redrawn do not stop the function: the summary of the marks still
  // follows.
  if (!sum.images.ok)
    warn(main, QStringLiteral("Erreur"), QStringLiteral("Des copies n'ont pas pu être redessinées :\n") + from_utf8(sum.images.message));
  QMessageBox box(QMessageBox::Information, QStringLiteral("Information"), from_utf8(rescore_text(sum)), QMessageBox::Ok, main);
  box.setObjectName(QStringLiteral("notes_recalculees"));
  box.exec();
}

// The returned list lasts for one choice: its handler drops it, so a caller should not keep the
// pointer beyond that.
QWidget* choix_affichage_insertion_resultats(QWidget* frame, AfterRunContext& ctx) {
  QComboBox* list = place_list(frame, "choix_resultats",
                               {QStringLiteral("Choix Option"), QStringLiteral("Visualiser et/ou Sauvegarder"),
                                QStringLiteral("Insérer dans un bilan"), QStringLiteral("Afficher les statistiques"),
                                QStringLiteral("Recalculer les notes")});
  QWidget* window = frame->window();
  QObject::connect(list, &QComboBox::activated, list, [list, frame, window, &ctx](int k) {
    // The list goes first, whatever the choice, and the rest relies on `k` alone. The case numbers
    // below are positions in the list, so entries and cases have to change together; 0 is the
    // heading and does nothing.
    drop(list);
    const QString title = QString::fromUtf8(kWarningTitle.data());
    auto open = [&](std::string_view rel) {
      widgets::open_document(window, QString::fromStdString(ctx.folder.path(rel).string()), ctx.desktop);
    };
    switch (k) {
      case 1: open(files::kMarksWorkbook); break;
      case 2:
        // A class must be chosen before its name can lead to a report file, and that file must
        // exist before its evaluations can be listed.
        if (ctx.state.classe_choisie == 0 || ctx.state.classe_nom.empty()) {
          warn(window, title, QString::fromUtf8(kNoClassText));
          return;
        }
        if (!std::filesystem::exists(reports::report_file(ctx.folder, ctx.state.classe_nom))) {
          warn(window, title, QString::fromUtf8(kNoReportText));
          return;
        }
        // Puts the list of evaluations in the spot just freed, and the insertion goes on from that
        // list's own handler.
        evaluation_chooser(frame, ctx);
        break;
      case 3: open(kStatsWorkbook); break;
      case 4: recalcule_notes(window, ctx); break;
      default: break;
    }
  });
  return list;
}

}  // namespace elvan::results::ui
