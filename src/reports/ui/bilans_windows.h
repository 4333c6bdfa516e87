#pragma once
// "Bilan élève": the report browser of a class's report file, and the
// documents it starts (export, class summary, printed reports).
#include <QDialog>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/working_folder.h"
#include "reports/report_reading.h"
#include "reports/report_views.h"
#include "widgets/document_opener.h"

class QComboBox;
class QLabel;
class QScrollArea;
class QTreeWidget;

namespace elvan::reports::ui {

struct ReportsContext {
  common::WorkingFolder folder;
  widgets::DesktopServices desktop = widgets::system_desktop();
  // Today's date sets the period lists; tests pass their own clock.
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

// Per competency, the student's bar beside the class's, 0 to 100 %.
class CompetencyChart : public QWidget {
  Q_OBJECT
 public:
  explicit CompetencyChart(QWidget* parent = nullptr);
  void set_data(std::vector<int> numbers, std::vector<std::optional<double>> student,
                std::vector<std::optional<double>> klass);
  void clear() { set_data({}, {}, {}); }
  int rows() const { return static_cast<int>(numbers_.size()); }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::vector<int> numbers_;
  std::vector<std::optional<double>> student_, class_;
};

class GestionBilans : public QDialog {
  Q_OBJECT
 public:
  GestionBilans(QWidget* parent, ReportsContext& ctx);

  // The window's lists and what they show (the tests drive them).
  QComboBox* classe() const { return classe_; }
  QComboBox* eleve() const { return eleve_; }
  QComboBox* bilan() const { return bilan_; }
  QComboBox* du() const { return du_; }
  QComboBox* au() const { return au_; }
  QTreeWidget* tree() const { return tree_; }
  CompetencyChart* chart() const { return chart_; }
  QString counter() const;
  QString problems() const;
  const std::vector<std::string>& liste_eleves() const { return liste_eleves_; }
  const StudentReport& last_report() const { return last_; }

  // A choice in a list, as its signal does it.
  void choose_class(const QString& name);
  void choose_student(const QString& name);
  void choose_evaluation(const QString& name);
  void choose_dates(const QString& from, const QString& to);

  void affiche_bilan();   // "Bilans classe"
  void bilan_classe();    // "Bilans/élèves"
  void supprime_bilan();  // "Supprime Bilan"
  void supprime_eleve();  // "Supprime Eleve"
  void imprime_bilan();   // "PDF Bilan"
  void prompt();          // "Prompt"

 private:
  void on_class_or_dates();
  void rafraichir_tree();
  void clear_table();
  void fill_evaluations(bool within_period);
  void show_problems(const std::optional<CheckedReport>& report);
  std::string class_name() const;
  std::filesystem::path report_path() const;
  Period period() const;
  std::optional<Selection> selection() const;
  bool confirm(const QString& text);
  void open(const std::filesystem::path& path);

  ReportsContext& ctx_;
  std::vector<std::string> competencies_;
  std::vector<std::string> liste_eleves_;
  StudentReport last_;
  QComboBox *classe_, *eleve_, *bilan_, *du_, *au_;
  QTreeWidget* tree_;
  CompetencyChart* chart_;
  QScrollArea* chart_area_;
  QLabel *counter_, *problems_;
};

void gestion_bilans(QWidget* parent, ReportsContext& ctx);

}  // namespace elvan::reports::ui
