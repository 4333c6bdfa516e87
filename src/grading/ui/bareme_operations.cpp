/*
 * Carries out the menu operations on the two grading scales kept in the shared run state,
 * including saving them to a file, deleting a file and loading one. The file dialogs start in the
 * barèmes folder of the context, and an empty choice ends the operation with nothing changed.
 * Loading replaces both scales together with the values that describe them, then asks the main
 * window to show them again.
 */
#include <QFileInfo>
#include <QMessageBox>
#include <filesystem>

#include "grading/bareme.h"
#include "grading/ui/bareme_windows.h"
#include "widgets/window_kit.h"

namespace elvan::grading::ui {

using namespace widgets;  // the window kit

namespace fs = std::filesystem;

namespace {

const QString kFilters = QStringLiteral("Fichiers Barèmes (*.bar);;all files (*)");

QString baremes_folder(const BaremeContext& ctx) {
  return from_utf8(ctx.folder.path(common::paths::kBaremes).string());
}

}  // namespace

void remplir_quest_B(BaremeContext& ctx) {
  grading::remplir_quest_B(ctx.state.tab_reps_points, ctx.state.tab_reps_points_2);
}

void choix_type_bareme(BaremeContext& ctx, int type) {
  // The state keeps the type as well as the records, because the entry window reads type_bareme
  // when it builds new records at save.
  ctx.state.type_bareme = type;
  grading::choix_type_bareme(ctx.state.tab_reps_points, ctx.state.tab_reps_points_2, type);
}

void sauve_bareme(QWidget* parent, BaremeContext& ctx) {
  if (ctx.state.question_count() <= 0) {  // a file without questions loads as nothing
    QMessageBox::warning(parent, QStringLiteral("ATTENTION ! !"),
                         QStringLiteral("Le QCM n'a aucune question.\nLe barème n'a pas été sauvegardé."));
    return;
  }
  // Both refusals come before the dialog, so nobody picks a file name for a save that cannot
  // happen.
  if (!same_question_count(ctx.state.tab_reps_points, ctx.state.tab_reps_points_2,
                           ctx.state.question_count())) {
    QMessageBox::warning(parent, from_utf8(std::string(kUnequalTitle)),
                         from_utf8(std::string(kUnequalText)));
    return;
  }
  const QString chosen = ask_file(parent, QFileDialog::AcceptSave, QStringLiteral("Sélection du bareme"),
                                  baremes_folder(ctx), kFilters);
  if (chosen.isEmpty()) return;
  // A teacher who is not told believes the barème is saved.
  const common::Status saved =
      save_bareme_file(bareme_file_target(fs::path(to_utf8(chosen))),
                       {ctx.state.tab_reps_points, ctx.state.tab_reps_points_2, ctx.state.v});
  if (!saved) QMessageBox::warning(parent, QStringLiteral("ATTENTION ! !"), from_utf8(saved.message));
}

void Supprime_bareme(QWidget* parent, BaremeContext& ctx) {
  const QString chosen = ask_file(parent, QFileDialog::AcceptOpen,
                                  QStringLiteral("Suppression du bareme"), baremes_folder(ctx), QString());
  if (chosen.isEmpty()) return;
  const fs::path path(to_utf8(chosen));
  std::error_code ec;
  // remove returns false without an error when the file does not exist, so the result and the
  // error code are both tested.
  if (!fs::remove(path, ec) || ec)
    QMessageBox::warning(parent, QStringLiteral("ATTENTION ! !"),
                         QStringLiteral("Impossible de supprimer le fichier « %1 ».")
                             .arg(from_utf8(path.filename().string())));
}

void Charge_bareme(QWidget* parent, BaremeContext& ctx) {
  const QString chosen = ask_file(parent, QFileDialog::AcceptOpen,
                                  QStringLiteral("Chargement du bareme"), baremes_folder(ctx), kFilters);
  if (chosen.isEmpty()) return;
  auto file = load_bareme_file(fs::path(to_utf8(chosen)));
  if (!file) {  // a damaged or foreign file changes nothing, and says so
    QMessageBox::critical(parent, QStringLiteral("Erreur"),
                          QStringLiteral("Le fichier « %1 » n'est pas un barème lisible : rien n'a été changé.")
                              .arg(QFileInfo(chosen).fileName()));
    return;
  }
  // The file was parsed into a local value, so the state is touched only once loading has
  // succeeded. The question count and the type below are read from the new first table and must
  // follow this move: 20 records give nq "20".
  ctx.state.tab_reps_points = std::move(file->a);
  ctx.state.tab_reps_points_2 = std::move(file->b);
  ctx.state.v = static_cast<int>(file->pages);
  ctx.state.nq = std::to_string(ctx.state.tab_reps_points.size());
  ctx.state.type_bareme = stored_type(ctx.state.tab_reps_points);
  ctx.state.nom_bar = to_utf8(chosen);
  // Called last, so that the listener sees the finished state; calling an empty std::function
  // would throw.
  if (ctx.settings_changed) ctx.settings_changed();
}

}  // namespace elvan::grading::ui
