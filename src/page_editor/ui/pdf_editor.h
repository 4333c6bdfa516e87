#pragma once
// The page editor window: a page set shown page by page on a canvas, with a
// column of thumbnails that can be dragged to reorder the pages, a tool bar
// and the drawing and stamp tools. The work itself is the core's PageSet.
#include <QPointer>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <vector>
#include <optional>

#include <opencv2/core.hpp>

#include "common/working_folder.h"
#include "page_editor/page_set.h"
#include "page_editor/pdf_io.h"

class QComboBox;
class QFrame;
class QGraphicsPixmapItem;
class QGraphicsRectItem;
class QGraphicsScene;
class QGraphicsView;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace elvan::page_editor {
class StagedFolder;
}

namespace elvan::page_editor::ui {

namespace fs = std::filesystem;

// The entries of the tool list, in its order.
extern const char* const kToolEntries[6];
// The entries of the insertion-place list, in its order.
extern const char* const kInsertPlaces[3];

struct Prepared;  // a page made ready while its set is being built

class PDFEditor : public QWidget {
  Q_OBJECT
 public:
  PDFEditor(QWidget* root, common::WorkingFolder folder);
  ~PDFEditor() override;

  // Buttons: each asks for its file or folder, then does the work below.
  void open_pdf();
  void open_photos();
  void insert_pdf();
  void save_pdf();
  // The same work on a given file or folder; false when nothing changed.
  bool open_pdf_file(const fs::path& pdf);
  bool open_photos_folder(const fs::path& folder);
  bool insert_pdf_file(const fs::path& pdf);
  bool save_pdf_file(const fs::path& target);

  void display_image();
  void zoom_in();
  void zoom_out();
  void load_thumbnails();
  void update_thumbnail_selection();
  void select_thumbnail(int position);
  void scroll_thumbnail_into_view();
  void next_image();
  void previous_image();
  void flip_page();
  void delete_image();

  // Tools.
  void change_mode(int entry);
  void undo();
  void start_draw(QPointF canvas);
  void draw_motion(QPointF canvas);
  void end_draw(QPointF canvas);
  void pick_color(QPointF canvas);
  void insert_motion(QPointF canvas);
  void insert_place(QPointF canvas);
  void insert_resize(int steps, QPointF canvas);  // wheel steps, positive away from the user

  // Thumbnail drag and drop, in screen coordinates.
  void thumb_click(int position, QPoint global);
  void thumb_drag(QPoint global);
  void thumb_release(QPoint global);

  // What the tests and the bench look at.
  PageSet& pages() { return pages_; }
  double zoom_factor() const { return zoom_factor_; }
  QPoint image_offset() const { return {offset_.x, offset_.y}; }
  QString mode() const { return mode_; }
  bool stamp_waiting() const { return !insert_img_original_.empty(); }
  double insert_scale() const { return insert_scale_; }
  QGraphicsPixmapItem* preview() const { return preview_; }
  QGraphicsView* canvas() const { return canvas_; }
  QScrollArea* thumbnail_column() const { return thumbs_; }
  const QList<QFrame*>& thumbnail_frames() const { return thumbnail_frames_; }
  QWidget* drag_clone() const { return drag_clone_; }
  bool busy() const { return busy_; }
  void cancel_work() { cancel_requested_ = true; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build();
  QWidget* root_;
  void error(const QString& text);
  std::optional<fs::path> ask_pdf(const QString& title);
  // Long work: the tool bar is disabled, the progress bar and its cancel
  // button shown; `step` returns false once the teacher cancelled.
  void begin_work(int total);
  bool step_work(int done);
  void end_work();
  Progress progress();
  // Renders every page of `doc` into `into` under `name(n)`; false (after
  // the message) on failure or when cancelled.
  bool render_pages(PdfDocument& doc, const fs::path& into, const std::function<std::string(int)>& name,
                    std::vector<Prepared>& out);
  void adopt(const std::vector<Prepared>& prepared);
  // A new set rendered or copied into `staged`: swapped in and shown.
  bool show_new_set(StagedFolder& staged, std::vector<Prepared>& prepared);
  void after_page_change();
  void scroll_column(int units);
  void scroll_page_canvas(int units, bool horizontal);
  QPointF to_canvas(QPoint viewport_pos) const;

  common::WorkingFolder folder_;
  PageSet pages_;
  QString mode_;
  double zoom_factor_ = 1.0;
  cv::Point offset_{0, 0};

  // Rectangle being drawn.
  bool drawing_ = false;
  QPointF start_{};
  QGraphicsRectItem* current_rect_ = nullptr;
  // Stamp waiting to be placed.
  cv::Mat insert_img_original_;
  double insert_scale_ = 1.0;
  cv::Size preview_size_{};
  QGraphicsPixmapItem* preview_ = nullptr;

  // Thumbnail drag.
  struct Drag {
    int position = -1;
    int last_y = 0;
    bool dragging = false;
  } drag_data_;
  QPointer<QWidget> drag_clone_;

  bool busy_ = false;
  bool cancel_requested_ = false;

  QGraphicsScene* scene_ = nullptr;
  QGraphicsView* canvas_ = nullptr;
  QGraphicsPixmapItem* page_item_ = nullptr;
  QScrollArea* thumbs_ = nullptr;
  QWidget* thumbs_content_ = nullptr;
  QVBoxLayout* thumbs_layout_ = nullptr;
  QList<QFrame*> thumbnail_frames_;
  QWidget* toolbar_ = nullptr;
  QComboBox* tools_ = nullptr;
  QComboBox* insert_place_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// The main window's page-editor button: a new top-level window, transient
// for `parent` and modal, holding a PDFEditor. Deleted when closed.
PDFEditor* retouches(QWidget* parent, const common::WorkingFolder& folder);

}  // namespace elvan::page_editor::ui
