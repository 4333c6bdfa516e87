/*
 * Builds the start-up window, a fixed-size widget whose graphics view shows one logo picture.
 */
#include "app/splash.h"

#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>

#include "app/style.h"

namespace elvan::app {

QWidget* make_splash(const common::WorkingFolder& folder) {
  auto* w = new QWidget;
  w->setObjectName("splash");
  w->setWindowTitle("E.L.V.A.N. IA");
  w->setWindowIcon(app_icon(folder));
  w->setFixedSize(885, 725);
  w->move(100, 3);
  auto* scene = new QGraphicsScene(0, 0, 1300, 824, w);
  const QPixmap logo = load_picture(folder, "Logo_Elvan_v4.jpg");
  // A missing picture leaves the scene empty and the window is still built.
  if (!logo.isNull()) scene->addPixmap(logo)->setPos(0, 0);
  auto* view = new QGraphicsView(scene, w);
  view->setFrameShape(QFrame::NoFrame);
  view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  view->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // The view is larger than the 885 x 725 window, so the window cuts off the picture's right and
  // bottom.
  view->setGeometry(-2, 0, 1300, 824);
  view->setSceneRect(0, 0, 1300, 824);
  return w;
}

}  // namespace elvan::app
