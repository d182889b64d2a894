/*
 * Turns the engine's playback state into a held or released inhibition on the session bus. A
 * channel or pause change schedules a few delayed checks; each check records in want_ whether the
 * engine is playing, and sync() then moves the bus side towards that. The answer to Inhibit
 * arrives later in inhibited(), which stores the cookie and calls sync() again, since the wish may
 * have changed meanwhile. While playback is wanted, check() also keeps rescheduling itself.
 */
#include "app/screensaver.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QObject>
#include <array>
#include <vector>

#include "app/guard.h"
#include "app/kestro_app.h"

namespace kestro {

namespace {

const QString SERVICE = QStringLiteral("org.freedesktop.ScreenSaver");
const QString PATH = QStringLiteral("/ScreenSaver");  // where libVLC asked
const QString INTERFACE = QStringLiteral("org.freedesktop.ScreenSaver");
const QString APPLICATION = QStringLiteral("vlc");
const QString REASON = QStringLiteral("Playing some media.");

// The engine opens and pauses on its own threads (a player process), so a start or a pause shows
// in its state a little later: looked at again after these delays. A stream that fails or ends
// while held is noticed by the slower check that runs while the screen saver is held.
constexpr std::array<int, 3> CHECKS_AFTER_CHANGE = {250, 1000, 3000};
constexpr int CHECK_WHILE_HELD = 5000;

class DbusInhibitor final : public QObject, public ScreenSaverInhibitor {
 public:
  DbusInhibitor(KestroApp& app, Engine& engine, std::shared_ptr<Scheduler> scheduler,
                QDBusConnection bus)
      : app_(app), engine_(engine), scheduler_(std::move(scheduler)), bus_(std::move(bus)) {
    listener_ = app_.add_change_listener([this](AppChange change) {
      if (change == AppChange::channel || change == AppChange::pause) checks_after_change();
    });
  }
  // The listener goes first so that no new checks are queued while the pending ones are cancelled.
  // With want_ false, sync() can only release, and does so if a cookie is held.
  ~DbusInhibitor() override {
    app_.remove_change_listener(listener_);
    for (const TimerHandle& t : checks_) t.cancel();
    held_check_.cancel();
    want_ = false;
    sync();
  }
  DbusInhibitor(const DbusInhibitor&) = delete;
  DbusInhibitor& operator=(const DbusInhibitor&) = delete;

 private:
  // Restarts the whole series: a second change 200 ms after the first drops its checks, and the
  // new ones fall 450, 1200 and 3200 ms after the first change.
  void checks_after_change() {
    for (const TimerHandle& t : checks_) t.cancel();
    checks_.clear();
    for (int delay : CHECKS_AFTER_CHANGE) {
      checks_.push_back(
          scheduler_->post(delay, [this] { guarded("ScreenSaver", [this] { check(); }); }));
    }
  }

  void check() {
    want_ = engine_.playback_state() == EngineState::playing;
    sync();
    // Both the delayed checks and the repeating one come through here; without the cancel, each
    // would start a repeating chain of its own.
    held_check_.cancel();
    if (want_) {
      held_check_ = scheduler_->post(CHECK_WHILE_HELD,
                                     [this] { guarded("ScreenSaver", [this] { check(); }); });
    }
  }

  // Does nothing while an Inhibit is unanswered, so at most one request is in flight and one
  // cookie needs keeping.
  void sync() {
    if (want_ && !held_ && !asking_) {
      asking_ = true;
      QDBusMessage call =
          QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, QStringLiteral("Inhibit"));
      call << APPLICATION << REASON;
      // Owned by this object, so the reply handler cannot run after destruction.
      auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
      QObject::connect(watcher, &QDBusPendingCallWatcher::finished, this,
                       [this](QDBusPendingCallWatcher* w) {
                         guarded("ScreenSaver", [this, w] { inhibited(w); });
                         w->deleteLater();
                       });
    } else if (!want_ && held_) {
      held_ = false;
      QDBusMessage call =
          QDBusMessage::createMethodCall(SERVICE, PATH, INTERFACE, QStringLiteral("UnInhibit"));
      call << cookie_;
      bus_.send(call);
    }
  }

  void inhibited(QDBusPendingCallWatcher* watcher) {
    asking_ = false;
    const QDBusPendingReply<uint> reply = *watcher;
    // held_ stays false, so the next check that finds the engine playing asks again.
    if (reply.isError()) return;  // no screen saver on this desktop: nothing to hold
    cookie_ = reply.value();
    held_ = true;
    sync();  // released meanwhile
  }

  KestroApp& app_;
  Engine& engine_;
  std::shared_ptr<Scheduler> scheduler_;
  QDBusConnection bus_;
  int listener_ = 0;
  std::vector<TimerHandle> checks_;
  TimerHandle held_check_;
  bool want_ = false;
  bool held_ = false;
  bool asking_ = false;
  // Meaningful only while held_ is true; UnInhibit must return the value Inhibit gave.
  uint cookie_ = 0;
};

}  // namespace

std::unique_ptr<ScreenSaverInhibitor> ScreenSaverInhibitor::start(
    KestroApp& app, Engine& engine, std::shared_ptr<Scheduler> scheduler,
    const std::string& connection) {
  QDBusConnection bus(QString::fromStdString(connection));
  if (!bus.isConnected()) return nullptr;
  return std::make_unique<DbusInhibitor>(app, engine, std::move(scheduler), bus);
}

}  // namespace kestro
