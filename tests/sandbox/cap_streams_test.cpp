// The streams that take a player process to its limits (playback/player_usage.h), played by the
// shipped player from a local server: an HLS media playlist of 1.5 M segments (about 56 MB),
// made at test time, and the test clip sent again and again as fast as loopback allows.
//
// Unbounded, libVLC 3.0.24 grows to 1.42 GiB while it parses that playlist (8 s here), before it
// asks for a segment, and to about 980 MiB on the looped clip, where its decoders' queues of
// 400 MiB each are emptied and filled again for as long as the clip comes. Either costs at most
// its channel: the reaper ends the player silently, the next channel plays in another one, and
// the window's process holds none of it. Waits are on events (a request seen, a player gone,
// bytes read), never on time.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "playback/player_usage.h"
#include "playback/process_engine.h"
#include "playback/vlc_engine.h"
#include "support/engine_checks.h"
#include "support/stream_server.h"
#include "support/test_support.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::process_runs;

constexpr milliseconds LIMIT{60000};
constexpr int SEGMENTS = 1'500'000;
constexpr std::size_t MiB = std::size_t{1} << 20;
// What the window's process may add while a cap stream plays and the next channel starts: its
// engine's first player, the hand-over rings, and the sound player's input, whose buffer fills
// to 4 MiB over a channel's first 22 s (2 to 18 MiB seen in all, with AddressSanitizer too). A
// window that held the playlist once, as text, would add 53 MiB.
constexpr std::size_t WINDOW_GROWTH_LIMIT = 32 * MiB;

bool wait_until(const std::function<bool()>& done, milliseconds limit = LIMIT) {
  return testing::poll_until(done, limit);
}

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's runtime: the bytes of the heap in use, without what it keeps in quarantine.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// What this process (the window's side) holds of its own: anonymous and shared memory, without
// the libraries' pages, which are loaded once. Under AddressSanitizer, whose quarantine keeps
// freed memory resident, the heap in use stands for the anonymous part.
std::size_t window_memory() {
  std::ifstream in("/proc/self/status");
  std::size_t kib = 0;
  for (std::string line; std::getline(in, line);) {
#if defined(__SANITIZE_ADDRESS__)
    const bool counted = line.rfind("RssShmem:", 0) == 0;
#else
    const bool counted = line.rfind("RssAnon:", 0) == 0 || line.rfind("RssShmem:", 0) == 0;
#endif
    if (counted) {
      std::istringstream fields(line.substr(line.find(':') + 1));
      std::size_t value = 0;
      fields >> value;
      kib += value;
    }
  }
#if defined(__SANITIZE_ADDRESS__)
  return kib * 1024 + __sanitizer_get_current_allocated_bytes();
#else
  return kib * 1024;
#endif
}

// A VOD playlist whose segments are rounds of the test clip (6.01 s each).
void write_playlist(const fs::path& file) {
  std::string text =
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:7\n#EXT-X-MEDIA-SEQUENCE:0\n"
      "#EXT-X-PLAYLIST-TYPE:VOD\n";
  text.reserve(std::size_t{SEGMENTS} * 40);
  for (int i = 0; i < SEGMENTS; ++i) {
    text += "#EXTINF:6.01,\n/rounds/" + std::to_string(i) + "/clip.ts\n";
  }
  text += "#EXT-X-ENDLIST\n";
  testing::write_file(file, text);
}

// The served folder: the playlist and a copy of the test clip (not a link: the folder's removal
// makes everything in it writable first, and would change the original's mode through a link).
std::string served_folder(const fs::path& folder) {
  write_playlist(folder / "huge.m3u8");
  fs::copy_file(fs::path(KESTRO_TEST_DATA) / "clip.ts", folder / "clip.ts");
  return folder.string();
}

class CapStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What the players print reaches this process's standard error through the engine's relay:
    // it goes to a file here, to show that an ended player leaves nothing there.
    saved_stderr_ = ::dup(2);
    const int file = ::open(stderr_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::dup2(file, 2), 2);
    ::close(file);
    std::vector<std::string> args = vlc_args();
    args.emplace_back("--vout=dummy");
    engine_ = ProcessEngine::create(PlayerProgram{KESTRO_PLAYER_PROGRAM}, args);
    window_before_ = window_memory();
  }

  void TearDown() override {
    engine_.reset();
    if (saved_stderr_ >= 0) {
      ::dup2(saved_stderr_, 2);
      ::close(saved_stderr_);
    }
  }

  void start(const std::string& path) {
    engine_->set_media(server_.url(path), {});
    engine_->play();
  }

  // Watches the player until it ends or `enough` holds, keeping the largest use seen of the
  // player and of this process. Returns whether the player ended.
  bool watch(int pid, const std::function<bool()>& enough, milliseconds limit = LIMIT) {
    bool ended = false;
    wait_until(
        [&] {
          const std::optional<PlayerUsage> usage = read_usage(pid);
          if (!usage || !process_runs(pid)) {
            ended = true;
            return true;
          }
          player_peak_ = std::max(player_peak_, usage->resident);
          window_peak_ = std::max(window_peak_, window_memory());
          return enough();
        },
        limit);
    return ended;
  }

  // The next channel plays in another player, and the window's process has stayed within its
  // bound all along.
  void expect_next_channel_plays(int previous) {
    start("/loop/clip.ts?next");
    const testing::Trail trail = testing::wait_for(*engine_, PlayerState::Playing);
    EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
    EXPECT_NE(engine_->player_pid(), previous);
    EXPECT_NE(engine_->player_pid(), -1);
    window_peak_ = std::max(window_peak_, window_memory());
    std::cout << "[ cap      ] player peak " << player_peak_ / MiB << " MiB, window grew "
              << (window_peak_ - std::min(window_peak_, window_before_)) / MiB << " MiB\n";
    EXPECT_LE(window_peak_, window_before_ + WINDOW_GROWTH_LIMIT)
        << "the window's process grew from " << window_before_ / MiB << " to " << window_peak_ / MiB
        << " MiB";
  }

  testing::TempDir folder_;
  testing::StreamServer server_{{"--dir", served_folder(folder_.path())}};
  fs::path stderr_ = folder_.path() / "stderr";
  int saved_stderr_ = -1;
  std::unique_ptr<ProcessEngine> engine_;
  std::size_t window_before_ = 0;
  std::size_t window_peak_ = 0;
  std::size_t player_peak_ = 0;
};

// libVLC parses the whole playlist before it asks for a segment, and the parse needs more than
// the limit: the player is ended while it still opens the channel, with no picture shown.
TEST_F(CapStreamTest, HugePlaylistEndsItsPlayerAtTheLimit) {
  start("/huge.m3u8");
  const int pid = engine_->player_pid();
  ASSERT_NE(pid, -1);
  ASSERT_TRUE(server_.wait_for_request("/huge.m3u8", LIMIT));
  ASSERT_TRUE(watch(pid, [] { return false; })) << "the player still runs";

  // Ended by the reaper at the limit: it came near it, and no crash came first.
  EXPECT_GE(player_peak_, PLAYER_RESIDENT_LIMIT / 4 * 3)
      << "it ended at " << player_peak_ / MiB << " MiB, far below the limit";
  EXPECT_TRUE(server_.requests_for("/rounds/0/clip.ts").empty())
      << "the player got through the playlist";
  EXPECT_TRUE(wait_until([&] { return engine_->player_pid() == -1; }))
      << "the engine still takes " << engine_->player_pid() << " for its player";
  EXPECT_EQ(engine_->playback_state(), EngineState::stopped);
  EXPECT_EQ(testing::read_file(stderr_), "") << "an ended player printed";

  expect_next_channel_plays(pid);
}

// libVLC reads a stream that comes faster than real time with repeating timestamps as fast as it
// comes, once its clock has given up on it, and empties its decoders' queues whenever one passes
// 400 MiB: the player levels off near the limit (about 980 MiB here, after some 2.3 GB) or is
// ended past it. Either way the gigabytes go through the player only, never the window's process.
TEST_F(CapStreamTest, LoopedClipCostsAtMostItsChannel) {
  constexpr long long ENOUGH = 3LL << 30;  // bytes read, well past where libVLC levels off
  start("/loop/clip.ts");
  const int pid = engine_->player_pid();
  ASSERT_NE(pid, -1);
  ASSERT_TRUE(server_.wait_for_request("/loop/clip.ts", LIMIT));
  long long sent = 0;
  const bool ended = watch(
      pid,
      [&] {
        sent = server_.sent_for("/loop/clip.ts").bytes;
        return sent >= ENOUGH;
      },
      std::chrono::minutes(3));
  std::cout << "[ cap      ] " << (sent >> 20) << " MiB read, player "
            << (ended ? "ended" : "alive") << "\n";
  ASSERT_TRUE(ended || sent >= ENOUGH) << "only " << (sent >> 20) << " MiB read";
  // The reaper's check every USAGE_INTERVAL lets it pass the limit by one interval's growth.
  EXPECT_LE(player_peak_, PLAYER_RESIDENT_LIMIT + PLAYER_RESIDENT_LIMIT / 8);
  if (ended) {
    EXPECT_GE(player_peak_, PLAYER_RESIDENT_LIMIT / 4 * 3) << "it ended far below the limit";
    EXPECT_EQ(testing::read_file(stderr_), "") << "an ended player printed";
  }

  expect_next_channel_plays(pid);
}

}  // namespace
}  // namespace kestro
