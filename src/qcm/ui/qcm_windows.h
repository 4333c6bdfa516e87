#pragma once
// The QCM editor ("Création du QCM"), the generation of the two-subject
// document, and the document chooser of the main window's "Edition" frame.
#include <QDialog>
#include <QString>
#include <functional>
#include <random>
#include <vector>

#include "common/working_folder.h"
#include "qcm/qcm_file.h"
#include "run/run_state.h"
#include "widgets/document_opener.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;

namespace elvan::widgets {
class VerticalScrolledFrame;
}

namespace elvan::qcm::ui {

// settings_changed asks the main window to show state.nq, v and type_bareme
// again after a generation.
struct QcmContext {
  run::RunState& state;
  common::WorkingFolder folder;
  widgets::DesktopServices desktop;
  std::function<void()> settings_changed;
  std::mt19937_64 rng{std::random_device{}()};  // subject B differs at each generation
};

class QcmEditor : public QDialog {
  Q_OBJECT
 public:
  QcmEditor(QWidget* parent, QcmContext& ctx);

  std::vector<Question>& questions() { return questions_; }
  const std::vector<std::string>& criteres() const { return criteres_; }
  QGroupBox* block(int n) const;  // 1-based; nullptr when absent
  int block_count() const { return static_cast<int>(blocks_.size()); }

  // The buttons of "Paramètres généraux".
  void creer_questions();
  void sauvegarder(const QString& path);
  // False (and the box shown) when the file could not be read.
  bool charger(const QString& path);
  // Writes the document; true when it was written.
  bool generer_word();
  void rebuild_blocks();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QGroupBox* build_block(int index);
  void record_row(int index, int row);
  int bareme_type() const;

  QcmContext& ctx_;
  std::vector<Question> questions_;
  std::vector<std::string> criteres_;
  QComboBox* format_ = nullptr;
  QLineEdit* titre_ = nullptr;
  QComboBox* nombre_ = nullptr;
  QComboBox* type_ = nullptr;
  QComboBox* pages_ = nullptr;
  widgets::VerticalScrolledFrame* area_ = nullptr;
  std::vector<QGroupBox*> blocks_;
};

void gen_qcm(QWidget* parent, QcmContext& ctx);

// The drop-down list of documents, placed in `frame` (the "Eleve/Note" frame).
void edite_qcm(QWidget* frame, QcmContext& ctx);
void edite_word(QWidget* parent, QcmContext& ctx);
void edite_open_office(QWidget* parent, QcmContext& ctx);
void edite_fiche_word(QWidget* parent, QcmContext& ctx);
void edite_fiche_pdf(QWidget* parent, QcmContext& ctx);
void edite_fiche_open(QWidget* parent, QcmContext& ctx);
void ouvre_manuel(QWidget* parent, QcmContext& ctx);

}  // namespace elvan::qcm::ui
