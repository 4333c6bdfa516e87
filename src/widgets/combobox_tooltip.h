#pragma once
// Tooltips on the entries of a read-only drop-down list, so that entries too
// long for the list can be read.
#include <QObject>
#include <QPointer>
#include <QTimer>

class QComboBox;
#include <QLabel>

namespace elvan::widgets {

class ComboboxToolTip : public QObject {
  Q_OBJECT
 public:
  explicit ComboboxToolTip(QComboBox* combo, int delay_ms = 400);
  ~ComboboxToolTip() override;

  QWidget* window() const;
  int last_hovered() const { return last_index_; }
  // Pointer over the dropped-down list at this row (tests call it directly).
  void hover_row(int row);
  void hide();
  // Opacity reached by the fade-in (0 while hidden).
  double opacity() const { return window_ ? opacity_ : 0.0; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void show_text();
  void fade_step();

  QComboBox* combo_;
  int delay_ms_;
  int last_index_ = -1;
  QString pending_;
  QTimer timer_;
  QTimer fade_;
  QPointer<QLabel> window_;
  double opacity_ = 0.0;  // kept here: the window rounds it to 1/255
};

}  // namespace elvan::widgets
