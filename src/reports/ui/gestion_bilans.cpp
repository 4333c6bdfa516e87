/*
 * Runs the modal report browser: choosing a class or a date refills the student and evaluation
 * lists, choosing a student or an evaluation recomputes the table and the chart, and the buttons
 * export, summarise, print or delete. The report file is read again by each action that needs its
 * rows, while last_ keeps the figures last computed. The counter text doubles as state: as long as
 * it equals kNoReportCounter no report is on show, and printing and the prompt decide by it.
 * Deletions rewrite the file and then refill the evaluation list.
 */
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "classes/class_file.h"
#include "reports/ui/prompt_window.h"
#include "classes/competency_file.h"
#include "reports/report_files.h"
#include "reports/ui/bilans_windows.h"
#include "widgets/combobox_tooltip.h"
#include "widgets/window_kit.h"

namespace elvan::reports::ui {

using namespace widgets;  // the window kit

namespace fs = std::filesystem;

namespace {

// Both the text of a list entry and the value tested for: selection() turns it into a period, and
// the deletions refuse it.
const QString kTous = QStringLiteral("Tous");
const QString kAttention = QStringLiteral("ATTENTION ! !");
const QString kNoReportFile = QStringLiteral("Le fichier de rapport de cette classe n'existe pas");

// The class files of "Classes", by name (the order of a Windows folder);
// hidden files and names that cannot make report file names are no classes.
QStringList class_list(const common::WorkingFolder& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& e : fs::directory_iterator(folder.path(common::paths::kClasses), ec))
    if (e.is_regular_file(ec) && classes::is_valid_class_name(e.path().filename().string()))
      names.push_back(e.path().filename().string());
  // Directory iteration promises no order. The sort compares bytes, so capitals come before small
  // letters.
  std::sort(names.begin(), names.end());
  QStringList out;
  for (const auto& n : names) out << from_utf8(n);
  return out;
}

QComboBox* list(const char* name, int chars) {
  auto* c = new QComboBox;
  c->setObjectName(QString::fromLatin1(name));
  c->setFont(kit_font(10));
  c->setEditable(false);
  c->setMinimumContentsLength(chars);
  // The width follows the given number of characters, not the longest entry, so a long evaluation
  // name cannot push the other lists out of the fixed-size window.
  c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  c->setMaxVisibleItems(20);
  return c;
}

QLabel* text_label(const QString& text, const char* name = nullptr) {
  auto* l = new QLabel(text);
  l->setFont(kit_font(10));
  if (name) l->setObjectName(QString::fromLatin1(name));
  return l;
}

QGroupBox* frame(const QString& title) {
  auto* f = new QGroupBox(title);
  f->setFont(kit_font(11, true));
  return f;
}

}  // namespace

// ctx is kept by reference and must outlive the window. The lists are filled before their signals
// are connected.
GestionBilans::GestionBilans(QWidget* parent, ReportsContext& ctx) : QDialog(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("gestion_bilans"));
  setWindowTitle(QStringLiteral("Bilan élève"));
  set_window_icon(this, ctx_.folder);
  setFixedSize(1000, 550);
  move(200, 100);
  setModal(true);
  // Read once: competencies changed while the window is open appear in its table when it is next
  // opened.
  competencies_ = competency_texts(classes::competency_file_path(ctx_.folder));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 6, 8, 6);
  layout->setSpacing(4);
  layout->addWidget(header_label(QStringLiteral("Bilans Classes ou Elèves")));

  auto* parametres = frame(QStringLiteral("Paramètres"));
  auto* row = new QHBoxLayout(parametres);
  row->setContentsMargins(6, 4, 6, 4);
  classe_ = list("classe", 12);
  eleve_ = list("eleve", 30);
  bilan_ = list("bilan", 35);
  du_ = list("du", 10);
  au_ = list("au", 10);
  const std::pair<const char*, QComboBox*> fields[] = {
      {"Classe", classe_}, {"Elève", eleve_}, {"Bilan", bilan_}, {"Du :", du_}, {"Au :", au_}};
  for (const auto& [text, combo] : fields) {
    row->addWidget(text_label(QString::fromUtf8(text)));
    // The two lists with long texts share the spare width; the others keep their size.
    row->addWidget(combo, combo == bilan_ || combo == eleve_ ? 1 : 0);
  }
  new ComboboxToolTip(eleve_);
  new ComboboxToolTip(bilan_);
  layout->addWidget(parametres);

  auto* bilan_frame = frame(QStringLiteral("Bilan"));
  auto* inside = new QVBoxLayout(bilan_frame);
  inside->setContentsMargins(6, 4, 6, 4);
  auto* table_and_chart = new QHBoxLayout;
  tree_ = new QTreeWidget;
  tree_->setObjectName(QStringLiteral("tableau"));
  tree_->setFont(kit_font(10));
  tree_->setColumnCount(5);
  tree_->setHeaderLabels({QStringLiteral("#"), QStringLiteral("Compétences"), QStringLiteral("Elève %"),
                          QStringLiteral("Classe %"), QStringLiteral("Points")});
  tree_->setRootIsDecorated(false);
  tree_->header()->setDefaultAlignment(Qt::AlignCenter);
  tree_->header()->setStretchLastSection(false);
  tree_->header()->setFont(kit_font(10));
  // The competency column takes what the numbers leave, about 250 pixels.
  const int widths[] = {34, 250, 66, 66, 66};
  for (int c = 0; c < 5; ++c) tree_->setColumnWidth(c, widths[c]);
  // Has to follow the column widths above: 482 pixels of columns plus 22 make 504.
  tree_->setFixedWidth(34 + 250 + 3 * 66 + 22);
  tree_->setStyleSheet(QStringLiteral("QTreeView::item:selected { background: #347083; color: white; }"));
  table_and_chart->addWidget(tree_);
  chart_ = new CompetencyChart;
  chart_area_ = new QScrollArea;
  chart_area_->setObjectName(QStringLiteral("graphique_defilant"));
  chart_area_->setWidget(chart_);
  // The chart is stretched to the visible height until its own minimum height is larger; from
  // there on the area scrolls.
  chart_area_->setWidgetResizable(true);
  chart_area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  table_and_chart->addWidget(chart_area_, 1);
  inside->addLayout(table_and_chart, 1);
  auto* below = new QHBoxLayout;
  counter_ = text_label(from_utf8(std::string(kNoReportCounter)), "compteur");
  below->addWidget(counter_);
  problems_ = text_label(QString(), "lignes_illisibles");
  problems_->setStyleSheet(QStringLiteral("color: #B00020;"));
  problems_->setWordWrap(true);
  below->addWidget(problems_, 1);
  inside->addLayout(below);
  layout->addWidget(bilan_frame, 1);

  auto* buttons = new QHBoxLayout;
  // The order here fixes the indices b[0] to b[6] used in the connections below; a button inserted
  // in the middle shifts the actions of those after it.
  const std::pair<const char*, const char*> names[] = {
      {"Bilans classe", "bilans_classe"}, {"Bilans/élèves", "bilans_eleves"}, {"Quitter", "quitter"},
      {"Prompt", "prompt"},          {"Supprime Bilan", "supprime_bilan"}, {"Supprime Eleve", "supprime_eleve"},
      {"PDF Bilan", "pdf_bilan"}};
  std::vector<QPushButton*> b;
  for (const auto& [text, name] : names) {
    b.push_back(text_button(QString::fromUtf8(text), name));
    buttons->addWidget(b.back());
  }
  layout->addLayout(buttons);

  connect(b[0], &QPushButton::clicked, this, &GestionBilans::affiche_bilan);
  connect(b[1], &QPushButton::clicked, this, &GestionBilans::bilan_classe);
  connect(b[2], &QPushButton::clicked, this, &QDialog::reject);
  connect(b[3], &QPushButton::clicked, this, &GestionBilans::prompt);
  connect(b[4], &QPushButton::clicked, this, &GestionBilans::supprime_bilan);
  connect(b[5], &QPushButton::clicked, this, &GestionBilans::supprime_eleve);
  connect(b[6], &QPushButton::clicked, this, &GestionBilans::imprime_bilan);

  classe_->addItems(class_list(ctx_.folder));
  // Adding items to an empty list selects the first one. Index -1 undoes that, and the actions
  // take it to mean that no class is chosen.
  classe_->setCurrentIndex(-1);
  QStringList dates;
  for (const auto& d : period_dates(local_today(ctx_.now()))) dates << from_utf8(d);
  du_->addItems(dates);
  au_->addItems(dates);
  // Starts with the widest period. As both bounds are excluded, it covers the days from 364 before
  // today to 33 after.
  du_->setCurrentIndex(0);
  au_->setCurrentIndex(dates.size() - 1);

  // activated fires on a user's choice only, not when code changes the index, so refilling a list
  // does not set off a recomputation. For the same reason the choose_ methods call the handlers
  // themselves.
  connect(classe_, &QComboBox::activated, this, [this](int) { on_class_or_dates(); });
  connect(du_, &QComboBox::activated, this, [this](int) { on_class_or_dates(); });
  connect(au_, &QComboBox::activated, this, [this](int) { on_class_or_dates(); });
  connect(eleve_, &QComboBox::activated, this, [this](int) { rafraichir_tree(); });
  connect(bilan_, &QComboBox::activated, this, [this](int) { rafraichir_tree(); });
}

QString GestionBilans::counter() const { return counter_->text(); }
QString GestionBilans::problems() const { return problems_->text(); }

// Empty while no class is chosen; the actions check for that before they touch a file.
std::string GestionBilans::class_name() const { return to_utf8(classe_->currentText()); }

fs::path GestionBilans::report_path() const { return report_file(ctx_.folder, class_name()); }

Period GestionBilans::period() const { return {to_utf8(du_->currentText()), to_utf8(au_->currentText())}; }

// No value while the evaluation list is empty, which is the case before a class is chosen and for
// a class without a report file. The period matters for "Tous" alone; an evaluation chosen by name
// is taken whatever its date.
std::optional<Selection> GestionBilans::selection() const {
  if (bilan_->currentIndex() < 0) return std::nullopt;
  if (bilan_->currentText() == kTous) return Selection::all_in(period());
  return Selection::by_name(to_utf8(bilan_->currentText()));
}

// An unknown name gives index -1, which on_class_or_dates treats as no class: the table is cleared
// and nothing is loaded.
void GestionBilans::choose_class(const QString& name) {
  classe_->setCurrentIndex(classe_->findText(name));
  on_class_or_dates();
}

void GestionBilans::choose_student(const QString& name) {
  eleve_->setCurrentIndex(eleve_->findText(name));
  rafraichir_tree();
}

void GestionBilans::choose_evaluation(const QString& name) {
  bilan_->setCurrentIndex(bilan_->findText(name));
  rafraichir_tree();
}

void GestionBilans::choose_dates(const QString& from, const QString& to) {
  du_->setCurrentIndex(du_->findText(from));
  au_->setCurrentIndex(au_->findText(to));
  on_class_or_dates();
}

// Resetting the counter also switches "PDF Bilan" back to the whole class. last_ keeps its old
// figures, which imprime_bilan does not use in that state.
void GestionBilans::clear_table() {
  tree_->clear();
  chart_->clear();
  counter_->setText(from_utf8(std::string(kNoReportCounter)));
}

// Called with each fresh reading, so messages about an earlier file disappear; without a report
// the label is emptied.
void GestionBilans::show_problems(const std::optional<CheckedReport>& report) {
  const std::string text = report ? problems_text(report->problems) : std::string();
  QString shown = text.empty() ? QString() : QStringLiteral("Fichier de bilan : ") + from_utf8(text);
  // Without named competencies the table and the printed report have no line:
  // a fresh working folder has none until the teacher names them.
  if (report && competencies_.empty()) {
    if (!shown.isEmpty()) shown += QLatin1Char('\n');
    shown += from_utf8(std::string(kNoCompetencyNotice));
  }
  problems_->setText(shown);
}

void GestionBilans::on_class_or_dates() {
  // Figures of the former class or period must not stay on show. The table remains empty until a
  // student or an evaluation is chosen, because filling the lists computes nothing.
  clear_table();
  if (classe_->currentIndex() < 0) return;  // a date chosen before any class
  // The blank entry comes first and is selected below, so that no student is picked by default. If
  // the class file cannot be read, it is the only entry.
  liste_eleves_ = {" "};
  if (const auto names = classes::read_class_names(ctx_.folder.path(common::paths::kClasses) / class_name()))
    liste_eleves_.insert(liste_eleves_.end(), names->begin(), names->end());
  eleve_->clear();
  for (const auto& n : liste_eleves_) eleve_->addItem(from_utf8(n));
  eleve_->setCurrentIndex(0);
  fill_evaluations(true);
}

// With within_period, only evaluations dated inside the period are listed; after a deletion, all
// those left in the file are.
void GestionBilans::fill_evaluations(bool within_period) {
  // Clearing sets the index to -1; if no report follows, selection() has no value and
  // rafraichir_tree does nothing.
  bilan_->clear();
  const auto report = read_checked_report(report_path());
  show_problems(report);
  if (!report) return;  // no report file: not even "Tous"
  bilan_->addItem(kTous);
  for (const auto& name :
       evaluation_names(report->table, within_period ? std::optional<Period>(period()) : std::nullopt))
    bilan_->addItem(from_utf8(name));
  bilan_->setCurrentIndex(0);
}

void GestionBilans::rafraichir_tree() {
  const auto sel = selection();
  if (classe_->currentIndex() < 0 || !sel) return;
  const auto report = read_checked_report(report_path());
  show_problems(report);
  if (!report) return;  // the table stays as it was
  // Kept in the window because the PDF of a single student prints these figures without reading
  // the file again.
  last_ = rapport_eleve(report->table, to_utf8(eleve_->currentText()), liste_eleves_, *sel);
  tree_->clear();
  // One entry is added to each list per table line, which gives the chart the equal lengths it
  // relies on.
  std::vector<int> numbers;
  std::vector<std::optional<double>> student, klass;
  for (const TableLine& line : table_lines(last_, competencies_)) {
    // Built with the tree as parent, the item adds itself as the last line and belongs to the
    // tree, whose clear() deletes it.
    auto* item = new QTreeWidgetItem(tree_);
    item->setText(0, QString::number(line.k));
    item->setText(1, from_utf8(line.competence));
    item->setText(2, from_utf8(line.eleve));
    item->setText(3, from_utf8(line.classe));
    item->setText(4, from_utf8(line.points));
    item->setToolTip(1, from_utf8(line.competence));
    for (int c : {0, 2, 3, 4}) item->setTextAlignment(c, Qt::AlignCenter);
    if (line.colour != LineColour::none) {
      const QColor colour(line.colour == LineColour::below ? QStringLiteral("lightcoral")
                                                           : QStringLiteral("lightgreen"));
      for (int c = 0; c < 5; ++c) item->setBackground(c, colour);
    }
    numbers.push_back(line.k);
    student.push_back(percentage_value(line.eleve));
    klass.push_back(percentage_value(line.classe));
  }
  chart_->set_data(std::move(numbers), std::move(student), std::move(klass));
  // From here on a report counts as shown: "PDF Bilan" prints this student, and the prompt is
  // about them.
  counter_->setText(from_utf8(counter_text(last_.nbr_eval, last_.nbr_eval_tot)));
}

// Any answer but Yes, closing the box included, counts as a refusal.
bool GestionBilans::confirm(const QString& text) {
  return QMessageBox::question(this, QStringLiteral("Confirmation"), text, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

void GestionBilans::open(const fs::path& path) {
  open_document(this, from_utf8(path.string()), ctx_.desktop);
}

void GestionBilans::affiche_bilan() {
  // No class chosen and no readable report file lead to the same warning. The target path is built
  // in both cases but used only once a report has been read.
  const auto report = classe_->currentIndex() < 0 ? std::nullopt : read_checked_report(report_path());
  const fs::path target = export_workbook_path(ctx_.folder, class_name());
  if (!report) {
    QMessageBox::warning(this, kAttention, kNoReportFile);
    return;
  }
  // A workbook held open by a spreadsheet: said as such, not as a missing
  // report, which would make a teacher fear for a year of marks.
  if (const auto s = write_export_workbook(target, report->table); !s) {
    QMessageBox::warning(this, kAttention, from_utf8(s.message));
    return;
  }
  open(target);
}

void GestionBilans::bilan_classe() {
  const auto sel = selection();
  if (classe_->currentIndex() < 0 || !sel) return;
  const auto report = read_checked_report(report_path());
  if (!report) return;
  // Read from the class file instead of taken from liste_eleves_, whose blank first entry would
  // add a nameless row to the summary.
  const auto names = classes::read_class_names(ctx_.folder.path(common::paths::kClasses) / class_name());
  if (!names) return;
  const auto rows = class_summary(report->table, *names, *sel);
  const fs::path csv = summary_csv_path(ctx_.folder, class_name());
  const fs::path book = summary_workbook_path(ctx_.folder, class_name());
  // A file held open by a spreadsheet: said, and the old file kept.
  for (const common::Status& s :
       {write_summary_csv(csv, rows),
        write_summary_workbook(book, competency_names(classes::competency_file_path(ctx_.folder)), rows)})
    if (!s) {
      // Both writes have already run when the loop looks at their results, since the braced list
      // is evaluated first. A failed CSV therefore does not prevent the workbook from being
      // written; the first failure is the one reported, and nothing is opened.
      QMessageBox::critical(this, QStringLiteral("Erreur"), from_utf8(s.message));
      return;
    }
  open(book);
}

void GestionBilans::supprime_bilan() {
  const QString name = bilan_->currentText();
  // "Tous" stands for many evaluations, so it cannot be deleted as one.
  if (bilan_->currentIndex() < 0 || name == kTous) return;
  if (!confirm(QStringLiteral("Voulez-vous supprimer définitivement ce bilan ?\n\n") + name)) return;
  // Read after the answer, so that the rewrite starts from the file as it stands then.
  auto report = read_checked_report(report_path());
  // Every block of that name goes, not just the first. When none is found the file is not
  // rewritten.
  if (report && remove_blocks(report->table, to_utf8(name)) > 0) {
    if (const auto s = write_report(report_path(), report->table); !s)
      QMessageBox::critical(this, QStringLiteral("Erreur"), from_utf8(s.message));
  }
  // Refilled from the file whatever happened above, so after a failed write the evaluation is
  // still listed.
  fill_evaluations(false);
}

void GestionBilans::supprime_eleve() {
  if (classe_->currentIndex() < 0) return;
  const QString student = eleve_->currentText();
  if (!confirm(QStringLiteral("Voulez-vous supprimer définitivement l'élève ") + student +
               QStringLiteral(" de ce bilan ?")))
    return;
  // The conditions run in order: the "Tous" test comes before remove_student_row, which changes
  // the table in memory, and the file is written only if a row was dropped. Just the first row of
  // that name in the first matching block goes.
  auto report = read_checked_report(report_path());
  // "Tous" names no block: nothing to remove, and the file is left alone.
  if (report && bilan_->currentText() != kTous &&
      remove_student_row(report->table, to_utf8(bilan_->currentText()), to_utf8(student))) {
    if (const auto s = write_report(report_path(), report->table); !s)
      QMessageBox::critical(this, QStringLiteral("Erreur"), from_utf8(s.message));
  }
  fill_evaluations(false);
}

void GestionBilans::imprime_bilan() {
  if (classe_->currentIndex() < 0) return;
  // Right after a class is chosen the counter is still at its initial text, so the button prints
  // the whole class; once a student or an evaluation has been chosen and computed, it prints that
  // one report.
  const bool whole_class = counter_->text() == from_utf8(std::string(kNoReportCounter));
  std::vector<PrintedReport> reports;
  fs::path target;
  if (whole_class) {
    const auto report = read_checked_report(report_path());
    if (!report) return;
    // Uses the period of the two date lists, whichever evaluation is selected.
    reports = class_reports(report->table, liste_eleves_, class_name(), period(), competencies_);
    target = class_pdf_path(ctx_.folder);
  } else {
    const Period p = period();
    // A change of class or date resets the counter, so last_ is not printed under dates chosen
    // after it was computed. The two dates are printed even when the figures are those of a single
    // evaluation.
    reports.push_back(printed_report(to_utf8(eleve_->currentText()), class_name(), p.from, p.to, last_, competencies_));
    target = student_pdf_path(ctx_.folder);
  }
  // The document is opened only after a successful write; otherwise an older PDF could be taken
  // for the new one.
  if (const auto s = write_reports_pdf(target, reports); !s) {
    QMessageBox::critical(this, QStringLiteral("Erreur"), from_utf8(s.message));
    return;
  }
  open(target);
}

// Without a class the prompt window receives an empty choice; with a class but no report on show,
// it receives the class alone.
void GestionBilans::prompt() {
  PromptChoice choice;
  if (classe_->currentIndex() >= 0) choice.class_file = class_name();
  // One student's report on show: the prompt is about that student.
  if (!choice.class_file.empty() && counter_->text() != from_utf8(std::string(kNoReportCounter)) &&
      !eleve_->currentText().isEmpty())
    choice.student = to_utf8(eleve_->currentText());
  redige_prompt(this, ctx_.folder, choice);
}

void gestion_bilans(QWidget* parent, ReportsContext& ctx) {
  GestionBilans window(parent, ctx);
  // exec() returns when the window closes, so the caller's ctx need only last for this call, and
  // the window's child widgets go with it.
  window.exec();
}

}  // namespace elvan::reports::ui
