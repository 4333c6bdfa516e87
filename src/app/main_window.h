#pragma once
// The fixed 700 x 715 main window from which every function starts.
#include <QMainWindow>
#include <QPixmap>
#include <functional>
#include <map>

#include "app/app_context.h"

class QCheckBox;
class QComboBox;
class QGraphicsItem;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace elvan::widgets {
class ToolTip;
}

namespace elvan::app {

class CopyCanvas;

enum class StatusIcon { Subject = 0, Questions = 1, Identity = 2 };

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(AppContext& ctx);

  // The operation behind a button or list, by the button's object name.
  // Operations that no issue has delivered yet show an information box.
  void set_action(const QString& name, std::function<void()> action);
  void trigger(const QString& name);
  bool has_action(const QString& name) const { return actions_.count(name) > 0; }

  // Questionnaire lists, moved by other windows (barème loading, QCM generation).
  void set_question_count(int n);
  void set_page_count(int p);
  void set_bareme_type(int t);

  // Labels written by the reader and the class and barème windows.
  void set_selected_class(const QString& text);
  void set_bareme_name(const QString& text);
  QString bareme_name() const;
  void set_student_text(const QString& text);
  void set_subject_text(const QString& text);
  void set_note_text(const QString& text);
  void set_page_text(const QString& text);
  void set_page_prompt(const QString& text);
  void set_status(StatusIcon which, bool red);
  void set_browsing_enabled(bool enabled);  // previous and next buttons

  CopyCanvas* canvas() const { return canvas_; }
  // Shows the corrected page of that index, scaled to the canvas; the full
  // image becomes the magnifier's source.
  void visualisation_corrections(int page_index);
  // A page of the run being browsed, with its copy's name, subject and note.
  void show_run_page(int page_index);
  void show_home();

  // The magnifier at a canvas point (left button held).
  void zoom(QPoint pos);
  void efface();

  static QString not_available_text() { return QStringLiteral("Fonction non disponible dans cette version."); }

 private:
  QGroupBox* frame(const QString& name, const QString& title, int x, int y, int w, int h);
  QPushButton* icon_button(QGroupBox* parent, const QString& name, int x, int y,
                           const QString& icon, QSize size, const QString& tip);
  QLabel* label(QWidget* parent, const QString& name, const QString& text, int x, int y, const QFont& f);
  void build();
  void build_questionnaire(QGroupBox* f);
  void step_page(int delta);

  AppContext& ctx_;
  std::map<QString, std::function<void()>> actions_;
  CopyCanvas* canvas_ = nullptr;
  QComboBox* questions_ = nullptr;
  QComboBox* pages_ = nullptr;
  QComboBox* type_bareme_ = nullptr;
  QLabel* classe_label_ = nullptr;
  widgets::ToolTip* classe_tip_ = nullptr;
  QLineEdit* nom_bar_ = nullptr;
  widgets::ToolTip* nom_bar_tip_ = nullptr;
  QLabel* eleve_ = nullptr;
  QLabel* sujet_ = nullptr;
  QLabel* note_ = nullptr;
  QLabel* page_ = nullptr;
  QLabel* prompt_ = nullptr;
  QLabel* status_[3] = {nullptr, nullptr, nullptr};
  QPixmap status_green_[3], status_red_[3];
  QPixmap moins_;  // the evaluation editor's "Moins" picture, loaded once here
  QPushButton* previous_ = nullptr;
  QPushButton* next_ = nullptr;
  QList<QGraphicsItem*> magnifier_;
};

// Where a widget of a frame goes: frame coordinates are measured from the
// inside of the frame, below its title.
inline constexpr int kFrameInsetX = 2;
inline constexpr int kFrameInsetY = 20;

}  // namespace elvan::app
