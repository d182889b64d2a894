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
  // Registers on the session bus as MPRIS_SERVICE, or as MPRIS_SERVICE.instance<pid> when another
  // instance holds that name. Without a session bus it returns nullptr and says nothing.
  // bus_address names another bus than the session's (tests run a private one).
  static std::unique_ptr<Mpris> start(KestroApp& app, Engine& engine,
                                      std::shared_ptr<Scheduler> scheduler,
                                      const std::string& bus_address = {});
  virtual ~Mpris() = default;
};

}  // namespace kestro
