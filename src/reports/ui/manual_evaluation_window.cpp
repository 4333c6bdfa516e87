/*
 * Runs a modal window in which a teacher types, loads, saves, deletes or imports the marks of one
 * class's evaluation. The state lives twice: grid_ holds it as data, and the line edits hold what
 * is on screen. rebuild() draws new cells from grid_, and pull() copies typed text back into it.
 * An action that works on typed text therefore calls pull() first, lets a function of the reports
 * namespace work on grid_, then shows the result by a rebuild or by rewriting cells. Picking a
 * class starts the cycle, since the student list, the report path and the list of evaluations all
 * derive from it.
 */
#include "reports/ui/manual_evaluation_window.h"

#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "classes/class_file.h"
#include "classes/competency_file.h"
#include "common/atomic_file.h"
#include "common/text.h"
#include "reports/pronote_import.h"
#include "widgets/combobox_tooltip.h"
#include "widgets/window_kit.h"

namespace elvan::reports::ui {

namespace fs = std::filesystem;
using namespace widgets;

namespace {

// Dynamic property names that tell the event filter which cell it is handling. Mark cells carry
// both, subject cells only the student, so the presence of this one is what identifies a mark
// cell.
const char* kCellQ = "elvan_q";
const char* kCellStudent = "elvan_student";

QLabel* label(const QString& text, int size = 10) {
  auto* l = new QLabel(text);
  l->setFont(kit_font(size));
  return l;
}

// The width is computed from the font set just above, so the font has to come first. It bounds
// what is visible, not how much can be typed.
QLineEdit* cell(int chars, int point_size) {
  auto* e = new QLineEdit;
  e->setFont(kit_font(point_size));
  e->setAlignment(Qt::AlignCenter);
  e->setFixedWidth(e->fontMetrics().averageCharWidth() * chars + 14);
  return e;
}

QString row_colour(size_t student) { return student % 2 == 0 ? "#ffdfca" : "#ff9853"; }

}  // namespace

EvalManuelle::EvalManuelle(QWidget* parent, const common::WorkingFolder& folder)
    : QDialog(parent), folder_(folder) {
  setObjectName(QStringLiteral("eval_manuelle"));
  setWindowTitle(QStringLiteral("Evaluation manuelle"));
  set_window_icon(this, folder_);
  resize(1000, 700);  // larger on demand, for a long class list
  move(300, 8);
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(header_label(QStringLiteral("Création et modification notes évaluations")));

  auto* buttons = new QHBoxLayout;
  auto* sauver = text_button(QStringLiteral("Sauvegarder"), "sauvegarder");
  auto* import = text_button(QStringLiteral("Import"), "import");
  auto* supprime = text_button(QStringLiteral("Supprime"), "supprime");
  auto* efface = text_button(QStringLiteral("Efface"), "efface");
  auto* charge = text_button(QStringLiteral("Charge"), "charge");
  evaluations_ = new QComboBox;
  evaluations_->setObjectName(QStringLiteral("evaluations"));
  evaluations_->setFont(kit_font(10));
  evaluations_->setMinimumContentsLength(25);
  evaluations_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  new ComboboxToolTip(evaluations_);
  buttons->addStretch();
  for (auto* b : {sauver, import, supprime, efface, charge}) buttons->addWidget(b);
  buttons->addWidget(evaluations_);
  buttons->addStretch();
  layout->addLayout(buttons);

  auto* params = new QGroupBox(QStringLiteral("Paramètres évaluation"));
  params->setFont(kit_font(11, true));
  auto* p = new QHBoxLayout(params);
  p->setSpacing(4);
  classes_ = new QComboBox;
  classes_->setObjectName(QStringLiteral("classes"));
  classes_->setFont(kit_font(10));
  // Narrower than 30 characters so that the row fits the 1000-pixel window
  // with the fonts of any desktop; the tooltips show longer entries.
  classes_->setMinimumContentsLength(14);
  classes_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // The blank first entry stands for "no class": class_name() is then empty, and the handlers that
  // need a class return at once.
  classes_->addItem(QString());
  // The entries are bare file names, which affiche_liste_eleves() joins to the same folder again
  // to read the students.
  QDir dir(from_utf8(folder_.path(common::paths::kClasses).string()));
  classes_->addItems(dir.entryList(QDir::Files, QDir::Name));
  nom_ = new QLineEdit;
  nom_->setObjectName(QStringLiteral("nom_evaluation"));
  nom_->setFont(kit_font(10));
  nom_->setMinimumWidth(nom_->fontMetrics().averageCharWidth() * 16 + 10);
  competences_ = new QComboBox;
  competences_->setObjectName(QStringLiteral("critere"));
  competences_->setFont(kit_font(10));
  competences_->setMinimumContentsLength(18);
  competences_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  for (const std::string& c : competency_choices(classes::competency_file_path(folder_)))
    competences_->addItem(from_utf8(c));
  // Starts with no criterion chosen; adding items would otherwise have selected the first one.
  // ajout_critere() turns this -1 into 0.
  competences_->setCurrentIndex(-1);
  new ComboboxToolTip(competences_);
  coef_ = cell(3, 10);
  coef_->setObjectName(QStringLiteral("coef"));
  sur_ = cell(3, 10);
  sur_->setObjectName(QStringLiteral("sur"));
  ajouter_ = text_button(QStringLiteral("Ajouter"), "ajouter");
  p->addWidget(label(QStringLiteral("Classe")));
  p->addWidget(classes_);
  p->addWidget(label(QStringLiteral("Nom évaluation")));
  p->addWidget(nom_, 1);
  p->addWidget(label(QStringLiteral("Critere")));
  p->addWidget(competences_);
  p->addWidget(label(QStringLiteral("Coef")));
  p->addWidget(coef_);
  p->addWidget(label(QStringLiteral("Sur")));
  p->addWidget(sur_);
  p->addWidget(ajouter_);
  layout->addWidget(params);

  auto* frame = new QGroupBox(QStringLiteral("Classe"));
  frame->setFont(kit_font(11, true));
  auto* f = new QVBoxLayout(frame);
  area_ = new QScrollArea;
  area_->setObjectName(QStringLiteral("grille"));
  // The grid keeps its own size and scrolls instead of being squeezed into the visible area.
  // rebuild() relies on this together with its fixed-size layout.
  area_->setWidgetResizable(false);
  area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  f->addWidget(area_);
  layout->addWidget(frame, 1);

  // Connected only after the class list is filled: adding the first item to an empty combo box
  // changes its index, which would run choix_classe() before the button and the scroll area it
  // uses exist.
  connect(classes_, &QComboBox::currentIndexChanged, this, &EvalManuelle::choix_classe);
  connect(ajouter_, &QPushButton::clicked, this, &EvalManuelle::ajout_critere);
  connect(charge, &QPushButton::clicked, this, &EvalManuelle::charge_eval);
  connect(sauver, &QPushButton::clicked, this, &EvalManuelle::sauve_bilan_prof);
  connect(supprime, &QPushButton::clicked, this, &EvalManuelle::suppr_eval_manuelle);
  connect(efface, &QPushButton::clicked, this, &EvalManuelle::efface_eval);
  connect(import, &QPushButton::clicked, this, &EvalManuelle::integre_pronote_2);
  rebuild();
}

std::string EvalManuelle::class_name() const { return to_utf8(classes_->currentText()); }

// Worked out from the class selected at the time of the call, so it must not be used while the
// class is blank.
fs::path EvalManuelle::report() const { return report_file(folder_, class_name()); }

// Blocks until answered. Only an explicit Yes gives true, so dismissing the box counts as a
// refusal.
bool EvalManuelle::ask(const std::string& question) {
  return QMessageBox::question(this, QStringLiteral("Confirmation"), from_utf8(question),
                               QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void EvalManuelle::warn(const std::string& text) {
  QMessageBox::warning(this, QStringLiteral("ATTENTION !"), from_utf8(text));
}

// Restarts from an empty grid for the current class, dropping whatever was typed without saving. A
// class file that can't be read gives no students rather than an error. With keep_evaluation_list
// the combo box is left alone, which charge_eval() needs because the chosen name has to stay
// selected for a later save.
void EvalManuelle::affiche_liste_eleves(bool keep_evaluation_list) {
  ajouter_->setEnabled(true);
  nom_->clear();
  std::vector<std::string> students;
  const std::string name = class_name();
  if (!name.empty())
    students = classes::read_class_names(folder_.path(common::paths::kClasses) / fs::path(name))
                   .value_or(std::vector<std::string>{});
  grid_ = new_grid(std::move(students));
  if (!keep_evaluation_list) {
    evaluations_->clear();
    if (!name.empty()) {
      // The first entry is a prompt, not an evaluation. Loading and deleting compare the selection
      // with this same constant and ignore it, so the two must stay identical.
      evaluations_->addItem(from_utf8(std::string(kSearchName)));
      if (const auto table = read_report(report()))
        for (const std::string& e : evaluation_names(*table)) evaluations_->addItem(from_utf8(e));
      evaluations_->setCurrentIndex(0);
    }
  }
  rebuild();
}

void EvalManuelle::choix_classe(int) { affiche_liste_eleves(); }

// Draws the whole grid afresh from grid_ and does not read the old cells, so text not yet pulled
// is lost. Row 0 holds the remove buttons, rows 1 to 3 the criterion headers, and student i sits
// in row i + 4. Column 0 holds the names and column 1 is a narrow gap.
void EvalManuelle::rebuild() {
  // These vectors hold plain pointers to cells owned by the grid widget, which is deleted further
  // down when the new one is installed. They are emptied and refilled here so that none points
  // into the old grid.
  marks_.clear();
  headers_.clear();
  subjects_.clear();
  auto* w = new QWidget;
  w->setObjectName(QStringLiteral("grille_interieur"));
  auto* g = new QGridLayout(w);
  g->setHorizontalSpacing(0);
  g->setVerticalSpacing(2);
  // Makes the widget follow the layout's size hint; the scroll area does not resize it, so nothing
  // else would fit it to its cells.
  g->setSizeConstraint(QLayout::SetFixedSize);
  g->setColumnMinimumWidth(1, 8);
  const size_t count = grid_.students.size();
  if (count > 0) {
    const char* titles[] = {"Critère", "Coefficient", "Note maximum"};
    for (int r = 0; r < 3; ++r) {
      auto* l = label(QString::fromUtf8(titles[r]));
      l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      g->addWidget(l, r + 1, 0);
    }
    for (size_t i = 0; i < count; ++i) {
      auto* l = label(from_utf8(grid_.students[i]));
      l->setObjectName(QStringLiteral("eleve_%1").arg(i));
      l->setFixedWidth(l->fontMetrics().averageCharWidth() * 30 + 10);
      l->setAutoFillBackground(true);
      l->setStyleSheet(QStringLiteral("background: %1;").arg(row_colour(i)));
      // unscored is read only for a loaded evaluation, and must then have an entry for each
      // student.
      if (grid_.loaded && grid_.unscored[i]) {
        // Its cells are empty: say why, and what saving does with it.
        QFont italic = l->font();
        italic.setItalic(true);
        l->setFont(italic);
        l->setToolTip(QStringLiteral("Copie non notée par la correction (999) : elle reste non notée tant "
                                     "qu'aucune note n'est saisie."));
      }
      g->addWidget(l, static_cast<int>(i) + 4, 0);
    }
  }
  for (size_t q = 0; q < grid_.columns.size(); ++q) {
    const CriterionColumn& c = grid_.columns[q];
    // Each criterion takes two layout columns, its cells and a coloured separator: criterion 0
    // uses 2 and 3, criterion 2 uses 6 and 7.
    const int col = 2 * static_cast<int>(q) + 2;
    if (c.removable) {
      auto* remove = new QPushButton;
      remove->setObjectName(QStringLiteral("enleve_%1").arg(q));
      remove->setIcon(QIcon(from_utf8(folder_.resource("Logo_Suppr_crit.png").string())));
      remove->setIconSize(QSize(40, 40));
      remove->setFlat(true);
      remove->setStyleSheet(QStringLiteral("background: #f0f0f0; border: none;"));
      remove->setToolTip(QStringLiteral("Enlever ce critère"));
      // q is copied, so the button remembers the index its criterion had when drawn. Any change in
      // the order or number of columns must be followed by a rebuild, or the buttons would point
      // at the wrong criterion.
      connect(remove, &QPushButton::clicked, this, [this, q] { enleve_critere(q); });
      g->addWidget(remove, 0, col, Qt::AlignCenter);
    }
    std::array<QLineEdit*, 3> h{};
    const std::string* texts[] = {&c.competency, &c.coefficient, &c.maximum};
    for (int r = 0; r < 3; ++r) {
      h[static_cast<size_t>(r)] = cell(5, 12);  // room for 20.0
      h[static_cast<size_t>(r)]->setObjectName(QStringLiteral("entete_%1_%2").arg(q).arg(r));
      h[static_cast<size_t>(r)]->setText(from_utf8(*texts[r]));
      g->addWidget(h[static_cast<size_t>(r)], r + 1, col);
    }
    headers_.push_back(h);
    std::vector<QLineEdit*> column;
    for (size_t i = 0; i < count; ++i) {
      auto* e = cell(4, 15);
      e->setObjectName(QStringLiteral("note_%1_%2").arg(q).arg(i));
      // A column with fewer marks than there are students gets blank cells for the rest.
      e->setText(from_utf8(i < c.marks.size() ? c.marks[i] : std::string()));
      e->setProperty(kCellQ, static_cast<qulonglong>(q));
      e->setProperty(kCellStudent, static_cast<qulonglong>(i));
      e->installEventFilter(this);
      g->addWidget(e, static_cast<int>(i) + 4, col);
      auto* sep = label(QStringLiteral("     "));
      sep->setAutoFillBackground(true);
      sep->setStyleSheet(QStringLiteral("background: %1;").arg(row_colour(i)));
      g->addWidget(sep, static_cast<int>(i) + 4, col + 1);
      column.push_back(e);
    }
    marks_.push_back(std::move(column));
  }
  // The subject column exists only for a loaded evaluation and follows the last criterion pair:
  // with 3 criteria it lands in layout column 8. Its title goes in row 3, just above the first
  // student. Otherwise subjects_ stays empty and pull() skips it.
  if (grid_.loaded) {
    const int col = 2 * static_cast<int>(grid_.columns.size()) + 2;
    auto* title = label(QStringLiteral("Sujet"));
    title->setAlignment(Qt::AlignCenter);
    g->addWidget(title, 3, col);
    for (size_t i = 0; i < count; ++i) {
      auto* e = cell(4, 15);
      e->setObjectName(QStringLiteral("sujet_%1").arg(i));
      e->setText(from_utf8(grid_.subject_cells[i]));
      e->setProperty(kCellStudent, static_cast<qulonglong>(i));
      e->installEventFilter(this);
      g->addWidget(e, static_cast<int>(i) + 4, col);
      subjects_.push_back(e);
    }
  }
  area_->setWidget(w);  // deletes the previous grid
  grid_widget_ = w;
}

// Copies the text of the cells into grid_, matching them by position alone, so the cells must have
// been drawn from the same columns. The double bounds limit the copy to what both sides have. The
// text is taken as typed, with no check here.
void EvalManuelle::pull() {
  for (size_t q = 0; q < grid_.columns.size() && q < headers_.size(); ++q) {
    CriterionColumn& c = grid_.columns[q];
    c.competency = to_utf8(headers_[q][0]->text());
    c.coefficient = to_utf8(headers_[q][1]->text());
    c.maximum = to_utf8(headers_[q][2]->text());
    for (size_t i = 0; i < c.marks.size() && i < marks_[q].size(); ++i) c.marks[i] = to_utf8(marks_[q][i]->text());
  }
  for (size_t i = 0; i < subjects_.size() && i < grid_.subject_cells.size(); ++i)
    grid_.subject_cells[i] = to_utf8(subjects_[i]->text());
}

// Rewrites the header texts in place instead of rebuilding. It is reached from the event filter
// while a cell is still handling its event, and a rebuild would delete that cell.
void EvalManuelle::push_header() {
  for (size_t q = 0; q < grid_.columns.size() && q < headers_.size(); ++q) {
    headers_[q][0]->setText(from_utf8(grid_.columns[q].competency));
    headers_[q][1]->setText(from_utf8(grid_.columns[q].coefficient));
    headers_[q][2]->setText(from_utf8(grid_.columns[q].maximum));
  }
}

// Returns null outside the grid, which lets focus_cell() and the import loop pass indexes without
// checking them first.
QLineEdit* EvalManuelle::mark_cell(size_t q, size_t student) const {
  return q < marks_.size() && student < marks_[q].size() ? marks_[q][student] : nullptr;
}
QLineEdit* EvalManuelle::header_cell(size_t q, int row) const {
  return q < headers_.size() && row >= 0 && row < 3 ? headers_[q][static_cast<size_t>(row)] : nullptr;
}
QLineEdit* EvalManuelle::subject_cell(size_t student) const {
  return student < subjects_.size() ? subjects_[student] : nullptr;
}

void EvalManuelle::focus_cell(size_t q, size_t student) {
  if (QLineEdit* e = mark_cell(q, student)) {
    // Moving the focus sends a focus-in event back through eventFilter(). The reason given here is
    // not one of those it ignores, so moving by keyboard also calls affiche_bareme() for the
    // student reached.
    e->setFocus(Qt::OtherFocusReason);
    e->selectAll();  // the cursor ends at the end of the text
    area_->ensureWidgetVisible(e);
  }
}

// Watches the mark and subject cells for clicks, focus and navigation keys. Returning true
// swallows the event; whatever is not handled here goes on to the cell as usual.
bool EvalManuelle::eventFilter(QObject* watched, QEvent* event) {
  auto* e = qobject_cast<QLineEdit*>(watched);
  if (!e) return QDialog::eventFilter(watched, event);
  const size_t student = e->property(kCellStudent).toULongLong();
  const bool is_mark = e->property(kCellQ).isValid();
  // A click on a subject cell, or on a mark cell that already has the focus
  // (otherwise its focus-in does it); focus coming back from a message box
  // does not switch again, or a warning would come back for ever.
  if (event->type() == QEvent::MouseButtonPress && (!is_mark || e->hasFocus())) affiche_bareme(student);
  if (is_mark && event->type() == QEvent::FocusIn &&
      static_cast<QFocusEvent*>(event)->reason() != Qt::ActiveWindowFocusReason &&
      static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) {
    affiche_bareme(student);
    // Deferred because a mouse click gives the focus first and then places the cursor, which would
    // undo an immediate selection. With the cell as context, the call is dropped if a rebuild
    // deletes the cell beforehand.
    QTimer::singleShot(0, e, [e] { e->selectAll(); });
  }
  // Arrows and Enter move between cells, with Enter going right like the right arrow. They are
  // consumed even at an edge: with 3 criteria, Right in column 2 fails 3 < 3 and does nothing. The
  // line edit thus never moves its cursor with them, and Enter does not reach the dialog, where it
  // could press a default button.
  if (is_mark && event->type() == QEvent::KeyPress) {
    const size_t q = e->property(kCellQ).toULongLong();
    const size_t columns = grid_.columns.size(), count = grid_.students.size();
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Right:
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (q + 1 < columns) focus_cell(q + 1, student);
        return true;
      case Qt::Key_Left:
        if (q > 0) focus_cell(q - 1, student);
        return true;
      case Qt::Key_Down:
        if (student + 1 < count) focus_cell(q, student + 1);
        return true;
      case Qt::Key_Up:
        if (student > 0) focus_cell(q, student - 1);
        return true;
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Does nothing for a grid that was not loaded. The typed text is pulled first so that the
// namespace function of the same name, called with its qualifier, sees current values. If it
// returns a warning, the header cells are left as they are.
void EvalManuelle::affiche_bareme(size_t student) {
  if (!grid_.loaded) return;
  pull();
  const std::string warning = reports::affiche_bareme(grid_, student);
  if (!warning.empty()) {
    warn(warning);
    return;
  }
  push_header();
}

void EvalManuelle::ajout_critere() {
  if (class_name().empty()) return;
  pull();
  // The combo box counts from 0 and the callee from 1: the first entry gives 1, and -1 for no
  // choice gives 0.
  const int competency = competences_->currentIndex() + 1;  // 0 when none is chosen
  if (reports::ajout_critere(grid_, competency, to_utf8(coef_->text()), to_utf8(sur_->text()))) rebuild();
}

// Pulls before removing, because the indexes still match the cells on screen and the coming
// rebuild would lose marks typed in the other columns.
void EvalManuelle::enleve_critere(size_t column) {
  pull();
  reports::enleve_critere(grid_, column);
  // The button that called us goes with the old grid: draw once it has returned.
  QTimer::singleShot(0, this, [this] { rebuild(); });
}

void EvalManuelle::charge_eval() {
  const std::string chosen = to_utf8(evaluations_->currentText());
  // No class test is needed: without a class the list of evaluations is empty, so the chosen text
  // is empty too.
  if (chosen.empty() || chosen == kSearchName) return;
  // Has to come first: it clears the name and enables the add button, both of which are set
  // differently just below. It also provides the fresh student list against which the evaluation
  // is loaded.
  affiche_liste_eleves(/*keep_evaluation_list=*/true);
  ajouter_->setEnabled(false);
  nom_->setText(from_utf8(chosen));
  nom_->setCursorPosition(0);  // the typed part first
  const auto table = read_report(report());
  // A missing report, a name not found in it and a block that can't be parsed all end as an empty
  // optional, and so share one error message.
  const auto rows = table ? block_by_name(*table, chosen) : std::nullopt;
  const auto block = rows ? parse_block(*rows) : std::nullopt;
  if (!block) {
    QMessageBox::critical(this, QStringLiteral("Erreur"),
                          QStringLiteral("L'évaluation « %1 » n'a pas pu être lue dans le fichier de rapport de cette "
                                         "classe.")
                              .arg(from_utf8(chosen)));
    return;
  }
  LoadedGrid loaded = reports::charge_eval(*block, grid_.students);
  // A refusal keeps the blank grid drawn above, since grid_ is replaced only after this question.
  if (loaded.students_left && !ask(std::string(manual_text::kStudentsLeft))) return;
  grid_ = std::move(loaded.grid);
  rebuild();
}

// Builds a plan first and writes last. A warning, a stop or a refused question returns before the
// report is touched, and the typed marks stay on screen.
void EvalManuelle::sauve_bilan_prof() {
  if (class_name().empty() || grid_.columns.empty()) return;
  pull();
  const SavePlan plan =
      reports::sauve_bilan_prof(grid_, to_utf8(nom_->text()), to_utf8(evaluations_->currentText()),
                                common::date_time_text(std::chrono::system_clock::now()),
                                [this](const std::string& q) { return ask(q); });
  if (!plan.warning.empty()) {
    warn(plan.warning);
    return;
  }
  if (plan.stopped) return;
  if (plan.overwrites && !ask(std::string(manual_text::kOverwrite))) return;
  if (plan.unnamed && !ask(std::string(manual_text::kNoName))) return;
  // The error_code overload keeps a file system failure from throwing out of this slot. A folder
  // that already exists is not an error.
  std::error_code ec;
  fs::create_directories(report().parent_path(), ec);
  const auto status = write_evaluation(report(), plan);
  if (!status) {
    QMessageBox::critical(this, QStringLiteral("Erreur"), from_utf8(status.message));
    return;
  }
  // Reads the list of evaluations again so that the saved one appears, and leaves an empty grid
  // for the next entry.
  affiche_liste_eleves();
}

void EvalManuelle::suppr_eval_manuelle() {
  const std::string chosen = to_utf8(evaluations_->currentText());
  if (chosen.empty() || chosen == kSearchName) return;
  if (!ask(std::string(manual_text::kDelete))) return;
  auto table = read_report(report());
  if (!table) return;
  // The blocks are removed from the table in memory, then the whole report is written back. If
  // writing fails, the window is not refreshed and the list keeps the name.
  remove_blocks(*table, chosen);
  const auto status = write_report(report(), *table);
  if (!status) {
    QMessageBox::critical(this, QStringLiteral("Erreur"), from_utf8(status.message));
    return;
  }
  affiche_liste_eleves();
}

// Clears the screen only; the report file is not changed. Without a class the add button is
// disabled, whereas affiche_liste_eleves() would enable it.
void EvalManuelle::efface_eval() {
  if (class_name().empty()) {
    grid_ = new_grid({});
    rebuild();
    ajouter_->setEnabled(false);
    return;
  }
  affiche_liste_eleves();
}

void EvalManuelle::integre_pronote_2() {
  if (class_name().empty()) return;
  // The precheck and the import both work on grid_, so typed text has to be there before either
  // runs.
  pull();
  if (const std::string w = import_precheck(grid_); !w.empty()) {
    warn(w);
    return;
  }
  const QString chosen = ask_file(this, QFileDialog::AcceptOpen,
                                  QStringLiteral("Sélection fichier .csv contenant les notes à intégrer"),
                                  QDir::rootPath(), QStringLiteral("csv files (*.csv);;all files (*)"));
  if (chosen.isEmpty()) return;
  std::error_code ec;
  // The size is tested before reading so that an oversized file is not loaded into memory. If the
  // size can't be obtained, the test is skipped and the read below decides.
  if (const auto size = fs::file_size(fs::path(to_utf8(chosen)), ec); !ec && size > kMaxExportBytes) {
    warn(std::string(pronote_text::kTooLarge));
    return;
  }
  const auto bytes = common::read_file(fs::path(to_utf8(chosen)));
  if (!bytes) {
    QMessageBox::critical(this, QStringLiteral("Erreur"),
                          QStringLiteral("Impossible de lire le fichier « %1 ».")
                              .arg(from_utf8(fs::path(to_utf8(chosen)).filename().string())));
    return;
  }
  const PronoteImport result = integre_pronote(grid_, *bytes);
  // Only the texts of the mark cells change, as the import keeps the drawn grid. This is done
  // before the messages, so the marks are already visible behind them.
  for (size_t q = 0; q < grid_.columns.size(); ++q)
    for (size_t i = 0; i < grid_.students.size(); ++i)
      if (QLineEdit* e = mark_cell(q, i)) e->setText(from_utf8(grid_.columns[q].marks[i]));
  if (!result.warning.empty()) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("ATTENTION !"), from_utf8(result.warning), QMessageBox::Ok,
                    this);
    box.setInformativeText(from_utf8(result.detail));
    box.exec();
  }
  // Names the entries left out in a single message, one per line, shown after any warning has been
  // closed.
  if (!result.not_imported.empty()) {
    std::string list(pronote_text::kNotImportedTitle);
    for (const std::string& n : result.not_imported) list += "\n- " + n;
    warn(list);
  }
}

// Blocks until the window is closed. The window is a local object, so its cells and any unsaved
// marks go when this returns.
void eval_manuelle(QWidget* parent, const common::WorkingFolder& folder) {
  EvalManuelle window(parent, folder);
  window.exec();
}

}  // namespace elvan::reports::ui
