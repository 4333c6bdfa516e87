/*
 * Drives tooltips, wheel routing, scrolling, window closing and document opening through Qt events
 * and direct calls. The helpers build enter, leave and wheel events and deliver them with
 * sendEvent, which returns only after the handlers ran, so immediate effects are checked on the
 * next line. Timed effects are awaited with qWait or QTRY_VERIFY_WITH_TIMEOUT, which keep the
 * event loop turning. The opener gets stub callbacks, so its case supplies its own answers about
 * files and applications.
 */
#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include "widgets/combobox_tooltip.h"
#include "widgets/document_opener.h"
#include "widgets/tooltip.h"
#include "widgets/vertical_scrolled_frame.h"
#include "widgets/wheel_routing.h"

using namespace elvan::widgets;

namespace {
void enter(QWidget* w) {
  QEnterEvent e(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(w, &e);
}
void leave(QWidget* w) {
  QEvent e(QEvent::Leave);
  QApplication::sendEvent(w, &e);
}
int tooltip_windows() {
  int n = 0;
  // Qt::ToolTip is several bits that overlap other window types, so the mask is compared with the
  // whole value; a nonzero test would count ordinary windows.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && (w->windowFlags() & Qt::ToolTip) == Qt::ToolTip) ++n;
  return n;
}
void send_wheel(QWidget* w, int delta) {
  QWheelEvent e(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton,
                Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &e);
}
}  // namespace

class WidgetsTest : public QObject {
  Q_OBJECT
 private slots:
  void tooltip_waits_for_its_delay() {
    QPushButton b("x");
    b.show();
    ToolTip* t = add_tooltip(&b, "Affiche la copie suivante", 200);
    enter(&b);
    QTest::qWait(100);
    QVERIFY(!t->window());
    leave(&b);  // left before the delay: nothing shows, ever
    // 100 ms plus this 200 ms passes the 200 ms delay, so a timer still running after the leave
    // would show up.
    QTest::qWait(200);
    QVERIFY(!t->window());
    enter(&b);
    QTRY_VERIFY_WITH_TIMEOUT(t->window() != nullptr, 1000);
  }

  void tooltip_fades_in_to_opaque() {
    QPushButton b("x");
    b.show();
    ToolTip* t = add_tooltip(&b, "texte", 10);
    enter(&b);
    QTRY_VERIFY_WITH_TIMEOUT(t->window() != nullptr, 1000);
    QVERIFY(t->opacity() < 0.5);
    QTRY_VERIFY_WITH_TIMEOUT(t->opacity() > 0.99, 1000);
    // Keeps the fade running after it has nearly ended, to catch a step beyond 1.0.
    QTest::qWait(60);
    QVERIFY(t->opacity() <= 1.0);
  }

  void press_hides_at_once() {
    QPushButton b("x");
    b.show();
    ToolTip* t = add_tooltip(&b, "texte", 10);
    enter(&b);
    QTRY_VERIFY_WITH_TIMEOUT(t->window() != nullptr, 1000);
    QTest::mousePress(&b, Qt::LeftButton);
    // No wait here: the window must be gone by the time the press has been delivered.
    QVERIFY(!t->window());
    QTest::mouseRelease(&b, Qt::LeftButton);
  }

  void entering_twice_shows_one_window() {
    QPushButton b("x");
    b.show();
    ToolTip* t = add_tooltip(&b, "texte", 10);
    enter(&b);
    QTRY_VERIFY_WITH_TIMEOUT(t->window() != nullptr, 1000);
    enter(&b);
    QTest::qWait(50);
    // Counts across the whole application, so a tooltip left visible elsewhere would fail this
    // too.
    QCOMPARE(tooltip_windows(), 1);
    t->hide();
  }

  void combobox_entries_show_once_per_new_entry() {
    QComboBox c;
    c.addItems({"Évaluation du premier trimestre sur les fractions", "Contrôle 2"});
    c.show();
    auto* tip = new ComboboxToolTip(&c, 10);
    tip->hover_row(0);
    QTRY_VERIFY_WITH_TIMEOUT(tip->window() != nullptr, 1000);
    QTRY_VERIFY_WITH_TIMEOUT(tip->opacity() > 0.95, 1000);
    // 0.95 is still on the way up; the pause lets the fade end before the upper bound is tested.
    QTest::qWait(60);
    QVERIFY(tip->opacity() < 0.97);  // settles at 0.96
    tip->hide();
    tip->hover_row(0);  // the same entry again shows nothing
    QTest::qWait(50);
    QVERIFY(!tip->window());
    tip->hover_row(1);
    QTRY_VERIFY_WITH_TIMEOUT(tip->window() != nullptr, 1000);
    QCOMPARE(tip->last_hovered(), 1);
  }

  void wheel_units_truncate_towards_zero() {
    // Half a notch is dropped in both directions, where rounding down would make 60 give -1; a
    // negative delta gives positive units.
    QCOMPARE(wheel_units(60), 0);
    QCOMPARE(wheel_units(-60), 0);
    QCOMPARE(wheel_units(120), -1);
    QCOMPARE(wheel_units(-240), 2);
  }

  void wheel_goes_to_the_canvas_under_the_pointer() {
    QWidget canvas, other;
    canvas.show();
    other.show();
    int total = 0;
    route_wheel(&canvas, [&](int u) { total += u; });
    send_wheel(&other, -240);
    QCOMPARE(total, 0);  // pointer not over the canvas yet
    enter(&canvas);
    send_wheel(&other, -240);  // application-wide while over the canvas
    QCOMPARE(total, 2);
    send_wheel(&canvas, 60);
    QCOMPARE(total, 2);
    leave(&canvas);
    // A full notch would bring the total to 3 if the leave had not ended the routing.
    send_wheel(&canvas, -120);
    QCOMPARE(total, 2);
  }

  void scrolled_frame_scrolls_by_units() {
    VerticalScrolledFrame f;
    f.resize(220, 300);
    f.interior()->setMinimumHeight(3000);
    f.show();
    // Lets pending layout run so the bar gets its range; a QScrollBar clamps its value, and an
    // empty range would hold it at 0.
    QTest::qWait(10);
    QScrollBar* bar = f.area()->verticalScrollBar();
    QCOMPARE(bar->value(), 0);
    enter(f.area()->viewport());
    send_wheel(f.area()->viewport(), -240);
    QCOMPARE(bar->value(), 2 * f.unit_pixels());
    send_wheel(f.area()->viewport(), 60);
    QCOMPARE(bar->value(), 2 * f.unit_pixels());
    QCOMPARE(f.interior()->width(), f.area()->viewport()->width());
  }

  void disable_event_refuses_the_title_bar_close() {
    QWidget w;
    w.show();
    disable_event(&w);
    QVERIFY(!w.close());  // what the title bar's button does
    QVERIFY(w.isVisible());
    close_window(&w);  // the program itself still closes it
    QVERIFY(!w.isVisible());
  }

  void opener_warnings() {
    QString title, text, chooser;
    // Not reset between the calls below, so the successful open must stay last or the
    // QVERIFY(!launched) checks fail.
    bool launched = false;
    DesktopServices d;
    d.file_exists = [](const QString& p) { return !p.contains("absent"); };
    d.has_application = [](const QString& p) { return !p.endsWith(".xlsx"); };
    // The assignment is also the return value: the stub records the call and reports success.
    d.launch = [&](const QString&) { return launched = true; };
    d.open_with = [&](QWidget*, const QString& p) { chooser = p; };
    d.warn = [&](QWidget*, const QString& t, const QString& x) { title = t; text = x; };

    QCOMPARE(open_document(nullptr, "Résultats/absent.pdf", d), OpenResult::Missing);
    QCOMPARE(title, QString("ATTENTION ! !"));
    QCOMPARE(text, QString("Le fichier n'existe pas."));
    QVERIFY(!launched);

    QCOMPARE(open_document(nullptr, "Résultats/Stats_questionnaire.xlsx", d), OpenResult::NoApplication);
    QCOMPARE(text, QString("Aucune application ne permet d'afficher un ficihier .xlsx"));
    QCOMPARE(chooser, QString("Résultats/Stats_questionnaire.xlsx"));
    QVERIFY(!launched);

    QCOMPARE(open_document(nullptr, "Manuel.pdf", d), OpenResult::Opened);
    QVERIFY(launched);
  }
};

QTEST_MAIN(WidgetsTest)
#include "widgets_test.moc"
