/*
 * Shows a modal window for editing a list of names that the constructor loads from a file into
 * list_. Each editing button finds the topmost selected row, hands it with list_ to a helper, and
 * rebuilds the whole tree when the helper reports a change. The tree is only a view: row k stands
 * for list_[k], and this match is what lets a row number serve as an index. The edited list goes
 * back to the file in sauvegarder, so leaving by Quitter drops the changes.
 */
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "classes/competency_file.h"
#include "classes/ui/classes_windows.h"
#include "widgets/window_kit.h"

namespace elvan::classes::ui {

using namespace widgets;  // the window kit

std::optional<std::string> ask_competency(QWidget* parent) {
  QDialog dialog(parent);
  dialog.setObjectName(QStringLiteral("ajouter_competence"));
  dialog.setWindowTitle(QStringLiteral("Ajouter compétence"));
  dialog.setFixedSize(400, 150);
  auto* layout = new QVBoxLayout(&dialog);
  auto* label = new QLabel(QStringLiteral("Nouvelle compétence :"));
  label->setFont(kit_font(10));
  layout->addWidget(label);
  auto* entry = new QLineEdit;
  entry->setObjectName(QStringLiteral("competence_entry"));
  entry->setMinimumWidth(entry->fontMetrics().averageCharWidth() * 50);
  layout->addWidget(entry);
  auto* buttons = new QHBoxLayout;
  auto* ok = new QPushButton(QStringLiteral("OK"));
  ok->setObjectName(QStringLiteral("ok"));
  ok->setDefault(true);  // Return acts as OK, Escape as Annuler (QDialog's reject)
  auto* cancel = new QPushButton(QStringLiteral("Annuler"));
  cancel->setObjectName(QStringLiteral("annuler"));
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addStretch();
  layout->addLayout(buttons);
  QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  entry->setFocus();
  // Escape and the window's close button end here too, as a rejection. The caller can thus tell
  // giving up (nullopt) from OK on a blank entry, which returns an empty string.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  // Spaces at both ends go, so "  Lire  " comes back as "Lire". The text must be read before
  // returning, because the entry is destroyed with the dialog.
  return to_utf8(entry->text().trimmed());
}

// list_ is loaded from path_, so the class must declare path_ before list_: members are
// initialised in declaration order, whatever the order written here.
GestionCompetences::GestionCompetences(QWidget* parent, const common::WorkingFolder& folder)
    : QDialog(parent), path_(competency_file_path(folder)), list_(charger_criteres(path_)) {
  setObjectName(QStringLiteral("gestion_competences"));
  setWindowTitle(QStringLiteral("Gestion des compétences"));
  set_window_icon(this, folder);
  resize(500, 450);
  move(300, 100);
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  auto* header = header_label(QStringLiteral("Gestion de la liste des compétences"));
  layout->addWidget(header);

  auto button = text_button;
  auto* actions = new QHBoxLayout;
  auto* ajouter_b = button(QStringLiteral("Ajouter"), "ajouter");
  auto* supprimer_b = button(QStringLiteral("Supprimer"), "supprimer");
  auto* monter_b = button(QStringLiteral("Monter"), "monter");
  auto* descendre_b = button(QStringLiteral("Descendre"), "descendre");
  for (auto* b : {ajouter_b, supprimer_b, monter_b, descendre_b}) actions->addWidget(b);
  layout->addLayout(actions);

  tree_ = new QTreeWidget;
  tree_->setObjectName(QStringLiteral("competences"));
  tree_->setColumnCount(2);
  tree_->setHeaderLabels({QStringLiteral("#"), QStringLiteral("Compétences")});
  tree_->setRootIsDecorated(false);
  // Several rows can be highlighted, but the handlers act on one row only, the one first_selected
  // picks.
  tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree_->header()->setStretchLastSection(false);
  tree_->header()->setDefaultAlignment(Qt::AlignCenter);
  tree_->setColumnWidth(0, 30);
  tree_->setColumnWidth(1, 400);
  layout->addWidget(tree_, 1);

  auto* bottom = new QHBoxLayout;
  auto* sauver_b = button(QStringLiteral("Sauvegarder"), "sauvegarder");
  auto* quitter_b = button(QStringLiteral("Quitter"), "quitter");
  bottom->addStretch();
  bottom->addWidget(sauver_b);
  bottom->addWidget(quitter_b);
  bottom->addStretch();
  layout->addLayout(bottom);

  connect(ajouter_b, &QPushButton::clicked, this, &GestionCompetences::ajouter);
  connect(supprimer_b, &QPushButton::clicked, this, &GestionCompetences::supprimer);
  connect(monter_b, &QPushButton::clicked, this, &GestionCompetences::monter);
  connect(descendre_b, &QPushButton::clicked, this, &GestionCompetences::descendre);
  connect(sauver_b, &QPushButton::clicked, this, &GestionCompetences::sauvegarder);
  connect(quitter_b, &QPushButton::clicked, this, &QDialog::reject);
  rafraichir_tree();
}

// Clearing deletes the items and the selection with them, so row indexes must be read before this
// call and any selection set again after it.
void GestionCompetences::rafraichir_tree() {
  tree_->clear();
  for (size_t k = 0; k < list_.size(); ++k) {
    // Giving tree_ as parent appends the item at top level and hands its ownership to the tree.
    auto* item = new QTreeWidgetItem(tree_);
    // The number shown starts at 1 while the index starts at 0: list_[0] appears as "1".
    item->setText(0, QString::number(k + 1));
    item->setTextAlignment(0, Qt::AlignCenter);
    item->setText(1, from_utf8(list_[k]));
  }
}

std::optional<size_t> GestionCompetences::first_selected() const {
  std::optional<size_t> first;
  // The order of selectedItems is not relied on, so the smallest row is searched for: with rows 4
  // and 2 selected, the result is 2. An empty selection gives nullopt.
  for (auto* item : tree_->selectedItems()) {
    const auto row = static_cast<size_t>(tree_->indexOfTopLevelItem(item));
    if (!first || row < *first) first = row;
  }
  return first;
}

void GestionCompetences::select(size_t row) {
  tree_->clearSelection();
  // A row past the end yields a null item, which leaves nothing selected.
  if (auto* item = tree_->topLevelItem(static_cast<int>(row))) {
    item->setSelected(true);
    tree_->setCurrentItem(item);
  }
}

void GestionCompetences::ajouter() {
  const auto at = first_selected();
  const auto typed = ask_competency(this);
  // Without a selection, at is nullopt and is passed on as such. A cancelled dialog changes
  // nothing.
  if (typed && ajouter_element(list_, at, *typed)) rafraichir_tree();
}

void GestionCompetences::supprimer() {
  const auto at = first_selected();
  if (!at) {
    QMessageBox::warning(this, QStringLiteral("Attention"), QStringLiteral("Sélectionnez un élément."));
    return;
  }
  // With rows 2 and 5 selected, only index 2 is passed on; the refresh then clears the selection,
  // so the next removal needs a new one.
  if (supprimer_element(list_, *at)) rafraichir_tree();
}

void GestionCompetences::monter() {
  const auto at = first_selected();
  if (!at) return;
  // The helper returns the entry's new index, or nothing if it did not move. Selecting that index
  // after the rebuild lets repeated clicks carry the same entry further up.
  if (auto moved = monter_element(list_, *at)) {
    rafraichir_tree();
    select(*moved);
  }
}

void GestionCompetences::descendre() {
  const auto at = first_selected();
  if (!at) return;
  if (auto moved = descendre_element(list_, *at)) {
    rafraichir_tree();
    select(*moved);
  }
}

void GestionCompetences::sauvegarder() {
  const common::Status saved = sauvegarder_criteres(path_, list_);
  if (!saved) {
    // A name the code page cannot hold: say so rather than lose it.
    QMessageBox::warning(this, QStringLiteral("ATTENTION ! !"), from_utf8(saved.message));
    return;
  }
  // Reached only once the file is written; after a failure the window stays open with list_ as
  // edited, so the user can correct it and try again.
  accept();
}

void denom_criteres(QWidget* parent, const common::WorkingFolder& folder) {
  GestionCompetences window(parent, folder);
  window.exec();
}

}  // namespace elvan::classes::ui
