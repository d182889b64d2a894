#pragma once
// A clock the test steps by hand. Tasks run in order of due time, then of posting. Posting is safe
// from any thread (download workers post their results); tasks run only inside advance().

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/scheduler.h"

namespace kestro::testing {

class ManualScheduler : public Scheduler {
 public:
  struct Entry {
    std::int64_t due;
    std::int64_t seq;
    int delay;
    Task task;
    TimerHandle handle;
  };

  TimerHandle post(int delay_ms, Task task) override {
    TimerHandle handle(std::make_shared<std::atomic<bool>>(false));
    std::lock_guard lock(mutex_);
    pending_.push_back({now_ + delay_ms, seq_++, delay_ms, std::move(task), handle});
    delays_.push_back(delay_ms);
    return handle;
  }

  // Moves the clock forward, running every task that falls due on the way (also ones posted by
  // them).
  void advance(std::int64_t ms) {
    const std::int64_t end = now_ + ms;
    for (;;) {
      std::unique_lock lock(mutex_);
      auto it =
          std::min_element(pending_.begin(), pending_.end(), [](const Entry& a, const Entry& b) {
            return a.due != b.due ? a.due < b.due : a.seq < b.seq;
          });
      if (it == pending_.end() || it->due > end) break;
      Entry e = std::move(*it);
      pending_.erase(it);
      now_ = e.due;
      lock.unlock();
      if (!e.handle.cancelled()) {
        ++ran_;
        e.task();
      }
    }
    std::lock_guard lock(mutex_);
    now_ = end;
  }

  std::int64_t now() const {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // Tasks still waiting and not cancelled.
  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(
        pending_.begin(), pending_.end(), [](const Entry& e) { return !e.handle.cancelled(); }));
  }
  // Delays of every post so far, in posting order.
  std::vector<int> delays() const {
    std::lock_guard lock(mutex_);
    return delays_;
  }
  int ran() const { return ran_; }

 private:
  mutable std::mutex mutex_;
  std::int64_t now_ = 0;
  std::int64_t seq_ = 0;
  int ran_ = 0;
  std::vector<Entry> pending_;
  std::vector<int> delays_;
};

}  // namespace kestro::testing
