#pragma once
// The "Barèmes" frame of the main window: the entry window of one subject
// and the operations on both barèmes and their files.
#include <QDialog>
#include <QString>
#include <functional>
#include <vector>

#include "common/working_folder.h"
#include "run/run_state.h"

class QLineEdit;

namespace elvan::widgets {
class VerticalScrolledFrame;
}

namespace elvan::grading::ui {

// state.nq, v, type_bareme and nom_bar are what the main window's
// "Questions", "Pages", "Barème" lists and name entry show; settings_changed
// asks it to show them again.
struct BaremeContext {
  run::RunState& state;
  common::WorkingFolder folder;
  std::function<void()> settings_changed;
};

// "Saisie du barème" for the subject of the button "Sujet A" or "Sujet B";
// saisie_bareme refuses to open it while the QCM has no question.
class SaisieBareme : public QDialog {
  Q_OBJECT
 public:
  SaisieBareme(QWidget* parent, BaremeContext& ctx, const QString& bouton);
  bool subject_b() const { return subject_b_; }
  QLineEdit* cell(int row, int column) const;  // 0-based; nullptr outside the grid
  int rows() const { return static_cast<int>(cells_.size()); }
  widgets::VerticalScrolledFrame* grid_frame() const { return frame_; }

  // "Enregistrer": true when the records replaced the subject's barème.
  bool enregistrer();
  // What the window says when a keystroke is refused.
  static QString refused_key_text();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void focus_cell(int row, int column);
  void refuse_key(QLineEdit* edit);
  BaremeContext& ctx_;
  bool subject_b_;
  std::vector<std::vector<QLineEdit*>> cells_;
  widgets::VerticalScrolledFrame* frame_;
};
void saisie_bareme(QWidget* parent, BaremeContext& ctx, const QString& bouton);

void remplir_quest_B(BaremeContext& ctx);
void choix_type_bareme(BaremeContext& ctx, int type);
void sauve_bareme(QWidget* parent, BaremeContext& ctx);
void Supprime_bareme(QWidget* parent, BaremeContext& ctx);
void Charge_bareme(QWidget* parent, BaremeContext& ctx);

}  // namespace elvan::grading::ui
