// What a player prints reaches the window's standard error folded, limited and harmless: the
// folder with a stepped clock, and the relay reading a real pipe.

#include "playback/player_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace kestro {
namespace {

using Clock = LogFolder::Clock;
using std::chrono::milliseconds;

std::vector<std::string> feed(LogFolder& folder, const std::string& line, Clock::time_point at) {
  return folder.take(line, at);
}

TEST(LogFolder, RepeatsFoldIntoOneCountASecond) {
  const Clock::time_point t0{};
  LogFolder folder(t0);
  EXPECT_EQ(feed(folder, "ALSA lib pcm.c: Unknown PCM default", t0),
            std::vector<std::string>{"ALSA lib pcm.c: Unknown PCM default"});
  for (int i = 0; i < 99; ++i) {
    EXPECT_TRUE(feed(folder, "ALSA lib pcm.c: Unknown PCM default", t0 + milliseconds(i)).empty());
  }
  const std::vector<std::string> owed = folder.flush(t0 + milliseconds(1000));
  EXPECT_EQ(owed,
            std::vector<std::string>{"ALSA lib pcm.c: Unknown PCM default ... repeated 99 times"});
  EXPECT_TRUE(folder.flush(t0 + milliseconds(2000)).empty()) << "counted once";
}

// 10,000 ALSA-like lines a second, three that alternate and one that changes each time: a few
// lines a second reach the window, and every line printed is counted in what does.
TEST(LogFolder, FloodIsLimitedToAFewLinesASecond) {
  const Clock::time_point t0{};
  LogFolder folder(t0);
  std::vector<std::string> printed;
  const int seconds = 5;
  for (int i = 0; i < 10'000 * seconds; ++i) {
    const Clock::time_point at = t0 + std::chrono::microseconds(100 * i);
    std::string line = i % 4 == 0   ? "ALSA lib confmisc.c:767:(parse_card) cannot find card '0'"
                       : i % 4 == 1 ? "ALSA lib conf.c:4732:(_snd_config_evaluate) error"
                       : i % 4 == 2
                           ? "ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM"
                           : "ALSA lib pcm_dmix.c:1032: unable to open slave " + std::to_string(i);
    for (std::string& out : folder.take(line, at)) printed.push_back(std::move(out));
  }
  EXPECT_LE(printed.size(), static_cast<std::size_t>(LOG_BURST + LOG_LINES_PER_SECOND * seconds));
  EXPECT_GE(printed.size(), static_cast<std::size_t>(LOG_LINES_PER_SECOND * (seconds - 1)));
  bool counted = false;
  for (const std::string& line : printed) {
    counted = counted || line.find("more lines left out") != std::string::npos;
  }
  EXPECT_TRUE(counted) << "what is left out is said";
}

TEST(LogFolder, ControlCharactersCannotDriveTheTerminal) {
  // Clear the screen, set the title, a C1 CSI in UTF-8 and alone, DEL, a carriage return.
  EXPECT_EQ(LogFolder::clean("a\x1b[2Jb\x1b]0;title\x07"
                             "c\xc2\x9b"
                             "1m\x9b\x7f\rd\te"),
            "a?[2Jb?]0;title?c?1m???d\te");
  EXPECT_EQ(LogFolder::clean("caf\xc3\xa9"), "caf\xc3\xa9") << "UTF-8 text stays";
  EXPECT_EQ(LogFolder::clean(std::string(5000, 'x')).size(), LOG_LINE_LIMIT);
}

TEST(PlayerLogRelay, RelaysLinesFromAPipeAndEndsWithIt) {
  int out[2];
  int in[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  {
    PlayerLogRelay relay(out[1]);
    relay.add(handover::UniqueFd(in[0]));
    const std::string text = "first\nfirst\nsecond\nno newline";
    ASSERT_EQ(::write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(in[1]);  // the player ends: its last line without a newline still comes
    std::string got;
    char buffer[256];
    while (got.find("no newline\n") == std::string::npos) {
      pollfd pfd{out[0], POLLIN, 0};
      ASSERT_EQ(::poll(&pfd, 1, 10'000), 1) << "relayed so far: " << got;
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      ASSERT_GT(n, 0);
      got.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, "first\nsecond\nno newline\n");
  }
  ::close(out[0]);
  ::close(out[1]);
}

}  // namespace
}  // namespace kestro
