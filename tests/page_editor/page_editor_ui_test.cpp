#include <QtTest>
class T : public QObject { Q_OBJECT };
QTEST_MAIN(T)
#include "page_editor_ui_test.moc"
