#pragma once
// The reaper of the player processes (Linux): one thread that reaps every player an engine
// started and sends SIGKILL to a player asked to end that is still there at its deadline.

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "playback/player_usage.h"

namespace kestro {

namespace reaper_detail {
inline int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  static_cast<void>(pid);
  return -1;
#endif
}
}  // namespace reaper_detail

// A thread of its own waits for the players' ends (pidfds, or a 20 ms poll on kernels without
// them), so the calling thread never waits for a process. It also reads each player's use every
// USAGE_INTERVAL and kills one past its limits (player_usage.h), silently, as a crash ends one.
// Only this thread reaps and kills, so a pid is never signalled after it was reaped (when the
// kernel may have given it to another).
class PlayerReaper {
 public:
  using Clock = std::chrono::steady_clock;

  PlayerReaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { run(); });
  }
  ~PlayerReaper() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      // Nobody is left to ask the rest to end: every player goes within END_LIMIT.
      for (Child& child : children_) {
        if (!child.kill_at) child.kill_at = Clock::now() + END_LIMIT;
      }
    }
    wake();
    thread_.join();
    if (wake_ >= 0) ::close(wake_);
  }
  PlayerReaper(const PlayerReaper&) = delete;
  PlayerReaper& operator=(const PlayerReaper&) = delete;

  void add(pid_t pid) {
    {
      std::lock_guard lock(mutex_);
      children_.push_back({pid, reaper_detail::open_pidfd(pid), std::nullopt, false});
    }
    wake();
  }
  void end(pid_t pid, Clock::time_point kill_at) {
    {
      std::lock_guard lock(mutex_);
      for (Child& child : children_) {
        if (child.pid == pid && !child.kill_at) child.kill_at = kill_at;
      }
    }
    wake();
  }
  bool alive(pid_t pid) const {
    std::lock_guard lock(mutex_);
    return std::any_of(children_.begin(), children_.end(),
                       [pid](const Child& c) { return c.pid == pid; });
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return children_.size();
  }

 private:
  struct Child {
    pid_t pid;
    int pidfd;
    std::optional<Clock::time_point> kill_at;
    bool killed;
  };

  void wake() const {
    const std::uint64_t one = 1;
    if (wake_ >= 0) static_cast<void>(::write(wake_, &one, sizeof one));
  }

  void run() {
    std::vector<pollfd> fds;
    for (;;) {
      int timeout = -1;
      fds.assign(1, pollfd{wake_, POLLIN, 0});
      {
        std::lock_guard lock(mutex_);
        reap_and_kill();
        if (closing_ && children_.empty()) return;
        const Clock::time_point now = Clock::now();
        if (!children_.empty()) timeout = static_cast<int>(USAGE_INTERVAL.count());
        for (const Child& child : children_) {
          if (child.pidfd >= 0) {
            fds.push_back(pollfd{child.pidfd, POLLIN, 0});
          } else {
            timeout = timeout < 0 ? 20 : std::min(timeout, 20);
          }
          if (child.kill_at && !child.killed) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*child.kill_at - now).count();
            const int ms = static_cast<int>(std::max<decltype(left)>(left, 0));
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
          }
        }
      }
      if (wake_ < 0) timeout = timeout < 0 ? 20 : std::min(timeout, 20);
      const int ready = ::poll(fds.data(), fds.size(), timeout);
      if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        static_cast<void>(::read(wake_, &count, sizeof count));
      }
    }
  }

  static bool over_limits(pid_t pid) {
    const std::optional<PlayerUsage> usage = read_usage(pid);
    return usage && past_limits(*usage);
  }

  // Called with the mutex held.
  void reap_and_kill() {
    const Clock::time_point now = Clock::now();
    for (auto it = children_.begin(); it != children_.end();) {
      int status = 0;
      const pid_t r = ::waitpid(it->pid, &status, WNOHANG);
      if (r == it->pid || (r < 0 && errno == ECHILD)) {
        if (it->pidfd >= 0) ::close(it->pidfd);
        it = children_.erase(it);
        continue;
      }
      if (!it->killed && ((it->kill_at && now >= *it->kill_at) || over_limits(it->pid))) {
        ::kill(it->pid, SIGKILL);
        it->killed = true;
      }
      ++it;
    }
  }

  mutable std::mutex mutex_;
  std::vector<Child> children_;
  bool closing_ = false;
  int wake_;
  std::thread thread_;
};

}  // namespace kestro
