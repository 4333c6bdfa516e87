#include <algorithm>

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QValidator>
#include <QVBoxLayout>

#include "grading/bareme_entry.h"
#include "grading/ui/bareme_windows.h"
#include "widgets/window_kit.h"
#include "widgets/vertical_scrolled_frame.h"

namespace elvan::grading::ui {

using namespace widgets;  // the window kit

namespace {

// Refuses a keystroke that would leave the cell neither empty nor a number;
// the comma becomes a point as it is typed (cell_keystroke).
class NumberValidator : public QValidator {
 public:
  using QValidator::QValidator;
  State validate(QString& input, int& pos) const override {
    for (const QChar c : input)
      if (c.unicode() > 127) return Invalid;  // positions below count ASCII characters
    const CellKey key = cell_keystroke(input.toStdString(), pos);
    if (key.state == CellInput::Refused) return Invalid;
    input = QString::fromStdString(key.text);
    pos = key.cursor;
    return key.state == CellInput::Number ? Acceptable : Intermediate;
  }
};

constexpr int kWidth = 700, kMargin = 20, kSpacing = 3, kInner = 3;

// Six characters of the cell's font, the 3-pixel inner margins and the
// frame; narrower, down to four characters, when the font is too wide for
// the grid to fit the window's 700 pixels (a cut "Total" column could not be
// reached; the Liberation fonts fit at six).
int cell_width(const QWidget* window, const QFont& cell_font, int label_column) {
  const QFontMetrics fm(cell_font);
  const QStyle* st = window->style();
  const int chrome = 2 * kInner + 2 * st->pixelMetric(QStyle::PM_DefaultFrameWidth) + 4;
  const int room = kWidth - 2 * kMargin - st->pixelMetric(QStyle::PM_ScrollBarExtent) - label_column -
                   kEntryColumns * kSpacing - 4;
  const int zero = fm.horizontalAdvance(QLatin1Char('0'));
  return std::clamp(room / kEntryColumns, 4 * zero + chrome, 6 * zero + chrome);
}

const QString kNoQuestionText = QStringLiteral(
    "Le QCM n'a aucune question.\nChoisissez d'abord le nombre de questions dans la liste "
    "« Questions ».");

}  // namespace

SaisieBareme::SaisieBareme(QWidget* parent, BaremeContext& ctx, const QString& bouton)
    : QDialog(parent), ctx_(ctx), subject_b_(bouton != QStringLiteral("Sujet A")) {
  setObjectName(QStringLiteral("saisie_bareme"));
  setWindowTitle(QStringLiteral("Saisie du barème"));
  set_window_icon(this, ctx.folder);
  setFixedSize(kWidth, 500);
  move(300, 3);
  setModal(true);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* header = header_label(QStringLiteral("Barème - ") + bouton);
  header->setContentsMargins(0, 15, 0, 15);
  layout->addWidget(header);

  auto* buttons = new QHBoxLayout;
  auto* save = new QPushButton(QStringLiteral("Enregistrer"));
  save->setObjectName(QStringLiteral("enregistrer"));
  auto* close = new QPushButton(QStringLiteral("Fermer"));
  close->setObjectName(QStringLiteral("fermer"));
  buttons->addStretch();
  for (auto* b : {save, close}) {
    b->setFont(kit_font(10));
    b->setAutoDefault(false);  // Return moves down the grid, it does not save
    buttons->addWidget(b);
  }
  buttons->addStretch();
  layout->addLayout(buttons);

  frame_ = new widgets::VerticalScrolledFrame;
  frame_->setObjectName(QStringLiteral("grille"));
  auto* holder = new QVBoxLayout;
  holder->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  holder->addWidget(frame_);
  layout->addLayout(holder, 1);
  // Should a font still be too wide, the columns scroll rather than vanish.
  frame_->area()->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

  auto* grid = new QGridLayout(frame_->interior());
  grid->setContentsMargins(0, 0, 0, 0);  // the 20-pixel margin is the holder's
  grid->setSpacing(kSpacing);
  grid->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  QStringList headings{QStringLiteral("Question")};
  for (int k = 1; k <= 8; ++k) headings << QString::number(k);
  headings << QStringLiteral("Type") << QStringLiteral("Total");
  for (int c = 0; c < headings.size(); ++c) {
    auto* label = new QLabel(headings[c]);
    label->setFont(kit_font(10, true));
    label->setAlignment(Qt::AlignCenter);
    grid->addWidget(label, 0, c);
  }

  const Bareme& current = subject_b_ ? ctx.state.tab_reps_points_2 : ctx.state.tab_reps_points;
  const auto rows = entry_cells(working_copy(current, ctx.state.question_count()));
  const int label_column =
      std::max(QFontMetrics(kit_font(10, true)).horizontalAdvance(headings[0]),
               QFontMetrics(kit_font(10)).horizontalAdvance(QStringLiteral("Q%1").arg(rows.size())));
  const int width = cell_width(this, font(), label_column);
  auto* validator = new NumberValidator(this);
  for (size_t q = 0; q < rows.size(); ++q) {
    auto* label = new QLabel(QStringLiteral("Q%1").arg(q + 1));
    label->setFont(kit_font(10));
    grid->addWidget(label, static_cast<int>(q) + 1, 0);
    std::vector<QLineEdit*> line;
    for (int k = 0; k < kEntryColumns; ++k) {
      auto* edit = new QLineEdit(QString::fromStdString(rows[q][k]));
      edit->setObjectName(QStringLiteral("cell_%1_%2").arg(q).arg(k));
      edit->setAlignment(Qt::AlignCenter);
      edit->setTextMargins(kInner, kInner, kInner, kInner);
      edit->setFixedWidth(width);
      edit->setValidator(validator);
      // A refused key is said where the teacher looks: a key that vanished
      // silently turned "1e3" into 13.
      connect(edit, &QLineEdit::inputRejected, this, [this, edit] { refuse_key(edit); });
      edit->installEventFilter(this);
      grid->addWidget(edit, static_cast<int>(q) + 1, k + 1);
      line.push_back(edit);
    }
    cells_.push_back(std::move(line));
  }

  connect(save, &QPushButton::clicked, this, [this] { enregistrer(); });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

QLineEdit* SaisieBareme::cell(int row, int column) const {
  if (row < 0 || row >= rows() || column < 0 || column >= kEntryColumns) return nullptr;
  return cells_[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

void SaisieBareme::focus_cell(int row, int column) {
  QLineEdit* target = cell(row, column);
  if (!target) return;  // a move out of the grid does nothing
  target->setFocus(Qt::OtherFocusReason);
  frame_->area()->ensureWidgetVisible(target);
}

bool SaisieBareme::eventFilter(QObject* watched, QEvent* event) {
  auto* edit = qobject_cast<QLineEdit*>(watched);
  if (!edit) return QDialog::eventFilter(watched, event);
  if (event->type() == QEvent::FocusIn) {
    // After the mouse press has placed its cursor: the whole text selected,
    // the cursor at its end.
    QTimer::singleShot(0, edit, [edit] {
      if (edit->hasFocus()) edit->selectAll();
    });
    return false;
  }
  if (event->type() != QEvent::KeyPress) return false;
  int row = -1, column = -1;
  for (int r = 0; r < rows() && row < 0; ++r)
    for (int c = 0; c < kEntryColumns; ++c)
      if (cells_[r][c] == edit) row = r, column = c;
  switch (static_cast<QKeyEvent*>(event)->key()) {
    case Qt::Key_Right: focus_cell(row, column + 1); return true;
    case Qt::Key_Left: focus_cell(row, column - 1); return true;
    case Qt::Key_Down:
    case Qt::Key_Return:
    case Qt::Key_Enter: focus_cell(row + 1, column); return true;
    case Qt::Key_Up: focus_cell(row - 1, column); return true;
    default: return false;
  }
}

void SaisieBareme::refuse_key(QLineEdit* edit) {
  QApplication::beep();
  // Under the cell's row, from the grid's left edge: the notice stays inside the window.
  const QPoint below = edit->mapTo(frame_, QPoint(0, edit->height() + 2));
  QToolTip::showText(frame_->mapToGlobal(QPoint(0, below.y())), refused_key_text(), edit, QRect(), 6000);
}

QString SaisieBareme::refused_key_text() { return QString::fromUtf8(kRefusedKeyText.data(), kRefusedKeyText.size()); }

bool SaisieBareme::enregistrer() {
  if (cells_.empty()) {  // an empty grid would empty the barème
    QMessageBox::warning(this, QStringLiteral("ATTENTION ! !"), kNoQuestionText);
    return false;
  }
  std::vector<EntryRow> rows;
  for (const auto& line : cells_) {
    EntryRow row;
    for (int k = 0; k < kEntryColumns; ++k) row[k] = line[k]->text().toStdString();
    rows.push_back(row);
  }
  const EntryOutcome out = records_from_cells(rows, ctx_.state.type_bareme);
  if (!out.records) {
    const QString title = QString::fromStdString(out.title), text = QString::fromStdString(out.text);
    if (out.title == "Erreur")
      QMessageBox::critical(this, title, text);
    else
      QMessageBox::warning(this, title, text);
    return false;
  }
  (subject_b_ ? ctx_.state.tab_reps_points_2 : ctx_.state.tab_reps_points) = *out.records;
  accept();
  return true;
}

void saisie_bareme(QWidget* parent, BaremeContext& ctx, const QString& bouton) {
  if (ctx.state.question_count() <= 0) {
    QMessageBox::warning(parent, QStringLiteral("ATTENTION ! !"), kNoQuestionText);
    return;
  }
  SaisieBareme window(parent, ctx, bouton);
  window.exec();
}

}  // namespace elvan::grading::ui
