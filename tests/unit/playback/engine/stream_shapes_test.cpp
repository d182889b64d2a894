// The stream shapes the collection's channels come in, each played by the real player program
// (sandboxed, with the stream guard) and real libVLC, headless, one after another on one engine:
// live HLS behind a master playlist, HLS with fMP4 segments, HLS with AES-128 segments, audio
// alone, HEVC in MPEG-TS, a redirecting script and HTTPS. Each must reach Playing and go on
// fetching its media (new segments of a sliding live playlist, or an endless stream read well past
// its first bytes): a sandbox rule that a demuxer, a decoder or TLS needs shows up as a stream
// that never plays or that stops after its first bytes. The clips are made with ffmpeg at test
// time (2-4 s, 160x120). Waits are bounded polls, never timing assertions.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "playback/process_engine.h"
#include "playback/vlc_engine.h"
#include "support/engine_checks.h"
#include "support/stream_server.h"

namespace kestro {
namespace {

using std::chrono::milliseconds;
using testing::percent_encoded;
using testing::StreamServer;
using testing::Trail;
using testing::wait_for;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool UNDER_ASAN = true;
#else
constexpr bool UNDER_ASAN = false;
#endif

// Runs ffmpeg quietly; fails the test with its messages when it fails.
void ffmpeg(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KESTRO_FFMPEG, "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Relative names are the fixture folder's.
  for (std::string& arg : argv) {
    if (arg.rfind("@", 0) == 0) arg = (dir / arg.substr(1)).string();
  }
  const testing::ProcessResult result = testing::run_process(argv);
  ASSERT_EQ(result.exit_code, 0) << result.err;
}

// The clips, each 4 s (HLS in 1 s segments, a keyframe each) or 2 s, into one flat folder.
void make_clips(const std::filesystem::path& dir) {
  const std::vector<std::string> picture = {"-f", "lavfi", "-i",
                                            "testsrc2=size=160x120:rate=25:duration=4"};
  const std::vector<std::string> tone = {"-f", "lavfi", "-i",
                                         "sine=frequency=440:sample_rate=48000:duration=4"};
  const std::vector<std::string> h264_aac = {
      "-map",     "0:v",     "-map", "1:a", "-c:v",          "libx264", "-preset", "ultrafast",
      "-pix_fmt", "yuv420p", "-g",   "25",  "-sc_threshold", "0",       "-b:v",    "150k",
      "-c:a",     "aac",     "-b:a", "48k", "-ac",           "1"};
  const auto hls = [&](const std::string& name, const std::vector<std::string>& picture_args,
                       const std::vector<std::string>& extra, const std::string& segments) {
    std::vector<std::string> args = picture_args;
    args.insert(args.end(), tone.begin(), tone.end());
    args.insert(args.end(), h264_aac.begin(), h264_aac.end());
    args.insert(args.end(), {"-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod"});
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-hls_segment_filename", "@" + segments, "@" + name + ".m3u8"});
    ffmpeg(dir, args);
  };
  // Two variants of one channel, and the master playlist that names them (as live playlists).
  hls("low", picture, {}, "low%d.ts");
  hls("high", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4"}, {}, "high%d.ts");
  testing::write_file(dir / "master.m3u8",
                      "#EXTM3U\n"
                      "#EXT-X-STREAM-INF:BANDWIDTH=250000,RESOLUTION=160x120\n"
                      "/live/low.m3u8?window=2\n"
                      "#EXT-X-STREAM-INF:BANDWIDTH=450000,RESOLUTION=320x240\n"
                      "/live/high.m3u8?window=2\n");
  hls("fmp4", picture, {"-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "fmp4-init.mp4"},
      "fmp4-%d.m4s");
  // The key on the same server; the key info file names its URI, its file and the IV.
  testing::write_file(dir / "aes.key", "0123456789abcdef");
  testing::write_file(dir / "aes.keyinfo", "aes.key\n" + (dir / "aes.key").string() +
                                               "\n00112233445566778899aabbccddeeff\n");
  hls("aes", picture, {"-hls_key_info_file", "@aes.keyinfo"}, "aes%d.ts");
  // Audio alone: AAC in ADTS as radio streams send it, and MP3 without a Xing header (a stream
  // has no length). High rates, like the TS padding below, so that the player reads the endless
  // stream in big steps after Playing, and the wait for its next read is short.
  const std::vector<std::string> short_tone = {"-f", "lavfi", "-i",
                                               "sine=frequency=440:sample_rate=48000:duration=2"};
  std::vector<std::string> aac = short_tone;
  aac.insert(aac.end(), {"-c:a", "aac", "-b:a", "256k", "-f", "adts", "@audio.aac"});
  ffmpeg(dir, aac);
  std::vector<std::string> mp3 = short_tone;
  mp3.insert(mp3.end(), {"-c:a", "libmp3lame", "-b:a", "320k", "-write_xing", "0", "@audio.mp3"});
  ffmpeg(dir, mp3);
  // HEVC video with AAC sound in MPEG-TS, padded to 2 Mbit/s as broadcast streams are.
  ffmpeg(dir, {"-f",           "lavfi",
               "-i",           "testsrc2=size=160x120:rate=25:duration=2",
               "-f",           "lavfi",
               "-i",           "sine=frequency=440:sample_rate=48000:duration=2",
               "-map",         "0:v",
               "-map",         "1:a",
               "-c:v",         "libx265",
               "-preset",      "ultrafast",
               "-x265-params", "log-level=error:keyint=25",
               "-pix_fmt",     "yuv420p",
               "-b:v",         "100k",
               "-c:a",         "aac",
               "-b:a",         "48k",
               "-ac",          "1",
               "-muxrate",     "2000000",
               "-f",           "mpegts",
               "@hevc.ts"});
}

// How a case shows that its media go on after Playing.
struct GoesOn {
  // Live HLS: one of these segments, which only a reloaded playlist names, is fetched, and the
  // playlist was asked for again.
  std::vector<std::string> later_segments;
  std::string playlist;
  // Also asked for: the key, the initialisation segment.
  std::vector<std::string> needed;
  // An endless stream (/loop/ of a clip): the player reads more of it after Playing, its
  // connection open. libVLC reads ahead into a buffer of about 16 MiB; once that and the socket
  // buffers are full, the count of bytes the server has sent grows only as the player reads on,
  // in steps, each once the player's socket has room again (seconds apart at 320 kbit/s).
  std::string endless;
};

struct Shape {
  const char* name;
  bool https;
  std::string path;  // the channel's location on its server
  GoesOn goes_on;
  bool adaptive;  // libVLC's HLS demuxer, which AddressSanitizer aborts (see below)
};

class StreamShapesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
      setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
      set_runtime_dir_ = true;
    }
    std::filesystem::create_directory(trust_.path() / "ca");
    std::filesystem::copy_file(certs_.ca_file, trust_.path() / "ca" / "ca.pem");
  }
  void TearDown() override {
    if (set_runtime_dir_) unsetenv("XDG_RUNTIME_DIR");
  }

  testing::TempDir clips_;
  testing::TempDir runtime_;
  testing::TempDir certs_dir_;
  testing::TempDir trust_;
  testing::TestCertificates certs_ = testing::make_test_certificates(certs_dir_.path());
  bool set_runtime_dir_ = false;
};

TEST_F(StreamShapesTest, EachShapePlaysAndGoesOnInTheSandbox) {
  make_clips(clips_.path());
  if (HasFatalFailure()) return;
  std::filesystem::copy_file(KESTRO_TEST_DATA "/clip.ts", clips_.path() / "clip.ts");
  const std::string dir = clips_.path().string();
  StreamServer http({"--dir", dir});
  StreamServer https({"--dir", dir, "--cert", certs_.cert, "--key", certs_.key}, "https");

  const std::vector<Shape> shapes = {
      {"live HLS, master playlist with two variants",
       false,
       "/master.m3u8",
       {{"/low2.ts", "/low3.ts", "/high2.ts", "/high3.ts"}, "", {}, ""},
       true},
      {"live HLS, fMP4 segments",
       false,
       "/live/fmp4.m3u8?window=2",
       {{"/fmp4-2.m4s", "/fmp4-3.m4s"}, "/live/fmp4.m3u8?window=2", {"/fmp4-init.mp4"}, ""},
       true},
      {"live HLS, AES-128 segments",
       false,
       "/live/aes.m3u8?window=2",
       {{"/aes2.ts", "/aes3.ts"}, "/live/aes.m3u8?window=2", {"/aes.key"}, ""},
       true},
      {"audio only, AAC", false, "/loop/audio.aac", {{}, "", {}, "/loop/audio.aac"}, false},
      {"audio only, MP3", false, "/loop/audio.mp3", {{}, "", {}, "/loop/audio.mp3"}, false},
      {"HEVC in MPEG-TS", false, "/loop/hevc.ts", {{}, "", {}, "/loop/hevc.ts"}, false},
      {"redirecting script",
       false,
       "/redirect?to=" + percent_encoded(http.url("/loop/hevc.ts?redirected")),
       {{}, "", {}, "/loop/hevc.ts?redirected"},
       false},
      {"HTTPS from a test authority, H.264 in MPEG-TS",
       true,
       "/loop/clip.ts",
       {{}, "", {}, "/loop/clip.ts"},
       false},
  };

  // The test authority is trusted through a folder of the options (the sandbox lets the player
  // read it), the system's trust not at all: the shipped program trusts the system's only.
  std::vector<std::string> args = vlc_args();
  args.insert(args.end(), {"--vout=dummy", "--gnutls-dir-trust=" + (trust_.path() / "ca").string(),
                           "--no-gnutls-system-trust"});
  const auto engine = ProcessEngine::create(PlayerProgram{KESTRO_PLAYER_PROGRAM}, args);

  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    if (UNDER_ASAN && shape.adaptive) {
      // libVLC's HLS demuxer (libadaptive_plugin) frees with free() memory it got from operator
      // new, which AddressSanitizer aborts on.
      continue;
    }
    const StreamServer& server = shape.https ? https : http;
    engine->set_media(server.url(shape.path), {});
    engine->play();
    Trail trail = wait_for(*engine, PlayerState::Playing);
    EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();

    const GoesOn& want = shape.goes_on;
    const long long read_at_playing =
        want.endless.empty() ? 0 : server.sent_for(want.endless).bytes;
    const auto goes_on = [&] {
      if (!want.endless.empty()) {
        const StreamServer::Sent sent = server.sent_for(want.endless);
        return sent.bytes > read_at_playing && sent.open > 0;
      }
      bool later = false;
      for (const std::string& segment : want.later_segments) {
        later = later || !server.requests_for(segment).empty();
      }
      return later && (want.playlist.empty() || server.requests_for(want.playlist).size() >= 2);
    };
    // When the buffers are full already at Playing, the next read of a slow stream comes only
    // once the player has played part of its socket's buffer: at load 30 the MP3 case (320
    // kbit/s, 21 MB sent, buffers full) saw no growth within 10 s. A loaded two-core machine gets
    // four times that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (!goes_on() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_TRUE(goes_on()) << (want.endless.empty()
                                   ? "no segment of a reloaded playlist fetched"
                                   : std::to_string(server.sent_for(want.endless).bytes) +
                                         " bytes read");
    for (const std::string& path : want.needed) {
      EXPECT_FALSE(server.requests_for(path).empty()) << path;
    }
    // Still playing once its media went on: nothing failed along the way.
    EXPECT_EQ(engine->state(), PlayerState::Playing) << state_name(engine->state());
  }
}

}  // namespace
}  // namespace kestro
