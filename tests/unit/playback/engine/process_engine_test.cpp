// The player process's own cases (what both engines must pass is in engine_test.cpp), with the
// real player program (sandboxed, with the stream guard) and real libVLC: its program, how it ends
// old players, and what only processes can do (a player killed or stuck, the window's process
// killed, locations that start nothing). Waits on the player's state are bounded polls, never
// timing assertions.

#include "playback/process_engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "playback/vlc_engine.h"
#include "support/engine_checks.h"
#include "support/stream_server.h"

namespace kestro {
namespace {

using std::chrono::milliseconds;
using testing::PlayerProcess;
using testing::reads_back;
using testing::Trail;
using testing::wait_for;

using ProcessEngineTest = testing::EngineTest<PlayerProcess>;

using testing::process_runs;

// Polls until the condition holds or 10 s pass; returns whether it held.
bool eventually(const std::function<bool()>& condition) {
  return testing::poll_until(condition, std::chrono::seconds(10));
}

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
  EXPECT_NO_THROW(PlayerProcess::make({"--aout=dummy"}));
}

TEST(PlayerArgs, MissingOrFailingProgramThrows) {
  EXPECT_THROW(ProcessEngine::create(PlayerProgram{"/nonexistent/kestro-tv-player"}, {}),
               std::runtime_error);
  // A program that ends without a hello.
  EXPECT_THROW(ProcessEngine::create(PlayerProgram{"/bin/true"}, {}), std::runtime_error);
}

// Zapping (see zap_ten_channels): every replaced player ends.
TEST_F(ProcessEngineTest, QuickStartsEachReachTheServerInOrder) {
  engine_ = headless_engine();
  ASSERT_NO_FATAL_FAILURE(zap_ten_channels());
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

// ---- what only a player process can do ----

// Anything but http:// or https:// (scheme in any case) starts no player at all: no process, no
// request; the engine answers as a stopped engine, its sound (this process's) answers as ever, and
// the next channel plays.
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
    EXPECT_EQ(engine_->state(), PlayerState::Stopped);
    EXPECT_EQ(engine_->playback_state(), EngineState::stopped);
    EXPECT_TRUE(engine_->audio_devices().has_value());
    engine_->pause();
    engine_->set_volume(30);
    EXPECT_TRUE(reads_back([this] { return engine_->volume() == 30; })) << engine_->volume();
    EXPECT_EQ(engine_->mute(), 0);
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
// engine answers at once as a stopped one, and the next channel plays with the volume and mute
// that were asked last. The sound plays in this process, so its answers stay what was asked.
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
    EXPECT_TRUE(reads_back([this] { return engine_->volume() == 35; })) << engine_->volume();
    EXPECT_TRUE(reads_back([this] { return engine_->mute() != 0; }));
    EXPECT_EQ(engine_->playback_state(), EngineState::stopped);
    EXPECT_TRUE(engine_->audio_devices().has_value());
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
// state; after that it answers stopped; once it answers again, it is its own answer again. The
// sound's answers are this process's all along.
TEST_F(ProcessEngineTest, PlayerThatDoesNotAnswerCostsOneWait) {
  engine_ = headless_engine();
  start("/loop/clip.ts?silent");
  ASSERT_EQ(wait_for(*engine_, PlayerState::Playing).last, PlayerState::Playing);
  engine_->set_volume(45);
  ASSERT_TRUE(reads_back([this] { return engine_->volume() == 45; })) << engine_->volume();
  const pid_t pid = engine_->player_pid();
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  EXPECT_EQ(engine_->volume(), 45);
  EXPECT_EQ(engine_->mute(), 0);
  EXPECT_EQ(engine_->state(), PlayerState::Playing);
  std::this_thread::sleep_for(SILENCE_LIMIT);
  EXPECT_EQ(engine_->volume(), 45);
  EXPECT_EQ(engine_->mute(), 0);
  EXPECT_EQ(engine_->state(), PlayerState::Stopped);
  ASSERT_EQ(::kill(pid, SIGCONT), 0);
  EXPECT_TRUE(eventually([this] { return engine_->state() == PlayerState::Playing; }));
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
