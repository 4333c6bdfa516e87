/*
 * Builds the modal window of advanced settings, runs it, and writes its choices into the shared
 * run state. Stepped numbers go through step_value and reach the state at the click, except the
 * quality, which waits in a local double until the window finishes. The three switches and four
 * proxy entries stay on screen until "Valider", which writes the proxy file first and copies them
 * into the state once that has worked. Closing by the title bar therefore drops switches and
 * proxies but keeps numbers already stepped or reset.
 */
#include "video/ui/advanced_settings.h"

#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <array>
#include <cmath>

#include "common/number_text.h"
#include "common/proxy_file.h"
#include "video/ui/video_window.h"
#include "widgets/window_kit.h"

namespace elvan::video::ui {
namespace {

// The (IP, port) pairs as the file gives them, by the rules of the proxy
// addresses: rows in order, stopping at a row without a port or an empty line.
std::array<std::string, 4> proxy_fields(const common::WorkingFolder& folder) {
  std::array<std::string, 4> f;
  const auto rows = common::read_csv_file(folder.path(common::paths::kProxyFile));
  // A file that cannot be read gives four empty strings, so the window opens with empty entries.
  if (!rows) return f;
  for (size_t i = 0; i < rows->size() && i < 2; ++i) {
    const auto& row = (*rows)[i];
    if (row.empty()) break;
    // Row 0 fills f[0] and f[1], row 1 fills f[2] and f[3]; a third row or column is ignored. The
    // window's entries rely on this order.
    f[2 * i] = row[0];
    if (row.size() == 1) break;
    f[2 * i + 1] = row[1];
  }
  return f;
}

}  // namespace

// At a bound the very same v comes back, so the caller can test with == whether anything moved:
// from 1 with step 0.01 and hi 1, 1.01 is refused and 1 returned.
double step_value(double v, double step, double lo, double hi, int direction) {
  const double next = v + direction * step;
  // A hair of tolerance: 0.8 + 20 steps of 0.01 is 1.0000000000000002.
  if (next > hi + 1e-9 || next < lo - 1e-9) return v;
  // Rounding stops repeated steps from drifting: the 1.0000000000000002 let through above is
  // returned as 1.0.
  return common::round_decimals(next, 2);
}

std::string value_text(double v) { return common::decimal_text(v); }

// The click handlers hold references to locals such as values and quality. This works because
// exec() blocks until the window closes, so the locals outlive the clicks.
void parametres_avances(QWidget* parent, run::RunState& st, const common::WorkingFolder& folder,
                        const std::function<void(QDialog*)>& on_open) {
  QDialog w(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  w.setObjectName("parametres_avances");
  w.setWindowTitle(QStringLiteral("Paramètres avancés"));
  widgets::set_window_icon(&w, folder);
  w.setFixedSize(550, 700);
  w.move(300, 3);
  w.setModal(true);
  auto* col = new QVBoxLayout(&w);
  col->addWidget(widgets::header_label(QStringLiteral("Paramètres avancés")));
  auto* buttons = new QHBoxLayout;
  auto* reset = widgets::text_button(QStringLiteral("Réinitialiser"), "param_defaut");
  auto* valid = widgets::text_button(QStringLiteral("Valider"), "param_valid");
  buttons->addStretch(1);
  buttons->addWidget(reset);
  buttons->addWidget(valid);
  buttons->addStretch(1);
  col->addLayout(buttons);

  auto frame = [&](const QString& title, const char* name) {
    auto* g = new QGroupBox(title, &w);
    g->setObjectName(name);
    auto* grid = new QGridLayout(g);
    grid->setColumnStretch(0, 1);
    col->addWidget(g);
    return grid;
  };
  // target points into the run state or at the local quality, and must stay valid while the window
  // is open.
  struct Value {
    QLabel* label;
    double* target;
    double def, lo, hi, step;
  };
  // Filled in the order of the add_value calls. "Réinitialiser" counts on the quality being at
  // index 1, so a value added before it shifts that index.
  std::vector<Value> values;
  auto add_value = [&](QGridLayout* grid, const char* name, const QString& text, double* target, double def,
                       double lo, double hi, double step, bool whole_at_first = false) {
    const int r = grid->rowCount();
    auto* l = new QLabel(text);
    l->setFont(widgets::kit_font(10));
    grid->addWidget(l, r, 0);
    auto* shown = new QLabel(whole_at_first && *target == std::floor(*target)
                                 ? QString::number(static_cast<long long>(*target))
                                 : QString::fromStdString(value_text(*target)));
    shown->setObjectName(QString(name) + "_valeur");
    shown->setFont(widgets::kit_font(10, true));
    shown->setMinimumWidth(40);
    shown->setAlignment(Qt::AlignCenter);
    grid->addWidget(shown, r, 1);
    // Four characters wide.
    const int width = w.fontMetrics().averageCharWidth() * 4 + 12;
    auto* plus = step_button(&w, QStringLiteral("+"), (std::string(name) + "_plus").c_str(), width);
    auto* minus = step_button(&w, QStringLiteral("-"), (std::string(name) + "_moins").c_str(), width);
    grid->addWidget(plus, r, 2);
    grid->addWidget(minus, r, 3);
    values.push_back({shown, target, def, lo, hi, step});
    // Captures by value: add_value has returned long before a click, and references to its
    // parameters would dangle.
    auto click = [shown, target, lo, hi, step](int dir) {
      // Read back from the label, so that a click after "Réinitialiser"
      // starts from the default.
      const double v = shown->text().toDouble();
      const double next = step_value(v, step, lo, hi, dir);
      // At a bound the label is left alone: "-" on a quality shown as "1" gives 0, below the
      // minimum of 1, so the text stays "1".
      if (next == v) return;
      *target = next;
      shown->setText(QString::fromStdString(value_text(next)));
    };
    QObject::connect(plus, &QToolButton::clicked, &w, [click] { click(+1); });
    QObject::connect(minus, &QToolButton::clicked, &w, [click] { click(-1); });
  };
  auto add_switch = [&](QGridLayout* grid, const char* name, const QString& text, int flag) {
    const int r = grid->rowCount();
    auto* l = new QLabel(text);
    l->setFont(widgets::kit_font(10));
    grid->addWidget(l, r, 0);
    auto* box = new QCheckBox;
    box->setObjectName(name);
    // The box says "Désactiver", so it is the reverse of the flag: 0 shows as checked, any other
    // value as unchecked. "Valider" applies the same reversal when it stores 0 or 1.
    box->setChecked(flag == 0);
    grid->addWidget(box, r, 1, 1, 3, Qt::AlignCenter);
    return box;
  };

  // The quality is whole in the settings; the value label holds its decimal.
  double quality = st.valeur_qual;
  auto* general = frame(QStringLiteral("Général"), "frame_general");
  add_value(general, "confiance", QStringLiteral("Niveau de confiance repérage cases réponses : "),
            &st.valeur_confiance, 0.8, 0.5, 1, 0.01);
  auto* sw3 = add_switch(general, "recentrage_3", QStringLiteral("Désactiver le recadrage des réponses : "),
                         st.recentrage_3);
  add_value(general, "qualite", QStringLiteral("Qualité (et taille) des fichiers pdf de sortie : "), &quality, 1,
            1, 3, 1, true);
  auto* photos = frame(QStringLiteral("PDF et Photos"), "frame_pdf_photos");
  add_value(photos, "contraste", QStringLiteral("Correction du contraste de l'image d'entrée : "),
            &st.valeur_contraste, 1.4, 0.5, 2, 0.01);
  add_value(photos, "luminosite", QStringLiteral("Correction de la luminosité de l'image d'entrée : "),
            &st.valeur_luminosite, 1.0, 0.5, 2, 0.01);
  auto* sw1 = add_switch(photos, "recentrage_1", QStringLiteral("Désactiver la recherche de contours : "),
                         st.recentrage_1);
  auto* camera = frame(QStringLiteral("Caméra"), "frame_camera");
  add_value(camera, "contraste_2", QStringLiteral("Correction du contraste de l'image d'entrée : "),
            &st.valeur_contraste_2, 1.8, 0.5, 2, 0.01);
  add_value(camera, "luminosite_2", QStringLiteral("Correction de la luminosité de l'image d'entrée : "),
            &st.valeur_luminosite_2, 1.2, 0.5, 2, 0.01);
  auto* sw2 = add_switch(camera, "recentrage_2", QStringLiteral("Désactiver la recherche de contours : "),
                         st.recentrage_2);

  auto* proxy = new QGroupBox(QStringLiteral("Proxy"), &w);
  proxy->setObjectName("frame_proxy");
  auto* pg = new QGridLayout(proxy);
  const auto fields = proxy_fields(folder);
  QLineEdit* entries[4];
  const char* names[4] = {"ip_http", "port_http", "ip_https", "port_https"};
  for (int i = 0; i < 4; ++i) {
    entries[i] = new QLineEdit(QString::fromStdString(fields[static_cast<size_t>(i)]));
    entries[i]->setObjectName(names[i]);
    entries[i]->setAlignment(Qt::AlignCenter);
    // Even indexes are IP fields, 40 characters wide; odd ones are ports, 7 wide.
    const int chars = i % 2 == 0 ? 40 : 7;
    entries[i]->setFixedWidth(entries[i]->fontMetrics().averageCharWidth() * chars + 8);
  }
  for (int r = 0; r < 2; ++r) {
    auto* l = new QLabel(r == 0 ? QStringLiteral("IP (http): ") : QStringLiteral("IP (https): "));
    auto* p = new QLabel(QStringLiteral("Port : "));
    for (auto* x : {l, p}) x->setFont(widgets::kit_font(10));
    pg->addWidget(l, r, 0);
    // Row 0 takes entries 0 and 1 (http), row 1 takes entries 2 and 3 (https).
    pg->addWidget(entries[2 * r], r, 1);
    pg->addWidget(p, r, 2);
    pg->addWidget(entries[2 * r + 1], r, 3);
  }
  col->addWidget(proxy);
  col->addStretch(1);

  // The numbers go back to their defaults in their targets at once, while boxes and entries change
  // on screen and reach the state and the proxy file with "Valider".
  QObject::connect(reset, &QPushButton::clicked, &w, [&] {
    for (const Value& v : values) {
      *v.target = v.def;
      v.label->setText(QString::fromStdString(value_text(v.def)));
    }
    // The loop has just written the quality in decimal form; this puts back the whole "1" of its
    // first display.
    values[1].label->setText(QStringLiteral("1"));
    for (auto* b : {sw1, sw2, sw3}) b->setChecked(false);
    for (auto* e : entries) e->clear();
  });
  QObject::connect(valid, &QPushButton::clicked, &w, [&] {
    auto text = [](QLineEdit* e) { return e->text().trimmed().toStdString(); };
    const common::CsvTable rows =
        common::proxy_rows(text(entries[0]), text(entries[1]), text(entries[2]), text(entries[3]));
    if (const auto status = common::write_csv_file(folder.path(common::paths::kProxyFile), rows); !status) {
      // Nothing is taken over: the teacher corrects the entry or closes.
      QMessageBox::critical(&w, QStringLiteral("Erreur"),
                            QStringLiteral("Les proxys n'ont pas pu être enregistrés :\n") +
                                QString::fromStdString(status.message));
      return;
    }
    st.recentrage_3 = sw3->isChecked() ? 0 : 1;
    st.recentrage_1 = sw1->isChecked() ? 0 : 1;
    st.recentrage_2 = sw2->isChecked() ? 0 : 1;
    // The addresses come from the rows just written, so the state and the file agree.
    const auto proxies = common::proxies_from_rows(rows);
    st.adresse_1 = proxies.adresse_1;
    st.adresse_2 = proxies.adresse_2;
    // accept() also emits finished, whose handler below rounds the quality into the state.
    w.accept();
  });
  // The quality follows its label at once, as the other values do.
  QObject::connect(&w, &QDialog::finished, &w, [&] { st.valeur_qual = static_cast<int>(std::lround(quality)); });
  // A zero delay fires once exec() runs its event loop, so on_open is called with the window
  // already open.
  if (on_open) QTimer::singleShot(0, &w, [&] { on_open(&w); });
  w.exec();
}

}  // namespace elvan::video::ui
