// The cases both engines must pass, the in-process one and (on Linux) the player process, each
// headless against the test clip from a local HTTP server. Each engine's own cases are in its own
// file. Waits on the player's state are bounded polls, never timing assertions.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include "core/channel.h"
#include "engine_fixture.h"
#include "playback/audio.h"
#include "playback/media_options.h"
#include "playback/player_settings.h"
#include "support/engine_checks.h"
#include "support/stream_server.h"

namespace kestro {

// For failure messages: the given settings by name.
void PrintTo(const PlayerSettings& s, std::ostream* out) {
  *out << "{";
  if (s.window) *out << " window=" << *s.window;
  if (s.input) *out << " input=" << *s.input;
  if (s.volume) *out << " volume=" << *s.volume;
  if (s.mute) *out << " mute=" << *s.mute;
  *out << " }";
}

namespace {

using testing::can_bind_udp;
using testing::Engines;
using testing::EngineTest;
using testing::finished;
using testing::free_udp_port;
using testing::InProcess;
using testing::OpenRecorder;
using testing::percent_encoded;
using testing::reads_back;
using testing::StreamServer;
using testing::Trail;
using testing::wait_for;

TYPED_TEST_SUITE(EngineTest, Engines, testing::EngineKindNames);

TYPED_TEST(EngineTest, ClipOverHttpReachesPlaying) {
  this->engine_ = this->headless_engine();
  EXPECT_EQ(this->engine_->state(), PlayerState::NothingSpecial);
  this->start("/clip.ts");
  const Trail trail = wait_for(*this->engine_, PlayerState::Playing);
  EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
  if constexpr (std::is_same_v<TypeParam, InProcess>) {
    EXPECT_TRUE(this->engine_->is_playing());
  }
  const auto requests = this->server_.requests_for("/clip.ts");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().at("user_agent").template get<std::string>().rfind("VLC/", 0), 0U);
}

TYPED_TEST(EngineTest, PauseTogglesBetweenPausedAndPlaying) {
  this->engine_ = this->headless_engine();
  this->engine_->pause();  // nothing to pause yet: no effect, no crash
  EXPECT_EQ(this->engine_->state(), PlayerState::NothingSpecial);
  // The three states the desktop's player controls show.
  EXPECT_EQ(this->engine_->playback_state(), EngineState::stopped);

  this->start("/loop/clip.ts");  // endless, so the stream cannot end during the test
  Trail trail = wait_for(*this->engine_, PlayerState::Playing);
  ASSERT_EQ(trail.last, PlayerState::Playing) << trail.text();
  EXPECT_EQ(this->engine_->playback_state(), EngineState::playing);
  this->engine_->pause();
  trail = wait_for(*this->engine_, PlayerState::Paused);
  EXPECT_EQ(trail.last, PlayerState::Paused) << trail.text();
  EXPECT_EQ(this->engine_->playback_state(), EngineState::paused);
  this->engine_->pause();
  trail = wait_for(*this->engine_, PlayerState::Playing);
  EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
  EXPECT_EQ(this->engine_->playback_state(), EngineState::playing);
}

TYPED_TEST(EngineTest, SecondMediaStopsTheFirstAndPlays) {
  this->engine_ = this->headless_engine();
  this->start("/loop/clip.ts?first");
  Trail trail = wait_for(*this->engine_, PlayerState::Playing);
  ASSERT_EQ(trail.last, PlayerState::Playing) << trail.text();

  this->engine_->set_media(this->server_.url("/loop/clip.ts?second"), {});
  // Handing over a new media stops the old one before anything is started.
  EXPECT_NE(this->engine_->state(), PlayerState::Playing);
  this->engine_->play();
  trail = wait_for(*this->engine_, PlayerState::Playing);
  EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
  EXPECT_EQ(this->server_.requests_for("/loop/clip.ts?second").size(), 1U);
}

// Each start runs on a new player: the volume and mute of the one that played carry over, before
// and after the new stream plays. The answers are the new player's own.
TYPED_TEST(EngineTest, VolumeAndMuteCarryToTheNextChannel) {
  this->engine_ = this->headless_engine();
  this->start("/loop/clip.ts?one");
  ASSERT_EQ(wait_for(*this->engine_, PlayerState::Playing).last, PlayerState::Playing);
  this->engine_->set_volume(40);
  this->engine_->set_mute(true);

  this->engine_->set_media(this->server_.url("/loop/clip.ts?two"), {});
  EXPECT_TRUE(reads_back([this] { return this->engine_->volume() == 40; }))
      << this->engine_->volume();
  EXPECT_TRUE(reads_back([this] { return this->engine_->mute() != 0; }));
  this->engine_->play();
  ASSERT_EQ(wait_for(*this->engine_, PlayerState::Playing).last, PlayerState::Playing);
  EXPECT_EQ(this->engine_->volume(), 40);
  EXPECT_NE(this->engine_->mute(), 0);

  this->engine_->set_mute(false);
  this->engine_->set_volume(65);
  this->start("/loop/clip.ts?three");
  ASSERT_EQ(wait_for(*this->engine_, PlayerState::Playing).last, PlayerState::Playing);
  EXPECT_EQ(this->engine_->volume(), 65);
  EXPECT_EQ(this->engine_->mute(), 0);
}

// Every setting of a fresh player (PlayerSettings), asked before a start, reaches the player of
// that start and of the start after it, where nothing is asked again. Each place a player is set
// up takes part (the engine's record, next_player_settings, for the player process the set_media
// message both ways, VlcPlayer::apply), so a setting one of them forgets fails its row.
TYPED_TEST(EngineTest, EverySettingReachesTheNextPlayers) {
  struct Case {
    const char* name;
    std::function<void(Engine&)> ask;
    PlayerSettings expected;  // the settings it asks; the others are not looked at
  };
  const std::vector<Case> cases = {
      {"window", [](Engine& e) { e.bind_window(0x5a00007); }, {.window = 0x5a00007}},
      {"input", [](Engine& e) { e.set_input_enabled(false); }, {.input = false}},
      {"volume", [](Engine& e) { e.set_volume(37); }, {.volume = 37}},
      {"mute", [](Engine& e) { e.set_mute(true); }, {.mute = true}},
  };
  // The asked fields of `got`. A field added to PlayerSettings stops this from compiling until
  // it is here, and in the table.
  const auto given = [](const PlayerSettings& got, const PlayerSettings& like) {
    const auto& [window, input, volume, mute] = like;
    PlayerSettings seen;
    if (window) seen.window = got.window;
    if (input) seen.input = got.input;
    if (volume) seen.volume = got.volume;
    if (mute) seen.mute = got.mute;
    return seen;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    this->engine_ = this->headless_engine();
    c.ask(*this->engine_);
    for (const char* start : {"first", "second"}) {
      SCOPED_TRACE(start);
      this->start(std::string("/loop/clip.ts?setting=") + c.name + "&start=" + start);
      ASSERT_EQ(wait_for(*this->engine_, PlayerState::Playing).last, PlayerState::Playing);
      const std::optional<PlayerSettings> got = this->engine_->player_settings();
      ASSERT_TRUE(got.has_value());
      if (TypeParam::DECODES_ONLY && !c.expected.input) {
        // A player process gets only the input: its pictures and sound come back through shared
        // memory, and the volume and mute are those of the window's own sound output.
        EXPECT_EQ(got->window, std::nullopt);
        EXPECT_EQ(got->volume, std::nullopt);
        EXPECT_EQ(got->mute, std::nullopt);
        if (c.expected.volume) {
          EXPECT_EQ(this->engine_->volume(), *c.expected.volume);
        }
        if (c.expected.mute) {
          EXPECT_NE(this->engine_->mute(), 0);
        }
        continue;
      }
      EXPECT_EQ(given(*got, c.expected), c.expected);
    }
  }
}

// Without an audio output the new player answers as the old one did (no volume), not with what
// was asked of the old one.
TYPED_TEST(EngineTest, AnswersComeFromTheNewPlayerWithoutAudioOutput) {
  this->engine_ = this->headless_engine({"--aout=dummy"});
  this->start("/loop/clip.ts?a");
  ASSERT_EQ(wait_for(*this->engine_, PlayerState::Playing).last, PlayerState::Playing);
  const int volume_before = this->engine_->volume();
  this->engine_->set_volume(40);
  this->start("/loop/clip.ts?b");
  ASSERT_EQ(wait_for(*this->engine_, PlayerState::Playing).last, PlayerState::Playing);
  EXPECT_EQ(this->engine_->volume(), volume_before);
  EXPECT_NE(this->engine_->volume(), 40);
}

// With ALSA's null device the engine has an output: volume and mute read back what was set, also
// before anything plays (start-up sets 75 then), and the volume survives the start of a stream.
TYPED_TEST(EngineTest, VolumeAndMuteReadBackWithAnAudioOutput) {
  this->engine_ = this->headless_engine();
  this->engine_->set_volume(DEFAULT_VOLUME);
  EXPECT_EQ(this->engine_->volume(), DEFAULT_VOLUME);
  EXPECT_EQ(this->engine_->mute(), 0);

  this->start("/loop/clip.ts");
  const Trail trail = wait_for(*this->engine_, PlayerState::Playing);
  ASSERT_EQ(trail.last, PlayerState::Playing) << trail.text();
  EXPECT_EQ(this->engine_->volume(), DEFAULT_VOLUME);
  this->engine_->set_volume(40);
  EXPECT_TRUE(reads_back([this] { return this->engine_->volume() == 40; }))
      << this->engine_->volume();
  this->engine_->set_mute(true);
  EXPECT_TRUE(reads_back([this] { return this->engine_->mute() != 0; }));
  this->engine_->set_mute(false);
  EXPECT_TRUE(reads_back([this] { return this->engine_->mute() == 0; }));
  EXPECT_EQ(this->engine_->state(), PlayerState::Playing);
}

// The dummy output has no volume: the calls return, the answers stay put, playback goes on.
TYPED_TEST(EngineTest, VolumeAndMuteWithoutAudioOutputDoNotDisturbPlayback) {
  this->engine_ = this->headless_engine({"--aout=dummy"});
  this->start("/loop/clip.ts");
  const Trail trail = wait_for(*this->engine_, PlayerState::Playing);
  ASSERT_EQ(trail.last, PlayerState::Playing) << trail.text();
  const int volume_before = this->engine_->volume();
  const int mute_before = this->engine_->mute();
  EXPECT_LE(volume_before, 0);
  this->engine_->set_volume(40);
  this->engine_->set_mute(true);
  EXPECT_EQ(this->engine_->volume(), volume_before);
  EXPECT_EQ(this->engine_->mute(), mute_before);
  EXPECT_EQ(this->engine_->state(), PlayerState::Playing);
}

TYPED_TEST(EngineTest, DeviceListWithAlsaNullAndNoneWithDummyOutput) {
  this->engine_ = this->headless_engine();
  const auto devices = this->engine_->audio_devices();
  ASSERT_TRUE(devices.has_value());
  ASSERT_FALSE(devices->empty());
  EXPECT_EQ(devices->front().description, "Default");
  EXPECT_EQ(check_audio_devices(*this->engine_), "✓ Audio devices found:\n\nDefault");

  auto silent = this->headless_engine({"--aout=dummy"});
  EXPECT_FALSE(silent->audio_devices().has_value());
  EXPECT_EQ(check_audio_devices(*silent).rfind("No physical audio devices detected\n", 0), 0U);
}

// Binding a window and switching the engine's input off must not upset a headless player.
TYPED_TEST(EngineTest, WindowBindingAndInputSwitchBeforePlay) {
  this->engine_ = this->headless_engine();
  this->engine_->bind_window(0);
  this->engine_->set_input_enabled(false);
  this->start("/clip.ts");
  const Trail trail = wait_for(*this->engine_, PlayerState::Playing);
  EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
}

// Streams that fail in different ways end (or, for a server that never answers, keep the player
// opening) without disturbing the engine: the next media plays normally. An HTML page may show
// Playing for an instant while the engine probes it, so only the final state is checked.
TYPED_TEST(EngineTest, FailingStreamsLeaveTheEngineReadyForTheNext) {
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
  this->engine_ = this->headless_engine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    this->start(c.path);
    ASSERT_TRUE(this->server_.wait_for_request(c.path));
    if (c.ends) {
      const Trail trail = this->expect_finished();
      EXPECT_EQ(this->engine_->playback_state(), EngineState::stopped);  // ended or failed
    } else {
      EXPECT_EQ(this->engine_->state(), PlayerState::Opening);
      EXPECT_EQ(this->engine_->playback_state(), EngineState::playing);  // still opening
      // Still answering while its input waits on the silent server.
      this->engine_->set_volume(50);
      EXPECT_TRUE(reads_back([this] { return this->engine_->volume() == 50; }))
          << this->engine_->volume();
      EXPECT_TRUE(this->engine_->audio_devices().has_value());
    }
    const std::string next = std::string("/clip.ts?after=") + c.path;
    this->start(next);
    const Trail trail = wait_for(*this->engine_, PlayerState::Playing);
    EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
    EXPECT_FALSE(this->server_.requests_for(next).empty());
  }
}

// A real user agent of the collection's playlists (commas, parentheses) and a referrer.
const std::string CHANNEL_UA =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/147.0.0.0 Safari/537.36";
const std::string CHANNEL_REFERRER = "https://webcast.example.in/live?ch=1,2";

template <class Kind>
class ProtectedStreamTest : public EngineTest<Kind> {
 protected:
  ProtectedStreamTest()
      : EngineTest<Kind>(
            {"--require-user-agent", CHANNEL_UA, "--require-referer", CHANNEL_REFERRER}) {}

  Channel channel(const std::string& path, std::string user_agent, std::string referrer) const {
    return Channel{"Protected", this->server_.url(path), std::move(user_agent),
                   std::move(referrer)};
  }
  void start_channel(const Channel& c) {
    this->engine_->set_media(c.url, media_options(c));
    this->engine_->play();
  }
};
TYPED_TEST_SUITE(ProtectedStreamTest, Engines, testing::EngineKindNames);

TYPED_TEST(ProtectedStreamTest, PlaysWhenTheChannelsHeadersReachTheServer) {
  this->engine_ = this->headless_engine();
  this->start_channel(this->channel("/protected/loop/clip.ts", CHANNEL_UA, CHANNEL_REFERRER));
  const Trail trail = wait_for(*this->engine_, PlayerState::Playing);
  EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
  const auto requests = this->server_.requests_for("/protected/loop/clip.ts");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front().at("user_agent"), CHANNEL_UA);
  EXPECT_EQ(requests.front().at("referer"), CHANNEL_REFERRER);
  EXPECT_EQ(requests.front().at("status"), 200);
}

// Without the headers (or with one of them only) the server refuses every attempt the engine
// makes, and the player ends without playing.
TYPED_TEST(ProtectedStreamTest, RefusedWithoutTheHeaders) {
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
  this->engine_ = this->headless_engine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    this->start_channel(this->channel(c.path, c.user_agent, c.referrer));
    const Trail trail = this->expect_finished();
    EXPECT_FALSE(trail.saw(PlayerState::Playing)) << trail.text();
    const auto requests = this->server_.requests_for(c.path);
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) EXPECT_EQ(request.at("status"), 403) << request.dump();
  }
}

// ---- the stream guard: nothing but http(s) is ever opened, however a stream asks ----

// A redirect to udp://@127.0.0.1:P would have the engine listen on P for as long as the channel
// stays selected.
TYPED_TEST(EngineTest, RedirectToUdpBindsNothing) {
  this->engine_ = this->headless_engine();
  const int port = free_udp_port();
  const std::string target = "udp://@127.0.0.1:" + std::to_string(port);
  const std::string path = "/redirect?to=" + percent_encoded(target);
  this->start(path);
  ASSERT_TRUE(this->server_.wait_for_request(path));
  const Trail trail = this->expect_finished();
  EXPECT_FALSE(trail.saw(PlayerState::Playing)) << trail.text();
  EXPECT_TRUE(can_bind_udp(port)) << "the engine holds 127.0.0.1:" << port;
}

// Every way a stream server could name a local file: a redirect with file, avio's file protocol
// or the module's own name, and an HLS manifest whose segment is a local file. The file is a FIFO
// that records whether anything opened it. The HLS player may show Playing for an instant once
// it has read the manifest, before it finds no segment it may fetch, so there only the end counts.
TYPED_TEST(EngineTest, LocalFilesNamedByAStreamAreNeverOpened) {
  this->engine_ = this->headless_engine();
  const std::vector<std::string> targets = {"file://%s", "avio://file:%s", "filesystem://%s"};
  int round = 0;
  for (const std::string& pattern : targets) {
    const std::filesystem::path fifo =
        std::filesystem::path(this->server_.dir()) / ("clip" + std::to_string(round++) + ".ts");
    OpenRecorder recorder(fifo);
    std::string target = pattern;
    target.replace(target.find("%s"), 2, fifo.string());
    SCOPED_TRACE(target);
    const std::string redirect = "/redirect?to=" + percent_encoded(target);
    for (const std::string& path :
         {redirect, "/manifest.m3u8?segment=" + percent_encoded(target)}) {
      SCOPED_TRACE(path);
      this->start(path);
      ASSERT_TRUE(this->server_.wait_for_request(path));
      const Trail trail = this->expect_finished();
      if (path == redirect) {
        EXPECT_FALSE(trail.saw(PlayerState::Playing)) << trail.text();
      }
      EXPECT_FALSE(recorder.opened());
    }
  }
}

// Devices, other protocols and libVLC's own pseudo-inputs: refused at once, the player ends
// without playing, and the next http stream plays.
TYPED_TEST(EngineTest, RedirectsToOtherSchemesEndWithoutPlaying) {
  this->engine_ = this->headless_engine();
  const std::string origin = this->server_.url("");
  const std::vector<std::string> targets = {
      "v4l2:///dev/video0",  "tcp://127.0.0.1:" + std::to_string(this->server_.port()),
      "ftp://127.0.0.1:1/x", "vlc://quit",
      "dvb-t://frequency=1", "rtsp://127.0.0.1:1/x",
      "FILE:///etc/passwd",  "smb://127.0.0.1/share/x"};
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    const std::string path = "/redirect?to=" + percent_encoded(target);
    this->start(path);
    ASSERT_TRUE(this->server_.wait_for_request(path));
    const Trail trail = this->expect_finished();
    EXPECT_FALSE(trail.saw(PlayerState::Playing)) << trail.text();
  }
  this->start("/redirect?to=" + percent_encoded(this->server_.url("/clip.ts?after-redirects")));
  const Trail trail = wait_for(*this->engine_, PlayerState::Playing);
  EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_ASAN = true;
#else
constexpr bool UNDER_ASAN = false;
#endif

// What must keep working: an http redirect to http, and HLS whose segment is on the server.
TYPED_TEST(EngineTest, HttpRedirectsAndHlsStillPlay) {
  this->engine_ = this->headless_engine();
  this->start("/redirect?to=" + percent_encoded(this->server_.url("/clip.ts?redirected")));
  Trail trail = wait_for(*this->engine_, PlayerState::Playing);
  EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
  if (UNDER_ASAN) {
    GTEST_SKIP() << "libVLC's HLS demuxer (libadaptive_plugin) frees with free() memory it got "
                    "from operator new, which AddressSanitizer aborts on";
  }
  this->start("/manifest.m3u8?segment=" + percent_encoded(this->server_.url("/clip.ts?segment")));
  // The adaptive demuxer may report Playing as soon as it has read the manifest, before it asks
  // for the segment.
  EXPECT_TRUE(this->server_.wait_for_request("/clip.ts?segment"));
  trail = wait_for(*this->engine_, PlayerState::Playing);
  EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
}

// HTTPS with a certificate of a test authority, which the engine is told to trust.
template <class Kind>
class HttpsStreamTest : public ::testing::Test {
 protected:
  HttpsStreamTest()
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
TYPED_TEST_SUITE(HttpsStreamTest, Engines, testing::EngineKindNames);

TYPED_TEST(HttpsStreamTest, PlaysOverHttps) {
  auto engine = TypeParam::make({"--gnutls-dir-trust=" + (this->trust_dir_.path() / "ca").string(),
                                 "--no-gnutls-system-trust"});
  engine->set_media(this->server_.url("/clip.ts"), {});
  engine->play();
  const Trail trail = wait_for(*engine, PlayerState::Playing);
  EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
}
}  // namespace
}  // namespace kestro
