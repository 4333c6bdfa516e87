#pragma once
// Answers the next modal dialog from a timer: the window under test runs its
// own event loop (exec), so the answer has to come from inside that loop.
#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QFileDialog>
#include <QImage>
#include <QMessageBox>
#include <QDir>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

namespace elvan_test {

// Polls every 10 ms, at most 10 s (a loaded machine opens dialogs slowly),
// for a modal widget other than `except` that `answer` accepts (returns true).
inline void when_modal(std::function<bool(QWidget*)> answer, QWidget* except = nullptr) {
  auto tries = std::make_shared<int>(1000);
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [answer, except, tries, poll]() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != except && modal->isVisible() && answer(modal)) {
      QTimer::singleShot(0, [poll] { *poll = nullptr; });  // break the self-reference
      return;
    }
    if (--*tries > 0) QTimer::singleShot(10, *poll);
  };
  QTimer::singleShot(10, *poll);
}

// Chooses `path` in the next file dialog, or cancels it when path is empty;
// the dialog's title is stored in *title.
inline void choose_file(const QString& path, QString* title = nullptr, QWidget* except = nullptr) {
  when_modal(
      [path, title](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog) return false;
        if (title) *title = dialog->windowTitle();
        if (path.isEmpty()) {
          dialog->reject();
          return true;
        }
        // Answered after this poll returns: accept() may open its own box.
        QTimer::singleShot(0, dialog, [dialog, path] {
          // Typed into the name box, as a teacher would: selectFile() does
          // not take the full path of a file that does not exist yet.
          if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            edit->setText(path);
          else
            dialog->selectFile(path);
          static_cast<QDialog*>(dialog)->accept();  // public in QDialog, virtual
        });
        return true;
      },
      except);
}

struct BoxSeen {
  QString title;
  QString text;
};

// Presses `button` in the next message box and records what it said.
inline void answer_box(QMessageBox::StandardButton button, BoxSeen* seen, QWidget* except = nullptr) {
  when_modal(
      [button, seen](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (!box) return false;
        if (seen) *seen = {box->windowTitle(), box->text()};
        QTimer::singleShot(0, box, [box, button] {
          if (auto* b = box->button(button))
            b->click();
          else
            box->reject();
        });
        return true;
      },
      except);
}

// Renders a window to <build>/screenshots/<name>.png for people to look at,
// or to screenshots/<platform>/ under a real display server (xcb), whose
// fonts and metrics are a teacher's.
inline bool save_screenshot(QWidget* window, const QString& name) {
  QString dir = QStringLiteral(ELVAN_BINARY_DIR) + QStringLiteral("/screenshots");
  if (QGuiApplication::platformName() != QStringLiteral("offscreen"))
    dir += QLatin1Char('/') + QGuiApplication::platformName();
  QDir().mkpath(dir);
  return window->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

}  // namespace elvan_test
