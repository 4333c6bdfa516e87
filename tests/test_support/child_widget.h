#pragma once
// A window's widget by object name, as the tests find them; a missing one
// ends the test at once with its name.
#include <QWidget>
#include <QtGlobal>

namespace elvan_test {

template <class T>
T* child(QWidget* w, const char* name) {
  T* found = w->findChild<T*>(QLatin1String(name));
  if (!found) qFatal("no widget %s", name);
  return found;
}

}  // namespace elvan_test
