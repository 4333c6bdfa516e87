#pragma once
// "Générateur de prompt IA – Appréciations élèves": the competency
// percentages of a class or of one student, over one period or two, put in a
// text box after the teacher's own instructions, for them to copy into the AI
// assistant of their choice. Nothing is sent anywhere.
#include <QDialog>
#include <optional>
#include <string>

#include "common/working_folder.h"

class QCheckBox;
class QComboBox;
class QPlainTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace elvan::reports::ui {

// What the report browser has chosen: its class file ("" = none) and, when
// it shows one student's report, that student.
struct PromptChoice {
  std::string class_file;
  std::optional<std::string> student;
};

class RedigePrompt : public QDialog {
  Q_OBJECT
 public:
  RedigePrompt(QWidget* parent, const common::WorkingFolder& folder, PromptChoice choice);

  void generer_prompt();   // "Charger notes"
  void charge_prompt();    // "Charger contexte"
  void sauve_prompt();     // "Sauvegarder"
  void supprime_prompt();  // "Supprimer"
  void efface_prompt();    // "Effacer"
  void copier();           // "Copier": the whole text to the clipboard
  void toggle_compare(bool on);
  void toggle_cell(QTreeWidgetItem* item, int column);

 private:
  QString prompts_folder() const;
  common::WorkingFolder folder_;
  PromptChoice choice_;
  QComboBox *debut_1_, *fin_1_, *debut_2_, *fin_2_;
  QCheckBox* compare_;
  QTreeWidget* criteres_;
  QPlainTextEdit* text_;
};

// Opens the window, modal, and returns when it is closed.
void redige_prompt(QWidget* parent, const common::WorkingFolder& folder, const PromptChoice& choice);

}  // namespace elvan::reports::ui
