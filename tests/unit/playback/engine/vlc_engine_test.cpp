// The in-process libVLC engine's own cases (what both engines must pass is in engine_test.cpp):
// its options, how it tears down old players, and what it says when libVLC refuses to start.
// Waits on the player's state are bounded polls, never timing assertions.

#include "playback/vlc_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "support/engine_checks.h"

namespace kestro {
namespace {

using testing::InProcess;

using VlcEngineTest = testing::EngineTest<InProcess>;

// libVLC refuses to start on an option it does not know, or a value it cannot take: each of the
// program's options, alone, must start an engine, and all of them together.
TEST(VlcArgs, EveryOptionIsOneTheEngineTakes) {
  ASSERT_THROW(VlcEngine::create({"--no-such-option-anywhere", "--vout=dummy", "--aout=dummy"}),
               std::runtime_error)
      << "this libVLC starts on unknown options, so this test cannot tell";
  for (const std::string& option : vlc_args()) {
    EXPECT_NO_THROW(VlcEngine::create({option, "--vout=dummy", "--aout=dummy"})) << option;
  }
  EXPECT_NO_THROW(InProcess::make({"--aout=dummy"}));
}

// Zapping (see zap_ten_channels): no more than the fixed number of old players is ever stopped at
// once (how many wait for a worker depends on how fast they stop), and all of them go once their
// tear-down ends.
TEST_F(VlcEngineTest, QuickStartsEachReachTheServerInOrder) {
  engine_ = headless_engine();
  ASSERT_NO_FATAL_FAILURE(zap_ten_channels());
  engine_->wait_for_teardowns();
  EXPECT_EQ(engine_->players_alive(), 1U);
  EXPECT_GE(engine_->most_teardowns_at_once(), 1U);
  EXPECT_LE(engine_->most_teardowns_at_once(), MAX_TEARDOWNS);
  EXPECT_EQ(engine_->state(), PlayerState::Playing);
}

// Releasing the engine right after quick starts waits for every tear-down and frees every player
// (the sanitizer builds check that nothing leaks and no thread outlives it).
TEST_F(VlcEngineTest, ReleasedWhileOldPlayersAreTornDown) {
  engine_ = headless_engine();
  for (int k = 0; k < 4; ++k) {
    start("/loop/clip.ts?release=" + std::to_string(k));
    ASSERT_TRUE(server_.wait_for_request("/loop/clip.ts?release=" + std::to_string(k)));
  }
  engine_.reset();
  EXPECT_EQ(server_.requests_for("/loop/clip.ts?release=3").size(), 1U);
}

// libVLC gives no reason when it refuses its options; the message points at the likely cause.
TEST(VlcEngineCreate, RefusedOptionThrowsWithPluginHint) {
  const char* saved = std::getenv("VLC_PLUGIN_PATH");
  const std::string saved_value = saved != nullptr ? saved : "";
  for (const char* plugin_path : {static_cast<const char*>(nullptr), "/opt/kestro/plugins"}) {
    SCOPED_TRACE(plugin_path != nullptr ? plugin_path : "VLC_PLUGIN_PATH unset");
    if (plugin_path != nullptr) {
      setenv("VLC_PLUGIN_PATH", plugin_path, 1);
    } else {
      unsetenv("VLC_PLUGIN_PATH");
    }
    try {
      VlcEngine::create({"--no-such-option-for-kestro"});
      ADD_FAILURE() << "create() accepted an unknown option";
    } catch (const std::runtime_error& error) {
      const std::string what = error.what();
      EXPECT_NE(what.find("Could not create the libVLC engine"), std::string::npos) << what;
      EXPECT_NE(what.find("VLC_PLUGIN_PATH"), std::string::npos) << what;
      if (plugin_path != nullptr) {
        EXPECT_NE(what.find(plugin_path), std::string::npos) << what;
      }
    }
  }
  if (saved != nullptr) {
    setenv("VLC_PLUGIN_PATH", saved_value.c_str(), 1);
  } else {
    unsetenv("VLC_PLUGIN_PATH");
  }
}

}  // namespace
}  // namespace kestro
