#pragma once
// The one way to run something later on the ui thread. Qt-free so that the core rules can be driven
// by a stepped clock in tests; the Qt implementation lives in app/qt_scheduler.h.

#include <atomic>
#include <functional>
#include <memory>

namespace kestro {

using Task = std::function<void()>;

// Handle of a posted task. Copies share the same task; cancel() stops it if it has not run yet.
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<std::atomic<bool>> cancelled)
      : cancelled_(std::move(cancelled)) {}

  void cancel() const {
    if (cancelled_) cancelled_->store(true);
  }
  bool cancelled() const { return cancelled_ && cancelled_->load(); }
  bool valid() const { return cancelled_ != nullptr; }

 private:
  std::shared_ptr<std::atomic<bool>> cancelled_;
};

class Scheduler {
 public:
  virtual ~Scheduler() = default;
  // Runs task on the ui thread delay_ms after now (0: plain hand-over). Safe from any thread.
  // Tasks posted once the event loop has ended are dropped.
  virtual TimerHandle post(int delay_ms, Task task) = 0;
};

}  // namespace kestro
