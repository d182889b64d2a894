// The stream shapes the collection's channels come in, each played by the real player program
// (sandboxed, with the stream guard) and real libVLC, headless, one after another on one engine:
// live HLS behind a master playlist, HLS with fMP4 segments, HLS with AES-128 segments, audio
// alone, HEVC in MPEG-TS, a redirecting script and HTTPS. Each must reach Playing and go on
// fetching its media (new segments of a sliding live playlist, or an endless stream read well past
// its first bytes): a sandbox rule that a demuxer, a decoder or TLS needs shows up as a stream
// that never plays or that stops after its first bytes. And each is seen and heard on the
// window's side: its decoded pictures reach the engine's frame sink, stamped with its channel, at
// its size and with the test picture's detail, and its tone reaches the window's audio output
// (ALSA's file plugin, which the test sets up), loud, for longer than the output holds of the
// channel before. A stream without video gives the sink no picture at all: the window keeps the
// black of the channel start. The clips are made with ffmpeg at test time (2-4 s, 160x120).
// Waits are bounded polls, never timing assertions.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "playback/process_engine.h"
#include "playback/vlc_engine.h"
#include "recording_sink.h"
#include "support/engine_checks.h"
#include "support/stream_server.h"

namespace kestro {
namespace {

using std::chrono::milliseconds;
using testing::has_detail;
using testing::percent_encoded;
using testing::RecordingSink;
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

// The clips, into one flat folder: HLS and HEVC 6 s (HLS in 1 s segments, a keyframe each), long
// enough to be heard and seen for a while after Playing (a live playlist stops at its last
// segment, and a clip sent in a loop restarts its timestamps, which libVLC does not play on
// smoothly), and audio alone 2 s.
void make_clips(const std::filesystem::path& dir) {
  const std::vector<std::string> picture = {"-f", "lavfi", "-i",
                                            "testsrc2=size=160x120:rate=25:duration=6"};
  const std::vector<std::string> tone = {"-f", "lavfi", "-i",
                                         "sine=frequency=440:sample_rate=48000:duration=6"};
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
  hls("high", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=6"}, {}, "high%d.ts");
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
               "-i",           "testsrc2=size=160x120:rate=25:duration=6",
               "-f",           "lavfi",
               "-i",           "sine=frequency=440:sample_rate=48000:duration=6",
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

struct Size {
  std::uint32_t width;
  std::uint32_t height;
};

struct Shape {
  const char* name;
  bool https;
  std::string path;  // the channel's location on its server
  GoesOn goes_on;
  bool adaptive;  // libVLC's HLS demuxer, which AddressSanitizer aborts (see below)
  // The sizes its pictures may come in (the variants of a master playlist); none: audio only.
  std::vector<Size> sizes;
};

constexpr std::uint64_t SECOND = 48000;  // frames of the window's output

// Frames of the window's output files whose left sample is loud: the clips' tone, not silence or
// a faint rest. The files are S16LE stereo (the plug before them converts).
std::uint64_t loud_frames(const std::vector<std::filesystem::path>& files) {
  std::uint64_t loud = 0;
  for (const std::filesystem::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::int16_t frame[2];
    while (in.read(reinterpret_cast<char*>(frame), sizeof frame)) {
      if (frame[0] > 1000 || frame[0] < -1000) ++loud;
    }
  }
  return loud;
}

class StreamShapesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
      setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
      set_runtime_dir_ = true;
    }
    std::filesystem::create_directory(trust_.path() / "ca");
    std::filesystem::copy_file(certs_.ca_file, trust_.path() / "ca" / "ca.pem");
    // The window's sound goes to files, through a plug that makes it S16LE stereo at 48 kHz: a
    // new file each time the output is opened, which it is for each channel (heard.raw, then
    // heard.raw.0001 and so on). Set before anything of ALSA's is loaded in this process (the
    // window's sound player opens it).
    testing::write_alsa_file_config(alsa_config_, heard_, /*file_each_opening=*/true);
    const char* config = std::getenv("ALSA_CONFIG_PATH");
    if (config != nullptr) alsa_config_before_ = config;
    setenv("ALSA_CONFIG_PATH", alsa_config_.c_str(), 1);
  }
  void TearDown() override {
    if (set_runtime_dir_) unsetenv("XDG_RUNTIME_DIR");
    if (alsa_config_before_.empty()) {
      unsetenv("ALSA_CONFIG_PATH");
    } else {
      setenv("ALSA_CONFIG_PATH", alsa_config_before_.c_str(), 1);
    }
  }

  testing::TempDir clips_;
  testing::TempDir runtime_;
  testing::TempDir certs_dir_;
  testing::TempDir trust_;
  testing::TestCertificates certs_ = testing::make_test_certificates(certs_dir_.path());
  bool set_runtime_dir_ = false;
  testing::TempDir sound_;
  const std::filesystem::path alsa_config_ = sound_.path() / "alsa-file.conf";
  const std::filesystem::path heard_ = sound_.path() / "heard.raw";  // what the window played
  std::string alsa_config_before_;

  // The files of what the window played, but those in `before`.
  std::vector<std::filesystem::path> heard_files(
      const std::vector<std::filesystem::path>& before = {}) const {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(sound_.path())) {
      const std::filesystem::path& file = entry.path();
      if (file.filename().string().rfind(heard_.filename().string(), 0) == 0 &&
          std::find(before.begin(), before.end(), file) == before.end()) {
        files.push_back(file);
      }
    }
    return files;
  }
};

TEST_F(StreamShapesTest, EachShapePlaysWithPictureAndSoundAndGoesOnInTheSandbox) {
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
       true,
       {{160, 120}, {320, 240}}},
      {"live HLS, fMP4 segments",
       false,
       "/live/fmp4.m3u8?window=2",
       {{"/fmp4-2.m4s", "/fmp4-3.m4s"}, "/live/fmp4.m3u8?window=2", {"/fmp4-init.mp4"}, ""},
       true,
       {{160, 120}}},
      {"live HLS, AES-128 segments",
       false,
       "/live/aes.m3u8?window=2",
       {{"/aes2.ts", "/aes3.ts"}, "/live/aes.m3u8?window=2", {"/aes.key"}, ""},
       true,
       {{160, 120}}},
      {"audio only, AAC", false, "/loop/audio.aac", {{}, "", {}, "/loop/audio.aac"}, false, {}},
      {"audio only, MP3", false, "/loop/audio.mp3", {{}, "", {}, "/loop/audio.mp3"}, false, {}},
      {"HEVC in MPEG-TS",
       false,
       "/loop/hevc.ts",
       {{}, "", {}, "/loop/hevc.ts"},
       false,
       {{160, 120}}},
      {"redirecting script",
       false,
       "/redirect?to=" + percent_encoded(http.url("/loop/hevc.ts?redirected")),
       {{}, "", {}, "/loop/hevc.ts?redirected"},
       false,
       {{160, 120}}},
      {"HTTPS from a test authority, H.264 in MPEG-TS",
       true,
       "/loop/clip.ts",
       {{}, "", {}, "/loop/clip.ts"},
       false,
       {{320, 240}}},
  };

  // The test authority is trusted through a folder of the options (the sandbox lets the player
  // read it), the system's trust not at all: the shipped program trusts the system's only.
  std::vector<std::string> args = vlc_args();
  args.insert(args.end(), {"--vout=dummy", "--aout=alsa",
                           "--gnutls-dir-trust=" + (trust_.path() / "ca").string(),
                           "--no-gnutls-system-trust"});
  RecordingSink sink;  // outlives the engine
  const auto engine = ProcessEngine::create(PlayerProgram{KESTRO_PLAYER_PROGRAM}, args);
  engine->set_frame_sink(&sink);

  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    if (UNDER_ASAN && shape.adaptive) {
      // libVLC's HLS demuxer (libadaptive_plugin) frees with free() memory it got from operator
      // new, which AddressSanitizer aborts on.
      continue;
    }
    const StreamServer& server = shape.https ? https : http;
    const std::vector<std::filesystem::path> heard_before = heard_files();
    engine->set_media(server.url(shape.path), {});
    const std::uint64_t channel = sink.last_channel();
    engine->play();
    Trail trail = wait_for(*engine, PlayerState::Playing);
    EXPECT_EQ(trail.last, PlayerState::Playing) << trail.text();
    const GoesOn& want = shape.goes_on;
    const long long read_at_playing =
        want.endless.empty() ? 0 : server.sent_for(want.endless).bytes;

    // Heard: more of the tone than the output could still hold of the channel before (a fraction
    // of a second), in the files of the output opened since this channel's start.
    const auto heard = [&] { return loud_frames(heard_files(heard_before)); };
    const auto sound_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (heard() < SECOND && std::chrono::steady_clock::now() < sound_deadline) {
      std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_GE(heard(), SECOND) << heard_files(heard_before).size() << " files of sound";

    // Seen: the pictures after the channel start are this channel's, with the test picture's
    // detail, and are shown at one of its sizes once the player knows the visible size (the
    // picture itself is the decoder's buffer, a few lines larger, scaled). Audio alone: none at
    // all, after a second of its sound.
    if (shape.sizes.empty()) {
      EXPECT_EQ(sink.frame_count_of_last_channel(), 0U);
    } else {
      const auto frames = sink.frames_of_last_channel(3);
      EXPECT_GE(frames.size(), 3U) << "no pictures";
      for (const auto& frame : frames) {
        EXPECT_EQ(frame->channel, channel);
      }
      if (!frames.empty()) {
        EXPECT_TRUE(has_detail(*frames.back()));
      }
      const auto shown = sink.wait_for_frame([&](const VideoFrame& frame) {
        return std::any_of(shape.sizes.begin(), shape.sizes.end(), [&](Size size) {
          return frame.display_width == size.width && frame.display_height == size.height;
        });
      });
      if (shown == nullptr) {
        ADD_FAILURE() << "no picture shown at the stream's size; the last "
                      << (frames.empty() ? std::string("none")
                                         : std::to_string(frames.back()->display_width) + "x" +
                                               std::to_string(frames.back()->display_height));
      } else {
        EXPECT_EQ(shown->channel, channel);
        EXPECT_GE(shown->width, shown->display_width);
        EXPECT_GE(shown->height, shown->display_height);
        EXPECT_LE(shown->width, shown->display_width + 40);
        EXPECT_LE(shown->height, shown->display_height + 40);
      }
    }
    EXPECT_EQ(sink.last_channel(), channel);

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
