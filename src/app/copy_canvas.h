#pragma once
// The 405 x 540 canvas on which a corrected copy is shown.
#include <QGraphicsView>

namespace elvan::app {

class CopyCanvas : public QGraphicsView {
  Q_OBJECT
 public:
  explicit CopyCanvas(QWidget* parent = nullptr);
  QGraphicsScene* canvas() const { return scene_; }

 signals:
  void dragged(QPoint pos);     // motion with the left button held
  void released(QPoint pos);    // left button released
  void right_pressed(QPoint pos);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  QGraphicsScene* scene_;
};

}  // namespace elvan::app
