#pragma once
// The desktop's session bus, reached without ever making the ui thread wait for it. libdbus
// waits up to 25 s for a bus that accepts and does not answer, and Qt connects on the ui thread
// itself (its accessibility bridge, at the first widget), so a wedged bus would hold the window
// back by a minute. So the bus is first asked, on a thread of its own, whether it answers at all
// (one line of its authentication); start-up waits BUS_ANSWER_LIMIT for that. A bus that has not
// answered by then is hidden from the toolkit for this run (the accessibility bridge then finds no
// bus at once), and the program's own connection (the player controls, the screen saver) is made
// on a worker once the bus answers, however late, and handed to the ui thread.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/scheduler.h"

namespace kestro {

// How long start-up waits for the session bus's first answer.
inline constexpr std::chrono::milliseconds BUS_ANSWER_LIMIT{250};
// The name of the program's own connection (QDBusConnection's), once it is made.
inline constexpr const char* BUS_CONNECTION_NAME = "kestro_session";

class SessionBus {
 public:
  // Starts asking the session bus (DBUS_SESSION_BUS_ADDRESS, else libdbus's own place for it,
  // $XDG_RUNTIME_DIR/bus) whether it answers. Called first in main(), before any thread of the
  // toolkit exists.
  static std::shared_ptr<SessionBus> start();

  virtual ~SessionBus() = default;

  // Waits until the bus has answered, has refused or BUS_ANSWER_LIMIT has passed since start().
  // A bus that is still silent is then hidden from the toolkit: DBUS_SESSION_BUS_ADDRESS names
  // nothing for the rest of the run. Called once, before the application object is made (the
  // toolkit reads the variable when it first connects). Returns whether the bus answered.
  virtual bool settle_start_up() = 0;

  // Once the bus answers, connects to it on a worker and hands the connection's name
  // (BUS_CONNECTION_NAME) to `connected` on the ui thread. Nothing at all, and nothing printed,
  // when there is no bus, it refuses, or it never answers.
  virtual void connect(std::shared_ptr<Scheduler> scheduler,
                       std::function<void(const std::string& connection)> connected) = 0;
};

}  // namespace kestro
