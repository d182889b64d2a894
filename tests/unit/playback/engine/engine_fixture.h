#pragma once
// The fixture of the engine tests: both engines headless (dummy video output; sound to ALSA's null
// device through the ALSA_CONFIG_PATH that the test's environment sets), playing the test clip from
// a local HTTP server. The cases both engines must pass are typed tests over `Engines`; each
// engine's own tests use the fixture of its kind.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "playback/vlc_engine.h"
#include "support/engine_checks.h"
#include "support/stream_server.h"
#ifdef __linux__
#include "playback/process_engine.h"
#endif

namespace kestro::testing {

// ALSA configuration that sends the default device's sound to the file `out`, through a plug that
// makes it S16LE stereo at 48 kHz (raw). With `file_each_opening`, each opening of the device
// writes a file of its own (`out`, then `out`.0001 and so on) instead of starting `out` again.
// Set ALSA_CONFIG_PATH to `config` before anything of ALSA's is loaded in the process.
inline void write_alsa_file_config(const std::filesystem::path& config,
                                   const std::filesystem::path& out,
                                   bool file_each_opening = false) {
  std::ofstream(config) << "pcm.!default {\n"
                           "  type plug\n"
                           "  slave { pcm \"tap\" format S16_LE rate 48000 channels 2 }\n"
                           "}\n"
                           "pcm.tap {\n"
                           "  type file\n"
                           "  slave.pcm { type null }\n"
                           "  file \""
                        << out.string()
                        << "\"\n"
                           "  format \"raw\"\n"
                        << (file_each_opening ? "  truncate false\n" : "") << "}\n";
}

inline std::vector<std::string> headless_args(const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = vlc_args();
  args.emplace_back("--vout=dummy");
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

struct InProcess {
  using Type = VlcEngine;
  static constexpr const char* NAME = "InProcess";
  // Its one player draws the pictures and plays the sound itself.
  static constexpr bool DECODES_ONLY = false;
  static std::unique_ptr<VlcEngine> make(const std::vector<std::string>& extra = {}) {
    return VlcEngine::create(headless_args(extra));
  }
};
#ifdef __linux__
struct PlayerProcess {
  using Type = ProcessEngine;
  static constexpr const char* NAME = "PlayerProcess";
  // The player hands its pictures and sound to the window's process: it has no window to draw
  // into and no volume or mute of its own.
  static constexpr bool DECODES_ONLY = true;
  static std::unique_ptr<ProcessEngine> make(const std::vector<std::string>& extra = {}) {
    return ProcessEngine::create(PlayerProgram{KESTRO_PLAYER_PROGRAM}, headless_args(extra));
  }
};
using Engines = ::testing::Types<InProcess, PlayerProcess>;
#else
using Engines = ::testing::Types<InProcess>;
#endif

template <class Kind>
class EngineTest : public ::testing::Test {
 protected:
  explicit EngineTest(const std::vector<std::string>& server_args = {}) : server_(server_args) {}

  void SetUp() override {
    // libwayland, probed by the engine at start, complains on standard error without one.
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
      setenv("XDG_RUNTIME_DIR", server_.dir().c_str(), 1);
      set_runtime_dir_ = true;
    }
  }
  void TearDown() override {
    engine_.reset();
    if (set_runtime_dir_) unsetenv("XDG_RUNTIME_DIR");
  }

  static std::unique_ptr<typename Kind::Type> headless_engine(
      const std::vector<std::string>& extra = {}) {
    return Kind::make(extra);
  }

  void start(const std::string& path, const std::vector<std::string>& options = {}) {
    engine_->set_media(server_.url(path), options);
    engine_->play();
  }

  // Waits for the player to end or fail, which it must; returns the states it went through.
  Trail expect_finished() {
    Trail trail = wait_until(*engine_, finished);
    EXPECT_TRUE(finished(trail.last)) << trail.text();
    return trail;
  }

  // Zapping: ten starts, each made as soon as the one before has reached the server, while the
  // players they replace are still going; each is asked for once, in the order asked (a replaced
  // player asks again for nothing), and the newest one plays. What is left of the old players is
  // each engine's own. A start does not wait for a time: a player replaced before its stream was
  // asked for (a start within 100 ms on a loaded machine) may never ask, which is no fault.
  void zap_ten_channels() {
    start("/loop/clip.ts?settled");
    ASSERT_EQ(wait_for(*engine_, PlayerState::Playing).last, PlayerState::Playing);
    std::vector<std::string> paths;
    for (int k = 1; k <= 10; ++k) {
      paths.push_back("/loop/clip.ts?zap=" + std::to_string(k));
      start(paths.back());
      ASSERT_TRUE(server_.wait_for_request(paths.back())) << paths.back();
    }
    std::vector<std::string> order;
    for (const auto& request : server_.requests()) {
      const std::string path = request.at("path");
      if (path.find("?zap=") != std::string::npos) order.push_back(path);
    }
    EXPECT_EQ(order, paths);
    const Trail trail = wait_for(*engine_, PlayerState::Playing);
    EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
  }

  StreamServer server_;
  std::unique_ptr<typename Kind::Type> engine_;
  bool set_runtime_dir_ = false;
};

}  // namespace kestro::testing
