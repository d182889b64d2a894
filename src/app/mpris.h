#pragma once
// The desktop's player controls and media keys: MPRIS 2 on the session bus. Every call from the
// desktop runs the handler that the matching button or key runs; nothing here has rules of its own.

#include <memory>
#include <string>

#include "core/scheduler.h"
#include "playback/engine.h"

namespace kestro {

class KestroApp;

inline constexpr const char* MPRIS_SERVICE = "org.mpris.MediaPlayer2.kestro_tv";
inline constexpr const char* MPRIS_PATH = "/org/mpris/MediaPlayer2";

class Mpris {
 public:
  // Publishes the object on the connection of that name (QDBusConnection's; see session_bus.h)
  // and asks for MPRIS_SERVICE, or MPRIS_SERVICE.instance<pid> when another instance holds that
  // name, without waiting for the bus's answer. nullptr, and nothing said, when the connection is
  // not there or the object cannot be published.
  static std::unique_ptr<Mpris> start(KestroApp& app, Engine& engine,
                                      std::shared_ptr<Scheduler> scheduler,
                                      const std::string& connection);
  virtual ~Mpris() = default;
};

}  // namespace kestro
