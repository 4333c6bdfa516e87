/*
 * Builds the prompt window and answers its buttons, with the text box as the meeting point of
 * everything it does. Figures computed from the class report go in at the end of the box and a
 * loaded prompt at its start, so the teacher's instructions stand before the figures whichever is
 * loaded first. Saving and copying take the text from the box as it stands, hand edits included.
 * The criteria table has no model behind it: its cells hold the choices, and they are read back
 * each time figures are asked for.
 */
#include "reports/ui/prompt_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>

#include "classes/class_file.h"
#include "classes/competency_file.h"
#include "reports/prompt_text.h"
#include "widgets/window_kit.h"

namespace elvan::reports::ui {

namespace fs = std::filesystem;
using namespace widgets;

namespace {

// These texts are also the state of the criteria table: toggle_cell and generer_prompt compare
// cells with kOui, so the wording may change only here.
const QString kOui = QStringLiteral("Oui");
const QString kNon = QStringLiteral("Non");

// Made without a parent; the layout that receives the list takes ownership. The width follows a
// fixed 12 characters and not the longest entry, so the empty period 2 lists are as wide as the
// filled ones.
QComboBox* date_list(const char* name) {
  auto* c = new QComboBox;
  c->setObjectName(QString::fromLatin1(name));
  c->setEditable(false);
  c->setFont(kit_font(10));
  c->setMinimumContentsLength(12);
  c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  return c;
}

QLabel* plain_label(const QString& text) {
  auto* l = new QLabel(text);
  l->setFont(kit_font(10));
  return l;
}

QGroupBox* frame(const QString& title, const char* name) {
  auto* g = new QGroupBox(title);
  g->setObjectName(QString::fromLatin1(name));
  g->setFont(kit_font(11, true));
  return g;
}

// A list with nothing selected has an empty current text, so an unchosen date goes into the period
// as an empty string.
Period period_of(const QComboBox* from, const QComboBox* to) {
  return {to_utf8(from->currentText()), to_utf8(to->currentText())};
}

}  // namespace

// The competencies and the dates are read once, here, so a competency file changed while the
// window is open shows only after it is reopened.
RedigePrompt::RedigePrompt(QWidget* parent, const common::WorkingFolder& folder, PromptChoice choice)
    : QDialog(parent), folder_(folder), choice_(std::move(choice)) {
  setObjectName(QStringLiteral("redige_prompt"));
  setWindowTitle(QStringLiteral("Générateur de prompt IA – Appréciations élèves"));
  set_window_icon(this, folder_);
  setFixedSize(800, 700);
  move(500, 20);
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(header_label(QStringLiteral("Configuration du prompt IA")));

  auto* buttons = new QHBoxLayout;
  auto* charger = text_button(QStringLiteral("Charger contexte"), "charger_contexte");
  auto* sauver = text_button(QStringLiteral("Sauvegarder"), "sauvegarder");
  auto* supprimer = text_button(QStringLiteral("Supprimer"), "supprimer");
  auto* notes = text_button(QStringLiteral("Charger notes"), "charger_notes");
  auto* effacer = text_button(QStringLiteral("Effacer"), "effacer");
  auto* copier_b = text_button(QStringLiteral("Copier"), "copier");
  copier_b->setToolTip(QStringLiteral("Copie tout le texte du prompt dans le presse-papiers"));
  buttons->addStretch();
  for (auto* b : {charger, sauver, supprimer}) buttons->addWidget(b);
  buttons->addSpacing(40);
  for (auto* b : {notes, effacer, copier_b}) buttons->addWidget(b);
  buttons->addStretch();
  layout->addLayout(buttons);

  // Periods: 400 days from a year ago; period 2 waits for the comparison box.
  auto* periodes = frame(QStringLiteral("Périodes d'analyse"), "periodes");
  auto* grid = new QGridLayout(periodes);
  debut_1_ = date_list("debut_periode_1");
  fin_1_ = date_list("fin_periode_1");
  debut_2_ = date_list("debut_periode_2");
  fin_2_ = date_list("fin_periode_2");
  QStringList dates;
  for (const std::string& d : prompt_dates(local_today())) dates << from_utf8(d);
  debut_1_->addItems(dates);
  fin_1_->addItems(dates);
  // Adding items to an empty list selects the first one, so period 1 starts on the oldest date;
  // the end has to be moved to the last. With 400 dates that is index 399.
  fin_1_->setCurrentIndex(static_cast<int>(dates.size()) - 1);
  debut_2_->setEnabled(false);
  fin_2_->setEnabled(false);
  compare_ = new QCheckBox(QStringLiteral("Activer comparaison période 2"));
  compare_->setObjectName(QStringLiteral("comparaison"));
  compare_->setFont(kit_font(10));
  grid->addWidget(plain_label(QStringLiteral("Période 1 :")), 0, 0);
  grid->addWidget(debut_1_, 0, 1);
  grid->addWidget(plain_label(QStringLiteral("au")), 0, 2);
  grid->addWidget(fin_1_, 0, 3);
  grid->addWidget(compare_, 1, 0, 1, 4);
  grid->addWidget(plain_label(QStringLiteral("Période 2 :")), 2, 0);
  grid->addWidget(debut_2_, 2, 1);
  grid->addWidget(plain_label(QStringLiteral("au")), 2, 2);
  grid->addWidget(fin_2_, 2, 3);
  // Column 4 holds nothing: it takes the spare width, which keeps the dates close to their labels.
  grid->setColumnStretch(4, 1);
  layout->addWidget(periodes);

  auto* criteres_frame = frame(QStringLiteral("Critères pris en compte"), "criteres_frame");
  auto* criteres_layout = new QVBoxLayout(criteres_frame);
  criteres_ = new QTreeWidget;
  criteres_->setObjectName(QStringLiteral("criteres"));
  criteres_->setFont(kit_font(10));
  criteres_->setColumnCount(3);
  criteres_->setHeaderLabels({QStringLiteral("Critère"), QStringLiteral("Période 1"), QStringLiteral("Période 2")});
  criteres_->setRootIsDecorated(false);
  criteres_->setSelectionMode(QAbstractItemView::SingleSelection);
  criteres_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  criteres_->setColumnWidth(0, 300);
  criteres_->setColumnWidth(1, 150);
  criteres_->setColumnWidth(2, 150);
  criteres_->header()->setDefaultAlignment(Qt::AlignCenter);
  const auto competencies =
      classes::read_competencies(classes::competency_file_path(folder_), /*skip_empty_rows=*/false);
  for (const auto& c : competencies) {
    // Giving the tree as parent both appends the row and hands over its ownership. Each competency
    // starts as counted in both periods.
    auto* item = new QTreeWidgetItem(criteres_, {from_utf8(c.name), kOui, kOui});
    item->setTextAlignment(1, Qt::AlignCenter);
    item->setTextAlignment(2, Qt::AlignCenter);
  }
  // Six lines high.
  criteres_->setFixedHeight(criteres_->header()->sizeHint().height() +
                            6 * (criteres_->fontMetrics().height() + 6) + 4);
  criteres_layout->addWidget(criteres_);
  layout->addWidget(criteres_frame);

  auto* contenu = frame(QStringLiteral("Contenu du prompt généré"), "contenu_frame");
  auto* contenu_layout = new QVBoxLayout(contenu);
  text_ = new QPlainTextEdit;
  text_->setObjectName(QStringLiteral("prompt"));
  text_->setFont(mono_font(11));
  text_->setWordWrapMode(QTextOption::WordWrap);
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text_->setStyleSheet(QStringLiteral("QPlainTextEdit { border: 1px solid black; }"));
  contenu_layout->addWidget(text_);
  // The stretch of 1 gives this frame the height the others leave in the fixed 800 by 700 window.
  layout->addWidget(contenu, 1);

  connect(notes, &QPushButton::clicked, this, &RedigePrompt::generer_prompt);
  connect(charger, &QPushButton::clicked, this, &RedigePrompt::charge_prompt);
  connect(sauver, &QPushButton::clicked, this, &RedigePrompt::sauve_prompt);
  connect(supprimer, &QPushButton::clicked, this, &RedigePrompt::supprime_prompt);
  connect(effacer, &QPushButton::clicked, this, &RedigePrompt::efface_prompt);
  connect(copier_b, &QPushButton::clicked, this, &RedigePrompt::copier);
  // The toggled signal also fires when code sets the box, so the period 2 lists follow the box
  // however it changes.
  connect(compare_, &QCheckBox::toggled, this, &RedigePrompt::toggle_compare);
  connect(criteres_, &QTreeWidget::itemDoubleClicked, this, &RedigePrompt::toggle_cell);
}

QString RedigePrompt::prompts_folder() const { return from_utf8(folder_.path(common::paths::kPrompts).string()); }

// Period 2 takes its dates from the period 1 list, so both offer the same days. They are filled on
// the first activation only: the count test keeps the dates already chosen when the box is
// unticked and ticked again. The index is reset after filling because adding items to an empty
// list selects the first.
void RedigePrompt::toggle_compare(bool on) {
  if (on && debut_2_->count() == 0) {
    QStringList dates;
    for (int i = 0; i < debut_1_->count(); ++i) dates << debut_1_->itemText(i);
    debut_2_->addItems(dates);
    fin_2_->addItems(dates);
    // Nothing chosen yet: period 2 selects nothing until both dates are.
    debut_2_->setCurrentIndex(-1);
    fin_2_->setCurrentIndex(-1);
  }
  debut_2_->setEnabled(on);
  fin_2_->setEnabled(on);
}

void RedigePrompt::toggle_cell(QTreeWidgetItem* item, int column) {
  // Column 0 is the competency's name, which generer_prompt passes on as the criterion, so a
  // double click there must not alter it.
  if (!item || column < 1 || column > 2) return;
  item->setText(column, item->text(column) == kOui ? kNon : kOui);
}

// Gathers the students, the report, the criteria and the periods, and lets prompt_notes write the
// text. With no class chosen, or when the names or the report can't be read, it returns without a
// message and leaves the box as it was.
void RedigePrompt::generer_prompt() {
  if (choice_.class_file.empty()) return;
  std::vector<std::string> students;
  // A student chosen in the browser replaces the class list, which is then not read at all.
  if (choice_.student) {
    students = {*choice_.student};
  } else {
    const auto names =
        classes::read_class_names(folder_.path(common::paths::kClasses) / fs::path(choice_.class_file));
    if (!names) return;
    students = *names;
  }
  const auto report = read_report(report_file(folder_, choice_.class_file));
  if (!report) return;
  std::vector<PromptCriterion> criteria;
  for (int i = 0; i < criteres_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = criteres_->topLevelItem(i);
    // Column 1 becomes the period 1 flag and column 2 the period 2 flag, so a row showing "Oui"
    // and "Non" counts in the first period only.
    criteria.push_back({to_utf8(item->text(0)), item->text(1) == kOui, item->text(2) == kOui});
  }
  // Stays without a value while the box is unticked, even if the disabled lists still show dates
  // from an earlier comparison.
  std::optional<Period> second;
  if (compare_->isChecked()) second = period_of(debut_2_, fin_2_);
  const std::string text = prompt_notes(*report, students, criteria, period_of(debut_1_, fin_1_), second);
  if (text.empty()) return;
  // textCursor returns a copy, so moving it leaves the user's caret alone until setTextCursor puts
  // it after the new text. Each press adds another block and replaces nothing.
  QTextCursor cursor = text_->textCursor();
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(from_utf8(text));
  text_->setTextCursor(cursor);
}

void RedigePrompt::charge_prompt() {
  const QString chosen = ask_file(this, QFileDialog::AcceptOpen, QStringLiteral("Chargement du prompt"),
                                  prompts_folder(), QStringLiteral("Fichiers Barèmes (*.pro);;all files (*)"));
  if (chosen.isEmpty()) return;
  const auto text = load_prompt_file(fs::path(to_utf8(chosen)));
  if (!text) {
    QMessageBox::critical(this, QStringLiteral("Erreur"),
                          QStringLiteral("Le fichier « %1 » ne contient pas de prompt : rien n'a été chargé.")
                              .arg(from_utf8(fs::path(to_utf8(chosen)).filename().string())));
    return;
  }
  // Inserted before the existing text, which is kept. Loading two prompts in turn leaves the
  // second one on top.
  QTextCursor cursor = text_->textCursor();
  cursor.movePosition(QTextCursor::Start);
  cursor.insertText(from_utf8(*text));
}

void RedigePrompt::sauve_prompt() {
  const QString chosen = ask_file(this, QFileDialog::AcceptSave, QStringLiteral("Sélection du prompt"),
                                  prompts_folder(), QStringLiteral("Fichiers Prompts (*.pro);;all files (*)"));
  if (chosen.isEmpty()) return;
  // The whole box is saved, so figures already inserted go into the prompt file with the
  // instructions and come back when it is loaded.
  const auto status = save_prompt_file(prompt_file_target(fs::path(to_utf8(chosen))), to_utf8(text_->toPlainText()));
  if (!status) QMessageBox::critical(this, QStringLiteral("Erreur"), from_utf8(status.message));
}

void RedigePrompt::supprime_prompt() {
  const QString chosen =
      ask_file(this, QFileDialog::AcceptOpen, QStringLiteral("Suppression du prompt"), prompts_folder(), QString());
  if (chosen.isEmpty()) return;
  const fs::path path(to_utf8(chosen));
  // Deleted without a question: only prompt files, never a class or a report picked by mistake.
  if (path.extension() != ".pro") {
    QMessageBox::critical(this, QStringLiteral("Erreur"),
                          QStringLiteral("Seuls les fichiers de prompt (.pro) peuvent être supprimés ici."));
    return;
  }
  std::error_code ec;
  // Both tests are needed: remove returns false without setting an error when the file no longer
  // exists, and sets ec when the deletion itself fails.
  if (!fs::remove(path, ec) || ec)
    QMessageBox::critical(this, QStringLiteral("Erreur"),
                          QStringLiteral("Le fichier « %1 » n'a pas pu être supprimé.")
                              .arg(from_utf8(path.filename().string())));
}

// Clearing a QPlainTextEdit also empties its undo history, so the text can't be brought back with
// undo.
void RedigePrompt::efface_prompt() { text_->clear(); }

void RedigePrompt::copier() { QApplication::clipboard()->setText(text_->toPlainText()); }

void redige_prompt(QWidget* parent, const common::WorkingFolder& folder, const PromptChoice& choice) {
  // The window lives on the stack and exec blocks until it closes; text not saved or copied by
  // then goes with it.
  RedigePrompt window(parent, folder, choice);
  window.exec();
}

}  // namespace elvan::reports::ui
