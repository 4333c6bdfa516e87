/*
 * Lets the user select, create, change, delete and list classes, each kept as a CSV file.
 * Selecting a class stores its file name in the shared run state and fills the code tables there.
 * The manager dialog is either idle or editing, and set_editing alone switches its text box and
 * buttons between the two. Names typed there pass through the checks of the class file functions
 * before anything is written. The class label outside these windows is refreshed through the
 * callback in ClassesContext.
 */
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <filesystem>

#include "classes/class_file.h"
#include "classes/ui/classes_windows.h"
#include "widgets/window_kit.h"

namespace elvan::classes::ui {

using namespace widgets;  // the window kit

namespace fs = std::filesystem;

// The state keeps the whole file name, so a selected class shows with its extension, as in
// "3A.csv".
QString class_label(const run::RunState& state) {
  return state.classe_nom.empty() ? kNoClass : from_utf8(state.classe_nom);
}

// The state changes before the callback runs because the label is computed from it. The callback
// may be unset. The code tables are not touched here; load_class_codes fills them.
void set_class_label(ClassesContext& ctx, const std::string& class_name) {
  ctx.state.classe_nom = class_name;
  if (ctx.show_class_label) ctx.show_class_label(class_label(ctx.state));
}

// Both tables are replaced even when the read fails, so no student of an earlier class stays
// behind.
bool load_class_codes(run::RunState& state, const fs::path& path) {
  auto loaded = load_codes(path);
  const ClassCodes codes = loaded ? *loaded : codes_without_class();
  state.codes_eleves = codes.codes_eleves;
  // The loop only adds or overwrites entries. Without clearing, going from a class of 30 to one of
  // 20 would leave codes 21 to 30 in the lookup.
  state.codes.clear();
  for (const auto& [code, name] : codes.codes) state.codes[code] = name;
  return loaded.has_value();
}

namespace {

QString classes_folder(const ClassesContext& ctx) {
  return from_utf8(ctx.folder.path(common::paths::kClasses).string());
}

// The box's text as typed. toPlainText() turns a no-break space into a plain
// one, which would make "DUPONT\u00a0Jean" and "DUPONT Jean" one name and
// rewrite the first on every "Modifier une classe"; a line break typed with
// Shift+Return still separates two names.
QString typed_text(const QPlainTextEdit* edit) {
  QStringList lines;
  for (QTextBlock block = edit->document()->begin(); block.isValid(); block = block.next())
    lines << block.text().replace(QChar::LineSeparator, QLatin1Char('\n'));
  return lines.join(QLatin1Char('\n'));
}

void refuse_class_name(QWidget* parent, const std::string& name) {
  QMessageBox::warning(parent, QStringLiteral("ATTENTION ! !"),
                       QStringLiteral("Le nom de classe %1 ne peut pas servir de nom de fichier.")
                           .arg(from_utf8(name)));
}

}  // namespace

void choix_classe(QWidget* parent, ClassesContext& ctx) {
  // While the file dialog is open, classe_choisie is already 1 and the list holds only the unknown
  // student. A cancelled or refused choice sets the flag back to 0 and empties the list.
  ctx.state.classe_choisie = 1;
  ctx.state.codes_eleves = codes_without_class().codes_eleves;
  const QString chosen =
      ask_file(parent, QFileDialog::AcceptOpen, QStringLiteral("Sélection fichier codes élèves"),
               classes_folder(ctx), QStringLiteral("csv files (*.csv);;all files (*)"));
  const std::string name = fs::path(to_utf8(chosen)).filename().string();
  // Cancelling gives an empty path and ends silently; the message is only for a file that was
  // picked and has an unsuitable name.
  if (!chosen.isEmpty() && !is_valid_class_name(name)) refuse_class_name(parent, name);
  if (chosen.isEmpty() || !is_valid_class_name(name)) {
    ctx.state.classe_choisie = 0;
    ctx.state.codes_eleves.clear();
    return;
  }
  set_class_label(ctx, name);
  load_class_codes(ctx.state, fs::path(to_utf8(chosen)));
  // codes_out_of_place needs a ClassCodes, which load_class_codes does not return, so the file is
  // read again. The class is already selected here: the warning informs and does not undo the
  // choice.
  if (const auto loaded = load_codes(fs::path(to_utf8(chosen)))) {
    const auto odd = codes_out_of_place(*loaded);
    if (!odd.empty())
      QMessageBox::warning(
          parent, QStringLiteral("Attention"),
          QStringLiteral("Dans ce fichier, le code de %1 élève(s) (dont %2) n'est pas son numéro de ligne "
                         "(1, 2, 3…). Ces élèves risquent de ne pas être reconnus sur les copies : "
                         "ouvrez-la avec « Modifier une classe » de « Gestion des classes » et validez pour renuméroter les codes.")
              .arg(odd.size())
              .arg(from_utf8(odd.front())));
  }
}

// The context is kept by reference and must outlive the dialog. Widgets placed in the layouts
// become children of the dialog or of its frame, and are deleted with them.
GestionClasses::GestionClasses(QWidget* parent, ClassesContext& ctx) : QDialog(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("gestion_classes"));
  setWindowTitle(QStringLiteral("Gestion des classes"));
  set_window_icon(this, ctx.folder);
  setFixedSize(550, 670);
  move(500, 30);
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  auto* header = header_label(QStringLiteral("Gestion des classes"));
  layout->addWidget(header);

  auto button = text_button;
  auto* actions = new QHBoxLayout;
  creer_ = button(QStringLiteral("Créer une classe"), "creer");
  modifier_ = button(QStringLiteral("Modifier une classe"), "modifier");
  supprimer_ = button(QStringLiteral("Supprimer une classe"), "supprimer");
  auto* quitter = button(QStringLiteral("Quitter"), "quitter");
  for (auto* b : {creer_, modifier_, supprimer_, quitter}) actions->addWidget(b);
  layout->addLayout(actions);

  auto* frame = new QGroupBox(QStringLiteral("Liste classe"));
  frame->setFont(kit_font(11, true));
  auto* frame_layout = new QVBoxLayout(frame);
  text_ = new QPlainTextEdit;
  text_->setObjectName(QStringLiteral("liste_classe"));
  text_->setFont(mono_font(12));
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  frame_layout->addWidget(text_);
  layout->addWidget(frame, 1);

  auto* bottom = new QHBoxLayout;
  valider_ = button(QStringLiteral("Valider"), "valider");
  annuler_ = button(QStringLiteral("Annuler"), "annuler");
  bottom->addStretch();
  bottom->addWidget(valider_);
  bottom->addWidget(annuler_);
  bottom->addStretch();
  layout->addLayout(bottom);

  connect(creer_, &QPushButton::clicked, this, &GestionClasses::creer);
  connect(modifier_, &QPushButton::clicked, this, &GestionClasses::modifier);
  connect(supprimer_, &QPushButton::clicked, this, &GestionClasses::supprimer);
  connect(valider_, &QPushButton::clicked, this, &GestionClasses::valider);
  connect(annuler_, &QPushButton::clicked, this, &GestionClasses::annuler);
  // This button is not among those set_editing switches, so the dialog can be closed in the middle
  // of an edit; the typed text is then dropped.
  connect(quitter, &QPushButton::clicked, this, &QDialog::accept);
  // Has to come after all the widgets are created, since it uses the text box and five of the
  // buttons.
  set_editing(false);
}

void GestionClasses::set_editing(bool on) {
  editing_ = on;
  // The box is emptied only on leaving the editing state, so names are visible only while they can
  // be changed.
  if (!on) text_->clear();
  text_->setReadOnly(!on);
  for (auto* b : {creer_, modifier_, supprimer_}) b->setEnabled(!on);
  for (auto* b : {valider_, annuler_}) b->setEnabled(on);
}

// Starts from an empty list. No file name is asked for here; that happens in valider, once the
// names are accepted.
void GestionClasses::creer() {
  set_editing(true);
  text_->clear();
  text_->setFocus();
}

void GestionClasses::modifier() {
  set_editing(true);
  // The selection is cleared before the file dialog opens, so no class is selected afterwards,
  // even if the dialog is cancelled.
  set_class_label(ctx_, "");
  const QString chosen = ask_file(this, QFileDialog::AcceptOpen, QStringLiteral("Ouverture classe"),
                                  classes_folder(ctx_), QString());
  if (chosen.isEmpty()) {
    set_editing(false);
    return;
  }
  QStringList lines;
  // Only the names are loaded. The codes in the file are left out, and valider writes new ones
  // from the line order, which is how a file with irregular codes gets renumbered.
  if (auto names = read_class_names(fs::path(to_utf8(chosen))))
    for (const auto& n : *names) lines << from_utf8(n);
  text_->setPlainText(lines.join(QLatin1Char('\n')));
  text_->setFocus();
}

void GestionClasses::supprimer() {
  const QString chosen = ask_file(this, QFileDialog::AcceptOpen, QStringLiteral("Suppression classe"),
                                  classes_folder(ctx_), QString());
  if (chosen.isEmpty()) return;
  set_class_label(ctx_, "");
  const auto answer = QMessageBox::question(
      this, QStringLiteral("Attention !"),
      QStringLiteral("Voulez-vous supprimer définitivement la classe ") + chosen);
  // Any answer other than Yes keeps the file.
  if (answer != QMessageBox::Yes) return;
  // With ec, a removal that fails does not throw through Qt's event handling.
  std::error_code ec;
  fs::remove(fs::path(to_utf8(chosen)), ec);
}

// Checks the names, then the target, then writes. Refused names, a refused file name or a failed
// write each return before set_editing(false), so the typed list stays in the box for correction.
void GestionClasses::valider() {
  const NameList list = check_class_names(to_utf8(typed_text(text_)));
  if (!list.ok()) {
    QMessageBox::warning(this, QStringLiteral("ATTENTION ! !"), from_utf8(list.warning));
    return;
  }
  const QString chosen =
      ask_file(this, QFileDialog::AcceptSave, QStringLiteral("Sélection Classe"), classes_folder(ctx_),
               QStringLiteral("Fichiers Classes (*.csv);;all files (*)"));
  if (!chosen.isEmpty()) {
    // The extension is added before the name is checked, so typing "3A" gives "3A.csv" for the
    // check, the write and the comparison with classe_nom, which is a file name too.
    const fs::path target = class_file_target(fs::path(to_utf8(chosen)));
    const std::string name = target.filename().string();
    if (!is_valid_class_name(name)) {
      refuse_class_name(this, name);
      return;
    }
    const common::Status written = write_class_file(target, list.names);
    if (!written) {
      QMessageBox::warning(this, QStringLiteral("ATTENTION ! !"), from_utf8(written.message));
      return;
    }
    // The selected class was rewritten: its codes follow the new numbering.
    // Only that very file: "3A.csv" must not reload a selected "A.csv".
    if (!ctx_.state.classe_nom.empty() && name == ctx_.state.classe_nom) load_class_codes(ctx_.state, target);
  }
  set_editing(false);
}

// Editing changes only the text box, never the file, so emptying the box is enough to cancel.
void GestionClasses::annuler() { set_editing(false); }

// exec returns when the dialog is closed, so the window can live on the stack and its reference to
// ctx stays valid throughout.
void gestion_classes(QWidget* parent, ClassesContext& ctx) {
  GestionClasses window(parent, ctx);
  window.exec();
}

QString student_list_text(const ClassesContext& ctx) {
  if (ctx.state.classe_nom.empty())
    return QStringLiteral(
        "\n\n\n              Pas de classe à afficher.\n\nVeuillez sélectionner une classe avec le "
        "bouton CLASSE.");
  // The stored name is about to be joined to the classes folder, so it must be a plain file name.
  // An unsuitable name or an unreadable file gives an empty text.
  if (!is_valid_class_name(ctx.state.classe_nom)) return {};
  const auto names =
      read_class_names(ctx.folder.path(common::paths::kClasses) / fs::path(ctx.state.classe_nom));
  if (!names) return {};
  QStringList lines;
  for (const auto& line : student_list_lines(*names)) lines << from_utf8(line);
  return lines.join(QLatin1Char('\n'));
}

// Returns while the window is still open. Closing it deletes it, so the returned pointer must not
// be used after that. The text is taken once, at opening, and does not follow a later change of
// class.
QWidget* voir_liste_eleves(QWidget* parent, ClassesContext& ctx) {
  auto* window = new QDialog(parent);
  window->setObjectName(QStringLiteral("liste_eleves"));
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(QStringLiteral("Liste des élèves de la classe sélectionnée"));
  set_window_icon(window, ctx.folder);
  window->setFixedSize(510, 350);
  window->move(600, 80);
  auto* layout = new QVBoxLayout(window);
  auto* header = header_label(QStringLiteral("Liste des élèves"));
  layout->addWidget(header);
  auto* text = new QPlainTextEdit;
  text->setObjectName(QStringLiteral("texte_eleves"));
  text->setFont(mono_font(12));
  text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text->setPlainText(student_list_text(ctx));
  text->setReadOnly(true);
  layout->addWidget(text);
  window->show();
  return window;
}

}  // namespace elvan::classes::ui
