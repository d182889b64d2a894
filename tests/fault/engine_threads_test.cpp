// The engine's tear-down workers under the threading tools: quick starts hand the players they
// replace to workers while the calling thread goes on asking the newest one for its volume, mute
// and devices; releasing the engine in the middle of it joins every worker and frees every
// player. The real libVLC engine, headless, on the test clip from a local server.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "playback/vlc_engine.h"
#ifdef __linux__
#include "playback/process_engine.h"
#endif
#include "support/stream_server.h"

namespace kestro {
namespace {

using std::chrono::milliseconds;

TEST(EngineThreads, QuickStartsWhileOldPlayersAreTornDown) {
  testing::StreamServer server;
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr) setenv("XDG_RUNTIME_DIR", server.dir().c_str(), 1);
  std::vector<std::string> args = vlc_args();
  args.emplace_back("--vout=dummy");
  // libavcodec's frame threads otherwise ask libVLC's core for the pictures they decode into, and
  // the decoder thread frees them after a hand-over inside FFmpeg, which ThreadSanitizer cannot
  // see: a report inside libVLC's core that no suppression of FFmpeg's libraries can name (in
  // about 1 run of 5). Without direct rendering FFmpeg's threads decode into FFmpeg's own buffers,
  // whose reports tsan.supp sets aside, and libVLC copies each picture on the decoder thread.
  args.emplace_back("--no-avcodec-dr");
  auto engine = VlcEngine::create(args);
  engine->set_volume(30);
  std::vector<std::string> paths;
  for (int k = 0; k < 12; ++k) {
    paths.push_back("/loop/clip.ts?threads=" + std::to_string(k));
    engine->set_media(server.url(paths.back()), {});
    engine->play();
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(engine->volume(), 30);
      EXPECT_EQ(engine->mute(), 0);
      EXPECT_TRUE(engine->audio_devices().has_value());
      std::this_thread::sleep_for(milliseconds(25));
    }
  }
  // The newest channel is requested. A player replaced before its stream was asked for (100 ms
  // is not always enough for an instrumented build on a loaded machine) may never ask: a channel
  // replaced so soon need not reach its server.
  EXPECT_TRUE(server.wait_for_request(paths.back())) << paths.back();
  EXPECT_LE(engine->most_teardowns_at_once(), MAX_TEARDOWNS);
  // Released with tear-downs still running; the destructor waits for them.
  engine.reset();
}

// The players that quick starts replace each reach their tear-down worker muted: one may wait
// there while keys repeat, and a stream that cannot pause would sound over the new channel
// meanwhile. With ALSA's null device every player has an audio output, so its mute reads back
// (a little late when it was asked while the output was starting); the newest player keeps the
// sound the user had.
TEST(EngineThreads, EveryReplacedPlayerReachesItsWorkerMuted) {
  testing::StreamServer server;
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr) setenv("XDG_RUNTIME_DIR", server.dir().c_str(), 1);
  std::vector<std::string> args = vlc_args();
  // Sound only: the picture's decoder threads (libavcodec's, which ThreadSanitizer cannot see
  // into) have nothing to do with the mute.
  args.emplace_back("--no-video");
  auto engine = VlcEngine::create(args);
  std::mutex lock;
  std::vector<int> mutes;
  engine->watch_teardowns([&](const VlcEngine::Replaced& replaced) {
    int mute = replaced.mute();
    for (int i = 0; i < 100 && mute == 0; ++i) {
      std::this_thread::sleep_for(milliseconds(5));
      mute = replaced.mute();
    }
    const std::lock_guard hold(lock);
    mutes.push_back(mute);
  });
  ASSERT_EQ(engine->mute(), 0) << "without an audio output the mute cannot be told";
  const int starts = 6;
  for (int k = 0; k < starts; ++k) {
    const std::string path = "/loop/clip.ts?muted=" + std::to_string(k);
    engine->set_media(server.url(path), {});
    engine->play();
    EXPECT_TRUE(server.wait_for_request(path)) << path;
    EXPECT_EQ(engine->mute(), 0) << "the new channel sounds";
  }
  engine->wait_for_teardowns();
  engine->watch_teardowns({});
  const std::lock_guard hold(lock);
  // The idle player the engine started with, then every channel but the newest.
  EXPECT_EQ(mutes, std::vector<int>(starts, 1));
}

#ifdef __linux__
// The player-process engine: its reaper thread reaps and kills the replaced players while the
// calling thread starts new ones and asks the newest for its volume, mute and devices; releasing
// the engine joins the reaper once every player is gone.
TEST(EngineThreads, QuickStartsWhileThePlayersTheyReplaceAreReaped) {
  testing::StreamServer server;
  if (std::getenv("XDG_RUNTIME_DIR") == nullptr) setenv("XDG_RUNTIME_DIR", server.dir().c_str(), 1);
  std::vector<std::string> args = vlc_args();
  args.emplace_back("--vout=dummy");
  auto engine = ProcessEngine::create(PlayerProgram{KESTRO_PLAYER_PROGRAM}, args);
  engine->set_volume(30);
  std::vector<std::string> paths;
  for (int k = 0; k < 12; ++k) {
    paths.push_back("/loop/clip.ts?process-threads=" + std::to_string(k));
    engine->set_media(server.url(paths.back()), {});
    engine->play();
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(engine->volume(), 30);
      EXPECT_EQ(engine->mute(), 0);
      static_cast<void>(engine->audio_devices());
      EXPECT_LE(engine->players_alive(), 13U);
      std::this_thread::sleep_for(milliseconds(25));
    }
  }
  // The newest channel is requested. A player replaced before it was up (a slow, instrumented
  // build under load) may end before its request: a channel replaced so soon need not reach its
  // server.
  EXPECT_TRUE(server.wait_for_request(paths.back())) << paths.back();
  engine.reset();
}
#endif

}  // namespace
}  // namespace kestro
