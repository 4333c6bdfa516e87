/*
 * Shows a fixed 405 x 540 scene at one scene unit per pixel and turns left drags, left releases
 * and right presses into signals that carry view coordinates.
 */
#include "app/copy_canvas.h"

#include <QMouseEvent>

namespace elvan::app {

CopyCanvas::CopyCanvas(QWidget* parent) : QGraphicsView(parent) {
  scene_ = new QGraphicsScene(0, 0, 405, 540, this);
  setScene(scene_);
  setObjectName("canvas_2");
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setSceneRect(0, 0, 405, 540);
  setBackgroundBrush(QColor("ivory"));
  setFixedSize(405, 540);
  setRenderHint(QPainter::Antialiasing);
  setRenderHint(QPainter::SmoothPixmapTransform);
}

void CopyCanvas::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) emit right_pressed(e->position().toPoint());
  e->accept();
}

void CopyCanvas::mouseMoveEvent(QMouseEvent* e) {
  // A move event names no single button, so button() would give NoButton here; the buttons held
  // down are in buttons().
  if (e->buttons() & Qt::LeftButton) emit dragged(e->position().toPoint());
  e->accept();
}

void CopyCanvas::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) emit released(e->position().toPoint());
  e->accept();
}

void CopyCanvas::wheelEvent(QWheelEvent* e) { e->accept(); }  // the page never scrolls

}  // namespace elvan::app
