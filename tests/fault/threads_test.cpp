// The only crossings between threads: playlist workers downloading at once, and post_to_ui from
// any thread, also while the program shuts down. Meant for ThreadSanitizer (label "threads"), and
// strong enough to fail on their own in the other builds.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/qt_scheduler.h"
#include "catalogue/decode.h"
#include "catalogue/download/download.h"
#include "catalogue/m3u/m3u.h"
#include "fault_support.h"
#include "support/channel_records.h"

namespace kestro {
namespace {

using std::chrono::milliseconds;

const std::string PLAYLIST = std::string(KESTRO_TEST_DATA) + "/fault/tam.m3u";

DownloadOptions short_idle(long ms) {
  DownloadOptions options;
  options.idle_timeout_ms = ms;
  return options;
}

// Many workers load at once, each its own mix of good and failing downloads: every result is
// the one a single load gives.
TEST(Threads, ConcurrentPlaylistLoadsEachGetTheirOwnResult) {
  fault::TempDir dir;
  std::filesystem::copy_file(PLAYLIST, dir / "tam.m3u");
  fault::FaultServer server(dir.path());
  const std::vector<Channel> expected =
      testing::parse_records(decode_body(fault::read_file(PLAYLIST), ""));
  ASSERT_EQ(expected.size(), 88u);
  const std::vector<Channel> big =
      testing::records_of(load_channel_list(server.url("/big?bytes=300000")));
  ASSERT_GT(big.size(), 1000u);

  struct Load {
    std::string url;
    DownloadOptions options;
    const std::vector<Channel>* expected;  // nullptr: must fail
  };
  const std::vector<Channel> none;
  const std::vector<Load> loads = {
      {server.url("/file/tam.m3u"), {}, &expected},
      {server.url("/big?bytes=300000&length=0"), {}, &big},
      {server.url("/reset"), {}, &none},
      {server.url("/hang"), short_idle(300), &none},
      {server.url("/redirect-loop"), {}, &none},
  };
  constexpr int WORKERS = 24;
  std::vector<std::string> failures(WORKERS);
  std::vector<std::thread> workers;
  for (int w = 0; w < WORKERS; ++w) {
    workers.emplace_back([&, w] {
      for (int k = 0; k < 4; ++k) {
        const Load& load = loads[static_cast<std::size_t>(w + k) % loads.size()];
        // The player's load, as its workers make it.
        if (testing::records_of(load_channel_list(load.url, load.options)) != *load.expected) {
          failures[static_cast<std::size_t>(w)] += load.url + " ";
        }
      }
    });
  }
  for (std::thread& t : workers) t.join();
  for (int w = 0; w < WORKERS; ++w) EXPECT_EQ(failures[static_cast<std::size_t>(w)], "") << w;
}

// Every QCoreApplication test needs argc/argv that outlive the application.
struct App {
  int argc = 1;
  char name[16] = "threads_test";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
};

// Sixteen threads post at once, with delays, and cancel every third post right away: each task
// that was not cancelled runs exactly once, on the ui thread; a cancelled one never runs.
TEST(Threads, PostsFromManyThreadsRunOnceOnTheUiThread) {
  App app;
  auto scheduler = std::make_shared<QtScheduler>();
  constexpr int THREADS = 16;
  constexpr int POSTS = 300;
  constexpr int TOTAL = THREADS * POSTS;
  std::vector<std::atomic<int>> runs(TOTAL);
  std::atomic<int> off_thread{0};
  std::atomic<int> done{0};
  const int expected = TOTAL - THREADS * ((POSTS + 2) / 3);
  QThread* const ui = QThread::currentThread();

  std::vector<std::thread> posters;
  for (int t = 0; t < THREADS; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < POSTS; ++i) {
        const int id = t * POSTS + i;
        const bool cancel = i % 3 == 0;
        // A cancelled task waits long enough that the cancel surely comes first.
        const TimerHandle handle = scheduler->post(cancel ? 300 : i % 5, [&, id, cancel] {
          runs[static_cast<std::size_t>(id)]++;
          if (QThread::currentThread() != ui) off_thread++;
          if (!cancel && ++done == expected)
            QTimer::singleShot(400, [] { QCoreApplication::quit(); });
        });
        if (cancel) handle.cancel();
      }
    });
  }
  QTimer::singleShot(30000, [] { QCoreApplication::quit(); });  // a bound, should the test fail
  QCoreApplication::exec();
  for (std::thread& t : posters) t.join();
  scheduler->close();

  EXPECT_EQ(done.load(), expected);
  EXPECT_EQ(off_thread.load(), 0);
  int wrong = 0;
  for (int id = 0; id < TOTAL; ++id) {
    const int want = (id % POSTS) % 3 == 0 ? 0 : 1;
    if (runs[static_cast<std::size_t>(id)].load() != want) ++wrong;
  }
  EXPECT_EQ(wrong, 0);
}

// The program's shutdown: the loop ends and the scheduler is closed while playlist workers are
// still downloading; they post their results later, from their own threads, and hold the last
// references to the scheduler. Results that arrive in time run; later ones never do, and the
// workers end without touching anything freed.
TEST(Threads, ShutdownWhileWorkersRun) {
  fault::TempDir dir;
  std::filesystem::copy_file(PLAYLIST, dir / "tam.m3u");
  fault::FaultServer server(dir.path());

  constexpr int FAST = 6;
  constexpr int SLOW = 10;
  std::atomic<int> ran_fast{0};
  std::atomic<int> ran_slow{0};
  std::mutex mutex;
  std::condition_variable finished_cv;
  int finished = 0;
  {
    App app;
    auto scheduler = std::make_shared<QtScheduler>();
    const auto start = [&](std::string url, DownloadOptions options, std::atomic<int>* ran) {
      // The same shape as the player's workers: detached, given copies, handing over one result.
      std::thread([&, url = std::move(url), options, ran, scheduler] {
        auto result = std::make_shared<const ChannelList>(load_channel_list(url, options));
        scheduler->post(0, [ran, result] {
          if (result->size() == 88) (*ran)++;
        });
        std::lock_guard lock(mutex);
        ++finished;
        finished_cv.notify_all();
      }).detach();
    };
    for (int i = 0; i < FAST; ++i) start(server.url("/file/tam.m3u"), {}, &ran_fast);
    for (int i = 0; i < SLOW; ++i) start(server.url("/hang"), short_idle(1500), &ran_slow);
    // Ends the loop once the fast results are in, long before the slow workers give up.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (ran_fast.load() == FAST) QCoreApplication::quit();
    });
    poll.start(10);
    QTimer::singleShot(20000, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
    scheduler->close();
    EXPECT_EQ(ran_fast.load(), FAST);
    {
      std::lock_guard lock(mutex);
      EXPECT_LT(finished, FAST + SLOW) << "the slow workers should still be waiting";
    }
  }  // the application and our reference to the scheduler go; the workers keep theirs

  std::unique_lock lock(mutex);
  EXPECT_TRUE(finished_cv.wait_for(lock, std::chrono::seconds(30),
                                   [&] { return finished == FAST + SLOW; }));
  lock.unlock();
  std::this_thread::sleep_for(milliseconds(100));  // let the last workers drop their references
  EXPECT_EQ(ran_slow.load(), 0);
}

}  // namespace
}  // namespace kestro
