// post_to_ui on the real Qt event loop: timers wait for the loop, handles cancel, workers hand over
// to the ui thread, and nothing runs once the loop has ended.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/qt_scheduler.h"

namespace kestro {
namespace {

// Runs the event loop for ms milliseconds.
void run_loop_for(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

TEST(QtScheduler, TasksRunOnlyOnceTheLoopRunsAndByTheirDelays) {
  QtScheduler scheduler;
  std::vector<int> order;
  scheduler.post(100, [&] { order.push_back(100); });
  scheduler.post(50, [&] { order.push_back(50); });
  scheduler.post(0, [&] { order.push_back(0); });
  scheduler.post(200, [&] { order.push_back(200); });
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_TRUE(order.empty()) << "nothing runs before the loop does";
  run_loop_for(400);
  EXPECT_EQ(order, (std::vector<int>{0, 50, 100, 200}));
}

TEST(QtScheduler, ACancelledHandleNeverRuns) {
  QtScheduler scheduler;
  bool ran = false;
  bool other = false;
  TimerHandle handle = scheduler.post(20, [&] { ran = true; });
  scheduler.post(20, [&] { other = true; });
  handle.cancel();
  run_loop_for(100);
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
  run_loop_for(50);
  EXPECT_EQ(ran_on, QCoreApplication::instance()->thread());
}

TEST(QtScheduler, AfterCloseEverythingIsDroppedPendingAndNew) {
  QtScheduler scheduler;
  int runs = 0;
  scheduler.post(10, [&] { ++runs; });
  scheduler.close();
  scheduler.post(0, [&] { ++runs; });
  std::thread worker([&] { scheduler.post(0, [&] { ++runs; }); });
  worker.join();
  run_loop_for(60);
  EXPECT_EQ(runs, 0);
}

TEST(QtScheduler, AFailingTaskDoesNotStopTheOthers) {
  QtScheduler scheduler;
  bool later = false;
  scheduler.post(0, [] { throw std::runtime_error("boom"); });
  scheduler.post(10, [&] { later = true; });
  testing::internal::CaptureStderr();
  run_loop_for(60);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(later);
  EXPECT_NE(err.find("boom"), std::string::npos) << "reported on standard error";
}

TEST(QtScheduler, AWorkerOutlivingTheSchedulerObjectIsSafe) {
  // The worker keeps the scheduler alive through its shared pointer; its result is dropped once
  // the scheduler is closed, never run against destroyed state.
  auto scheduler = std::make_shared<QtScheduler>();
  std::atomic<int> runs = 0;
  std::thread worker([s = scheduler, &runs] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    s->post(0, [&runs] { ++runs; });
  });
  scheduler->close();
  scheduler.reset();
  worker.join();
  run_loop_for(50);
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
  for (int i = 0; i < 100 && order.size() < 2; ++i) run_loop_for(50);
  EXPECT_EQ(order, (std::vector<std::string>{"worker", "ui"}));
}

}  // namespace
}  // namespace kestro
