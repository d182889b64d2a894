// ThreadSanitizer still sees our races beside FFmpeg's. tsan.supp sets aside the reports that lie
// inside FFmpeg's libraries (libVLC decodes the test clip with libavcodec's frame threads, which
// ThreadSanitizer cannot see into). This test runs a child of this very program twice while the
// in-process engine zaps through the clip and its tear-down workers note what they stop: once
// with a race planted in that noting (the list's mutex forgotten), which must be reported, and
// nothing else; and once with the mutex, which must come out clean. Only meaningful under
// ThreadSanitizer: elsewhere the test is skipped.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "playback/vlc_engine.h"
#include "support/engine_checks.h"
#include "support/stream_server.h"
#include "support/test_support.h"

#if defined(__SANITIZE_THREAD__)
#define KESTRO_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KESTRO_UNDER_TSAN 1
#endif
#endif

namespace kestro {
namespace {

// What the child does; the parent picks one by the child's filter.
enum class Keeping { Racing, Locked };

// Twelve starts on the clip, each as soon as the one before has reached the server, so that
// libavcodec decodes and its decoders are torn down meanwhile. The engine's tear-down workers note
// each replaced player's mute in a list, under the list's mutex; this thread reads the list
// between the starts, with the mutex or with it forgotten (the planted race). The workers always
// take it among themselves, so the race is a read beside a write, never two writes at once.
void zap_while_noting(Keeping keeping) {
  testing::StreamServer server;
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr) setenv("XDG_RUNTIME_DIR", server.dir().c_str(), 1);
  std::vector<std::string> args = vlc_args();
  args.emplace_back("--vout=dummy");
  // As in EngineThreads.QuickStartsWhileOldPlayersAreTornDown: FFmpeg's frame threads decode
  // into FFmpeg's own buffers (see there).
  args.emplace_back("--no-avcodec-dr");
  auto engine = VlcEngine::create(args);
  std::mutex lock;
  std::vector<int> mutes;
  const auto reader_guard = [&] {
    std::unique_lock hold(lock, std::defer_lock);
    if (keeping == Keeping::Locked) hold.lock();
    return hold;
  };
  engine->watch_teardowns([&](const VlcEngine::Replaced& replaced) {
    const int mute = replaced.mute();
    const std::lock_guard hold(lock);
    mutes.push_back(mute);
  });
  std::size_t noted = 0;
  for (int k = 0; k < 12; ++k) {
    const std::string path = "/loop/clip.ts?planted=" + std::to_string(k);
    engine->set_media(server.url(path), {});
    engine->play();
    // Reads the list while the worker that took the replaced player may be writing it.
    const auto reached = [&] {
      {
        const auto hold = reader_guard();
        noted = std::max(noted, mutes.size());
      }
      return !server.requests_for(path).empty();
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!reached() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  const testing::Trail trail = testing::wait_for(*engine, PlayerState::Playing);
  EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
  engine->wait_for_teardowns();
  engine->watch_teardowns({});
  const std::lock_guard hold(lock);
  // The idle player the engine started with and every channel but the newest.
  EXPECT_EQ(mutes.size(), 12U);
  EXPECT_LE(noted, mutes.size());
}

// The children: run only when the parent asks for them by name.
TEST(PlantedRaceChild, DISABLED_Racing) { zap_while_noting(Keeping::Racing); }
TEST(PlantedRaceChild, DISABLED_Locked) { zap_while_noting(Keeping::Locked); }

#ifdef KESTRO_UNDER_TSAN
struct ChildRun {
  int status = 0;
  std::string err;
};

ChildRun run_child(const std::string& name) {
  testing::TempDir dir;
  const std::string err_path = (dir / "stderr").string();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // The repository's suppressions, whatever the caller's TSAN_OPTIONS; print_suppressions lists
  // what was set aside, exitcode tells a report from a failed test.
  const std::string options = "TSAN_OPTIONS=suppressions=" KESTRO_FAULT_DIR
                              "/tsan.supp:history_size=7:print_suppressions=1:exitcode=66";
  testing::Process child(
      {self, "--gtest_also_run_disabled_tests", "--gtest_filter=PlantedRaceChild.DISABLED_" + name},
      {options}, testing::Stream::to_file((dir / "stdout").string()),
      testing::Stream::to_file(err_path));
  ChildRun run;
  run.status = child.wait();
  run.err = testing::read_file(err_path);
  return run;
}

// The reports of a child's standard error, one text each.
std::vector<std::string> reports_in(const std::string& err) {
  std::vector<std::string> reports;
  const std::string start = "WARNING: ThreadSanitizer:";
  for (std::size_t at = err.find(start); at != std::string::npos;) {
    const std::size_t next = err.find(start, at + start.size());
    reports.push_back(err.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next;
  }
  return reports;
}

// The suppressions matched in a child (print_suppressions), by suppression: "race:libavcodec.so"
// and so on, with their counts.
std::map<std::string, int> matched_in(const std::string& err) {
  std::map<std::string, int> matched;
  const std::size_t at = err.find("ThreadSanitizer: Matched");
  if (at == std::string::npos) return matched;
  std::istringstream lines(err.substr(err.find('\n', at) + 1));
  int count = 0;
  std::string name;
  while (lines >> count >> name) matched[name] += count;
  return matched;
}

#endif

TEST(PlantedRace, ReportedBesideFfmpegAndTheLockedListIsClean) {
#ifndef KESTRO_UNDER_TSAN
  GTEST_SKIP() << "needs a ThreadSanitizer build (the tsan preset)";
#else
  const ChildRun racing = run_child("Racing");
  ASSERT_TRUE(WIFEXITED(racing.status)) << testing::describe_status(racing.status) << racing.err;
  EXPECT_EQ(WEXITSTATUS(racing.status), 66) << "the planted race went unreported:\n" << racing.err;
  const std::vector<std::string> reports = reports_in(racing.err);
  ASSERT_FALSE(reports.empty()) << racing.err;
  for (const std::string& report : reports) {
    // Every report left is the planted one: the list, written on a tear-down worker of the engine
    // and read by the thread that starts the channels, the read outside the mutex.
    EXPECT_NE(report.find("WARNING: ThreadSanitizer: data race"), std::string::npos) << report;
    EXPECT_NE(report.find("zap_while_noting"), std::string::npos) << report;
    EXPECT_NE(report.find("kestro::VlcEngine::Teardowns::"), std::string::npos) << report;
  }

  const ChildRun locked = run_child("Locked");
  EXPECT_TRUE(WIFEXITED(locked.status) && WEXITSTATUS(locked.status) == 0)
      << testing::describe_status(locked.status) << "\n"
      << locked.err;
  EXPECT_TRUE(reports_in(locked.err).empty()) << locked.err;
  // How many of FFmpeg's reports were set aside, for the log: how many come varies from run to
  // run (none at times, when no decoder got far enough), so it is not a check.
  for (const ChildRun* run : {&racing, &locked}) {
    int ffmpeg = 0;
    for (const auto& [name, count] : matched_in(run->err)) {
      if (name.find("libav") != std::string::npos) ffmpeg += count;
    }
    std::cout << "FFmpeg reports set aside: " << ffmpeg << "\n";
  }
#endif
}

}  // namespace
}  // namespace kestro
