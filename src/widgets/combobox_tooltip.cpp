/*
 * Shows the full text of a drop-down list's entry in a small window once the pointer has rested on
 * it. The event filter on the list's viewport turns mouse moves into rows for hover_row, which
 * stores the text and starts the one-shot delay; when that runs out, show_text creates the window
 * and the repeating fade timer raises its opacity. Leaving or hiding the list ends everything
 * through hide.
 */
#include "widgets/combobox_tooltip.h"

#include "widgets/tip_window.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

namespace elvan::widgets {

ComboboxToolTip::ComboboxToolTip(QComboBox* combo, int delay_ms)
    : QObject(combo), combo_(combo), delay_ms_(delay_ms) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &ComboboxToolTip::show_text);
  fade_.setInterval(20);
  connect(&fade_, &QTimer::timeout, this, &ComboboxToolTip::fade_step);
  // The list's own handling stays; we only watch its pointer.
  if (QAbstractItemView* view = combo->view()) {
    view->setMouseTracking(true);
    view->viewport()->installEventFilter(this);
  }
}

ComboboxToolTip::~ComboboxToolTip() { hide(); }

QWidget* ComboboxToolTip::window() const { return window_.data(); }

void ComboboxToolTip::hover_row(int row) {
  if (row < 0 || row >= combo_->count() || row == last_index_) return;
  last_index_ = row;
  // Must come before the timer starts, because hide stops that same timer; it also removes the
  // previous row's window.
  hide();
  pending_ = combo_->itemText(row);
  timer_.start(delay_ms_);
}

void ComboboxToolTip::show_text() {
  if (window_) return;
  opacity_ = 0.0;
  window_ = make_tip_window(
      pending_, "QLabel { background: #fff8dc; border: 1px solid black; padding: 4px 8px; }");
  fade_.start();
}

void ComboboxToolTip::fade_step() {
  // 0.08 a step: settles at 0.96.
  if (!fade_in_step(window_, opacity_, 0.08)) fade_.stop();
}

void ComboboxToolTip::hide() {
  timer_.stop();
  fade_.stop();
  if (window_) {
    window_->close();
    // A window deleted on close goes only later, through the event loop, so the pointer is cleared
    // here to let show_text create the next one at once.
    window_ = nullptr;
  }
}

bool ComboboxToolTip::eventFilter(QObject* watched, QEvent* event) {
  QAbstractItemView* view = combo_->view();
  if (view && watched == view->viewport()) {
    if (event->type() == QEvent::MouseMove) {
      const auto* me = static_cast<QMouseEvent*>(event);
      // Only the height of the pointer picks the row; the x is fixed at the middle of the view.
      const QModelIndex idx = view->indexAt(QPoint(view->viewport()->width() / 2,
                                                   static_cast<int>(me->position().y())));
      if (idx.isValid()) hover_row(idx.row());
    } else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide) {
      hide();
    }
  }
  return false;
}

}  // namespace elvan::widgets
