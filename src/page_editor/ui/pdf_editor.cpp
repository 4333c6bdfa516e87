/*
 * Shows the editor window: a tool bar, a zoomable page canvas and a column of thumbnails, driven
 * by the page set in pages_. Buttons and shortcuts reach member functions directly, while mouse
 * and wheel input comes through eventFilter(), which sorts it into drawing, stamping, scrolling
 * and dragging. After a change the screen is rebuilt from pages_ by display_image() and
 * load_thumbnails(). Long work runs on the GUI thread between begin_work() and end_work(), with
 * events handled after each page; busy_ and the disabled panes keep other input out meanwhile. New
 * sets are built in a staging folder and replace the old one once complete.
 */
#include "page_editor/ui/pdf_editor.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFrame>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <cmath>

#include "page_editor/page_files.h"
#include "widgets/combobox_tooltip.h"
#include "widgets/wheel_routing.h"
#include "widgets/window_kit.h"

namespace elvan::page_editor::ui {

using widgets::from_utf8;
using widgets::kit_font;
using widgets::text_button;
using widgets::to_utf8;

// The order carries meaning: entries 0 and 1 draw rectangles, entries 2 to 5 pick the picture at
// entry - 2. The texts are also compared with mode_ when drawing starts and ends.
const char* const kToolEntries[6] = {
    "Ajouter un rectangle à bordure noire", "Ajouter un rectangle uniforme", "Ajouter un sujet A",
    "Ajouter un sujet B", "Ajouter une case reponse eleve", "Ajouter une case reponse prof"};
// In the order of InsertPlace: insert_pdf_file() casts the chosen index straight to that enum.
const char* const kInsertPlaces[3] = {"Avant toutes les images", "Après l'image en cours",
                                      "Après toutes les images"};

namespace {

// The picture of each stamp entry (entries 2 to 5 of the tool list).
const char* const kStampPictures[4] = {"Sujet_A.jpg", "Sujet_B.jpg", "R.jpg", "R_prof.jpg"};

constexpr int kThumbColumnWidth = 220;
// Pixels of vertical movement a press may make and still count as a click.
constexpr int kDragThreshold = 5;
constexpr int kEdgeZone = 50;
// Share of the column's content scrolled per move and per pixel inside the edge zone: 30 pixels
// in, a content of 2000 moves by 30 * 0.002 * 2000 = 120.
constexpr double kEdgeScroll = 0.002;

// A QImage built on foreign memory does not own it; copy() detaches the result, which may then
// outlive the Mat. The input must have four 8-bit channels.
QImage to_qimage(const cv::Mat& bgra) {
  // BGRA bytes are QImage's ARGB32 on a little-endian machine.
  return QImage(bgra.data, bgra.cols, bgra.rows, static_cast<qsizetype>(bgra.step), QImage::Format_ARGB32)
      .copy();
}

QString file_name(const fs::path& p) { return QString::fromStdString(p.filename().string()); }
fs::path to_path(const QString& s) { return fs::path(to_utf8(s)); }

// Work folders live in the working folder; their names hold a space.
fs::path work_folder(const common::WorkingFolder& folder, std::string_view name) { return folder.path(name); }

// Returns an empty string when the dialog is cancelled, which callers take as nothing to do. In
// save mode a name typed without an extension gets one, so copie becomes copie.pdf.
QString ask(QWidget* parent, QFileDialog::AcceptMode mode, QFileDialog::FileMode file_mode,
            const QString& title, const QString& start) {
  QFileDialog dialog(parent, title, start, QStringLiteral("PDF (*.pdf)"));
  dialog.setObjectName(QStringLiteral("file_dialog"));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(mode);
  dialog.setFileMode(file_mode);
  if (file_mode == QFileDialog::Directory) {
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setNameFilter(QString());
  }
  if (mode == QFileDialog::AcceptSave) dialog.setDefaultSuffix(QStringLiteral("pdf"));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

// The editor's top-level window: while pages are being worked on, closing
// it only cancels the work, so the work never runs on a deleted window.
class EditorWindow : public QDialog {
 public:
  explicit EditorWindow(QWidget* parent) : QDialog(parent) {}
  PDFEditor* editor = nullptr;

 protected:
  void closeEvent(QCloseEvent* e) override {
    if (editor && editor->busy()) {
      editor->cancel_work();
      e->ignore();
      return;
    }
    QDialog::closeEvent(e);
  }
  // Escape arrives here and not as a close event, so the same check is needed.
  void reject() override {
    if (editor && editor->busy()) {
      editor->cancel_work();
      return;
    }
    QDialog::reject();
  }
};

}  // namespace

PDFEditor::PDFEditor(QWidget* root, common::WorkingFolder folder)
    : QWidget(root), root_(root), folder_(std::move(folder)) {
  setObjectName(QStringLiteral("PDFEditor"));
  build();
}

// The drag clone is a window without a parent, so Qt's parent-child cleanup does not reach it.
PDFEditor::~PDFEditor() {
  if (drag_clone_) delete drag_clone_.data();
}

void PDFEditor::build() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 2, 1, 2);

  toolbar_ = new QWidget;
  toolbar_->setObjectName(QStringLiteral("barre_outils"));
  auto* bar = new QHBoxLayout(toolbar_);
  bar->setContentsMargins(0, 0, 0, 0);
  bar->setSpacing(3);
  auto add = [&](const QString& text, const char* name, void (PDFEditor::*op)()) {
    QPushButton* b = text_button(text, name);
    // As wide as its text: the style's 80-pixel minimum would push the
    // tool bar past the window's 1300 pixels.
    b->setFixedWidth(b->fontMetrics().horizontalAdvance(text) + 14);
    connect(b, &QPushButton::clicked, this, op);
    bar->addWidget(b);
    return b;
  };
  add(QStringLiteral("Ouvrir un PDF"), "ouvrir_pdf", &PDFEditor::open_pdf);
  add(QStringLiteral("Ouvrir photos"), "ouvrir_photos", &PDFEditor::open_photos);
  add(QStringLiteral("Retourner page"), "retourner_page", &PDFEditor::flip_page);
  add(QStringLiteral("Undo"), "undo", &PDFEditor::undo);
  add(QStringLiteral("Supprimer l'image"), "supprimer_image", &PDFEditor::delete_image);
  add(QStringLiteral("Sauvegarder PDF"), "sauvegarder_pdf", &PDFEditor::save_pdf);
  bar->addSpacing(20);
  add(QStringLiteral("Zoom +"), "zoom_plus", &PDFEditor::zoom_in);
  add(QStringLiteral("Zoom -"), "zoom_moins", &PDFEditor::zoom_out);

  tools_ = new QComboBox;
  tools_->setObjectName(QStringLiteral("outils"));
  tools_->setFont(kit_font(10));
  for (const char* entry : kToolEntries) tools_->addItem(QString::fromUtf8(entry));
  tools_->setCurrentIndex(-1);  // no tool at start
  tools_->setMinimumContentsLength(12);  // the tooltips show the whole entry
  tools_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  new widgets::ComboboxToolTip(tools_);
  // activated fires when the user picks an entry, even the one already shown, and not on
  // setCurrentIndex(), so change_mode() can set the index without calling itself.
  connect(tools_, qOverload<int>(&QComboBox::activated), this, &PDFEditor::change_mode);
  bar->addWidget(tools_);

  auto* label = new QLabel(QStringLiteral("Insérer PDF :"));
  label->setObjectName(QStringLiteral("label_inserer"));
  label->setFont(kit_font(10));
  bar->addWidget(label);
  insert_place_ = new QComboBox;
  insert_place_->setObjectName(QStringLiteral("place_insertion"));
  insert_place_->setFont(kit_font(10));
  for (const char* place : kInsertPlaces) insert_place_->addItem(QString::fromUtf8(place));
  insert_place_->setCurrentIndex(0);
  insert_place_->setMinimumContentsLength(20);
  insert_place_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  bar->addWidget(insert_place_);
  add(QStringLiteral("Ajouter PDF"), "ajouter_pdf", &PDFEditor::insert_pdf);
  bar->addStretch();
  layout->addWidget(toolbar_);

  auto* middle = new QHBoxLayout;
  scene_ = new QGraphicsScene(this);
  canvas_ = new QGraphicsView(scene_);
  canvas_->setObjectName(QStringLiteral("page_canvas"));
  canvas_->setBackgroundBrush(QColor(0x80, 0x80, 0x80));
  // Kept at the top left because display_image() does the centring itself through offset_; a view
  // that centred the scene as well would shift the page twice.
  canvas_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  canvas_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  canvas_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  canvas_->setSceneRect(0, 0, 0, 0);
  // Without tracking, moves arrive only while a button is held, and a stamp preview has to follow
  // the free pointer.
  canvas_->viewport()->setMouseTracking(true);
  canvas_->viewport()->installEventFilter(this);
  middle->addWidget(canvas_, 1);

  thumbs_ = new QScrollArea;
  thumbs_->setObjectName(QStringLiteral("miniatures"));
  thumbs_->setFixedWidth(kThumbColumnWidth);
  thumbs_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  thumbs_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Sized here rather than by the scroll area, so that the frames have their
  // places as soon as they are built (a drop is measured against them).
  thumbs_->setWidgetResizable(false);
  thumbs_content_ = new QWidget;
  thumbs_layout_ = new QVBoxLayout(thumbs_content_);
  // 5 pixels of space above and below each frame.
  thumbs_layout_->setContentsMargins(0, 5, 0, 5);
  thumbs_layout_->setSpacing(10);
  // Stays the last item: load_thumbnails() inserts frames before it, which keeps them packed at
  // the top.
  thumbs_layout_->addStretch();
  thumbs_->setWidget(thumbs_content_);
  thumbs_->viewport()->installEventFilter(this);
  middle->addWidget(thumbs_);
  layout->addLayout(middle, 1);

  auto* bottom = new QHBoxLayout;
  progress_ = new QProgressBar;
  progress_->setObjectName(QStringLiteral("progression"));
  progress_->setMinimumWidth(400);
  progress_->setTextVisible(true);
  progress_->hide();
  cancel_ = text_button(QStringLiteral("Annuler"), "annuler");
  cancel_->hide();
  // Just raises a flag; step_work() reads it after the page in hand.
  connect(cancel_, &QPushButton::clicked, this, [this] { cancel_requested_ = true; });
  bottom->addWidget(progress_, 1);
  bottom->addWidget(cancel_);
  layout->addLayout(bottom);

  // Owned by the window, so the arrows work without the editor holding the focus. They are not
  // disabled during work, hence the busy_ test in their handlers.
  auto* up = new QShortcut(QKeySequence(Qt::Key_Up), root_);
  connect(up, &QShortcut::activated, this, &PDFEditor::previous_image);
  auto* down = new QShortcut(QKeySequence(Qt::Key_Down), root_);
  connect(down, &QShortcut::activated, this, &PDFEditor::next_image);
}

void PDFEditor::error(const QString& text) { QMessageBox::critical(root_, QStringLiteral("Erreur"), text); }

// ---- long work ----

void PDFEditor::begin_work(int total) {
  // Raised before processEvents() below, since that call can already deliver input, and
  // eventFilter() and the arrow handlers test it.
  busy_ = true;
  cancel_requested_ = false;
  toolbar_->setEnabled(false);
  canvas_->setEnabled(false);
  thumbs_->setEnabled(false);
  // A range of 0 to 0 would make QProgressBar show an endless animation instead of progress.
  progress_->setRange(0, std::max(1, total));
  progress_->setValue(0);
  progress_->show();
  cancel_->show();
  QCoreApplication::processEvents();
}

// Called after each page. A false result asks the caller to stop, and the caller still has to run
// end_work().
bool PDFEditor::step_work(int done) {
  progress_->setValue(done);
  // The window is redrawn and the cancel button heard between two pages.
  QCoreApplication::processEvents();
  return !cancel_requested_;
}

// Undoes begin_work(). Each way out after begin_work() has to pass here, or the tool bar, canvas
// and column stay disabled.
void PDFEditor::end_work() {
  progress_->hide();
  cancel_->hide();
  toolbar_->setEnabled(true);
  canvas_->setEnabled(true);
  thumbs_->setEnabled(true);
  busy_ = false;
}

// Fits step_work() to the callback of save_pdf(); the total is ignored because begin_work() has
// set the range.
Progress PDFEditor::progress() {
  return [this](int done, int) { return step_work(done); };
}

// ---- opening and inserting ----

std::optional<fs::path> PDFEditor::ask_pdf(const QString& title) {
  const QString chosen =
      ask(root_, QFileDialog::AcceptOpen, QFileDialog::ExistingFile, title, from_utf8(folder_.root().string()));
  if (chosen.isEmpty()) return std::nullopt;
  return to_path(chosen);
}

void PDFEditor::open_pdf() {
  if (const auto pdf = ask_pdf(QStringLiteral("Ouvrir un PDF"))) open_pdf_file(*pdf);
}

// Its thumbnail, and the display copy of the page shown first: the others
// are made when shown (100 scanned pages: 2.5 s less to wait).
struct Prepared {
  // For an opened set this is a staging path until show_new_set() changes it to the final one;
  // inserted pages have their final path from the start.
  fs::path page;
  cv::Mat display;
  cv::Mat thumbnail;
};

namespace {

// `already` is the number of pages prepared before this one. The first page gets a display copy
// and a thumbnail made from it; a later page is shrunk first and converted after, so the
// conversion runs on few pixels. Both ways end in BGRA, which to_qimage() needs.
Prepared prepare(const fs::path& page, const cv::Mat& picture, size_t already) {
  Prepared p{page, {}, {}};
  if (already == 0) {
    p.display = make_display_copy(to_bgra(picture));
    p.thumbnail = make_thumbnail(p.display);
  } else {
    p.thumbnail = to_bgra(make_thumbnail(picture));
  }
  return p;
}

}  // namespace

// For a new set this must come after pages_.replace(), which empties the caches filled here.
void PDFEditor::adopt(const std::vector<Prepared>& prepared) {
  for (const Prepared& p : prepared) pages_.cache(p.page, p.display, p.thumbnail);
}

// Renders page by page into `into` and appends each written page to `out`, also when it then
// stops, so the caller knows which files exist. An error is shown here; a cancel returns false
// without a message.
bool PDFEditor::render_pages(PdfDocument& doc, const fs::path& into,
                             const std::function<std::string(int)>& name, std::vector<Prepared>& out) {
  const int n = doc.count();
  for (int i = 0; i < n; ++i) {
    std::string why;
    const cv::Mat page = doc.render(i, why);
    const fs::path file = into / name(i + 1);
    // Starts as a failure with the reason from render(), so an unrendered page and a failed write
    // share one exit.
    common::Status written = common::Status::failure(why);
    if (!page.empty()) written = write_page_png(file, page);
    if (!written) {
      error(from_utf8(written.message));
      return false;
    }
    out.push_back(prepare(file, page, out.size()));
    if (!step_work(i + 1)) return false;
  }
  return true;
}

bool PDFEditor::open_pdf_file(const fs::path& pdf) {
  const fs::path images = work_folder(folder_, DOSSIER_PDF_IMAGES);
  if (lies_inside(pdf, images)) {
    // Opening empties that folder: the teacher's file would go with it.
    error(QStringLiteral("Ce PDF se trouve dans le dossier de travail « Images Pdf », qui est vidé à "
                         "l'ouverture : déplacez-le ailleurs avant de l'ouvrir."));
    return false;
  }
  PdfDocument doc;
  // Opened before the staging folder is prepared: a locked or unreadable PDF ends the work here.
  if (const common::Status opened = doc.open(pdf); !opened) {
    error(from_utf8(opened.message));
    return false;
  }
  StagedFolder staged(images);
  if (const common::Status ready = staged.prepare(); !ready) {
    error(from_utf8(ready.message));
    return false;
  }
  begin_work(doc.count());
  std::vector<Prepared> prepared;
  const bool ok = render_pages(doc, staged.staging(), pdf_page_name, prepared);
  end_work();
  return ok && show_new_set(staged, prepared);  // else the set on screen is untouched
}

// Swaps the staged folder in, then the set. If the commit fails, pages_ and the screen keep the
// old pages.
bool PDFEditor::show_new_set(StagedFolder& staged, std::vector<Prepared>& prepared) {
  if (const common::Status committed = staged.commit(); !committed) {
    error(from_utf8(committed.message));
    return false;
  }
  std::vector<fs::path> files;
  // The path is changed in `prepared` as well as collected, because adopt() files the images under
  // it; under a staging path they would not be found.
  for (Prepared& p : prepared) files.push_back(p.page = staged.final_path(p.page));
  pages_.replace(files);
  adopt(prepared);
  zoom_factor_ = 1.0;
  display_image();
  load_thumbnails();
  return true;
}

void PDFEditor::open_photos() {
  const QString chosen = ask(root_, QFileDialog::AcceptOpen, QFileDialog::Directory, QStringLiteral("Ouvrir photos"),
                             from_utf8(folder_.root().string()));
  if (!chosen.isEmpty()) open_photos_folder(to_path(chosen));
}

// Copies the photos into a staging folder and builds the set from the copies, so later edits are
// written to those and not to the chosen photos.
bool PDFEditor::open_photos_folder(const fs::path& source) {
  const std::vector<fs::path> photos = list_pictures(source);
  const QString source_name = from_utf8(source.filename().string());
  if (photos.empty()) {
    error(QStringLiteral("Le dossier « %1 » ne contient aucune photo (.png, .jpg ou .jpeg).").arg(source_name));
    return false;
  }
  StagedFolder staged(work_folder(folder_, DOSSIER_COPIES_IMAGES));
  if (const common::Status ready = staged.prepare(); !ready) {
    error(from_utf8(ready.message));
    return false;
  }
  const int n = static_cast<int>(photos.size());
  begin_work(n);
  std::vector<Prepared> prepared;
  QStringList unreadable;
  for (int i = 0; i < n; ++i) {
    const fs::path& photo = photos[static_cast<size_t>(i)];
    // Numbered by place in the list, so a skipped photo leaves a gap: with the second of three
    // unreadable, the numbers used are 1 and 3.
    const fs::path copy = staged.staging() / photo_page_name(i + 1, photo);
    std::error_code ec;
    fs::copy_file(photo, copy, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::last_write_time(copy, fs::last_write_time(photo, ec), ec);
    if (ec) {
      end_work();
      error(QStringLiteral("Impossible de copier la photo « %1 ».").arg(file_name(photo)));
      return false;
    }
    // Decoded now, before the set is replaced: a picture that cannot be
    // read is left out and named.
    std::string why;
    // Tests prepared.empty() rather than i == 0, matching prepare(): if the first photo is
    // unreadable, the next one becomes the page shown first and needs the full read.
    const cv::Mat picture = prepared.empty() ? read_page_file(copy, why) : read_for_thumbnail(copy, why);
    if (picture.empty()) {
      unreadable << file_name(photo);
      fs::remove(copy, ec);
    } else {
      prepared.push_back(prepare(copy, picture, prepared.size()));
    }
    if (!step_work(i + 1)) {
      end_work();
      return false;
    }
  }
  end_work();
  if (prepared.empty()) {
    error(QStringLiteral("Aucune photo du dossier « %1 » n'a pu être lue.").arg(source_name));
    return false;
  }
  if (!show_new_set(staged, prepared)) return false;
  if (!unreadable.isEmpty())
    error(QStringLiteral("Ces images sont illisibles et n'ont pas été reprises :\n") + unreadable.join('\n'));
  return true;
}

void PDFEditor::insert_pdf() {
  if (const auto pdf = ask_pdf(QStringLiteral("Ajouter un PDF"))) insert_pdf_file(*pdf);
}

// Adds pages to the current set, writing them straight into the work folder without staging, since
// files already there stay in use. A failure or cancel therefore has to remove the new files one
// by one.
bool PDFEditor::insert_pdf_file(const fs::path& pdf) {
  PdfDocument doc;
  if (const common::Status opened = doc.open(pdf); !opened) {
    error(from_utf8(opened.message));
    return false;
  }
  // Inserting before any PDF was opened needs the folder too.
  const fs::path images = work_folder(folder_, DOSSIER_PDF_IMAGES);
  if (const common::Status ready = ensure_folder(images); !ready) {
    error(from_utf8(ready.message));
    return false;
  }
  // One number for the whole insertion, part of each new page name, which tells these files from
  // those of other insertions.
  const int batch = free_insert_batch(images, doc.count());
  begin_work(doc.count());
  std::vector<Prepared> prepared;
  const bool ok = render_pages(doc, images, [batch](int n) { return insert_page_name(n, batch); }, prepared);
  end_work();
  if (!ok) {
    // `prepared` lists the pages written before the stop; a page whose write failed has been
    // removed by write_page_png().
    for (const Prepared& p : prepared) {
      std::error_code ec;
      fs::remove(p.page, ec);
    }
    return false;
  }
  std::vector<fs::path> files;
  for (const Prepared& p : prepared) files.push_back(p.page);
  // No selection gives index -1, raised to 0, which is BeforeAll.
  pages_.insert(files, static_cast<InsertPlace>(std::max(0, insert_place_->currentIndex())));
  adopt(prepared);
  display_image();
  load_thumbnails();
  return true;
}

// ---- showing ----

void PDFEditor::display_image() {
  // Items other than the page (a rectangle being drawn, a preview) belong
  // to the tools, which remove them themselves.
  if (page_item_) {
    scene_->removeItem(page_item_);
    delete page_item_;
    page_item_ = nullptr;
  }
  // The preview goes with each redraw, so a waiting stamp shows again at the next mouse move;
  // until then insert_place() refuses.
  if (preview_) {
    scene_->removeItem(preview_);
    delete preview_;
    preview_ = nullptr;
  }
  const auto page = pages_.current();
  if (!page) {
    canvas_->setSceneRect(0, 0, 0, 0);
    root_->setWindowTitle(QStringLiteral("Editeur PDF"));
    return;
  }
  root_->setWindowTitle(QStringLiteral("Editeur PDF - ") + file_name(*page));
  std::string why;
  const cv::Mat* shown = pages_.display(*page, why);
  if (!shown) {
    canvas_->setSceneRect(0, 0, 0, 0);
    error(from_utf8(why));
    return;
  }
  // Sizes are truncated: 1000 x 1414 at 1.2 gives 1200 x 1696.
  const cv::Size zoomed(static_cast<int>(shown->cols * zoom_factor_), static_cast<int>(shown->rows * zoom_factor_));
  const cv::Mat scaled = zoom_factor_ == 1.0 ? *shown : resize_lanczos(*shown, {std::max(1, zoomed.width), std::max(1, zoomed.height)});
  const QSize area = canvas_->viewport()->size();
  // Centres a page smaller than the view and puts a larger one at 0: view 1000, page 800 gives
  // 100. The mouse handlers subtract the same offset, so both have to use this value.
  offset_ = {std::max(0, (area.width() - zoomed.width) / 2), std::max(0, (area.height() - zoomed.height) / 2)};
  page_item_ = scene_->addPixmap(QPixmap::fromImage(to_qimage(scaled)));
  page_item_->setPos(offset_.x, offset_.y);
  // Below a rectangle being drawn (0) and the stamp preview (1).
  page_item_->setZValue(-1);
  canvas_->setSceneRect(0, 0, zoomed.width, zoomed.height);
}

void PDFEditor::zoom_in() {
  // Qualified, because inside the class the plain name means this member.
  zoom_factor_ = page_editor::zoom_in(zoom_factor_);
  display_image();
}

void PDFEditor::zoom_out() {
  zoom_factor_ = page_editor::zoom_out(zoom_factor_);
  display_image();
}

// Rebuilds the whole column, so frame i belongs to page i again; clicks, drops and the highlight
// count on that. Deleting a frame deletes its labels too, so this must not run inside an event of
// such a label.
void PDFEditor::load_thumbnails() {
  for (QFrame* f : thumbnail_frames_) delete f;
  thumbnail_frames_.clear();
  const auto& images = pages_.images();
  for (size_t i = 0; i < images.size(); ++i) {
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("miniature_%1").arg(i));
    frame->setAutoFillBackground(true);
    auto* box = new QVBoxLayout(frame);
    box->setContentsMargins(4, 4, 4, 4);
    box->setSpacing(2);
    auto* picture = new QLabel;
    picture->setObjectName(QStringLiteral("image"));
    picture->setAlignment(Qt::AlignCenter);
    picture->setCursor(Qt::PointingHandCursor);
    // Tells eventFilter() that this label is a thumbnail, and which page it stands for.
    picture->setProperty("position", static_cast<int>(i));
    std::string why;
    if (const cv::Mat* thumb = pages_.thumbnail(images[i], why))
      picture->setPixmap(QPixmap::fromImage(to_qimage(*thumb)));
    else
      picture->setText(QStringLiteral("(illisible)"));
    picture->installEventFilter(this);
    auto* name = new QLabel(file_name(images[i]));
    name->setObjectName(QStringLiteral("nom"));
    name->setAlignment(Qt::AlignCenter);
    name->setWordWrap(true);
    name->setMaximumWidth(180);
    box->addWidget(picture);
    box->addWidget(name, 0, Qt::AlignHCenter);
    thumbs_layout_->insertWidget(thumbs_layout_->count() - 1, frame);
    frame->show();  // at once, not on the next turn of the event loop
    thumbnail_frames_.push_back(frame);
  }
  // The scroll area does not size its content, so the width is set and the height computed here;
  // drop positions depend on it.
  thumbs_content_->setFixedWidth(thumbs_->viewport()->width());
  thumbs_content_->adjustSize();
  update_thumbnail_selection();
}

void PDFEditor::update_thumbnail_selection() {
  for (int i = 0; i < thumbnail_frames_.size(); ++i) {
    QFrame* frame = thumbnail_frames_[i];
    QPalette pal = frame->palette();
    if (i == pages_.current_index()) {
      frame->setFrameStyle(QFrame::Box | QFrame::Plain);
      frame->setLineWidth(4);
      pal.setColor(QPalette::Window, QColor(0xd3, 0xd3, 0xd3));  // light grey
    } else {
      frame->setFrameStyle(QFrame::Panel | QFrame::Raised);
      frame->setLineWidth(2);
      pal.setColor(QPalette::Window, QApplication::palette().color(QPalette::Button));
    }
    frame->setPalette(pal);
  }
}

void PDFEditor::scroll_thumbnail_into_view() {
  const int n = pages_.size();
  if (n == 0) return;
  QScrollBar* bar = thumbs_->verticalScrollBar();
  // The scroll range plus one visible page is the full content height. Page index 3 of 10 in a
  // content of 2000 scrolls to 600; the bar holds values past its end at the maximum.
  const int content = bar->maximum() + bar->pageStep();
  bar->setValue(static_cast<int>(static_cast<double>(pages_.current_index()) / n * content));
}

void PDFEditor::after_page_change() {
  // A newly chosen page starts at full size, whatever zoom the last one had.
  zoom_factor_ = 1.0;
  display_image();
  update_thumbnail_selection();
  scroll_thumbnail_into_view();
}

void PDFEditor::select_thumbnail(int position) {
  if (pages_.select(position)) after_page_change();
}

void PDFEditor::next_image() {
  if (!busy_ && pages_.step(+1)) after_page_change();
}

void PDFEditor::previous_image() {
  if (!busy_ && pages_.step(-1)) after_page_change();
}

// ---- page edits ----

void PDFEditor::flip_page() {
  if (pages_.empty()) return;
  if (const common::Status s = pages_.flip_current(); !s) error(from_utf8(s.message));
  // Redrawn after a failed write too, because pages_ can already hold the flipped copy.
  display_image();
  update_thumbnail_selection();
  load_thumbnails();
}

void PDFEditor::delete_image() {
  if (pages_.empty()) return;
  pages_.delete_current();
  display_image();
  load_thumbnails();
}

void PDFEditor::save_pdf() {
  if (pages_.empty()) {
    error(QStringLiteral("Il n'y a aucune page à enregistrer."));
    return;
  }
  const QString chosen = ask(root_, QFileDialog::AcceptSave, QFileDialog::AnyFile,
                             QStringLiteral("Sauvegarder PDF"), from_utf8(folder_.root().string()));
  if (!chosen.isEmpty()) save_pdf_file(to_path(chosen));
}

bool PDFEditor::save_pdf_file(const fs::path& target) {
  if (pages_.empty()) return false;
  for (const auto& page : pages_.images()) {
    if (target == page) return false;  // never a page file
  }
  begin_work(pages_.size());
  const WorkResult saved = page_editor::save_pdf(pages_.images(), target, progress());
  end_work();
  if (saved.outcome == Outcome::Failed) error(from_utf8(saved.message));
  return saved.outcome == Outcome::Done;
}

// ---- tools ----

void PDFEditor::change_mode(int entry) {
  if (entry < 0 || entry >= 6) return;
  mode_ = QString::fromUtf8(kToolEntries[entry]);
  if (tools_->currentIndex() != entry) tools_->setCurrentIndex(entry);  // chosen by the program
  if (entry < 2) return;  // a rectangle: a waiting stamp stays waiting
  const fs::path picture = folder_.resource(kStampPictures[entry - 2]);
  std::string why;
  cv::Mat stamp = read_page_file(picture, why);
  if (stamp.empty()) {
    error(QStringLiteral("L'image « %1 » est absente ou illisible dans le dossier Ressources.")
              .arg(QString::fromUtf8(kStampPictures[entry - 2])));
    return;
  }
  insert_img_original_ = std::move(stamp);
  insert_scale_ = 1.0;
  if (preview_) {
    scene_->removeItem(preview_);
    delete preview_;
    preview_ = nullptr;
  }
}

void PDFEditor::undo() {
  common::Status written;
  if (!pages_.undo(written)) return;
  if (!written) error(from_utf8(written.message));
  zoom_factor_ = 1.0;
  display_image();
  load_thumbnails();
}

// A waiting stamp takes precedence over drawing. The item added here is a sketch on the scene with
// no size yet; the page itself changes in end_draw().
void PDFEditor::start_draw(QPointF canvas) {
  if (stamp_waiting() || pages_.empty()) return;
  if (mode_ != QString::fromUtf8(kToolEntries[0]) && mode_ != QString::fromUtf8(kToolEntries[1])) return;
  drawing_ = true;
  start_ = canvas;
  current_rect_ = scene_->addRect(QRectF(canvas, canvas), QPen(Qt::black),
                                  QBrush(QColor(from_utf8(pages_.fill_color()))));
}

void PDFEditor::draw_motion(QPointF canvas) {
  if (!drawing_ || !current_rect_) return;
  // normalized() allows dragging up or left: from (100, 100) to (40, 70) gives a 60 x 30 rectangle
  // at (40, 70).
  current_rect_->setRect(QRectF(start_, canvas).normalized());
}

void PDFEditor::end_draw(QPointF canvas) {
  // Releases that follow a stamp, or a press without a rectangle tool, end here.
  if (!drawing_) return;
  drawing_ = false;
  if (current_rect_) {
    scene_->removeItem(current_rect_);
    delete current_rect_;
    current_rect_ = nullptr;
  }
  // Converted with the offset and zoom of the last display_image(), the ones the user was drawing
  // on.
  const cv::Point a = page_point(start_.x(), start_.y(), offset_, zoom_factor_);
  const cv::Point b = page_point(canvas.x(), canvas.y(), offset_, zoom_factor_);
  const bool black = mode_ == QString::fromUtf8(kToolEntries[0]);
  if (const common::Status s = pages_.rectangle(a, b, black); !s) error(from_utf8(s.message));
  display_image();
  load_thumbnails();
}

void PDFEditor::pick_color(QPointF canvas) {
  if (pages_.empty()) return;
  pages_.pick_colour(page_point(canvas.x(), canvas.y(), offset_, zoom_factor_));
}

// Builds the preview anew at each move, centred on the pointer. Its size follows insert_scale_ and
// not the page zoom; stamp_placement() divides by the zoom when the stamp is placed.
void PDFEditor::insert_motion(QPointF canvas) {
  if (!stamp_waiting()) return;
  preview_size_ = stamp_preview_size(insert_img_original_.size(), insert_scale_);
  if (preview_) {
    scene_->removeItem(preview_);
    delete preview_;
    preview_ = nullptr;
  }
  // A picture shrunk below one pixel has no preview, and without one insert_place() does nothing.
  if (preview_size_.width <= 0 || preview_size_.height <= 0) return;
  const cv::Mat shown = resize_lanczos(insert_img_original_, preview_size_);
  preview_ = scene_->addPixmap(QPixmap::fromImage(to_qimage(shown)));
  preview_->setPos(canvas.x() - preview_size_.width / 2.0, canvas.y() - preview_size_.height / 2.0);
  preview_->setZValue(1);
}

void PDFEditor::insert_resize(int steps, QPointF canvas) {
  if (!stamp_waiting() || steps == 0) return;
  // One step up and one down do not cancel out: 1.1 * 0.9 = 0.99.
  for (int i = 0; i < std::abs(steps); ++i) insert_scale_ *= steps > 0 ? kStampGrow : kStampShrink;
  insert_motion(canvas);
}

void PDFEditor::insert_place(QPointF canvas) {
  // The preview is required because preview_size_ was set together with it; the stamp takes the
  // size last shown.
  if (!stamp_waiting() || !preview_ || pages_.empty()) return;
  const StampPlacement where = stamp_placement(canvas.x(), canvas.y(), offset_, zoom_factor_, preview_size_);
  if (const common::Status s = pages_.stamp(insert_img_original_, where); !s) error(from_utf8(s.message));
  // One press places one stamp: the picture is dropped even when the write failed.
  insert_img_original_.release();
  display_image();  // removes the preview
  load_thumbnails();
}

// ---- thumbnail drag and drop ----

void PDFEditor::thumb_click(int position, QPoint global) {
  // A press prepares both outcomes: it notes the page and height, and makes a half-transparent
  // copy of the thumbnail. thumb_release() later decides between a click and a drop.
  if (position < 0 || position >= thumbnail_frames_.size()) return;
  drag_data_ = {position, global.y(), false};
  if (drag_clone_) delete drag_clone_.data();
  QFrame* frame = thumbnail_frames_[position];
  auto* clone = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  clone->setObjectName(QStringLiteral("drag_clone"));
  clone->setAttribute(Qt::WA_ShowWithoutActivating);
  clone->setWindowOpacity(0.5);
  clone->setStyleSheet(QStringLiteral("background: white;"));
  auto* box = new QVBoxLayout(clone);
  auto* picture = new QLabel;
  if (auto* source = frame->findChild<QLabel*>(QStringLiteral("image"))) picture->setPixmap(source->pixmap());
  box->addWidget(picture);
  auto* name = new QLabel(file_name(pages_.images()[static_cast<size_t>(position)]));
  name->setAlignment(Qt::AlignCenter);
  box->addWidget(name);
  clone->move(frame->mapToGlobal(QPoint(0, 0)));
  clone->show();
  drag_clone_ = clone;
}

void PDFEditor::thumb_drag(QPoint global) {
  if (drag_data_.position < 0) return;
  const int dy = global.y() - drag_data_.last_y;
  // last_y is not updated until the drag starts, so small moves add up: three moves of 2 pixels
  // make 6 and pass the threshold of 5.
  if (!drag_data_.dragging && std::abs(dy) > kDragThreshold) drag_data_.dragging = true;
  if (!drag_data_.dragging) return;
  if (drag_clone_) drag_clone_->move(drag_clone_->x(), drag_clone_->y() + dy);
  drag_data_.last_y = global.y();
  // Near an edge of the column, its content scrolls towards it.
  const int y = thumbs_->viewport()->mapFromGlobal(global).y();
  const int height = thumbs_->viewport()->height();
  QScrollBar* bar = thumbs_->verticalScrollBar();
  // y goes negative above the column, so the scrolling speeds up the further the pointer leaves
  // it. The bar clamps the result to its range.
  const double total = bar->maximum() + bar->pageStep();
  if (y < kEdgeZone)
    bar->setValue(bar->value() - static_cast<int>(std::lround((kEdgeZone - y) * kEdgeScroll * total)));
  else if (y > height - kEdgeZone)
    bar->setValue(bar->value() + static_cast<int>(std::lround((kEdgeZone - (height - y)) * kEdgeScroll * total)));
}

void PDFEditor::thumb_release(QPoint global) {
  const Drag drag = drag_data_;
  drag_data_ = {};
  if (drag_clone_) delete drag_clone_.data();
  if (drag.position < 0) return;
  if (!drag.dragging) {
    select_thumbnail(drag.position);
    return;
  }
  std::vector<int> tops;
  // Frame tops and the mapped pointer are both measured in the scrolled content, so the scroll
  // position needs no correction.
  for (QFrame* f : thumbnail_frames_) tops.push_back(f->y());
  const int target = drop_position(thumbs_content_->mapFromGlobal(global).y(), tops);
  // The current page stays the same page, so the canvas is not redrawn.
  pages_.move(drag.position, target);
  load_thumbnails();
}

// ---- events ----

QPointF PDFEditor::to_canvas(QPoint viewport_pos) const { return canvas_->mapToScene(viewport_pos); }

void PDFEditor::scroll_page_canvas(int units, bool horizontal) {
  QScrollBar* bar = horizontal ? canvas_->horizontalScrollBar() : canvas_->verticalScrollBar();
  // One unit is a tenth of the view, as a canvas scrolls by default.
  const int unit = std::max(1, (horizontal ? canvas_->viewport()->width() : canvas_->viewport()->height()) / 10);
  bar->setValue(bar->value() + units * unit);
}

void PDFEditor::scroll_column(int units) {
  QScrollBar* bar = thumbs_->verticalScrollBar();
  bar->setValue(bar->value() + units * std::max(1, thumbs_->viewport()->height() / 10));
}

// True swallows the event, false passes it on to the widget. While work runs nothing is
// interpreted here.
bool PDFEditor::eventFilter(QObject* watched, QEvent* event) {
  if (busy_) return false;
  const auto type = event->type();
  if (watched == canvas_->viewport()) {
    if (type == QEvent::MouseButtonPress) {
      auto* me = static_cast<QMouseEvent*>(event);
      const QPointF at = to_canvas(me->position().toPoint());
      if (me->button() == Qt::RightButton) {
        pick_color(at);
      } else if (me->button() == Qt::LeftButton) {
        if (stamp_waiting())
          insert_place(at);
        else
          start_draw(at);
      }
      return true;
    }
    if (type == QEvent::MouseMove) {
      auto* me = static_cast<QMouseEvent*>(event);
      const QPointF at = to_canvas(me->position().toPoint());
      if (stamp_waiting())
        insert_motion(at);
      else if (me->buttons() & Qt::LeftButton)
        draw_motion(at);
      return true;
    }
    if (type == QEvent::MouseButtonRelease) {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() == Qt::LeftButton) end_draw(to_canvas(me->position().toPoint()));
      return true;
    }
    if (type == QEvent::Wheel) {
      auto* we = static_cast<QWheelEvent*>(event);
      // A sideways wheel has no vertical part, so the horizontal one is used.
      const int delta = we->angleDelta().y() != 0 ? we->angleDelta().y() : we->angleDelta().x();
      if (stamp_waiting()) {
        if (delta != 0) insert_resize(delta > 0 ? 1 : -1, to_canvas(we->position().toPoint()));
      } else {
        scroll_page_canvas(widgets::wheel_units(delta), (we->modifiers() & Qt::ShiftModifier) || we->angleDelta().y() == 0);
      }
      return true;
    }
  } else if (watched == thumbs_->viewport()) {
    if (type == QEvent::Wheel) {
      auto* we = static_cast<QWheelEvent*>(event);
      scroll_column(widgets::wheel_units(we->angleDelta().y()));
      return true;
    }
  } else if (auto* label = qobject_cast<QLabel*>(watched); label && label->property("position").isValid()) {
    // Qt keeps sending moves and the release to the label that got the press, so a drag goes on
    // after the pointer has left it.
    if (type == QEvent::MouseButtonPress) {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() == Qt::LeftButton) thumb_click(label->property("position").toInt(), me->globalPosition().toPoint());
      return true;
    }
    if (type == QEvent::MouseMove) {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->buttons() & Qt::LeftButton) thumb_drag(me->globalPosition().toPoint());
      return true;
    }
    if (type == QEvent::MouseButtonRelease) {
      auto* me = static_cast<QMouseEvent*>(event);
      if (me->button() == Qt::LeftButton) {
        // Deferred: the release rebuilds the thumbnails, this label included.
        const QPoint global = me->globalPosition().toPoint();
        // With `this` as context, the timer is dropped if the editor is destroyed first.
        QTimer::singleShot(0, this, [this, global] { thumb_release(global); });
      }
      return true;
    }
  }
  return false;
}

// Opens the editor in a window of its own and returns at once, since show() does not wait. Closing
// deletes the window and the editor with it, so the caller must not delete the returned pointer or
// keep it past that.
PDFEditor* retouches(QWidget* parent, const common::WorkingFolder& folder) {
  auto* window = new EditorWindow(parent);
  window->setObjectName(QStringLiteral("editeur_pdf"));
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(QStringLiteral("Editeur PDF"));
  widgets::set_window_icon(window, folder);
  window->setWindowModality(Qt::ApplicationModal);
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* editor = new PDFEditor(window, folder);
  window->editor = editor;
  layout->addWidget(editor);
  window->resize(1300, 700);
  window->move(50, 3);
  window->show();
  return editor;
}

}  // namespace elvan::page_editor::ui
