/*
 * Puts a drop-down list of QCM documents in the main window's frame and runs the action of the
 * chosen entry. The list is made afresh on each call and removes itself once an entry is picked;
 * the action then starts from the event loop, with the window rather than the list as its parent.
 * Two entries build a template from the barèmes held in the context, write it to the working
 * folder and open it; the others open a file from that folder or start the editor.
 */
#include <QAbstractItemView>
#include <algorithm>
#include <QComboBox>
#include <QMessageBox>
#include <QTimer>

#include "common/atomic_file.h"
#include "qcm/generator.h"
#include "qcm/templates.h"
#include "qcm/ui/qcm_windows.h"
#include "widgets/window_kit.h"

namespace elvan::qcm::ui {

namespace {

// The chooser sits at the bottom of the main window: its list opens upwards.
class UpwardList : public QComboBox {
 public:
  using QComboBox::QComboBox;
  // The base call must come first, because it creates and sizes the popup that is moved
  // afterwards. With the list's top at y = 600 and a popup 180 high, the popup goes to 420; with
  // the top at 100 it stops at 0.
  void showPopup() override {
    QComboBox::showPopup();
    QWidget* popup = view()->window();
    const QPoint top = mapToGlobal(QPoint(0, 0));
    popup->move(popup->x(), std::max(0, top.y() - popup->height()));
  }
};

void open_in_folder(QWidget* parent, QcmContext& ctx, const char* name) {
  widgets::open_document(parent, QString::fromStdString(ctx.folder.path(name).string()), ctx.desktop);
}

void write_template(QWidget* parent, QcmContext& ctx, OutputFormat format, const char* name) {
  const auto doc = qcm_template(ctx.state.question_count(), ctx.state.v, ctx.state.type_bareme,
                                ctx.state.tab_reps_points, ctx.state.tab_reps_points_2, ctx.folder);
  const auto path = ctx.folder.path(name);
  const std::string bytes = document_bytes(doc, format);
  // Empty bytes count as a failure, so an existing template is not replaced by an empty file; both
  // failures lead to the same message.
  const auto st = bytes.empty() ? common::Status::failure("") : common::write_file_atomically(path, bytes);
  if (!st) {
    QMessageBox::critical(parent, QStringLiteral("Erreur"),
                          QStringLiteral("Le fichier %1 n'a pas pu être écrit. S'il est ouvert dans un traitement "
                                         "de texte, fermez-le puis recommencez.")
                              .arg(QString::fromUtf8(name)));
    return;
  }
  widgets::open_document(parent, QString::fromStdString(path.string()), ctx.desktop);
}

}  // namespace

void edite_word(QWidget* parent, QcmContext& ctx) { write_template(parent, ctx, OutputFormat::Word, kTemplateWord); }
void edite_open_office(QWidget* parent, QcmContext& ctx) {
  write_template(parent, ctx, OutputFormat::LibreOffice, kTemplateLibreOffice);
}
void edite_fiche_word(QWidget* parent, QcmContext& ctx) { open_in_folder(parent, ctx, "Exemple_Fiche_reponses.docx"); }
void edite_fiche_pdf(QWidget* parent, QcmContext& ctx) { open_in_folder(parent, ctx, "Exemple_Fiche_reponses.pdf"); }
void edite_fiche_open(QWidget* parent, QcmContext& ctx) { open_in_folder(parent, ctx, "exemple_fiche_reponse.odt"); }
void ouvre_manuel(QWidget* parent, QcmContext& ctx) { open_in_folder(parent, ctx, "Manuel.pdf"); }

void edite_qcm(QWidget* frame, QcmContext& ctx) {
  // One list at a time in this place of the "Eleve/Note" frame.
  for (const char* other : {"choix_documents", "choix_resultats", "choix_evaluation"})
    if (auto* w = frame->findChild<QWidget*>(QLatin1String(other))) w->deleteLater();
  auto* list = new UpwardList(frame);
  list->setObjectName(QStringLiteral("choix_documents"));
  list->addItems({QString(), QStringLiteral("QCM Word simple"), QStringLiteral("QCM Libre Office simple"),
                  QStringLiteral("Création qcm"), QStringLiteral("Fiche réponses Woord"),
                  QStringLiteral("Fiche réponses Pdf"), QStringLiteral("Fiche Libre Office")});
  list->setCurrentIndex(0);
  list->setFont(widgets::kit_font(11));
  // About 20 characters, and no wider than what is left of the frame; the
  // open list shows the entries in full.
  list->move(275 + 2, 0 + 20);
  // The width stays between 100 and 150: a frame of 400 leaves 119, one of 500 gives 150.
  list->resize(std::min(150, std::max(100, frame->width() - 275 - 6)), 28);
  list->view()->setMinimumWidth(list->view()->sizeHintForColumn(0) + 24);
  list->show();
  QWidget* window = frame->window();
  // activated comes from a user's choice only, so setting index 0 above starts nothing. ctx is
  // held by reference and must outlive the window.
  QObject::connect(list, &QComboBox::activated, list, [list, window, &ctx](int k) {
    list->hide();
    list->deleteLater();
    // The action runs after the list is gone: it may open a modal window.
    QTimer::singleShot(0, window, [window, &ctx, k] {
      // The numbers are positions in addItems above, so both must change together; the blank entry
      // 0 only closes the list.
      switch (k) {
        case 1: edite_word(window, ctx); break;
        case 2: edite_open_office(window, ctx); break;
        case 3: gen_qcm(window, ctx); break;
        case 4: edite_fiche_word(window, ctx); break;
        case 5: edite_fiche_pdf(window, ctx); break;
        case 6: edite_fiche_open(window, ctx); break;
        default: break;
      }
    });
  });
}

}  // namespace elvan::qcm::ui
