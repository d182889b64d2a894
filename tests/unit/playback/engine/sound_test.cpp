// The players' sound plays in the window's process (Linux): the sandboxed player hands its decoded
// sound over through the ring, and the window's own libVLC player plays it through libVLC's audio
// output. With plain ALSA (no sound server) the test clip's tone reaches ALSA, caught by its file
// plugin, and the engine's mute silences it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "playback/process_engine.h"
#include "support/engine_checks.h"

namespace kestro {
namespace {

using testing::PlayerProcess;
using testing::wait_for;

using SoundTest = testing::EngineTest<PlayerProcess>;

// Polls until the condition holds or 20 s pass; returns whether it held.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

constexpr std::uint64_t SECOND = 48000;  // frames

TEST_F(SoundTest, EachChannelsSoundReachesTheWindowsOutput) {
  engine_ = headless_engine();
  start("/loop/clip.ts?first");
  ASSERT_EQ(wait_for(*engine_, PlayerState::Playing).last, PlayerState::Playing);
  EXPECT_TRUE(eventually([this] { return engine_->sound_frames() >= SECOND; }))
      << engine_->sound_frames() << " frames";
  // The player opened no audio output of its own: only the callbacks' output plug-in (amem), no
  // ALSA or sound-server output and no client library of theirs in its memory.
  const pid_t first = engine_->player_pid();
  const std::string maps = testing::read_file("/proc/" + std::to_string(first) + "/maps");
  ASSERT_FALSE(maps.empty());
  EXPECT_NE(maps.find("/audio_output/libamem_plugin.so"), std::string::npos);
  for (const char* library : {"/audio_output/libalsa_plugin.so", "/audio_output/libpulse_plugin.so",
                              "libasound.so", "libpulse.so"}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library;
  }
  // The next channel's sound comes from its own player's ring: the one before has ended.
  start("/loop/clip.ts?second");
  ASSERT_EQ(wait_for(*engine_, PlayerState::Playing).last, PlayerState::Playing);
  ASSERT_NE(engine_->player_pid(), first);
  const std::uint64_t before = engine_->sound_frames();
  EXPECT_TRUE(eventually([&] { return engine_->sound_frames() >= before + SECOND; }))
      << engine_->sound_frames() - before << " frames";
}

// What ALSA's file plugin wrote: S16LE stereo at 48 kHz (the plug before it converts to that).
std::vector<std::int16_t> played(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

std::uint64_t loud_frames(const std::vector<std::int16_t>& samples) {
  std::uint64_t loud = 0;
  for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
    if (std::abs(samples[i]) > 1000) ++loud;
  }
  return loud;
}

TEST_F(SoundTest, PlainAlsaPlaysTheStreamsToneAndMuteSilencesIt) {
  const std::filesystem::path dir = server_.dir();
  const std::filesystem::path out = dir / "played.raw";
  const std::filesystem::path config = dir / "alsa-file.conf";
  testing::write_alsa_file_config(config, out);
  // Before anything of ALSA's is loaded in this process: the window's sound player opens it.
  ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
  engine_ = headless_engine({"--aout=alsa"});
  start("/loop/clip.ts?tone");
  ASSERT_EQ(wait_for(*engine_, PlayerState::Playing).last, PlayerState::Playing);
  ASSERT_TRUE(eventually([&] { return loud_frames(played(out)) >= SECOND; }))
      << loud_frames(played(out)) << " loud frames of " << played(out).size() / 2;

  // ALSA's null device keeps no clock, so libVLC's output adjusts what it writes there: the tone's
  // pitch is not to be read from the file, only that the stream's sound reached it.

  // Muted, the window's output carries silence: once two more seconds have been played, the last
  // half second is all zero.
  engine_->set_mute(true);
  const std::size_t muted_at = played(out).size();
  ASSERT_TRUE(eventually([&] { return played(out).size() >= muted_at + 4 * SECOND; }));
  const std::vector<std::int16_t> after = played(out);
  const std::vector<std::int16_t> tail(after.end() - static_cast<std::ptrdiff_t>(SECOND),
                                       after.end());
  EXPECT_EQ(loud_frames(tail), 0U);
  EXPECT_NE(engine_->mute(), 0);
}

}  // namespace
}  // namespace kestro
