/*
 * Queues Qt's log messages in file-level state while a guard lives, then replays them in order
 * through the handler installed before it. A fatal message skips the replay: it prints one line
 * and exits. Since the queue and saved handler are shared, only one guard may exist at a time.
 */
#include "app/display_guard.h"

#include <QMessageLogContext>
#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace kestro {

namespace {

struct Held {
  QtMsgType type;
  std::string category;
  QString text;
};

std::vector<Held> held;
QtMessageHandler previous = nullptr;

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

void hold_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) {
    const std::string line =
        no_display_line(env_text("DISPLAY"), env_text("QT_QPA_PLATFORM")) + "\n";
    std::fputs(line.c_str(), stderr);
    // _Exit flushes no stdio buffers and runs no destructors, so output is flushed here.
    std::fflush(nullptr);
    std::_Exit(1);
  }
  held.push_back({type, context.category != nullptr ? context.category : "", text});
}

}  // namespace

std::string no_display_line(const std::string& display, const std::string& platform) {
  const std::string need = "KESTRO TV cannot start: it needs a desktop session (an X server)";
  // An empty platform or "xcb" leads on to the DISPLAY cases.
  if (!platform.empty() && platform != "xcb") {
    return need + ", and the platform QT_QPA_PLATFORM=\"" + platform + "\" could not open one";
  }
  if (display.empty()) return need + ", and DISPLAY is not set";
  return need + ", and cannot connect to the X server at DISPLAY=\"" + display + "\"";
}

DisplayGuard::DisplayGuard() { previous = qInstallMessageHandler(hold_message); }

DisplayGuard::~DisplayGuard() {
  // Restored before the replay, so a message logged meanwhile is not appended to the vector being
  // walked.
  qInstallMessageHandler(previous);
  for (const Held& m : held) {
    // An empty stored category goes back to null, as hold_message may have received it.
    const QMessageLogContext context(nullptr, 0, nullptr,
                                     m.category.empty() ? nullptr : m.category.c_str());
    if (previous != nullptr) {
      previous(m.type, context, m.text);
    } else {
      qt_message_output(m.type, context, m.text);
    }
  }
  held.clear();
}

}  // namespace kestro
