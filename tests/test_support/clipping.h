#pragma once
// Widgets that a window does not show whole, as a teacher would see them:
// cut by the window's edge or by a parent, or too narrow for their own text.
// A widget cut by a scrolled view counts only along an axis without a
// visible scroll bar (below the fold of a scrolling list is fine; a column
// cut off with no way to reach it is not).
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLabel>
#include <QScrollBar>
#include <QStringList>
#include <QWidget>

namespace elvan_test {

inline QString widget_name(const QWidget* w) {
  QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
  if (auto* l = qobject_cast<const QLabel*>(w); l && !l->text().isEmpty()) name += " \"" + l->text() + "\"";
  if (auto* b = qobject_cast<const QAbstractButton*>(w); b && !b->text().isEmpty())
    name += " \"" + b->text() + "\"";
  return name;
}

inline QStringList clipped_widgets(QWidget* window) {
  QStringList out;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(window) || w->isWindow()) continue;
    QRect r(w->mapTo(window, QPoint(0, 0)), w->size());  // what is left in view
    bool cut = false;
    for (QWidget* p = w->parentWidget(); p && !cut; p = p->isWindow() ? nullptr : p->parentWidget()) {
      const QRect pr(p->mapTo(window, QPoint(0, 0)), p->size());
      const QRect seen = r & pr;
      const bool h_cut = seen.isEmpty() || seen.left() > r.left() || seen.right() < r.right();
      const bool v_cut = seen.isEmpty() || seen.top() > r.top() || seen.bottom() < r.bottom();
      if (!h_cut && !v_cut) continue;
      auto* area = p->parentWidget() ? qobject_cast<QAbstractScrollArea*>(p->parentWidget()) : nullptr;
      if (area && area->viewport() == p) {
        const bool h_scrolls = area->horizontalScrollBar()->isVisible() && area->horizontalScrollBar()->maximum() > 0;
        const bool v_scrolls = area->verticalScrollBar()->isVisible() && area->verticalScrollBar()->maximum() > 0;
        // Out of view along an axis that scrolls: the teacher scrolls to it.
        const bool h_out = r.right() < pr.left() || r.left() > pr.right();
        const bool v_out = r.bottom() < pr.top() || r.top() > pr.bottom();
        if ((h_out && h_scrolls) || (v_out && v_scrolls)) break;
        cut = (h_cut && !h_scrolls) || (v_cut && !v_scrolls);
        r = seen;  // the outer parents see only the part in view
      } else {
        cut = true;
      }
    }
    if (cut) out << widget_name(w) + " is cut";
    // Text that needs more room than the widget has.
    if (auto* l = qobject_cast<QLabel*>(w); l && !l->wordWrap() && !l->text().isEmpty() &&
                                            l->width() < l->minimumSizeHint().width())
      out << widget_name(w) + QStringLiteral(" is %1 px wide for %2").arg(l->width()).arg(l->minimumSizeHint().width());
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && !b->text().isEmpty() && b->width() < b->sizeHint().width())
      out << widget_name(w) + QStringLiteral(" is %1 px wide for %2").arg(b->width()).arg(b->sizeHint().width());
  }
  return out;
}

}  // namespace elvan_test
