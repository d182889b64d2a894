/*
 * Delivers each event inside guarded(), then shows key presses and pointer moves to the hook.
 */
#include "app/guarded_application.h"

#include "app/guard.h"

namespace kestro {

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  // Stays false when the handler throws; the hook still runs, under its own guard.
  bool handled = false;
  guarded("event handler", [&] { handled = QApplication::notify(receiver, event); });
  if (hook_) {
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::MouseMove) {
      guarded("event hook", [&] { hook_(receiver, event); });
    }
  }
  return handled;
}

}  // namespace kestro
