// Dead and broken streams with the real engines, headless (dummy video and audio output): libVLC
// in this process (Windows, macOS) and the player process (Linux).
// What the user sees: the picture stays black for a channel that fails, the program keeps
// answering (volume, mute, pause, the next channel), and the next channel that works plays.
// Waits on the player's state are bounded polls, never timing assertions.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"
#include "playback/vlc_engine.h"
#include "support/engine_checks.h"
#ifdef __linux__
#include "playback/process_engine.h"
#endif

namespace kestro {
namespace {

using std::chrono::milliseconds;

std::vector<std::string> headless_args() {
  std::vector<std::string> args = vlc_args();
  args.emplace_back("--vout=dummy");
  args.emplace_back("--aout=dummy");
  return args;
}

struct InProcess {
  static constexpr const char* NAME = "InProcess";
  static std::unique_ptr<VlcEngine> make() { return VlcEngine::create(headless_args()); }
};
#ifdef __linux__
struct PlayerProcess {
  static constexpr const char* NAME = "PlayerProcess";
  static std::unique_ptr<ProcessEngine> make() {
    return ProcessEngine::create(PlayerProgram{KESTRO_PLAYER_PROGRAM}, headless_args());
  }
};
using Engines = ::testing::Types<InProcess, PlayerProcess>;
#else
using Engines = ::testing::Types<InProcess>;
#endif

// The last state seen once `wanted` came, or the deadline passed.
template <class E>
PlayerState wait_for(E& engine, PlayerState wanted, milliseconds limit = milliseconds(15000)) {
  const auto deadline = fault::Clock::now() + limit;
  PlayerState state = engine.state();
  while (state != wanted && fault::Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
    state = engine.state();
  }
  return state;
}

// Everything the program may ask of the engine while a channel is failing; each call must return.
void poke(Engine& engine) {
  engine.set_volume(40);
  (void)engine.volume();
  engine.set_mute(true);
  (void)engine.mute();
  engine.set_mute(false);
  engine.pause();
  engine.set_input_enabled(false);
  (void)engine.audio_devices();
}

template <class Kind>
class EngineFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // libwayland, probed by the engine, complains on standard error without a runtime folder.
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
      ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
      set_runtime_ = true;
    }
    faults_ = std::make_unique<fault::FaultServer>(KESTRO_TEST_DATA);
  }
  void TearDown() override {
    faults_.reset();
    if (set_runtime_) ::unsetenv("XDG_RUNTIME_DIR");
  }

  struct Bad {
    const char* what;
    std::string url;
    std::function<std::vector<std::string>()> requests;  // paths the serving server has seen
    std::string path;
  };
  std::vector<Bad> bad_streams() const {
    const auto streams = [this] { return streams_.paths(); };
    const auto faults = [this] { return faults_->paths(); };
    const auto bad = [&](const char* what, bool stream_server, const std::string& path) {
      return Bad{what, stream_server ? streams_.url(path) : faults_->url(path),
                 stream_server ? std::function(streams) : std::function(faults), path};
    };
    return {
        bad("never answers", true, "/hang"),
        bad("answers with an HTML page", true, "/html"),
        bad("closes at once", true, "/close"),
        bad("no such file", true, "/missing.ts"),
        bad("random bytes as MPEG-TS", false, "/garbage?bytes=2000000"),
        bad("stops in the middle of the clip", false, "/stall?file=clip.ts&after=60000"),
        bad("connection reset", false, "/reset"),
    };
  }

  // Whether the server saw the request, so that the engine really met the fault.
  static bool requested(const Bad& bad) {
    const auto deadline = fault::Clock::now() + std::chrono::seconds(10);
    for (;;) {
      for (const std::string& p : bad.requests()) {
        if (p == bad.path) return true;
      }
      if (fault::Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(milliseconds(20));
    }
  }

  fault::TempDir runtime_;
  bool set_runtime_ = false;
  fault::StreamServer streams_;
  std::unique_ptr<fault::FaultServer> faults_;
};
TYPED_TEST_SUITE(EngineFaultTest, Engines, testing::EngineKindNames);

// One bad channel at a time, each given a moment to fail: the engine answers throughout, and the
// clip chosen next plays.
TYPED_TEST(EngineFaultTest, AfterEachBadStreamTheNextChannelPlays) {
  auto engine = TypeParam::make();
  for (const auto& bad : this->bad_streams()) {
    SCOPED_TRACE(bad.what);
    engine->set_media(bad.url, {});
    engine->play();
    EXPECT_TRUE(TestFixture::requested(bad));
    std::this_thread::sleep_for(milliseconds(200));
    poke(*engine);
    engine->set_media(this->streams_.url("/clip.ts"), {});
    engine->play();
    EXPECT_EQ(wait_for(*engine, PlayerState::Playing), PlayerState::Playing);
  }
}

// Flicking through the dead channels without waiting, as with the next-channel key held down:
// the channel the user stops at plays.
TYPED_TEST(EngineFaultTest, FlickingThroughBadStreamsEndsOnAPlayingChannel) {
  auto engine = TypeParam::make();
  for (int round = 0; round < 3; ++round) {
    for (const auto& bad : this->bad_streams()) {
      engine->set_media(bad.url, {});
      engine->play();
      poke(*engine);
    }
  }
  engine->set_media(this->streams_.url("/clip.ts"), {});
  engine->play();
  EXPECT_EQ(wait_for(*engine, PlayerState::Playing), PlayerState::Playing);
}

// Tearing the engine down while its input waits on a server that never answers returns (ctest's
// time-out would catch a hang), and a new engine plays at once.
TYPED_TEST(EngineFaultTest, EngineGoesAwayWhileAStreamHangs) {
  auto engine = TypeParam::make();
  engine->set_media(this->streams_.url("/hang"), {});
  engine->play();
  const auto deadline = fault::Clock::now() + std::chrono::seconds(10);
  while (this->streams_.paths().empty() && fault::Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  ASSERT_EQ(this->streams_.paths(), std::vector<std::string>{"/hang"});
  EXPECT_NE(engine->state(), PlayerState::Playing);
  engine.reset();

  auto next = TypeParam::make();
  next->set_media(this->streams_.url("/clip.ts"), {});
  next->play();
  EXPECT_EQ(wait_for(*next, PlayerState::Playing), PlayerState::Playing);
}

}  // namespace
}  // namespace kestro
