// The pictures of the sealed player: a real player process decodes a real stream from a local
// server into its frame ring, and the window's side hands each new picture to the sink, at the
// stream's size and shape (wide pixels included), stamped with its channel; after a channel
// start only the new stream's pictures arrive. Waits are for the pictures themselves (bounded),
// never for a fixed time.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/video_frame.h"
#include "engine_fixture.h"
#include "playback/process_engine.h"
#include "recording_sink.h"
#include "support/stream_server.h"
#include "support/test_support.h"

namespace kestro {
namespace {

using testing::has_detail;
using testing::RecordingSink;

class PicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("XDG_RUNTIME_DIR") == nullptr) {
      setenv("XDG_RUNTIME_DIR", clips_.path().c_str(), 1);
      set_runtime_dir_ = true;
    }
    // A second stream of another size and shape: 16:9 against the clip's 4:3.
    const testing::ProcessResult made = testing::run_process(
        {KESTRO_FFMPEG, "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc2=size=640x360:rate=25:duration=4", "-c:v", "libx264", "-preset", "ultrafast",
         "-g", "25", "-pix_fmt", "yuv420p", (clips_.path() / "wide.ts").string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // Standard definition with wide pixels (the broadcasts' anamorphic 16:9): 640x480 shown as
    // 853x480.
    const testing::ProcessResult wide_pixels =
        testing::run_process({KESTRO_FFMPEG,
                              "-hide_banner",
                              "-loglevel",
                              "error",
                              "-y",
                              "-f",
                              "lavfi",
                              "-i",
                              "testsrc2=size=640x480:rate=25:duration=4",
                              "-vf",
                              "setsar=4/3",
                              "-c:v",
                              "libx264",
                              "-preset",
                              "ultrafast",
                              "-g",
                              "25",
                              "-pix_fmt",
                              "yuv420p",
                              (clips_.path() / "anamorphic.ts").string()});
    ASSERT_EQ(wide_pixels.exit_code, 0) << wide_pixels.err;
    std::filesystem::copy_file(KESTRO_TEST_DATA "/clip.ts", clips_.path() / "clip.ts");
  }
  void TearDown() override {
    if (set_runtime_dir_) unsetenv("XDG_RUNTIME_DIR");
  }

  testing::TempDir clips_;
  bool set_runtime_dir_ = false;
};

TEST_F(PicturesTest, FramesOfEachStreamReachTheSinkAndNoneOfTheOldChannelAfter) {
  testing::StreamServer server({"--dir", clips_.path().string()});
  auto engine = testing::PlayerProcess::make();
  RecordingSink sink;
  engine->set_frame_sink(&sink);

  engine->set_media(server.url("/loop/clip.ts"), {});
  engine->play();
  const std::uint64_t first = sink.last_channel();
  auto frames = sink.frames_of_last_channel(3);
  ASSERT_GE(frames.size(), 3U) << "no pictures of the first stream";
  for (const auto& frame : frames) {
    EXPECT_EQ(frame->channel, first);
    EXPECT_EQ(frame->width, 320U);
    EXPECT_EQ(frame->height, 240U);
    EXPECT_EQ(frame->display_width * 3, frame->display_height * 4) << "4:3";
  }
  EXPECT_TRUE(has_detail(*frames.back()));

  engine->set_media(server.url("/loop/wide.ts"), {});
  engine->play();
  const std::uint64_t second = sink.last_channel();
  EXPECT_GT(second, first);
  frames = sink.frames_of_last_channel(3);
  ASSERT_GE(frames.size(), 3U) << "no pictures of the second stream";
  // The first picture after the start is the new stream's already: no old picture in between.
  for (const auto& frame : frames) {
    EXPECT_EQ(frame->channel, second);
    EXPECT_EQ(frame->width, 640U);
    EXPECT_EQ(frame->height, 360U);
    EXPECT_EQ(frame->display_width * 9, frame->display_height * 16) << "16:9";
  }
  EXPECT_TRUE(has_detail(*frames.front()));

  // Pixels that are not square: the picture is the stream's pixels, its shape the one to show.
  engine->set_media(server.url("/loop/anamorphic.ts"), {});
  engine->play();
  const std::uint64_t third = sink.last_channel();
  const auto anamorphic = sink.wait_for_frame([](const VideoFrame& frame) {
    return frame.display_width * 9 > frame.display_height * 15;  // wider than 15:9
  });
  ASSERT_NE(anamorphic, nullptr) << "no picture with the 16:9 shape of the wide pixels";
  EXPECT_EQ(anamorphic->width, 640U);
  EXPECT_EQ(anamorphic->height, 480U);
  EXPECT_NEAR(anamorphic->display_width, 853, 1);
  EXPECT_EQ(anamorphic->display_height, 480U);

  // Taken back: the engine never calls it again (a start now hands the sink nothing).
  engine->set_frame_sink(nullptr);
  engine->set_media(server.url("/loop/clip.ts?again"), {});
  EXPECT_EQ(sink.last_channel(), third);
}

// The player draws nothing itself: it is given neither the X server's address nor its cookie.
TEST_F(PicturesTest, PlayerIsNotToldOfTheXServer) {
  setenv("DISPLAY", ":97", 1);
  setenv("XAUTHORITY", (clips_.path() / "cookie").c_str(), 1);
  auto engine = testing::PlayerProcess::make();
  unsetenv("DISPLAY");
  unsetenv("XAUTHORITY");
  ASSERT_GT(engine->player_pid(), 0);
  const std::string environ_text =
      testing::read_file("/proc/" + std::to_string(engine->player_pid()) + "/environ");
  ASSERT_FALSE(environ_text.empty());
  std::vector<std::string> names;
  for (std::size_t start = 0; start < environ_text.size();) {
    const std::size_t end = environ_text.find('\0', start);
    const std::string entry = environ_text.substr(start, end - start);
    names.push_back(entry.substr(0, entry.find('=')));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  EXPECT_EQ(std::count(names.begin(), names.end(), "DISPLAY"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "XAUTHORITY"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "ALSA_CONFIG_PATH"), 1) << "read the wrong way";
}

}  // namespace
}  // namespace kestro
