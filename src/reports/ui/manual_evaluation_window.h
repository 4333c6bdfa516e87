#pragma once
// "Evaluation manuelle": an evaluation entered by hand, or one kept in a
// class's report file opened again, as a grid of marks with one criterion
// column per question. The grid model lives in reports/manual_evaluation.h;
// this window draws it, reads the cells back before every operation, and
// puts the editor's questions and warnings.
#include <QDialog>
#include <vector>

#include "common/working_folder.h"
#include "reports/manual_evaluation.h"

class QComboBox;
class QGridLayout;
class QLineEdit;
class QPushButton;
class QScrollArea;

namespace elvan::widgets {
class ComboboxToolTip;
}

namespace elvan::reports::ui {

class EvalManuelle : public QDialog {
  Q_OBJECT
 public:
  EvalManuelle(QWidget* parent, const common::WorkingFolder& folder);

  void choix_classe(int index);      // a class chosen: grid reset
  void ajout_critere();               // "Ajouter"
  void enleve_critere(size_t column);  // a remove button
  void charge_eval();                 // "Charge"
  void sauve_bilan_prof();            // "Sauvegarder"
  void suppr_eval_manuelle();         // "Supprime"
  void efface_eval();                 // "Efface"
  void integre_pronote_2();           // "Import"
  void affiche_bareme(size_t student);

  const ManualGrid& grid() const { return grid_; }
  // The cell widgets, for the keys and for tests: column q (from 0), student i.
  QLineEdit* mark_cell(size_t q, size_t student) const;
  QLineEdit* header_cell(size_t q, int row) const;  // 0 competency, 1 coefficient, 2 maximum
  QLineEdit* subject_cell(size_t student) const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void affiche_liste_eleves(bool keep_evaluation_list = false);
  void rebuild();          // draws the grid from grid_
  void pull();             // cells -> grid_
  void push_header();      // grid_ header -> cells
  void focus_cell(size_t q, size_t student);
  std::filesystem::path report() const;
  std::string class_name() const;
  bool ask(const std::string& question);
  void warn(const std::string& text);

  common::WorkingFolder folder_;
  ManualGrid grid_;
  QComboBox *evaluations_, *classes_, *competences_;
  QLineEdit *nom_, *coef_, *sur_;
  QPushButton* ajouter_;
  QScrollArea* area_;
  QWidget* grid_widget_ = nullptr;
  std::vector<std::vector<QLineEdit*>> marks_;   // per column, per student
  std::vector<std::array<QLineEdit*, 3>> headers_;
  std::vector<QLineEdit*> subjects_;
};

// Opens the editor, modal, and returns when it is closed.
void eval_manuelle(QWidget* parent, const common::WorkingFolder& folder);

}  // namespace elvan::reports::ui
