/*
 * Wraps a scroll area whose interior holds the callers' widgets, and turns wheel units from the
 * router into scroll bar movements.
 */
#include "widgets/vertical_scrolled_frame.h"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>

#include "widgets/wheel_routing.h"

namespace elvan::widgets {

VerticalScrolledFrame::VerticalScrolledFrame(QWidget* parent) : QFrame(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  area_ = new QScrollArea(this);
  area_->setFrameShape(QFrame::NoFrame);
  area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The interior follows the view's width and keeps its own height.
  area_->setWidgetResizable(true);
  area_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  interior_ = new QWidget;
  interior_->setObjectName("interior");
  area_->setWidget(interior_);
  layout->addWidget(area_);
  setMinimumSize(200, 300);
  // The router is a child of the viewport, so Qt deletes it along with the view.
  router_ = route_wheel(area_->viewport(), [this](int units) { scroll_units(units); });
}

int VerticalScrolledFrame::unit_pixels() const {
  // A view 300 pixels high scrolls 30 per unit; one below 10 would give 0, so at least 1 is kept.
  return std::max(1, area_->viewport()->height() / 10);
}

void VerticalScrolledFrame::scroll_units(int units) {
  QScrollBar* bar = area_->verticalScrollBar();
  // The scroll bar limits the value to its range, so overshooting stops at either end.
  bar->setValue(bar->value() + units * unit_pixels());
}

}  // namespace elvan::widgets
