// The engine of the window's process on Linux, a player process per stream, with the real player
// program (sandboxed, with the stream guard) and real libVLC, headless (dummy video output; sound
// to ALSA's null device through the ALSA_CONFIG_PATH that the test's environment sets), playing
// the test clip from a local HTTP server: the in-process engine's tests, and what only processes
// can do (a player killed or stuck, the window's process killed, locations that start nothing).
// Waits on the player's state are bounded polls, never timing assertions.

#include "playback/process_engine.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/channel.h"
#include "playback/audio.h"
#include "playback/media_options.h"
#include "playback/vlc_engine.h"
#include "support/engine_checks.h"
#include "support/stream_server.h"

namespace kestro {
namespace {

using std::chrono::milliseconds;
using testing::can_bind_udp;
using testing::finished;
using testing::free_udp_port;
using testing::OpenRecorder;
using testing::percent_encoded;
using testing::StreamServer;
using testing::Trail;
using testing::wait_for;
using testing::wait_until;

std::vector<std::string> headless_args(const std::vector<std::string>& extra = {}) {
  std::vector<std::string> args = vlc_args();
  args.emplace_back("--vout=dummy");
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

std::unique_ptr<ProcessEngine> headless_engine(const std::vector<std::string>& extra = {}) {
  return ProcessEngine::create(PlayerProgram{KESTRO_PLAYER_PROGRAM}, headless_args(extra));
}

// Whether a process of that pid still exists (a zombie counts as gone: it runs no more).
bool process_runs(pid_t pid) {
  const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return false;
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Polls until the condition holds or 10 s pass; returns whether it held.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

class ProcessEngineTest : public ::testing::Test {
 protected:
  explicit ProcessEngineTest(const std::vector<std::string>& server_args = {})
      : server_(server_args) {}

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

  StreamServer server_;
  std::unique_ptr<ProcessEngine> engine_;
  bool set_runtime_dir_ = false;
};

// libVLC refuses to start on an option it does not know, or a value it cannot take: each of the
// program's options, alone, must start an engine, and all of them together.
// A player that cannot make its engine never says hello, and the engine is not made: the program
// then says why and ends, as for a missing plug-in.
TEST(PlayerArgs, EveryOptionIsOneThePlayerTakes) {
  const PlayerProgram program{KESTRO_PLAYER_PROGRAM};
  ASSERT_THROW(
      ProcessEngine::create(program, {"--no-such-option-anywhere", "--vout=dummy", "--aout=dummy"}),
      std::runtime_error)
      << "this libVLC starts on unknown options, so this test cannot tell";
  for (const std::string& option : vlc_args()) {
    EXPECT_NO_THROW(ProcessEngine::create(program, {option, "--vout=dummy", "--aout=dummy"}))
        << option;
  }
  EXPECT_NO_THROW(headless_engine({"--aout=dummy"}));
}

TEST(PlayerArgs, MissingOrFailingProgramThrows) {
  EXPECT_THROW(ProcessEngine::create(PlayerProgram{"/nonexistent/kestro-tv-player"}, {}),
               std::runtime_error);
  // A program that ends without a hello.
  EXPECT_THROW(ProcessEngine::create(PlayerProgram{"/bin/true"}, {}), std::runtime_error);
}

TEST_F(ProcessEngineTest, ClipOverHttpReachesPlaying) {
  engine_ = headless_engine();
  EXPECT_EQ(engine_->state(), PlayerState::NothingSpecial);
  start("/clip.ts");
  const Trail trail = wait_for(*engine_, PlayerState::Playing);
  EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
  const auto requests = server_.requests_for("/clip.ts");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().at("user_agent").get<std::string>().rfind("VLC/", 0), 0U);
}

TEST_F(ProcessEngineTest, PauseTogglesBetweenPausedAndPlaying) {
  engine_ = headless_engine();
  engine_->pause();  // nothing to pause yet: no effect, no crash
  EXPECT_EQ(engine_->state(), PlayerState::NothingSpecial);
  // The three states the desktop's player controls show.
  EXPECT_EQ(engine_->playback_state(), EngineState::stopped);

  start("/loop/clip.ts");  // endless, so the stream cannot end during the test
  Trail trail = wait_for(*engine_, PlayerState::Playing);
  ASSERT_EQ(trail.last, PlayerState::Playing) << trail.text();
  EXPECT_EQ(engine_->playback_state(), EngineState::playing);
  engine_->pause();
  trail = wait_for(*engine_, PlayerState::Paused);
  EXPECT_EQ(trail.last, PlayerState::Paused) << trail.text();
  EXPECT_EQ(engine_->playback_state(), EngineState::paused);
  engine_->pause();
  trail = wait_for(*engine_, PlayerState::Playing);
  EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
  EXPECT_EQ(engine_->playback_state(), EngineState::playing);
}

TEST_F(ProcessEngineTest, SecondMediaStopsTheFirstAndPlays) {
  engine_ = headless_engine();
  start("/loop/clip.ts?first");
  Trail trail = wait_for(*engine_, PlayerState::Playing);
  ASSERT_EQ(trail.last, PlayerState::Playing) << trail.text();

  engine_->set_media(server_.url("/loop/clip.ts?second"), {});
  // Handing over a new media stops the old one before anything is started.
  EXPECT_NE(engine_->state(), PlayerState::Playing);
  engine_->play();
  trail = wait_for(*engine_, PlayerState::Playing);
  EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
  EXPECT_EQ(server_.requests_for("/loop/clip.ts?second").size(), 1U);
}

// Zapping: starts 100 ms apart each reach the server, in the order asked, while the players they
// replace are still being torn down; the newest one plays; no more than the fixed number of old
// players is ever stopped at once (how many wait for a worker depends on how fast they stop), and
// all of them go once their tear-down ends.
TEST_F(ProcessEngineTest, QuickStartsEachReachTheServerInOrder) {
  engine_ = headless_engine();
  start("/loop/clip.ts?settled");
  ASSERT_EQ(wait_for(*engine_, PlayerState::Playing).last, PlayerState::Playing);
  std::vector<std::string> paths;
  for (int k = 1; k <= 10; ++k) {
    paths.push_back("/loop/clip.ts?zap=" + std::to_string(k));
    start(paths.back());
    std::this_thread::sleep_for(milliseconds(100));
  }
  for (const std::string& path : paths) EXPECT_TRUE(server_.wait_for_request(path)) << path;
  std::vector<std::string> order;
  for (const auto& request : server_.requests()) {
    const std::string path = request.at("path");
    if (path.find("?zap=") != std::string::npos) order.push_back(path);
  }
  EXPECT_EQ(order, paths);
  const Trail trail = wait_for(*engine_, PlayerState::Playing);
  EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
  // Every replaced player ends; the newest one and the spare for the next channel are left.
  EXPECT_TRUE(eventually([this] { return engine_->players_alive() == 2U; }))
      << engine_->players_alive() << " players alive";
  EXPECT_TRUE(process_runs(engine_->player_pid()));
  EXPECT_EQ(engine_->state(), PlayerState::Playing);
}

// Releasing the engine right after quick starts ends and reaps every player it started.
TEST_F(ProcessEngineTest, ReleasedWhileOldPlayersEnd) {
  engine_ = headless_engine();
  std::vector<pid_t> pids = {engine_->player_pid()};
  for (int k = 0; k < 4; ++k) {
    start("/loop/clip.ts?release=" + std::to_string(k));
    pids.push_back(engine_->player_pid());
    ASSERT_TRUE(server_.wait_for_request("/loop/clip.ts?release=" + std::to_string(k)));
  }
  engine_.reset();
  EXPECT_EQ(server_.requests_for("/loop/clip.ts?release=3").size(), 1U);
  for (pid_t pid : pids) EXPECT_FALSE(process_runs(pid)) << pid;
  // Nor is any other player child of this process left (the spare neither), not even unreaped;
  // the stream server is the one child that stays.
  const std::string me = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = testing::read_file(entry.path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    std::string parent;
    fields >> state >> parent;
    const std::string name_of = stat.substr(stat.find('(') + 1);  // a zombie has no exe link
    if (parent == me) {
      EXPECT_EQ(name_of.rfind("kestro-tv-play", 0), std::string::npos)
          << entry.path() << " is a player left behind (" << state << ")";
    }
  }
}

// Each start runs on a new player: the volume and mute of the one that played carry over, before
// and after the new stream plays. The answers are the new player's own.
TEST_F(ProcessEngineTest, VolumeAndMuteCarryToTheNextChannel) {
  engine_ = headless_engine();
  start("/loop/clip.ts?one");
  ASSERT_EQ(wait_for(*engine_, PlayerState::Playing).last, PlayerState::Playing);
  engine_->set_volume(40);
  engine_->set_mute(true);

  engine_->set_media(server_.url("/loop/clip.ts?two"), {});
  EXPECT_EQ(engine_->volume(), 40);
  EXPECT_NE(engine_->mute(), 0);
  engine_->play();
  ASSERT_EQ(wait_for(*engine_, PlayerState::Playing).last, PlayerState::Playing);
  EXPECT_EQ(engine_->volume(), 40);
  EXPECT_NE(engine_->mute(), 0);

  engine_->set_mute(false);
  engine_->set_volume(65);
  start("/loop/clip.ts?three");
  ASSERT_EQ(wait_for(*engine_, PlayerState::Playing).last, PlayerState::Playing);
  EXPECT_EQ(engine_->volume(), 65);
  EXPECT_EQ(engine_->mute(), 0);
}

// Without an audio output the new player answers as the old one did (no volume), not with what
// was asked of the old one.
TEST_F(ProcessEngineTest, AnswersComeFromTheNewPlayerWithoutAudioOutput) {
  engine_ = headless_engine({"--aout=dummy"});
  start("/loop/clip.ts?a");
  ASSERT_EQ(wait_for(*engine_, PlayerState::Playing).last, PlayerState::Playing);
  const int volume_before = engine_->volume();
  engine_->set_volume(40);
  start("/loop/clip.ts?b");
  ASSERT_EQ(wait_for(*engine_, PlayerState::Playing).last, PlayerState::Playing);
  EXPECT_EQ(engine_->volume(), volume_before);
  EXPECT_NE(engine_->volume(), 40);
}

// With ALSA's null device the engine has an output: volume and mute read back what was set, also
// before anything plays (start-up sets 75 then), and the volume survives the start of a stream.
TEST_F(ProcessEngineTest, VolumeAndMuteReadBackWithAnAudioOutput) {
  engine_ = headless_engine();
  engine_->set_volume(DEFAULT_VOLUME);
  EXPECT_EQ(engine_->volume(), DEFAULT_VOLUME);
  EXPECT_EQ(engine_->mute(), 0);

  start("/loop/clip.ts");
  const Trail trail = wait_for(*engine_, PlayerState::Playing);
  ASSERT_EQ(trail.last, PlayerState::Playing) << trail.text();
  EXPECT_EQ(engine_->volume(), DEFAULT_VOLUME);
  engine_->set_volume(40);
  EXPECT_EQ(engine_->volume(), 40);
  engine_->set_mute(true);
  EXPECT_NE(engine_->mute(), 0);
  engine_->set_mute(false);
  EXPECT_EQ(engine_->mute(), 0);
  EXPECT_EQ(engine_->state(), PlayerState::Playing);
}

// The dummy output has no volume: the calls return, the answers stay put, playback goes on.
TEST_F(ProcessEngineTest, VolumeAndMuteWithoutAudioOutputDoNotDisturbPlayback) {
  engine_ = headless_engine({"--aout=dummy"});
  start("/loop/clip.ts");
  const Trail trail = wait_for(*engine_, PlayerState::Playing);
  ASSERT_EQ(trail.last, PlayerState::Playing) << trail.text();
  const int volume_before = engine_->volume();
  const int mute_before = engine_->mute();
  EXPECT_LE(volume_before, 0);
  engine_->set_volume(40);
  engine_->set_mute(true);
  EXPECT_EQ(engine_->volume(), volume_before);
  EXPECT_EQ(engine_->mute(), mute_before);
  EXPECT_EQ(engine_->state(), PlayerState::Playing);
}

TEST_F(ProcessEngineTest, DeviceListWithAlsaNullAndNoneWithDummyOutput) {
  engine_ = headless_engine();
  const auto devices = engine_->audio_devices();
  ASSERT_TRUE(devices.has_value());
  ASSERT_FALSE(devices->empty());
  EXPECT_EQ(devices->front().description, "Default");
  EXPECT_EQ(check_audio_devices(*engine_), "✓ Audio devices found:\n\nDefault");

  auto silent = headless_engine({"--aout=dummy"});
  EXPECT_FALSE(silent->audio_devices().has_value());
  EXPECT_EQ(check_audio_devices(*silent).rfind("No physical audio devices detected\n", 0), 0U);
}

// Binding a window and switching the engine's input off must not upset a headless player.
TEST_F(ProcessEngineTest, WindowBindingAndInputSwitchBeforePlay) {
  engine_ = headless_engine();
  engine_->bind_window(0);
  engine_->set_input_enabled(false);
  start("/clip.ts");
  const Trail trail = wait_for(*engine_, PlayerState::Playing);
  EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
}

// Streams that fail in different ways end (or, for a server that never answers, keep the player
// opening) without disturbing the engine: the next media plays normally. An HTML page may show
// Playing for an instant while the engine probes it, so only the final state is checked.
TEST_F(ProcessEngineTest, FailingStreamsLeaveTheEngineReadyForTheNext) {
  struct Case {
    const char* path;
    bool ends;  // false: the server never answers and the player keeps waiting
  };
  const std::vector<Case> cases = {
      {"/hang", false},
      {"/html", true},
      {"/close", true},
      {"/missing.ts", true},
  };
  engine_ = headless_engine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    start(c.path);
    ASSERT_TRUE(server_.wait_for_request(c.path));
    if (c.ends) {
      const Trail trail = expect_finished();
      EXPECT_EQ(engine_->playback_state(), EngineState::stopped);  // ended or failed
    } else {
      EXPECT_EQ(engine_->state(), PlayerState::Opening);
      EXPECT_EQ(engine_->playback_state(), EngineState::playing);  // still opening
      // Still answering while its input waits on the silent server.
      engine_->set_volume(50);
      EXPECT_EQ(engine_->volume(), 50);
      EXPECT_TRUE(engine_->audio_devices().has_value());
    }
    const std::string next = std::string("/clip.ts?after=") + c.path;
    start(next);
    const Trail trail = wait_for(*engine_, PlayerState::Playing);
    EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
    EXPECT_FALSE(server_.requests_for(next).empty());
  }
}

// A real user agent of the collection's playlists (commas, parentheses) and a referrer.
const std::string CHANNEL_UA =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/147.0.0.0 Safari/537.36";
const std::string CHANNEL_REFERRER = "https://webcast.example.in/live?ch=1,2";

class ProcessProtectedStreamTest : public ProcessEngineTest {
 protected:
  ProcessProtectedStreamTest()
      : ProcessEngineTest(
            {"--require-user-agent", CHANNEL_UA, "--require-referer", CHANNEL_REFERRER}) {}

  Channel channel(const std::string& path, std::string user_agent, std::string referrer) const {
    return Channel{"Protected", server_.url(path), std::move(user_agent), std::move(referrer)};
  }
  void start_channel(const Channel& c) {
    engine_->set_media(c.url, media_options(c));
    engine_->play();
  }
};

TEST_F(ProcessProtectedStreamTest, PlaysWhenTheChannelsHeadersReachTheServer) {
  engine_ = headless_engine();
  start_channel(channel("/protected/loop/clip.ts", CHANNEL_UA, CHANNEL_REFERRER));
  const Trail trail = wait_for(*engine_, PlayerState::Playing);
  EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
  const auto requests = server_.requests_for("/protected/loop/clip.ts");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().at("user_agent"), CHANNEL_UA);
  EXPECT_EQ(requests.front().at("referer"), CHANNEL_REFERRER);
  EXPECT_EQ(requests.front().at("status"), 200);
}

// Without the headers (or with one of them only) the server refuses every attempt the engine
// makes, and the player ends without playing.
TEST_F(ProcessProtectedStreamTest, RefusedWithoutTheHeaders) {
  struct Case {
    const char* path;
    std::string user_agent;
    std::string referrer;
  };
  const std::vector<Case> cases = {
      {"/protected/clip.ts?none", "", ""},
      {"/protected/clip.ts?ua-only", CHANNEL_UA, ""},
      {"/protected/clip.ts?referrer-only", "", CHANNEL_REFERRER},
      {"/protected/clip.ts?referrer-with-newline", CHANNEL_UA, CHANNEL_REFERRER + "\n"},
  };
  engine_ = headless_engine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    start_channel(channel(c.path, c.user_agent, c.referrer));
    const Trail trail = expect_finished();
    EXPECT_FALSE(trail.saw(PlayerState::Playing)) << trail.text();
    const auto requests = server_.requests_for(c.path);
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) EXPECT_EQ(request.at("status"), 403) << request.dump();
  }
}

// ---- the stream guard: nothing but http(s) is ever opened, however a stream asks ----

// A redirect to udp://@127.0.0.1:P would have the engine listen on P for as long as the channel
// stays selected.
TEST_F(ProcessEngineTest, RedirectToUdpBindsNothing) {
  engine_ = headless_engine();
  const int port = free_udp_port();
  const std::string target = "udp://@127.0.0.1:" + std::to_string(port);
  const std::string path = "/redirect?to=" + percent_encoded(target);
  start(path);
  ASSERT_TRUE(server_.wait_for_request(path));
  const Trail trail = expect_finished();
  EXPECT_FALSE(trail.saw(PlayerState::Playing)) << trail.text();
  EXPECT_TRUE(can_bind_udp(port)) << "the engine holds 127.0.0.1:" << port;
}

// Every way a stream server could name a local file: a redirect with file, avio's file protocol
// or the module's own name, and an HLS manifest whose segment is a local file. The file is a FIFO
// that records whether anything opened it. The HLS player may show Playing for an instant once
// it has read the manifest, before it finds no segment it may fetch, so there only the end counts.
TEST_F(ProcessEngineTest, LocalFilesNamedByAStreamAreNeverOpened) {
  engine_ = headless_engine();
  const std::vector<std::string> targets = {"file://%s", "avio://file:%s", "filesystem://%s"};
  int round = 0;
  for (const std::string& pattern : targets) {
    const std::filesystem::path fifo =
        std::filesystem::path(server_.dir()) / ("clip" + std::to_string(round++) + ".ts");
    OpenRecorder recorder(fifo);
    std::string target = pattern;
    target.replace(target.find("%s"), 2, fifo.string());
    SCOPED_TRACE(target);
    const std::string redirect = "/redirect?to=" + percent_encoded(target);
    for (const std::string& path :
         {redirect, "/manifest.m3u8?segment=" + percent_encoded(target)}) {
      SCOPED_TRACE(path);
      start(path);
      ASSERT_TRUE(server_.wait_for_request(path));
      const Trail trail = expect_finished();
      if (path == redirect) {
        EXPECT_FALSE(trail.saw(PlayerState::Playing)) << trail.text();
      }
      EXPECT_FALSE(recorder.opened());
    }
  }
}

// Devices, other protocols and libVLC's own pseudo-inputs: refused at once, the player ends
// without playing, and the next http stream plays.
TEST_F(ProcessEngineTest, RedirectsToOtherSchemesEndWithoutPlaying) {
  engine_ = headless_engine();
  const std::string origin = server_.url("");
  const std::vector<std::string> targets = {
      "v4l2:///dev/video0",  "tcp://127.0.0.1:" + std::to_string(server_.port()),
      "ftp://127.0.0.1:1/x", "vlc://quit",
      "dvb-t://frequency=1", "rtsp://127.0.0.1:1/x",
      "FILE:///etc/passwd",  "smb://127.0.0.1/share/x"};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    const std::string path = "/redirect?to=" + percent_encoded(target);
    start(path);
    ASSERT_TRUE(server_.wait_for_request(path));
    const Trail trail = expect_finished();
    EXPECT_FALSE(trail.saw(PlayerState::Playing)) << trail.text();
  }
  start("/redirect?to=" + percent_encoded(server_.url("/clip.ts?after-redirects")));
  const Trail trail = wait_for(*engine_, PlayerState::Playing);
  EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_ASAN = true;
#else
constexpr bool UNDER_ASAN = false;
#endif

// What must keep working: an http redirect to http, and HLS whose segment is on the server.
TEST_F(ProcessEngineTest, HttpRedirectsAndHlsStillPlay) {
  engine_ = headless_engine();
  start("/redirect?to=" + percent_encoded(server_.url("/clip.ts?redirected")));
  Trail trail = wait_for(*engine_, PlayerState::Playing);
  EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
  if (UNDER_ASAN) {
    GTEST_SKIP() << "libVLC's HLS demuxer (libadaptive_plugin) frees with free() memory it got "
                    "from operator new, which AddressSanitizer aborts on";
  }
  start("/manifest.m3u8?segment=" + percent_encoded(server_.url("/clip.ts?segment")));
  // The adaptive demuxer may report Playing as soon as it has read the manifest, before it asks
  // for the segment.
  EXPECT_TRUE(server_.wait_for_request("/clip.ts?segment"));
  trail = wait_for(*engine_, PlayerState::Playing);
  EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
}

// HTTPS with a certificate of a test authority, which the engine is told to trust.
class ProcessHttpsStreamTest : public ::testing::Test {
 protected:
  ProcessHttpsStreamTest()
      : certs_(testing::make_test_certificates(certs_dir_.path())),
        server_({"--cert", certs_.cert, "--key", certs_.key}, "https") {
    std::filesystem::create_directory(trust_dir_.path() / "ca");
    std::filesystem::copy_file(certs_.ca_file, trust_dir_.path() / "ca" / "ca.pem");
  }

  testing::TempDir certs_dir_;
  testing::TempDir trust_dir_;
  testing::TestCertificates certs_;
  StreamServer server_;
};

TEST_F(ProcessHttpsStreamTest, PlaysOverHttps) {
  auto engine = headless_engine(
      {"--gnutls-dir-trust=" + (trust_dir_.path() / "ca").string(), "--no-gnutls-system-trust"});
  engine->set_media(server_.url("/clip.ts"), {});
  engine->play();
  const Trail trail = wait_for(*engine, PlayerState::Playing);
  EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
}

// ---- what only a player process can do ----

// Anything but http:// or https:// (scheme in any case) starts no player at all: no process, no
// request; the engine answers as a stopped engine without an audio output, and the next channel
// plays.
TEST_F(ProcessEngineTest, OtherLocationsStartNoPlayer) {
  engine_ = headless_engine();
  const std::string host = "127.0.0.1:" + std::to_string(server_.port());
  const std::vector<std::string> refused = {
      "http/dump://" + host + "/clip.ts",
      "HTTP/avformat://" + host + "/clip.ts",
      "http,file://" + host + "/clip.ts",
      "file:///etc/passwd",
      " http://" + host + "/clip.ts",
      "httpx://" + host + "/clip.ts",
      "udp://@127.0.0.1:1234",
      "",
  };
  for (const std::string& location : refused) {
    SCOPED_TRACE(location);
    engine_->set_media(location, {});
    engine_->play();
    EXPECT_EQ(engine_->player_pid(), -1);
    EXPECT_TRUE(eventually([this] { return engine_->players_alive() == 0U; }));
    EXPECT_EQ(engine_->volume(), -1);
    EXPECT_EQ(engine_->mute(), -1);
    EXPECT_EQ(engine_->state(), PlayerState::Stopped);
    EXPECT_EQ(engine_->playback_state(), EngineState::stopped);
    EXPECT_FALSE(engine_->audio_devices().has_value());
    engine_->pause();
    engine_->set_volume(30);
    engine_->bind_window(0);
  }
  EXPECT_TRUE(server_.requests().empty()) << server_.requests().size() << " requests";
  // The scheme in capitals is still http; the volume asked meanwhile carries over.
  engine_->set_media("HTTP://" + host + "/clip.ts?capitals", {});
  engine_->play();
  const Trail trail = wait_for(*engine_, PlayerState::Playing);
  EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
  EXPECT_EQ(engine_->volume(), 30);
}

// Standard error as a file for the life of the object, to see what a dying player prints there.
class StandardErrorCapture {
 public:
  explicit StandardErrorCapture(const std::filesystem::path& file) : saved_(::dup(2)), file_(file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StandardErrorCapture() { restore(); }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;
  std::string restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
    return testing::read_file(file_);
  }

 private:
  int saved_;
  std::filesystem::path file_;
};

// A player that dies (killed, crashing, aborting) costs its channel only: nothing is printed, the
// engine answers at once as one without an audio output, and the next channel plays with the
// volume and mute that were asked last.
TEST_F(ProcessEngineTest, DeadPlayerCostsOneChannel) {
  engine_ = headless_engine();
  for (int sig : {SIGKILL, SIGSEGV, SIGABRT}) {
    SCOPED_TRACE(strsignal(sig));
    start("/loop/clip.ts?dies=" + std::to_string(sig));
    ASSERT_EQ(wait_for(*engine_, PlayerState::Playing).last, PlayerState::Playing);
    engine_->set_volume(35);
    engine_->set_mute(true);
    StandardErrorCapture errors(std::filesystem::path(server_.dir()) / "stderr");
    const pid_t pid = engine_->player_pid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, sig), 0);
    EXPECT_TRUE(eventually([this] { return engine_->player_pid() == -1; }));
    EXPECT_EQ(engine_->players_alive(), 1U);  // the spare for the next channel
    EXPECT_EQ(engine_->volume(), -1);
    EXPECT_EQ(engine_->mute(), -1);
    EXPECT_EQ(engine_->playback_state(), EngineState::stopped);
    EXPECT_FALSE(engine_->audio_devices().has_value());
    engine_->pause();
    engine_->set_input_enabled(false);
    EXPECT_EQ(errors.restore(), "");

    const std::string next = "/loop/clip.ts?after=" + std::to_string(sig);
    start(next);
    const Trail trail = wait_for(*engine_, PlayerState::Playing);
    EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
    EXPECT_EQ(engine_->volume(), 35);
    EXPECT_NE(engine_->mute(), 0);
    engine_->set_mute(false);
  }
}

// A player that does not end when asked (here: stopped, so that it reads nothing) is killed once
// its time is up; meanwhile the new channel plays, and the engine never waited for the old one.
TEST_F(ProcessEngineTest, PlayerThatDoesNotEndIsKilled) {
  engine_ = headless_engine();
  start("/loop/clip.ts?stuck");
  ASSERT_EQ(wait_for(*engine_, PlayerState::Playing).last, PlayerState::Playing);
  const pid_t stuck = engine_->player_pid();
  ASSERT_EQ(::kill(stuck, SIGSTOP), 0);
  start("/loop/clip.ts?next");
  EXPECT_NE(engine_->player_pid(), stuck);
  EXPECT_TRUE(process_runs(stuck)) << "ended before its time was up";
  // Only a kill ends a stopped process.
  EXPECT_TRUE(eventually([stuck] { return !process_runs(stuck); }));
  EXPECT_TRUE(eventually([this] { return engine_->players_alive() == 2U; }));  // and the spare
  const Trail trail = wait_for(*engine_, PlayerState::Playing);
  EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
}

// A player that stops answering (stopped) makes one call wait at most ANSWER_LIMIT. While it has
// been silent for less than SILENCE_LIMIT it is taken for a slow one and answers with its last
// answers (so the volume rules do not take it for a player without sound); after that it answers
// -1 like a player without audio output; once it answers again, they are its own answers again.
TEST_F(ProcessEngineTest, PlayerThatDoesNotAnswerCostsOneWait) {
  engine_ = headless_engine();
  start("/loop/clip.ts?silent");
  ASSERT_EQ(wait_for(*engine_, PlayerState::Playing).last, PlayerState::Playing);
  engine_->set_volume(45);
  ASSERT_EQ(engine_->volume(), 45);
  const pid_t pid = engine_->player_pid();
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  EXPECT_EQ(engine_->volume(), 45);
  EXPECT_EQ(engine_->mute(), 0);
  EXPECT_EQ(engine_->state(), PlayerState::Playing);
  std::this_thread::sleep_for(SILENCE_LIMIT);
  EXPECT_EQ(engine_->volume(), -1);
  EXPECT_EQ(engine_->mute(), -1);
  EXPECT_EQ(engine_->state(), PlayerState::Stopped);
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  EXPECT_TRUE(eventually([this] { return engine_->volume() == 45; }));
  EXPECT_EQ(engine_->state(), PlayerState::Playing);
}

// The players die with the window's process, even when it is killed: a child of this test makes
// an engine and plays, and is then killed with SIGKILL (its player stopped first, so that only
// PR_SET_PDEATHSIG, not the closed socket, can end it). This process takes the orphaned player as
// its own (a subreaper), so that it sees how the player ended.
TEST_F(ProcessEngineTest, PlayersDieWithTheWindowsProcess) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const std::string url = server_.url("/loop/clip.ts?orphan");
  std::fflush(nullptr);
  const pid_t window = ::fork();  // this process has no other thread yet: a plain copy
  if (window == 0) {
    ::close(pipe_fds[0]);
    try {
      auto engine = headless_engine();
      engine->set_media(url, {});
      engine->play();
      const pid_t player = engine->player_pid();
      static_cast<void>(::write(pipe_fds[1], &player, sizeof player));
      for (;;) ::pause();
    } catch (...) {
      ::_exit(1);
    }
  }
  ::close(pipe_fds[1]);
  pid_t player = -1;
  const ssize_t n = ::read(pipe_fds[0], &player, sizeof player);
  ::close(pipe_fds[0]);
  ASSERT_EQ(n, static_cast<ssize_t>(sizeof player));
  ASSERT_TRUE(server_.wait_for_request("/loop/clip.ts?orphan"));
  ASSERT_TRUE(process_runs(player));
  // Stopped, it cannot see its socket close either: only the kernel's death signal can end it.
  ASSERT_EQ(::kill(player, SIGSTOP), 0);
  ASSERT_EQ(::kill(window, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(window, &status, 0), window);
  // The player now belongs to this process, and ends without anyone asking it to.
  int player_status = 0;
  pid_t reaped = 0;
  EXPECT_TRUE(eventually([&] {
    reaped = ::waitpid(player, &player_status, WNOHANG);
    return reaped != 0;
  }));
  if (reaped == 0) {  // it outlived its window: end it here, or it would hold ctest's pipes
    ::kill(player, SIGKILL);
    ::waitpid(player, &player_status, 0);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
  ASSERT_EQ(reaped, player);
  EXPECT_TRUE(WIFSIGNALED(player_status) && WTERMSIG(player_status) == SIGKILL)
      << testing::describe_status(player_status);
}

TEST(FindPlayerProgram, BesideThenInTheLibexecFolders) {
  testing::TempDir root;
  const std::filesystem::path bin = root / "bin";
  std::filesystem::create_directories(bin / "libexec");
  std::filesystem::create_directories(root / "libexec" / "kestro-tv");
  const auto make = [](const std::filesystem::path& path) {
    testing::write_file(path, "#!/bin/sh\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  };
  EXPECT_EQ(find_player_program(bin), std::nullopt);
  make(root / "libexec" / PLAYER_PROGRAM_NAME);
  EXPECT_EQ(find_player_program(bin), root.path() / "libexec" / PLAYER_PROGRAM_NAME);
  make(root / "libexec" / "kestro-tv" / PLAYER_PROGRAM_NAME);
  EXPECT_EQ(find_player_program(bin), root.path() / "libexec" / "kestro-tv" / PLAYER_PROGRAM_NAME);
  make(bin / "libexec" / PLAYER_PROGRAM_NAME);
  EXPECT_EQ(find_player_program(bin), bin / "libexec" / PLAYER_PROGRAM_NAME);
  // Not executable: not a program.
  testing::write_file(bin / PLAYER_PROGRAM_NAME, "");
  EXPECT_EQ(find_player_program(bin), bin / "libexec" / PLAYER_PROGRAM_NAME);
  make(bin / PLAYER_PROGRAM_NAME);
  EXPECT_EQ(find_player_program(bin), bin / PLAYER_PROGRAM_NAME);
}

}  // namespace
}  // namespace kestro
