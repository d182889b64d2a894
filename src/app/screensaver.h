#pragma once
// Keeps the desktop's screen saver off while a channel plays (org.freedesktop.ScreenSaver on the
// session bus: Inhibit, and UnInhibit once it is paused or nothing plays), as libVLC did when it
// played in this process. The player processes have no session bus (a bus client can ask the
// session's services to start programs outside any sandbox), so the window's process asks.

#include <memory>
#include <string>

#include "core/scheduler.h"
#include "playback/engine.h"

namespace kestro {

class KestroApp;

class ScreenSaverInhibitor {
 public:
  virtual ~ScreenSaverInhibitor() = default;
  // On the connection of that name (QDBusConnection's; see session_bus.h); nothing when it is
  // not there. Every call is asynchronous. The application name is the one libVLC gave ("vlc"),
  // so the desktop's list of inhibitors names the player as before.
  static std::unique_ptr<ScreenSaverInhibitor> start(KestroApp& app, Engine& engine,
                                                     std::shared_ptr<Scheduler> scheduler,
                                                     const std::string& connection);
};

}  // namespace kestro
