#pragma once
// post_to_ui on Qt's event loop. Safe from any thread; tasks run on the thread that owns the
// scheduler (the ui thread) and are dropped once close() has been called.

#include <QObject>
#include <memory>
#include <mutex>

#include "core/scheduler.h"

namespace kestro {

class QtScheduler final : public Scheduler {
 public:
  QtScheduler();
  ~QtScheduler() override;
  QtScheduler(const QtScheduler&) = delete;
  QtScheduler& operator=(const QtScheduler&) = delete;

  TimerHandle post(int delay_ms, Task task) override;
  // From now on every task, pending or posted later, is dropped. Called when the loop ends.
  void close();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace kestro
