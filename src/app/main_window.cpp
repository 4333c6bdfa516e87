/*
 * Builds the main window at absolute positions and links its controls to the shared run state.
 * Each icon button, and a right click on the copy, passes a name to trigger, which runs the action
 * stored under it or shows a notice; set_action fills that table. Choices in the questionnaire
 * lists and boxes go straight into ctx_.state. A corrected page travels from its image file into
 * state.qcm_vis and, scaled, onto the canvas; dragging then lays an enlarged part over it, and
 * releasing redraws the page. build must have run before texts or pages are set, since it creates
 * the widgets they use.
 */
#include "app/main_window.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontMetrics>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/copy_canvas.h"
#include "app/magnifier.h"
#include "app/style.h"
#include "common/text.h"
#include "run/driver.h"
#include "run/page_source.h"
#include "widgets/tooltip.h"
#include "widgets/wheel_routing.h"

namespace elvan::app {

namespace {

constexpr int kTooltipDelay = 700;

// x and y are offsets inside the frame, before icon_button adds the frame insets. w and h give the
// icon's size, and the button is 6 larger each way, so a 35 x 35 icon sits in a 41 x 41 button.
struct ButtonSpec {
  // Must be one of the keys that build puts in its frames map; an unknown name would yield a null
  // parent there.
  const char* frame;
  const char* name;  // object name: the operation it starts
  int x, y;
  const char* icon;
  int w, h;
  const char* tip;
};

// Every icon button of the window, frame by frame.
const ButtonSpec kButtons[] = {
    {"frame_scanner", "enregistrement_on", 7, 10, "record.png", 33, 33,
     "Déclenche la sauvegarde de chaque correction faite par la vidéo"},
    {"frame_scanner", "enregistrement_off", 50, 10, "stop_record.png", 33, 33,
     "Déclenche l'arrêt de la sauvegarde des corrections faites par la vidéo"},
    {"frame_scanner", "scanner_video", 7, 52, "Logo_Camera.png", 75, 125,
     "Corrige les QCM à partir d'une source vidéo."},
    {"frame_scanner", "scanner_photos", 7, 200, "Logo_Photo.png", 75, 125,
     "Corrige les QCM à partir de photos."},
    {"frame_scanner", "scanner_pdf", 7, 335, "Logo_Pdf.png", 75, 125,
     "Corrige les QCM à partir d'un fichier pdf."},
    {"frame_correction", "copie_precedente", 7, 5, "Logo_fleche_gauche.png", 35, 35,
     "Affiche la copie précédente"},
    {"frame_correction", "copie_suivante", 50, 5, "Logo_fleche_droite.png", 35, 35,
     "Affiche la copie suivante"},
    {"frame_correction", "parametres_avances", 7, 48, "Logo_Engrenage.png", 35, 35,
     "Accès aux paramètres avancés d'Elvan"},
    {"frame_correction", "editeur_pdf", 50, 48, "Logo_Gomme.png", 35, 35,
     "Modification d'un fichier PDF (Ajout/Suppression/déplacement/Rotation de pages ou photos"},
    {"frame_correction", "bilan_erreurs", 7, 90, "Logo_Erreur.png", 35, 35,
     "Affichage des messages d'erreurs de la dernière correction"},
    {"frame_correction", "eval_manuelle", 50, 90, "Logo_Retouches.png", 35, 35,
     "Modification/Création des résultats d'une évaluation"},
    {"frame_correction", "chemin_sauvegarde", 7, 133, "Logo_Chemin.png", 35, 35,
     "Saisie du chemin vers le dossier de sauvegarde des résultats"},
    {"frame_correction", "sauvegarde_fichiers", 50, 133, "Logo_Resultats.png", 35, 35,
     "Création des fichiers de résultats (Copies corrigées, Corrections et Notes"},
    {"frame_baremes", "saisie_bareme_A", 3, 1, "Logo_Sujet_A.png", 35, 35,
     "Saisie des bonnes réponses et points pour le sujet A"},
    {"frame_baremes", "saisie_bareme_B", 47, 1, "Logo_Sujet_B.png", 35, 35,
     "Saisie des bonnes réponses et points pour le sujet B"},
    {"frame_baremes", "remplir_quest_B", 92, 1, "Logo_A_B.png", 35, 35,
     "Saisi le barème du sujet A dans le sujet B"},
    {"frame_baremes", "sauve_bareme", 3, 50, "Logo_Sauver.png", 35, 35,
     "Explorateur pour la sauvegarde les barèmes courants des sujets A et B"},
    {"frame_baremes", "Supprime_bareme", 47, 50, "Logo_Supprimer.png", 35, 35,
     "Explorateur pour supprimer un barème sauvegardé"},
    {"frame_baremes", "Charge_bareme", 92, 50, "Logo_Charger.png", 35, 35,
     "Explorateur pour charger un barème sauvegardé"},
    {"frame_classe", "choix_classe", 3, 1, "Logo_Selection_Classes.png", 35, 35,
     "Sélection de la classe corrigée"},
    {"frame_classe", "voir_liste_eleves", 47, 1, "Logo_Liste_Eleves.png", 35, 35,
     "Affichage de la liste des élèves de la classe sélectionnée"},
    {"frame_classe", "denom_criteres", 92, 1, "Btn_criteres_2.png", 35, 35,
     "Création/Suppression/Modifications des compétences évaluées"},
    {"frame_edition", "gestion_bilans", 3, 1, "Logo_Gestion_Bilans.png", 35, 35,
     "Accès aux bilans des élèves et des classes et à la création d'appréciations"},
    {"frame_edition", "gestion_classes", 47, 1, "Logo_Gestion_Classes.png", 35, 35,
     "Création/Suppression/Modification de classes"},
    {"frame_edition", "edite_qcm", 92, 1, "Logo_Edition_Qcm.png", 35, 35,
     "Editeur pour créé un QCM au format Word ou Libre Office"},
    {"frame_edition", "acquisition_video", 3, 50, "Logo_Video.png", 35, 35,
     "Réglages du flux vidéo (sources et paramètres)."},
    {"frame_edition", "ouvre_manuel", 92, 50, "Logo_Aide.png", 35, 35,
     "Affiche le fichier d'aide d'Elvan"},
    {"frame_resultats", "voir_corriges", 5, 1, "Logo_Corriges_2.png", 35, 35,
     "Affiche les copies corrigées à partir d'un fichier PDF"},
    {"frame_resultats", "voir_corrections", 50, 1, "Logo_Corrections.png", 35, 35,
     "Affiche le fichier PDF des corrections uniquement"},
    {"frame_resultats", "choix_affichage_insertion_resultats", 95, 1, "Logo_Notes.png", 35, 35,
     "Affichage des notes, insertion des notes dans un bilan existant\net visualisation des statistiques"},
    {"frame_resultats", "voir_resultats_eleves", 5, 47, "Logo_Copies.png", 35, 35,
     "Accès aux copies de chaque élève individuellement"},
};

// x and y mark the middle of the text, not its corner. A text that measures 100 x 20 and is given
// (203, 240) has its top left corner at (153, 230). Newlines in the text count towards that
// height.
struct HomeText {
  int x, y;
  const char* text;
  bool bold;
};

const HomeText kHomeTexts[] = {
    {203, 240, "Si aucune connexion, vérifiez votre connexion.", false},
    {205, 260, "Si vous utilisez un proxy, entrez les adresses IP", false},
    {177, 280, "et ports dans les paramètres avancés.", false},
    {150, 300, "'Correction' - Ligne 1,Bouton 1", false},
    {160, 330, "Vérifiez que la webcam fonctionne", true},
    {190, 360, "'Edition' - Ligne 2,Bouton 1 - 'Voir la vidéo'\nSinon, essayer de changer la source", false},
    {175, 410, "Vérifiez que vous avez les applications", true},
    {167, 430, "nécessaires pour afficher les fichiers", true},
    {135, 450, "Word, Excel ou Libre Office.", true},
};

// set_status picks an entry by the numeric value of StatusIcon, so the order in both arrays must
// follow that enum and must be the same in each.
const char* kStatusGreen[] = {"Logo_Suj_vert.png", "Logo_Quest_vert.png", "Logo_ID_vert.png"};
const char* kStatusRed[] = {"Logo_Suj_rouge.png", "Logo_Quest_rouge.png", "Logo_ID_rouge.png"};

const QString kClasseTip = QStringLiteral("Classe sélectionnée");
const QString kNomBarTip = QStringLiteral("Nom du barème courant");

// The name is added only when the widget can't show it whole: with cut set, the class tip and the
// name "3A" give "Classe sélectionnée :" with "3A" on a second line. Otherwise the plain tip comes
// back, which also removes a name added earlier.
QString full_name_tip(const QString& tip, const QString& name, bool cut) {
  return cut ? tip + QStringLiteral(" :\n") + name : tip;
}

QFont canvas_font(int size, bool bold) {
  QFont f = QApplication::font();  // the toolkit's default family
  f.setPointSize(size);
  f.setBold(bold);
  return f;
}

// Brings grey and four-channel images to three-channel BGR first, because the QImage format below
// is fixed. An empty Mat gives a null QImage.
QImage to_qimage(const cv::Mat& m) {
  if (m.empty()) return {};
  cv::Mat bgr;
  if (m.channels() == 1) cv::cvtColor(m, bgr, cv::COLOR_GRAY2BGR);
  else if (m.channels() == 4) cv::cvtColor(m, bgr, cv::COLOR_BGRA2BGR);
  else bgr = m;
  // This QImage constructor only wraps the Mat's memory, and a converted bgr is freed on return,
  // so copy() is what keeps the pixels valid. Passing step lets rows be longer than their visible
  // pixels, as in a view on part of a larger image.
  return QImage(bgr.data, bgr.cols, bgr.rows, static_cast<int>(bgr.step), QImage::Format_BGR888).copy();
}

}  // namespace

// The window keeps a reference to the context and also enters itself in it, so the context must
// outlive the window.
MainWindow::MainWindow(AppContext& ctx) : ctx_(ctx) {
  ctx_.main_window = this;
  setObjectName("fenetre_principale");
  setWindowTitle("E.L.V.A.N. IA");
  setWindowIcon(app_icon(ctx_.folder));
  // No layout manages the widgets: the coordinates in build and in the tables are meant for
  // exactly this size.
  setFixedSize(700, 715);
  move(100, 3);
  build();
}

// The frame is parented to the central widget, so setCentralWidget must come first. Qt's parent
// ownership then deletes the frame and its contents with the window.
QGroupBox* MainWindow::frame(const QString& name, const QString& title, int x, int y, int w, int h) {
  auto* f = new QGroupBox(title, centralWidget());
  f->setObjectName(name);
  f->setGeometry(x, y, w, h);
  return f;
}

// The name is both the object name, by which findChild can reach the button, and the key handed to
// trigger. The action is looked up at each click, so it may be registered or replaced after the
// button exists.
QPushButton* MainWindow::icon_button(QGroupBox* parent, const QString& name, int x, int y,
                                     const QString& icon, QSize size, const QString& tip) {
  auto* b = new QPushButton(parent);
  b->setObjectName(name);
  const QPixmap pic = load_picture(ctx_.folder, icon, size);
  // Without its picture the button keeps its place, size and tooltip and still works; it just has
  // no icon.
  if (!pic.isNull()) {
    b->setIcon(QIcon(pic));
    b->setIconSize(size);
  }
  b->setGeometry(x + kFrameInsetX, y + kFrameInsetY, size.width() + 6, size.height() + 6);
  // Focus comes by the Tab key only, so clicking a button doesn't take the keyboard focus away
  // from the field being edited.
  b->setFocusPolicy(Qt::TabFocus);
  widgets::add_tooltip(b, tip, kTooltipDelay);
  connect(b, &QPushButton::clicked, this, [this, name] { trigger(name); });
  return b;
}

QLabel* MainWindow::label(QWidget* parent, const QString& name, const QString& text, int x, int y,
                          const QFont& f) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(name);
  l->setFont(f);
  l->move(x + kFrameInsetX, y + kFrameInsetY);
  l->adjustSize();
  return l;
}

void MainWindow::build() {
  auto* central = new QWidget(this);
  central->setObjectName("central");
  // Has to precede the calls to frame, which take centralWidget() as the parent.
  setCentralWidget(central);

  // Keyed by object name so that the rows of kButtons can find their frame by text.
  std::map<QString, QGroupBox*> frames;
  frames["frame_scanner"] = frame("frame_scanner", "Scanner", 5, 1, 100, 500);
  frames["frame_copie"] = frame("frame_copie", "Copie corrigée", 110, 1, 430, 600);
  frames["frame_correction"] = frame("frame_correction", "Correction", 5, 505, 100, 204);
  frames["frame_eleve"] = frame("frame_eleve", "Eleve/Note", 110, 605, 430, 105);
  frames["frame_questionnaire"] = frame("frame_questionnaire", "Questionnaire", 545, 1, 145, 200);
  frames["frame_baremes"] = frame("frame_baremes", "Barèmes", 545, 205, 145, 155);
  frames["frame_classe"] = frame("frame_classe", "Classe", 545, 363, 145, 98);
  frames["frame_edition"] = frame("frame_edition", "Edition", 545, 466, 145, 124);
  frames["frame_resultats"] = frame("frame_resultats", "Résultats", 545, 590, 145, 120);

  for (const ButtonSpec& b : kButtons)
    icon_button(frames[b.frame], b.name, b.x, b.y, b.icon, QSize(b.w, b.h), QString::fromUtf8(b.tip));
  // These lookups need the buttons from the loop above, and set_browsing_enabled dereferences both
  // pointers at once, so the three steps can't be reordered.
  previous_ = findChild<QPushButton*>("copie_precedente");
  next_ = findChild<QPushButton*>("copie_suivante");
  set_browsing_enabled(false);

  // Copy canvas and what sits under it.
  QGroupBox* copie = frames["frame_copie"];
  canvas_ = new CopyCanvas(copie);
  canvas_->move(7 + kFrameInsetX, 5 + kFrameInsetY);
  connect(canvas_, &CopyCanvas::dragged, this, &MainWindow::zoom);
  connect(canvas_, &CopyCanvas::released, this, [this](QPoint) { efface(); });
  // No button carries this name and build registers no action for it, so a right click shows the
  // notice of trigger until set_action supplies one.
  connect(canvas_, &CopyCanvas::right_pressed, this, [this](QPoint) { trigger("modif_points"); });
  prompt_ = new QLabel(copie);
  prompt_->setObjectName("invite_page");
  prompt_->setFont(ui_font(15));
  prompt_->setStyleSheet("color: #555555;");
  prompt_->setGeometry(200 + kFrameInsetX, 547 + kFrameInsetY - 8, 225, 30);
  // Both colours are loaded once here, so set_status only swaps pixmaps when pages change. The
  // icons start green, 25 apart: x = 10, 35 and 60 before the inset.
  for (int k = 0; k < 3; ++k) {
    status_green_[k] = load_picture(ctx_.folder, kStatusGreen[k], QSize(20, 20));
    status_red_[k] = load_picture(ctx_.folder, kStatusRed[k], QSize(20, 20));
    status_[k] = new QLabel(copie);
    status_[k]->setObjectName(QString("statut_%1").arg(k));
    status_[k]->setGeometry(10 + 25 * k + kFrameInsetX, 550 + kFrameInsetY, 20, 20);
    status_[k]->setPixmap(status_green_[k]);
  }
  moins_ = load_picture(ctx_.folder, "Logo_Suppr_crit.png", QSize(40, 40));

  // Student and note.
  QGroupBox* eleve = frames["frame_eleve"];
  const QFont big = ui_font(18);
  const QString grey = "color: #555555;";
  eleve_ = label(eleve, "label_eleve", "Eleve : ...", 5, 15 - 12, big);
  sujet_ = label(eleve, "label_sujet", "Sujet : ...", 5, 47 - 12, big);
  note_ = label(eleve, "label_note", "Note : ...", 105, 47 - 12, big);
  page_ = label(eleve, "label_page", "p.00", 360, 47 - 12, big);
  for (QLabel* l : {eleve_, sujet_, note_, page_}) l->setStyleSheet(grey);

  build_questionnaire(frames["frame_questionnaire"]);

  // Selected class and current barème name.
  classe_label_ = new QLabel("...", frames["frame_classe"]);
  classe_label_->setObjectName("classe_selectionnee");
  classe_label_->setFont(ui_font(12));
  classe_label_->setAlignment(Qt::AlignCenter);
  classe_label_->setGeometry(3 + kFrameInsetX, 50 + kFrameInsetY, 136, 24);
  classe_tip_ = widgets::add_tooltip(classe_label_, kClasseTip, kTooltipDelay);

  nom_bar_ = new QLineEdit(QString::fromStdString(ctx_.state.nom_bar), frames["frame_baremes"]);
  nom_bar_->setObjectName("Nom_bar");
  nom_bar_->setFont(ui_font(12));
  nom_bar_->setAlignment(Qt::AlignCenter);
  nom_bar_->setGeometry(3 + kFrameInsetX, 100 + kFrameInsetY, 136, 28);
  nom_bar_tip_ = widgets::add_tooltip(nom_bar_, kNomBarTip, kTooltipDelay);
  // textChanged fires for typing and for setText alike, so this one handler keeps the state and
  // the tooltip in step with the field, whoever changes it.
  connect(nom_bar_, &QLineEdit::textChanged, this, [this](const QString& t) {
    ctx_.state.nom_bar = t.toStdString();
    // With the field 136 wide, room is 124: a name that measures 130 is repeated in full in the
    // tooltip, one that measures 120 is not.
    const int room = nom_bar_->width() - 12;  // frame and text margins
    nom_bar_tip_->set_text(full_name_tip(kNomBarTip, t, nom_bar_->fontMetrics().horizontalAdvance(t) > room));
  });

  // Operations this window carries itself.
  set_action("enregistrement_on", [this] { ctx_.state.enr = 1; });
  set_action("enregistrement_off", [this] { ctx_.state.enr = 0; });
  set_action("copie_precedente", [this] { step_page(-1); });
  set_action("copie_suivante", [this] { step_page(+1); });
  // The returned action outlives this function and holds rel as a bare pointer, so pass a string
  // literal. The path is put together at each click, from the folder as the context has it at that
  // moment.
  auto open = [this](const char* rel) {
    return [this, rel] {
      widgets::open_document(this, QString::fromStdString(ctx_.folder.path(rel).string()), ctx_.desktop);
    };
  };
  set_action("ouvre_manuel", open("Manuel.pdf"));

  // Comes last because it draws on the canvas created above.
  show_home();
}

// Fills the lists and boxes from the current run state, then connects them so that later choices
// are written back. Initial values are set before connecting, so they don't trigger the handlers.
void MainWindow::build_questionnaire(QGroupBox* f) {
  const QFont small = ui_font(10);
  // count entries are numbered from 0, so 1000 entries offer 0 to 999. The range checks in
  // set_question_count, set_page_count and set_bareme_type repeat these sizes and must change with
  // them.
  auto add_list = [&](const QString& name, const QString& text, int y, int count, int initial,
                      const QString& tip) {
    label(f, "label_" + name, text, 5, y + 2, small);
    auto* c = new QComboBox(f);
    c->setObjectName(name);
    c->setFont(ui_font(11));
    // The entry's index is its value.
    for (int k = 0; k < count; ++k) c->addItem(QString::number(k));
    c->setCurrentIndex(initial);
    c->setMaxVisibleItems(12);
    c->setGeometry(80 + kFrameInsetX, y + kFrameInsetY, 58, 26);
    widgets::add_tooltip(c, tip, kTooltipDelay);
    widgets::keep_wheel_off(c);
    return c;
  };
  questions_ = add_list("questions", "Questions", 1, 1000, ctx_.state.question_count(),
                        "Nombre de question du QCM.");
  pages_ = add_list("pages", "Pages", 30, 100, ctx_.state.v, "Nombre de pages du QCM.");
  type_bareme_ = add_list("type_bareme", "Barème", 60, 5, ctx_.state.type_bareme,
                          "Choix de la manière de compter les points");
  // activated is emitted for a choice by the user, not for setCurrentIndex. That is why the set_
  // methods further down write the state themselves.
  connect(questions_, &QComboBox::activated, this, [this](int k) {
    ctx_.state.nq = std::to_string(k);  // maj_nb_quest
  });
  connect(pages_, &QComboBox::activated, this, [this](int k) { ctx_.state.v = k; });  // maj_nb_pages
  connect(type_bareme_, &QComboBox::activated, this, [this](int k) {
    ctx_.state.type_bareme = k;
    // The state is written first, so the action already sees the new type. The check matters
    // because trigger would otherwise pop up its notice at each choice while no action is
    // registered.
    if (has_action("choix_type_bareme")) trigger("choix_type_bareme");
  });

  struct Check {
    const char* name;
    const char* text;
    int y;
    // Points at the field of the run state that the box mirrors as 0 or 1.
    int* value;
    const char* tip;
  };
  const Check checks[] = {
      {"bareme_inclu", "Barème inclus : ", 90, &ctx_.state.bareme_inclu,
       "Cocher si le barème est inclu dans le fichier Word du QCM."},
      {"fiche_rep", "Fiche réponses : ", 120, &ctx_.state.fiche_rep, "Cocher si une fiche réponse est utilisée."},
      {"v_3", "Qcm non noté :", 150, &ctx_.state.v_3, "Cocher si le QCM est anonyme et non noté"},
  };
  // The boxes stand at x = 100 unless a label's text (its trailing blank
  // aside) reaches further: "Fiche réponses :" put its colon under its box.
  int box_x = 100;
  // A first pass finds one x for all the boxes, so that they stay in a column whatever the font. A
  // label 120 wide gives max(100, 5 + 120 + 4) = 129, while one 80 wide leaves 100.
  for (const Check& k : checks) {
    const QString text = QString::fromUtf8(k.text).trimmed();
    box_x = std::max(box_x, 5 + QFontMetrics(small).horizontalAdvance(text) + 4);
  }
  for (const Check& k : checks) {
    const QString name = QString::fromUtf8(k.name);
    label(f, "label_" + name, QString::fromUtf8(k.text), 5, k.y, small);
    auto* c = new QCheckBox(f);
    c->setObjectName(name);
    c->setChecked(*k.value != 0);
    c->setGeometry(box_x + kFrameInsetX, k.y + kFrameInsetY, 22, 22);
    widgets::add_tooltip(c, QString::fromUtf8(k.tip), kTooltipDelay);
    // Copies the pointer out of the table, which is gone once this function returns. What it
    // points to lies in the run state, which must therefore live as long as the box.
    int* value = k.value;
    connect(c, &QCheckBox::toggled, this, [value](bool on) { *value = on ? 1 : 0; });
  }
}

// A second action under the same name replaces the first. An empty function counts as none, since
// trigger tests for it.
void MainWindow::set_action(const QString& name, std::function<void()> action) {
  actions_[name] = std::move(action);
}

// The single way in for buttons, the right click and the barème list. A name with no usable action
// leads to a message rather than to nothing, so a button can exist before its operation does.
void MainWindow::trigger(const QString& name) {
  auto it = actions_.find(name);
  if (it != actions_.end() && it->second) {
    it->second();
    return;
  }
  QMessageBox::information(this, QStringLiteral("Information"), not_available_text());
}

// An out-of-range count is ignored and leaves both list and state as they were. The state keeps
// this number as text, unlike the page count.
void MainWindow::set_question_count(int n) {
  if (n < 0 || n > 999) return;
  questions_->setCurrentIndex(n);
  ctx_.state.nq = std::to_string(n);
}

void MainWindow::set_page_count(int p) {
  if (p < 0 || p > 99) return;
  pages_->setCurrentIndex(p);
  ctx_.state.v = p;
}

// Selects the type without running "choix_type_bareme", which is tied to a choice by the user; a
// caller that needs that action has to trigger it.
void MainWindow::set_bareme_type(int t) {
  if (t < 0 || t > 4) return;
  type_bareme_->setCurrentIndex(t);
  ctx_.state.type_bareme = t;
}

void MainWindow::set_selected_class(const QString& text) {
  // A long name is cut with an ellipsis, and the tooltip gives it whole.
  const int room = classe_label_->contentsRect().width();
  // The cut is made in the middle, so the start and the end of the name stay readable. elidedText
  // returns the text unchanged when it fits, so comparing the two tells whether the tooltip must
  // give the name.
  const QString shown = classe_label_->fontMetrics().elidedText(text, Qt::ElideMiddle, room);
  classe_label_->setText(shown);
  classe_tip_->set_text(full_name_tip(kClasseTip, text, shown != text));
}
// Needs no write to the state: the textChanged handler set up in build does that, and updates the
// tooltip too.
void MainWindow::set_bareme_name(const QString& text) { nom_bar_->setText(text); }
QString MainWindow::bareme_name() const { return nom_bar_->text(); }

void MainWindow::set_student_text(const QString& text) {
  // No layout resizes these labels, so without adjustSize a longer text would be cut at the width
  // of the old one. The subject, note and page labels below follow the same rule.
  eleve_->setText(text);
  eleve_->adjustSize();
}
void MainWindow::set_subject_text(const QString& text) {
  sujet_->setText(text);
  sujet_->adjustSize();
}
void MainWindow::set_note_text(const QString& text) {
  note_->setText(text);
  note_->adjustSize();
}
void MainWindow::set_page_text(const QString& text) {
  page_->setText(text);
  page_->adjustSize();
}
void MainWindow::set_page_prompt(const QString& text) { prompt_->setText(text); }

// red stands for a raised flag: show_run_page passes the copy's flags here unchanged.
void MainWindow::set_status(StatusIcon which, bool red) {
  const int k = static_cast<int>(which);
  status_[k]->setPixmap(red ? status_red_[k] : status_green_[k]);
}

void MainWindow::set_browsing_enabled(bool enabled) {
  previous_->setEnabled(enabled);
  next_->setEnabled(enabled);
}

// Replaces whatever the canvas shows with the logo and the start-up advice. If the logo can't be
// loaded, the texts appear alone.
void MainWindow::show_home() {
  QGraphicsScene* s = canvas_->canvas();
  s->clear();
  // clear() on the scene has already deleted the magnifier's items, so the list must drop its
  // pointers too; otherwise the next zoom would delete them a second time.
  magnifier_.clear();
  const QPixmap logo = load_picture(ctx_.folder, "Logo_Elvan_IA_edited_petit.png");
  if (!logo.isNull()) s->addPixmap(logo)->setPos(100, 50);
  for (const HomeText& t : kHomeTexts) {
    auto* item = s->addSimpleText(QString::fromUtf8(t.text), canvas_font(12, t.bold));
    const QRectF r = item->boundingRect();
    item->setPos(t.x - r.width() / 2, t.y - r.height() / 2);  // centred on the point
  }
}

// Loads one corrected page by its index from 0 and puts it on the canvas. It is used both to turn
// pages and, through efface, to wipe the magnifier off the current one.
void MainWindow::visualisation_corrections(int page_index) {
  const auto path = ctx_.folder.path(common::paths::kImagesCorrections) / run::correction_file(page_index);
  std::string error;
  std::error_code ec;
  // A page that is not there leaves the canvas empty; a damaged one says so.
  const cv::Mat img = std::filesystem::exists(path, ec) ? run::load_photo(path, 0, error) : cv::Mat();
  QGraphicsScene* s = canvas_->canvas();
  s->clear();
  magnifier_.clear();
  if (!error.empty()) QMessageBox::critical(this, QStringLiteral("Erreur"), QString::fromStdString(error));
  if (img.empty()) return;
  // The image is kept at full size because zoom cuts its detail from here, not from the scaled
  // pixmap on the canvas.
  ctx_.state.qcm_vis = img;
  // Width and height are stretched separately to fill the canvas. magnifier_window relies on this
  // when it converts x by the image width and y by the image height.
  const QImage q = to_qimage(img).scaled(kCanvasWidth, kCanvasHeight, Qt::IgnoreAspectRatio,
                                         Qt::SmoothTransformation);
  s->addPixmap(QPixmap::fromImage(q));
  // step_page counts from this index and efface redraws it.
  ctx_.state.correction_visualisee = page_index;
  set_page_text(QString("p.") + QString::fromStdString(common::index_name(page_index)));
}

void MainWindow::step_page(int delta) {
  auto& st = ctx_.state;
  // An empty list must stop here: last would be -1, and std::clamp is undefined when its upper
  // bound lies below the lower one.
  if (st.bilan_feuilles.empty()) return;
  const int last = static_cast<int>(st.bilan_feuilles.size()) - 1;
  // Paging stops at both ends instead of wrapping round. With three sheets last is 2, so a step
  // forward from page 2 gives 3, which is clamped back to 2, and that page is shown again.
  show_run_page(std::clamp(st.correction_visualisee + delta, 0, last));
}

// Shows a page together with the result stored at the same index in bilan_feuilles. An index
// outside the list is ignored, so canvas, texts and icons stay as they are.
void MainWindow::show_run_page(int page) {
  auto& st = ctx_.state;
  if (page < 0 || page >= static_cast<int>(st.bilan_feuilles.size())) return;
  visualisation_corrections(page);
  const auto& r = st.bilan_feuilles[page];
  set_student_text("Elève : " + QString::fromStdString(r.name));
  // Subject 0 is A; any other value is shown as B.
  set_subject_text(QString("Sujet : ") + (r.subject == 0 ? "A" : "B"));
  set_note_text("Note : " + QString::fromStdString(r.note.text()));
  const run::CopyFlags flags = run::copy_flags(st, page);
  set_status(StatusIcon::Subject, flags.subject);
  set_status(StatusIcon::Questions, flags.questions);
  set_status(StatusIcon::Identity, flags.identity);
}

// Runs at each mouse move with the left button held, and replaces the previous enlargement by one
// around the new point. It does nothing unless the run state is in browsing mode and holds an
// image.
void MainWindow::zoom(QPoint pos) {
  auto& st = ctx_.state;
  if (!st.browsing() || st.qcm_vis.empty()) return;
  // On an image 810 wide and 1080 high, the canvas point (200, 270) falls on pixel (400, 540), and
  // the window runs from 373 to 427 across and from 520 to 560 down, ends excluded.
  const auto win = magnifier_window(pos.x(), pos.y(), st.qcm_vis.cols, st.qcm_vis.rows);
  for (QGraphicsItem* it : magnifier_) {
    // removeItem hands the item back to the caller, so it has to be deleted here.
    canvas_->canvas()->removeItem(it);
    delete it;
  }
  magnifier_.clear();
  // Tested only after the old items are gone, so dragging off the page makes the magnifier vanish
  // instead of leaving the last view standing.
  if (!win) return;
  // A view on the pixels of qcm_vis, not a copy. OpenCV rejects ranges outside the image, which is
  // why the window must come already clipped.
  cv::Mat part = st.qcm_vis(cv::Range(win->y0, win->y1), cv::Range(win->x0, win->x1));
  cv::Mat big;
  // The result is 160 x 120 whatever the window's size: a full 54 x 40 window grows about 3 times,
  // while one clipped to 27 x 20 in a corner grows about 6 times.
  cv::resize(part, big, cv::Size(160, 120), 0, 0, cv::INTER_LINEAR);
  QGraphicsScene* s = canvas_->canvas();
  auto* pix = s->addPixmap(QPixmap::fromImage(to_qimage(big)));
  pix->setPos(80 - 80, 300 - 60);  // centred at (80, 300)
  auto* frame = s->addRect(QRectF(0, 240, 160, 120), QPen(Qt::black, 2));
  // Remembered so that the next move can remove exactly these two items and leave the page beneath
  // them alone.
  magnifier_ << pix << frame;
}

// Ends a drag by redrawing the current page, which clears the scene and the magnifier with it. It
// runs at each release of the left button, even when the mouse hasn't moved.
void MainWindow::efface() {
  auto& st = ctx_.state;
  if (!st.browsing()) return;
  visualisation_corrections(st.correction_visualisee);
}

}  // namespace elvan::app
