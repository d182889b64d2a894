// post_to_ui on the real Qt event loop: timers wait for the loop, handles cancel, workers hand over
// to the ui thread, and nothing runs once the loop has ended.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/qt_scheduler.h"

namespace kestro {
namespace {

// Runs the event loop until done() holds, or at most BOUND_MS should it never; returns done().
// The bound only ends a failing test: a passing one ends at the event it waits for.
constexpr int BOUND_MS = 20000;
bool run_loop_until(const std::function<bool()>& done) {
  const QDeadlineTimer deadline(BOUND_MS);
  while (!done() && !deadline.hasExpired()) {
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return done();
}

// A second, open scheduler given the same posts as one under test: once its tasks have run, the
// loop has passed the point where the other's would have run, had they not been dropped.
struct Twin {
  QtScheduler scheduler;
  int runs = 0;
  void post(int delay_ms) {
    scheduler.post(delay_ms, [this] { ++runs; });
  }
};

TEST(QtScheduler, TasksRunOnlyOnceTheLoopRunsAndByTheirDelays) {
  QtScheduler scheduler;
  std::vector<int> order;
  scheduler.post(100, [&] { order.push_back(100); });
  scheduler.post(50, [&] { order.push_back(50); });
  scheduler.post(0, [&] { order.push_back(0); });
  scheduler.post(200, [&] { order.push_back(200); });
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_TRUE(order.empty()) << "nothing runs before the loop does";
  ASSERT_TRUE(run_loop_until([&] { return order.size() >= 4; })) << order.size() << " ran";
  EXPECT_EQ(order, (std::vector<int>{0, 50, 100, 200}));
}

TEST(QtScheduler, ACancelledHandleNeverRuns) {
  QtScheduler scheduler;
  bool ran = false;
  bool other = false;
  bool later = false;
  TimerHandle handle = scheduler.post(20, [&] { ran = true; });
  scheduler.post(20, [&] { other = true; });
  scheduler.post(40, [&] { later = true; });  // due after the cancelled one
  handle.cancel();
  ASSERT_TRUE(run_loop_until([&] { return later; }));
  EXPECT_FALSE(ran);
  EXPECT_TRUE(other);
  EXPECT_TRUE(handle.cancelled());
}

TEST(QtScheduler, APostFromAWorkerRunsOnTheUiThread) {
  QtScheduler scheduler;
  std::atomic<bool> posted = false;
  QThread* ran_on = nullptr;
  std::thread worker([&] {
    scheduler.post(0, [&] { ran_on = QThread::currentThread(); });
    posted = true;
  });
  worker.join();
  ASSERT_TRUE(posted);
  ASSERT_TRUE(run_loop_until([&] { return ran_on != nullptr; }));
  EXPECT_EQ(ran_on, QCoreApplication::instance()->thread());
}

TEST(QtScheduler, AfterCloseEverythingIsDroppedPendingAndNew) {
  QtScheduler scheduler;
  Twin twin;
  int runs = 0;
  scheduler.post(10, [&] { ++runs; });
  twin.post(10);
  scheduler.close();
  scheduler.post(0, [&] { ++runs; });
  twin.post(0);
  std::thread worker([&] {
    scheduler.post(0, [&] { ++runs; });
    twin.post(0);
  });
  worker.join();
  ASSERT_TRUE(run_loop_until([&] { return twin.runs == 3; }));
  EXPECT_EQ(runs, 0);
}

TEST(QtScheduler, AFailingTaskDoesNotStopTheOthers) {
  QtScheduler scheduler;
  bool later = false;
  scheduler.post(0, [] { throw std::runtime_error("boom"); });
  scheduler.post(10, [&] { later = true; });
  testing::internal::CaptureStderr();
  run_loop_until([&] { return later; });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(later);
  EXPECT_NE(err.find("boom"), std::string::npos) << "reported on standard error";
}

TEST(QtScheduler, AWorkerOutlivingTheSchedulerObjectIsSafe) {
  // The worker keeps the scheduler alive through its shared pointer; its result is dropped once
  // the scheduler is closed, never run against destroyed state.
  auto scheduler = std::make_shared<QtScheduler>();
  Twin twin;
  std::atomic<int> runs = 0;
  std::promise<void> closed;
  std::thread worker([s = scheduler, &runs, &twin, gone = closed.get_future()] {
    gone.wait();  // the post comes after the close and the owner's reset
    s->post(0, [&runs] { ++runs; });
    twin.post(0);
  });
  scheduler->close();
  scheduler.reset();
  closed.set_value();
  worker.join();
  ASSERT_TRUE(run_loop_until([&] { return twin.runs == 1; }));
  EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace kestro

namespace kestro {
namespace {

// A worker's delay is counted from its post: a ui thread that was busy past the delay runs the
// task as soon as it looks at the hand-over, not a whole delay later. The check is an order, not
// a time: the late task must run before one the ui thread posts afterwards with half the delay.
TEST(QtScheduler, AWorkersDelayCountsFromItsPostNotFromTheHandOver) {
  constexpr int DELAY = 1000;
  QtScheduler scheduler;
  std::vector<std::string> order;
  const auto posted_at = std::chrono::steady_clock::now();
  std::thread worker([&] { scheduler.post(DELAY, [&] { order.emplace_back("worker"); }); });
  worker.join();
  // The ui thread is busy for longer than the delay, without running its loop.
  std::this_thread::sleep_until(posted_at + std::chrono::milliseconds(DELAY + 100));
  scheduler.post(DELAY / 2, [&] { order.emplace_back("ui"); });
  run_loop_until([&] { return order.size() >= 2; });
  EXPECT_EQ(order, (std::vector<std::string>{"worker", "ui"}));
}

}  // namespace
}  // namespace kestro
