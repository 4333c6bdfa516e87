#pragma once
// A tooltip that appears after a delay and fades in, as the main window's
// buttons use (700 ms). Hidden when the pointer leaves or a button is pressed.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QLabel>
class QWidget;

namespace elvan::widgets {

class ToolTip : public QObject {
  Q_OBJECT
 public:
  ToolTip(QWidget* widget, QString text, int delay_ms = 500);
  ~ToolTip() override;

  const QString& text() const { return text_; }
  // Takes effect the next time the tooltip shows.
  void set_text(const QString& text) { text_ = text; }
  int delay() const { return delay_ms_; }
  // The tooltip window while shown, else null.
  QWidget* window() const;
  bool armed() const { return timer_.isActive(); }

  void arm();
  void show_now();
  void hide();
  // Opacity reached by the fade-in (0 while hidden).
  double opacity() const { return window_ ? opacity_ : 0.0; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fade_step();

  QWidget* widget_;
  QString text_;
  int delay_ms_;
  QTimer timer_;
  QTimer fade_;
  QPointer<QLabel> window_;
  double opacity_ = 0.0;  // kept here: the window rounds it to 1/255
};

// Installs a tooltip owned by the widget.
ToolTip* add_tooltip(QWidget* widget, const QString& text, int delay_ms = 500);

}  // namespace elvan::widgets
