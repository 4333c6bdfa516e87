/*
 * Implements the modal dialog in which a teacher writes, saves, loads and generates a QCM. The
 * vector of questions is the data, and the blocks on screen are a view of it, built anew whenever
 * questions are added, removed or loaded. Signals from a block write straight into the question at
 * the block's index, so saving and generating read the vector and not the answer widgets.
 * Generation checks the questions, builds the document, writes it, and only then hands the new
 * barèmes to the shared state.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "classes/competency_file.h"
#include "common/atomic_file.h"
#include "qcm/generator.h"
#include "qcm/ui/qcm_windows.h"
#include "widgets/vertical_scrolled_frame.h"
#include "widgets/window_kit.h"

namespace elvan::qcm::ui {

using namespace widgets;  // the window kit

namespace {

// What the teacher typed as points: a decimal number, 0 when it is not one.
Number typed_points(const QString& text) {
  const auto n = common::parse_number(to_utf8(text.trimmed()));
  return n ? Number(n->as_double()) : Number(0);
}

// The index of an entry is its value minus first, which callers rely on when they read
// currentIndex: in a list from 1 to 100, index 4 means 5, while in the list from 0 to 4 index and
// value are equal.
QComboBox* number_list(const char* name, int first, int last, int initial) {
  auto* c = new QComboBox;
  c->setObjectName(QLatin1String(name));
  for (int k = first; k <= last; ++k) c->addItem(QString::number(k));
  c->setCurrentIndex(initial - first);
  c->setMaxVisibleItems(15);
  return c;
}

// The width is an estimate from the average character: 5 characters of 7 pixels give 47 with the
// 12 added for the frame. The text is set before a caller can connect to the field, so filling it
// in triggers no recording.
QLineEdit* char_field(const QString& name, int chars, const QString& text = {}) {
  auto* e = new QLineEdit(text);
  e->setObjectName(name);
  e->setFixedWidth(e->fontMetrics().averageCharWidth() * chars + 12);
  return e;
}

QString qcm_filter() { return QStringLiteral("Fichier QCM (*.qcm)"); }

}  // namespace

QcmEditor::QcmEditor(QWidget* parent, QcmContext& ctx) : QDialog(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("creation_qcm"));
  setWindowTitle(QStringLiteral("Création du QCM"));
  set_window_icon(this, ctx_.folder);
  resize(700, 650);
  move(550, 30);
  setModal(true);
  // A question stores its competency as an index into this list. Loading a file replaces the list
  // with the file's own, so that the loaded indexes keep their meaning, and saving writes the list
  // beside the questions.
  criteres_ = editor_competencies(classes::competency_file_path(ctx_.folder));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(header_label(QStringLiteral("Création QCM")));

  auto* general = new QGroupBox(QStringLiteral("Paramètres généraux"));
  general->setObjectName(QStringLiteral("parametres_generaux"));
  auto* grid = new QGridLayout(general);
  auto label = [&](const QString& text, int row) {
    auto* l = new QLabel(text);
    l->setFont(kit_font(10));
    grid->addWidget(l, row, 0);
  };
  label(QStringLiteral("Format du fichier de sortie : "), 0);
  format_ = new QComboBox;
  format_->setObjectName(QStringLiteral("format_sortie"));
  format_->addItems({QStringLiteral("Word"), QStringLiteral("Libre Office")});
  grid->addWidget(format_, 0, 1, Qt::AlignLeft);
  label(QStringLiteral("Titre du QCM (texte affiché sur le sujet) :"), 1);
  titre_ = char_field(QStringLiteral("titre"), 65);
  titre_->setFixedWidth(360);
  grid->addWidget(titre_, 1, 1, Qt::AlignLeft);
  label(QStringLiteral("Nombre de questions (1 à 100) :"), 2);
  nombre_ = number_list("nombre_questions", 1, 100, 1);
  grid->addWidget(nombre_, 2, 1, Qt::AlignLeft);
  label(QStringLiteral("Type de barème (0 à 4) :"), 3);
  type_ = number_list("type_bareme", 0, 4, 0);
  grid->addWidget(type_, 3, 1, Qt::AlignLeft);
  label(QStringLiteral("Nombre de page :"), 4);
  pages_ = number_list("nombre_pages", 1, 100, 1);
  grid->addWidget(pages_, 4, 1, Qt::AlignLeft);
  auto* buttons = new QHBoxLayout;
  auto* creer = text_button(QStringLiteral("Créer les questions"), "creer_questions");
  auto* sauver = text_button(QStringLiteral("Sauvegarder le QCM"), "sauvegarder_qcm");
  auto* charger_b = text_button(QStringLiteral("Charger un QCM"), "charger_qcm");
  auto* generer = text_button(QStringLiteral("Générer le QCM"), "generer_qcm");
  for (auto* b : {creer, sauver, charger_b, generer}) buttons->addWidget(b);
  grid->addLayout(buttons, 5, 0, 1, 2);
  layout->addWidget(general);

  area_ = new VerticalScrolledFrame;
  area_->setObjectName(QStringLiteral("questions"));
  // rebuild_blocks casts the interior's layout back to QVBoxLayout without a check, so the type
  // chosen here must stay the same as there. The top alignment keeps a few blocks from spreading
  // over the whole height.
  auto* inner = new QVBoxLayout(area_->interior());
  inner->setAlignment(Qt::AlignTop);
  layout->addWidget(area_, 1);

  connect(creer, &QPushButton::clicked, this, [this] { creer_questions(); });
  connect(sauver, &QPushButton::clicked, this, [this] {
    const QString dir = QString::fromStdString(ctx_.folder.path(common::paths::kQcm).string());
    QString path = ask_file(this, QFileDialog::AcceptSave, QStringLiteral("Sauvegarder le QCM"), dir, qcm_filter());
    if (path.isEmpty()) return;
    // A name typed without the extension gets it here: "test" becomes "test.qcm".
    if (!path.endsWith(QStringLiteral(".qcm"))) path += QStringLiteral(".qcm");
    sauvegarder(path);
  });
  connect(charger_b, &QPushButton::clicked, this, [this] {
    const QString dir = QString::fromStdString(ctx_.folder.path(common::paths::kQcm).string());
    const QString path = ask_file(this, QFileDialog::AcceptOpen, QStringLiteral("Charger un QCM"), dir, qcm_filter());
    if (!path.isEmpty()) charger(path);
  });
  connect(generer, &QPushButton::clicked, this, [this] { generer_word(); });
}

// The list starts at 0, so the index is the type itself, with no offset to add as there is for the
// pages.
int QcmEditor::bareme_type() const { return type_->currentIndex(); }

// Takes the number shown in the block's title, counted from 1, whereas blocks_ and questions_
// count from 0. A number out of range gives nullptr, which callers must test.
QGroupBox* QcmEditor::block(int n) const {
  if (n < 1 || n > block_count()) return nullptr;
  return blocks_[static_cast<size_t>(n - 1)];
}

// Starts over with empty questions: assign drops the ones present, including their text. The
// direct rebuild is possible here because the button that was clicked lies outside the blocks
// being deleted.
void QcmEditor::creer_questions() {
  questions_.assign(static_cast<size_t>(nombre_->currentIndex() + 1), Question{});
  rebuild_blocks();
}

// Deletes the blocks at once, not with deleteLater, so it must not run inside a signal sent by a
// widget of a block; such callers queue it. Afterwards blocks_[i] again shows questions_[i], the
// pairing that the indexes captured by the slots depend on.
void QcmEditor::rebuild_blocks() {
  for (auto* b : blocks_) delete b;
  blocks_.clear();
  auto* inner = static_cast<QVBoxLayout*>(area_->interior()->layout());
  for (size_t i = 0; i < questions_.size(); ++i) {
    QGroupBox* b = build_block(static_cast<int>(i));
    inner->addWidget(b);
    blocks_.push_back(b);
  }
}

QGroupBox* QcmEditor::build_block(int index) {
  // This reference serves only while the block is being built. The slots capture the index
  // instead, since inserting a question can move the vector's elements and would leave a stored
  // reference dangling.
  Question& q = questions_[static_cast<size_t>(index)];
  auto* box = new QGroupBox(QStringLiteral("Question ") + QString::number(index + 1));
  box->setObjectName(QStringLiteral("question_") + QString::number(index + 1));
  auto* grid = new QGridLayout(box);
  auto add_label = [&](const QString& text, int row, int column) {
    auto* l = new QLabel(text);
    grid->addWidget(l, row, column);
    return l;
  };

  auto* row0 = new QHBoxLayout;
  auto* supprimer = text_button(QStringLiteral("Supprimer"), "supprimer");
  auto* inserer = text_button(QStringLiteral("Insérer une question après"), "inserer");
  row0->addWidget(supprimer);
  row0->addWidget(inserer);
  row0->addStretch();
  grid->addLayout(row0, 0, 0, 1, 4);
  // The list changes under the blocks: rebuild them once this click is over.
  connect(supprimer, &QPushButton::clicked, this, [this, index] {
    questions_.erase(questions_.begin() + index);
    // Keeps the number list in step with the vector: with 3 questions left, index 2 shows 3. With
    // none left, the list still shows 1, its lowest entry.
    nombre_->setCurrentIndex(std::max(0, static_cast<int>(questions_.size()) - 1));
    QMetaObject::invokeMethod(this, [this] { rebuild_blocks(); }, Qt::QueuedConnection);
  });
  connect(inserer, &QPushButton::clicked, this, [this, index] {
    questions_.insert(questions_.begin() + index + 1, Question{});
    // The new question goes right after this one. The list ends at 100, index 99, so the index is
    // capped there even when the vector grows longer; generation counts the vector, not this list.
    nombre_->setCurrentIndex(std::min(99, static_cast<int>(questions_.size()) - 1));
    QMetaObject::invokeMethod(this, [this] { rebuild_blocks(); }, Qt::QueuedConnection);
  });

  add_label(QStringLiteral("Énoncé de la question :"), 1, 0);
  auto* enonce = new QPlainTextEdit(QString::fromStdString(q.enonce));
  enonce->setObjectName(QStringLiteral("enonce"));
  enonce->setFixedHeight(enonce->fontMetrics().lineSpacing() * 3 + 12);
  enonce->setMinimumWidth(enonce->fontMetrics().averageCharWidth() * 60);
  // The event filter receives only the widget, so the question's index travels with it as a
  // property. The statement is stored when the box loses the focus, unlike the line edits below,
  // which use their own signals.
  enonce->setProperty("question", index);
  enonce->installEventFilter(this);
  grid->addWidget(enonce, 1, 1, 1, 3);

  add_label(QStringLiteral("Lien vers une image :"), 2, 0);
  auto* image = char_field(QStringLiteral("image"), 40, q.image ? QString::fromStdString(*q.image) : QString());
  grid->addWidget(image, 2, 1, 1, 2, Qt::AlignLeft);
  auto* recherche = text_button(QStringLiteral("Recherche"), "recherche");
  grid->addWidget(recherche, 2, 3, Qt::AlignLeft);
  connect(image, &QLineEdit::textChanged, this, [this, index](const QString& t) {
    const QString s = t.trimmed();
    questions_[static_cast<size_t>(index)].image =
        s.isEmpty() ? std::nullopt : std::optional<std::string>(to_utf8(s));
  });
  // Setting the text is enough to record the path, because textChanged is also sent for changes
  // made by code and the slot above stores it.
  connect(recherche, &QPushButton::clicked, this, [this, image] {
    image->setText(ask_file(this, QFileDialog::AcceptOpen, QStringLiteral("Sélection de l'illustration"),
                            QString::fromStdString(ctx_.folder.root().string()),
                            QStringLiteral("images files (*.jpg *.png);;all files (*.*)")));
  });

  auto* ouverte = new QCheckBox(QStringLiteral("Question ouverte ?"));
  ouverte->setObjectName(QStringLiteral("ouverte"));
  ouverte->setLayoutDirection(Qt::RightToLeft);
  ouverte->setChecked(q.ouverte);
  grid->addWidget(ouverte, 3, 0, Qt::AlignLeft);
  connect(ouverte, &QCheckBox::toggled, this,
          [this, index](bool on) { questions_[static_cast<size_t>(index)].ouverte = on; });
  add_label(QStringLiteral("Total de points :"), 3, 1)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* total = char_field(QStringLiteral("points_total"), 5, QString::fromStdString(q.points_total.text()));
  grid->addWidget(total, 3, 2, Qt::AlignLeft);
  connect(total, &QLineEdit::textChanged, this, [this, index](const QString& t) {
    questions_[static_cast<size_t>(index)].points_total = typed_points(t);
  });

  // Read once while the block is built, so changing the type in the list adds or removes the
  // points fields only at the next rebuild.
  const bool with_points = bareme_type() <= 1;
  // The eight answers take grid rows 4 to 11, which is why the competency stands in row 12. An
  // answer beyond the eighth would have no row here.
  for (int r = 0; r < 8; ++r) {
    const int row = 4 + r;
    add_label(QStringLiteral("Réponse ") + QString::number(r + 1) + QStringLiteral(" :"), row, 0);
    const bool recorded = r < static_cast<int>(q.reponses.size());
    const std::string text = recorded ? q.reponses[static_cast<size_t>(r)] : std::string();
    auto* answer = new QLineEdit(QString::fromStdString(text));
    answer->setObjectName(QStringLiteral("reponse_") + QString::number(r + 1));
    grid->addWidget(answer, row, 1);
    auto* bonne = new QCheckBox(QStringLiteral("Bonne"));
    bonne->setObjectName(QStringLiteral("bonne_") + QString::number(r + 1));
    bonne->setChecked(recorded && q.is_right(text));
    grid->addWidget(bonne, row, 2);
    // editingFinished comes on Enter or when the focus leaves, so a half-typed text does not
    // replace the recorded answer. These connections follow the setting of the initial values,
    // otherwise building the block would itself record rows.
    connect(answer, &QLineEdit::editingFinished, this, [this, index, r] { record_row(index, r); });
    connect(bonne, &QCheckBox::toggled, this, [this, index, r] { record_row(index, r); });
    if (with_points) {
      const auto pts = recorded ? q.points_of(text) : std::nullopt;
      auto* points = char_field(QStringLiteral("points_") + QString::number(r + 1), 5,
                                QString::fromStdString(pts ? pts->text() : std::string("0")));
      grid->addWidget(points, row, 3, Qt::AlignLeft);
      connect(points, &QLineEdit::textChanged, this, [this, index, r] { record_row(index, r); });
    }
  }

  add_label(QStringLiteral("Compétence : "), 12, 0);
  auto* competence = new QComboBox;
  competence->setObjectName(QStringLiteral("competence"));
  for (const auto& c : criteres_) competence->addItem(QString::fromStdString(c));
  competence->setMinimumContentsLength(25);
  competence->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // A question without a competency, or with an index outside the current list, shows the blank
  // entry 0. The question itself is left as it is until a choice is made or a row is recorded.
  const long long shown = q.competence.value_or(0);
  competence->setCurrentIndex(shown >= 0 && shown < competence->count() ? static_cast<int>(shown) : 0);
  grid->addWidget(competence, 12, 1, 1, 2, Qt::AlignLeft);
  // The choice is kept as soon as it is made, not only when a row is recorded.
  connect(competence, &QComboBox::activated, this, [this, index](int k) {
    questions_[static_cast<size_t>(index)].competence = k;
  });
  return box;
}

// Gathers one answer row from its widgets, found by name, and passes it to the question. Row r = 2
// reads reponse_3, bonne_3 and points_3.
void QcmEditor::record_row(int index, int r) {
  QGroupBox* box = block(index + 1);
  if (!box) return;
  Question& q = questions_[static_cast<size_t>(index)];
  // Recording a row also stores the competency on display, so a question loaded without one gets 0
  // here.
  if (auto* competence = box->findChild<QComboBox*>(QStringLiteral("competence")))
    q.competence = competence->currentIndex() < 0 ? 0 : competence->currentIndex();
  const QString n = QString::number(r + 1);
  auto* answer = box->findChild<QLineEdit*>(QStringLiteral("reponse_") + n);
  auto* bonne = box->findChild<QCheckBox*>(QStringLiteral("bonne_") + n);
  auto* points = box->findChild<QLineEdit*>(QStringLiteral("points_") + n);
  if (!answer || !bonne) return;
  // A block built without points fields records 0 points. When the answers have moved, the rows no
  // longer match them and need a rebuild; it is queued because the signal being handled comes from
  // a widget that the rebuild deletes.
  if (q.record_row(static_cast<size_t>(r), to_utf8(answer->text()), bonne->isChecked(),
                   points ? typed_points(points->text()) : Number(0)))
    QMetaObject::invokeMethod(this, [this] { rebuild_blocks(); }, Qt::QueuedConnection);
}

// Stores a statement when its box loses the focus. The event is still passed on to the base class,
// so the box handles its own loss of focus as usual.
bool QcmEditor::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) {
    if (auto* edit = qobject_cast<QPlainTextEdit*>(watched)) {
      const int index = edit->property("question").toInt();
      // After a deletion the old blocks live until the queued rebuild, so the last one can carry
      // an index past the end: with 2 questions left, index 2 is refused.
      if (index >= 0 && index < static_cast<int>(questions_.size()))
        questions_[static_cast<size_t>(index)].enonce = to_utf8(edit->toPlainText().trimmed());
    }
  }
  return QDialog::eventFilter(watched, event);
}

void QcmEditor::sauvegarder(const QString& path) {
  QcmFile f{to_utf8(titre_->text()), bareme_type(), criteres_, questions_};
  const auto st = save_qcm_file(std::filesystem::path(to_utf8(path)), f);
  if (!st) QMessageBox::critical(this, QStringLiteral("Erreur"), QString::fromStdString(st.message));
}

// Replaces the whole content of the dialog with the file's. When the file cannot be read, the
// function returns before any change, and the current questions remain.
bool QcmEditor::charger(const QString& path) {
  const auto loaded = load_qcm_file(std::filesystem::path(to_utf8(path)));
  if (!loaded.file) {
    QMessageBox::critical(this, QStringLiteral("Erreur"), QString::fromStdString(loaded.error));
    return false;
  }
  titre_->setText(QString::fromStdString(loaded.file->titre));
  // The type and the competency list must be set before rebuild_blocks, which reads them to decide
  // on the points fields and to fill each competency box.
  type_->setCurrentIndex(loaded.file->bareme);
  criteres_ = loaded.file->criteres;
  if (criteres_.empty()) criteres_.push_back("");  // the blank entry stays choosable
  questions_ = loaded.file->questions;
  nombre_->setCurrentIndex(std::clamp(static_cast<int>(questions_.size()) - 1, 0, 99));
  rebuild_blocks();
  return true;
}

// Returns true only when the document has been written and the shared state updated. Refused
// questions or a failed write end with a message and false, leaving the state as it was.
bool QcmEditor::generer_word() {
  // A statement being typed is recorded when its box loses the focus; take
  // it now, in case the button was reached without moving the focus.
  for (size_t i = 0; i < blocks_.size(); ++i)
    if (auto* e = blocks_[i]->findChild<QPlainTextEdit*>(QStringLiteral("enonce")); e && e->hasFocus())
      questions_[i].enonce = to_utf8(e->toPlainText().trimmed());
  if (titre_->text().isEmpty()) titre_->setText(QStringLiteral("Mettre votre titre"));
  GenerationRequest req;
  req.questions = questions_;
  req.titre = to_utf8(titre_->text());
  req.type = bareme_type();
  req.pages = pages_->currentIndex() + 1;
  req.format = format_->currentIndex() == 0 ? OutputFormat::Word : OutputFormat::LibreOffice;
  if (auto failure = check_questions(req.questions, req.type)) {
    QMessageBox::critical(this, QString::fromStdString(failure->title), QString::fromStdString(failure->text));
    return false;
  }
  const auto g = generate_qcm(req, ctx_.folder, ctx_.rng);
  const std::string name = qcm_file_name(req.format);
  const auto path = ctx_.folder.path(name);
  const std::string bytes = document_bytes(g.document, req.format);
  // An empty result is treated as a failed write, so it cannot replace a document already in the
  // folder.
  const auto st = bytes.empty() ? common::Status::failure("document vide") : common::write_file_atomically(path, bytes);
  if (!st) {
    // Nothing changes: the barèmes stay those of the copies already read.
    QMessageBox::critical(this, QStringLiteral("Erreur"),
                          QString::fromStdString("Le fichier " + name +
                                                 " n'a pas pu être écrit. S'il est ouvert dans un traitement de "
                                                 "texte, fermez-le puis recommencez."));
    return false;
  }
  // The barèmes, the number of questions, the pages and the type describe the same generated
  // document and must change together. Both barèmes come from the generate_qcm call that produced
  // the written file; running it again could give others.
  ctx_.state.tab_reps_points = g.bareme_a;
  ctx_.state.tab_reps_points_2 = g.bareme_b;
  ctx_.state.nq = std::to_string(req.questions.size());
  ctx_.state.v = req.pages;
  ctx_.state.type_bareme = req.type;
  if (ctx_.settings_changed) ctx_.settings_changed();
  QMessageBox::information(this, QStringLiteral("Succès"), QString::fromStdString(name + " généré"));
  open_document(this, QString::fromStdString(path.string()), ctx_.desktop);
  return true;
}

// exec returns only when the dialog closes, so the editor can live on the stack. Its questions go
// with it: work not saved to a file is gone once the dialog is closed.
void gen_qcm(QWidget* parent, QcmContext& ctx) {
  QcmEditor editor(parent, ctx);
  editor.exec();
}

}  // namespace elvan::qcm::ui
