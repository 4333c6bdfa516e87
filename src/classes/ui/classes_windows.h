#pragma once
// The class and competency windows of the main window's "Classe" and
// "Edition" frames.
#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/working_folder.h"
#include "run/run_state.h"

class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QLineEdit;

namespace elvan::classes::ui {

// The selected class lives in state.classe_nom ("" = none, shown as "...");
// the main window redraws its label when told.
struct ClassesContext {
  run::RunState& state;
  common::WorkingFolder folder;
  std::function<void(const QString& label)> show_class_label;
};

inline const QString kNoClass = QStringLiteral("...");
QString class_label(const run::RunState& state);
void set_class_label(ClassesContext& ctx, const std::string& class_name);

// Loads the codes of a class file into codes and codes_eleves; false (and
// only ("Erreur", "0") left) when the file cannot be read.
bool load_class_codes(run::RunState& state, const std::filesystem::path& path);

// "Sélection de la classe corrigée".
void choix_classe(QWidget* parent, ClassesContext& ctx);

// "Gestion des classes": idle or editing a list of names.
class GestionClasses : public QDialog {
  Q_OBJECT
 public:
  GestionClasses(QWidget* parent, ClassesContext& ctx);
  bool editing() const { return editing_; }

  void creer();
  void modifier();
  void supprimer();
  void valider();
  void annuler();

 private:
  void set_editing(bool on);
  ClassesContext& ctx_;
  bool editing_ = false;
  QPlainTextEdit* text_;
  QPushButton *creer_, *modifier_, *supprimer_, *valider_, *annuler_;
};
void gestion_classes(QWidget* parent, ClassesContext& ctx);

// "Liste des élèves de la classe sélectionnée": not modal, deleted on close.
QWidget* voir_liste_eleves(QWidget* parent, ClassesContext& ctx);
QString student_list_text(const ClassesContext& ctx);

// "Gestion des compétences" on the competency file of the working folder.
class GestionCompetences : public QDialog {
  Q_OBJECT
 public:
  GestionCompetences(QWidget* parent, const common::WorkingFolder& folder);
  const std::vector<std::string>& list() const { return list_; }

  void ajouter();
  void supprimer();
  void monter();
  void descendre();
  void sauvegarder();
  void rafraichir_tree();

 private:
  std::optional<size_t> first_selected() const;
  void select(size_t row);
  std::filesystem::path path_;
  std::vector<std::string> list_;
  QTreeWidget* tree_;
};
void denom_criteres(QWidget* parent, const common::WorkingFolder& folder);

// "Ajouter compétence": the typed text, trimmed; nullopt for "Annuler".
std::optional<std::string> ask_competency(QWidget* parent);

}  // namespace elvan::classes::ui
