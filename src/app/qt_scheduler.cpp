#include "app/qt_scheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <algorithm>

#include "app/guard.h"

namespace kestro {

struct QtScheduler::Shared {
  std::mutex mutex;
  bool closed = false;
  QObject* receiver = nullptr;  // lives on the ui thread; queued calls target it

  ~Shared() {
    // A worker may drop the last reference: the receiver must die on its own thread.
    if (QThread::currentThread() == receiver->thread()) {
      delete receiver;
    } else {
      receiver->deleteLater();
    }
  }
};

QtScheduler::QtScheduler() : shared_(std::make_shared<Shared>()) {
  shared_->receiver = new QObject;
}

QtScheduler::~QtScheduler() { close(); }

void QtScheduler::close() {
  std::lock_guard lock(shared_->mutex);
  shared_->closed = true;
}

TimerHandle QtScheduler::post(int delay_ms, Task task) {
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  TimerHandle handle(cancelled);
  std::lock_guard lock(shared_->mutex);
  if (shared_->closed) return handle;

  std::weak_ptr<Shared> weak = shared_;
  auto run = [weak, cancelled, task = std::move(task)] {
    auto shared = weak.lock();
    if (!shared || cancelled->load()) return;
    {
      std::lock_guard closed_lock(shared->mutex);
      if (shared->closed) return;
    }
    guarded("timer task", task);
  };

  QObject* receiver = shared_->receiver;
  if (QThread::currentThread() == receiver->thread()) {
    QTimer::singleShot(std::max(0, delay_ms), Qt::PreciseTimer, receiver, std::move(run));
    return handle;
  }
  // From another thread: hand the timer over to the ui thread, keeping the delay counted from now.
  QElapsedTimer since;
  since.start();
  QMetaObject::invokeMethod(
      receiver,
      [receiver, delay_ms, since, run = std::move(run)]() mutable {
        const int left = std::max<qint64>(0, delay_ms - since.elapsed());
        QTimer::singleShot(left, Qt::PreciseTimer, receiver, std::move(run));
      },
      Qt::QueuedConnection);
  return handle;
}

}  // namespace kestro
