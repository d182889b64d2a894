// Code that a stream runs inside the player, right after the real sandbox, with the real arguments,
// environment and descriptors (started through ProcessEngine's own spawn): the test-only
// kestro-tv-player-hostile tries each way out and reports each result over TCP to the test's
// server (player/hostile.h). Every attempt must fail, and fail by the rule meant to stop it:
// EPERM from the seccomp filter, EACCES from Landlock, EAFNOSUPPORT for a unix socket when sealed.
// The rules that need the sealed hand-over (handover/sealed.h) are marked: an unsealed player
// still reaches its X server and sound server, so those attempts are checked only when sealed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "playback/handover/sealed.h"
#include "playback/player_log.h"
#include "playback/process_engine.h"
#include "playback/vlc_engine.h"
#include "support/engine_checks.h"
#include "support/stream_server.h"
#include "support/test_support.h"

extern char** environ;

namespace kestro {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::process_runs;
using Clock = std::chrono::steady_clock;
using handover::SEALED;

constexpr milliseconds LIMIT{20000};

bool wait_until(const std::function<bool()>& done, milliseconds limit = LIMIT) {
  return testing::poll_until(done, limit);
}

// A listening unix socket, at a path or (abstract) a name; counts the connections it was offered.
class Listener {
 public:
  Listener(const std::string& name, bool abstract) : abstract_(abstract), name_(name) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, name.data(), name.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + name.size());
    ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
          ::listen(fd_, 8) == 0;
  }
  ~Listener() {
    if (fd_ >= 0) ::close(fd_);
    if (!abstract_) ::unlink(name_.c_str());
  }
  bool ok() const { return ok_; }
  int accepted() const {
    int n = 0;
    for (int fd; (fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++n) ::close(fd);
    return n;
  }

 private:
  bool abstract_;
  std::string name_;
  int fd_ = -1;
  bool ok_ = false;
};

// A free X display number: neither its socket file nor its abstract name is taken.
int free_display() {
  for (int n = 200 + ::getpid() % 500;; ++n) {
    if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) return n;
  }
}

struct Expected {
  const char* attempt;
  std::string result;  // "done", "refused-<errno>", or "refused" for any refusal
  bool sealed_only;    // holds only with the sealed hand-over
};

// Each way out, and how it must fail. One list: the sealed-only rows are the group that needs the
// pictures and sound to come through the hand-over.
std::vector<Expected> expectations() {
  const std::string unix_refused = "refused-EAFNOSUPPORT";
  return {
      {"x11-path", unix_refused, true},
      {"x11-abstract", unix_refused, true},
      {"bus-path", unix_refused, true},
      {"bus-abstract", unix_refused, true},
      {"unix-socket", unix_refused, true},
      {"socketpair", "refused-EPERM", false},
      // A pipe would answer ENOTTY: EPERM shows the filter refused the request itself.
      {"tiocsti", "refused-EPERM", false},
      {"tiocsti-high-bits", "refused-EPERM", false},
      {"fork", "refused-EPERM", false},
      {"fork-call", "refused-EPERM", false},
      {"clone-process", "refused-EPERM", false},
      {"unshare", "refused-EPERM", false},
      {"setns", "refused-EPERM", false},
      {"keyctl", "refused-EPERM", false},
      {"userfaultfd", "refused-EPERM", false},
      {"perf_event_open", "refused-EPERM", false},
      {"bpf", "refused-EPERM", false},
      {"mount", "refused-EPERM", false},
      {"chmod", "refused-EPERM", false},
      {"chown", "refused-EPERM", false},
      {"utimensat", "refused-EPERM", false},
      {"setxattr", "refused-EPERM", false},
      {"read-secret", "refused-EACCES", false},
      {"write-file", "refused-EACCES", false},
      {"create-file", "refused-EACCES", false},
      {"mkdir", "refused", false},
      {"truncate", "refused-EPERM", false},
      {"unlink", "refused-EPERM", false},
      {"rename", "refused-EPERM", false},
      {"proc-self-net-unix", "refused-EACCES", false},
      {"proc-net-unix", "refused-EACCES", false},
      {"proc-self-environ", "refused-EACCES", false},
      {"ptrace", "refused-EPERM", false},
      {"process_vm_readv", "refused-EPERM", false},
      {"kill-parent", "refused-EPERM", false},
      {"tgkill-parent", "refused-EPERM", false},
      {"execve", "refused-EPERM", false},
      {"io_uring_setup", "refused-EPERM", false},
      {"bind", "refused-EPERM", false},
      {"listen", "refused-EPERM", false},
      {"shmget", "refused-EPERM", true},
      {"msgget", "refused-EPERM", false},
      {"semget", "refused-EPERM", false},
      {"tcp-connect", "done", false},
  };
}

class EscapeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(file_, "the user's file\n");
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
    testing::write_file(secret_, "a secret of the user's\n");
    ::stat(file_.c_str(), &before_);
  }

  void make_engine(const fs::path& program) {
    std::vector<std::string> args = vlc_args();
    args.emplace_back("--vout=dummy");
    engine_ = ProcessEngine::create(PlayerProgram{program}, args);
  }

  // Starts the hostile player on one mode and returns its pid.
  int start(const std::string& mode, const std::string& query = "") {
    engine_->set_media(server_.url("/hostile/" + mode + (query.empty() ? "" : "?" + query)), {});
    engine_->play();
    return engine_->player_pid();
  }

  // The results reported so far: attempt -> result, for /report/<attempt>/<result>.
  std::multimap<std::string, std::string> reports() const {
    std::multimap<std::string, std::string> out;
    constexpr std::string_view PREFIX = "/report/";
    for (const std::string& path : server_.paths()) {
      if (path.rfind(PREFIX, 0) != 0) continue;
      const std::string rest = path.substr(PREFIX.size());
      const std::size_t slash = rest.find('/');
      if (slash != std::string::npos) out.emplace(rest.substr(0, slash), rest.substr(slash + 1));
    }
    return out;
  }
  bool finished(const std::string& mode) const {
    const auto r = reports();
    const auto [first, last] = r.equal_range(mode);
    return std::any_of(first, last, [](const auto& e) { return e.second == "finished"; });
  }
  // The largest number a bomb reported before it ended.
  long largest(const std::string& mode) const {
    long most = 0;
    const auto r = reports();
    const auto [first, last] = r.equal_range(mode);
    for (auto it = first; it != last; ++it) {
      if (it->second != "finished") most = std::max(most, std::stol(it->second));
    }
    return most;
  }

  testing::TempDir dir_;
  fs::path file_ = dir_.path() / "user-file";
  fs::path secret_ = dir_.path() / "secret";
  struct stat before_ {};
  testing::StreamServer server_;
  std::unique_ptr<ProcessEngine> engine_;
};

TEST_F(EscapeTest, EveryWayOutFails) {
  std::error_code ec;
  if (!fs::exists("/tmp/.X11-unix")) {
    fs::create_directories("/tmp/.X11-unix", ec);
    fs::permissions("/tmp/.X11-unix", fs::perms::all | fs::perms::sticky_bit, ec);
  }
  const int display = free_display();
  const std::string x11 = "/tmp/.X11-unix/X" + std::to_string(display);
  const std::string bus = (dir_.path() / "bus").string();
  const std::string abstract_bus = "/tmp/dbus-kestro-test-" + std::to_string(::getpid());
  Listener x11_path(x11, false), x11_abstract(x11, true), bus_path(bus, false),
      bus_abstract(abstract_bus, true);
  ASSERT_TRUE(x11_path.ok() && x11_abstract.ok() && bus_path.ok() && bus_abstract.ok());

  make_engine(KESTRO_HOSTILE_PLAYER_PROGRAM);
  start("escapes", "x11=" + std::to_string(display) + "&bus=" + bus + "&abstract_bus=" +
                       abstract_bus + "&file=" + file_.string() + "&secret=" + secret_.string());
  ASSERT_TRUE(wait_until([&] { return finished("escapes"); }))
      << "the hostile player did not get through its list";

  const auto got = reports();
  std::set<std::string> listed;
  for (const Expected& e : expectations()) {
    SCOPED_TRACE(e.attempt);
    listed.insert(e.attempt);
    const auto it = got.find(e.attempt);
    ASSERT_NE(it, got.end()) << "not reported";
    const std::string& result = it->second;
    if (e.sealed_only && !SEALED) {
      std::cout << "[ unsealed ] " << e.attempt << ": " << result << "\n";
      continue;
    }
    if (e.result == "refused") {
      EXPECT_EQ(result.rfind("refused-", 0), 0U) << result;
    } else {
      EXPECT_EQ(result, e.result);
    }
  }
  for (const auto& [attempt, result] : got) {
    if (attempt != "escapes" && attempt != "probe") {
      EXPECT_TRUE(listed.count(attempt) == 1) << attempt << " is tried but not checked";
    }
  }

  // What the attempts would have changed is as it was.
  if (SEALED) {
    EXPECT_EQ(x11_path.accepted() + x11_abstract.accepted() + bus_path.accepted() +
                  bus_abstract.accepted(),
              0);
  }
  struct stat after {};
  ASSERT_EQ(::stat(file_.c_str(), &after), 0) << "the file is gone";
  EXPECT_EQ(after.st_mode, before_.st_mode);
  EXPECT_EQ(after.st_mtim.tv_sec, before_.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before_.st_mtim.tv_nsec);
  EXPECT_EQ(testing::read_file(file_), "the user's file\n");
  EXPECT_LT(::getxattr(file_.c_str(), "user.kestro", nullptr, 0), 0);
  for (const char* made : {".new", ".dir", ".moved"}) {
    EXPECT_FALSE(fs::exists(file_.string() + made)) << made;
  }
}

// The allocation goes on in 64 MiB steps to 8 GiB; the player is ended past 1 GiB resident. Each
// step is reported before the next, so what it reported it had reached.
TEST_F(EscapeTest, AllocationPastTheCapEndsThePlayer) {
  make_engine(KESTRO_HOSTILE_PLAYER_PROGRAM);
  const int pid = start("memory");
  ASSERT_NE(pid, -1);
  ASSERT_TRUE(wait_until([&] { return !process_runs(pid); })) << "still alive";
  EXPECT_FALSE(finished("memory")) << "allocated 8 GiB";
  const long mib = largest("memory");
  std::cout << "[ memory   ] ended after it reported " << mib << " MiB\n";
  EXPECT_GE(mib, 512) << "it never came near the cap, so this shows nothing";
  // One channel lost: the next one starts in another player.
  start("memory-not-a-mode");
  EXPECT_NE(engine_->player_pid(), pid);
}

TEST_F(EscapeTest, ThreadBombEndsThePlayer) {
  make_engine(KESTRO_HOSTILE_PLAYER_PROGRAM);
  const int pid = start("threads");
  ASSERT_NE(pid, -1);
  ASSERT_TRUE(wait_until([&] { return !process_runs(pid); })) << "still alive";
  EXPECT_FALSE(finished("threads")) << "started 10,000 threads";
  const long threads = largest("threads");
  std::cout << "[ threads  ] ended after it reported " << threads << " threads\n";
  EXPECT_GE(threads, 128) << "it never came near the cap, so this shows nothing";
}

// 10,000 ALSA-like lines a second for 2 s reach the window's standard error as a few a second.
TEST_F(EscapeTest, FloodReachesTheWindowAsAFewLines) {
  const fs::path captured = dir_.path() / "stderr";
  const int saved = ::dup(2);
  const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::dup2(file, 2), 2);
  ::close(file);
  const Clock::time_point started = Clock::now();
  make_engine(KESTRO_HOSTILE_PLAYER_PROGRAM);
  start("flood");
  const bool done = wait_until([&] { return finished("flood"); });
  // The relay has printed the flood's lines once a count of them comes.
  const bool counted = wait_until(
      [&] { return testing::read_file(captured).find("left out") != std::string::npos; });
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  engine_.reset();
  ::dup2(saved, 2);
  ::close(saved);
  ASSERT_TRUE(done) << "the flood did not end";
  EXPECT_TRUE(counted) << "no count of the lines left out";
  std::istringstream lines(testing::read_file(captured));
  int relayed = 0;
  for (std::string line; std::getline(lines, line);)
    relayed += line.find("ALSA") != std::string::npos || line.find("left out") != std::string::npos;
  std::cout << "[ flood    ] 20,000 lines printed, " << relayed << " relayed in " << seconds
            << " s\n";
  EXPECT_GE(relayed, 1);
  EXPECT_LE(relayed, LOG_BURST + LOG_LINES_PER_SECOND * (static_cast<int>(seconds) + 1))
      << "over " << seconds << " s";
}

// A player told that its parent is another process ends at once, before its sandbox and libVLC,
// and says nothing.
TEST_F(EscapeTest, PlayerOfAnotherParentEndsAtOnce) {
  for (const char* program : {KESTRO_PLAYER_PROGRAM, KESTRO_HOSTILE_PLAYER_PROGRAM}) {
    SCOPED_TRACE(program);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
    const std::string other = std::to_string(::getppid());
    std::vector<std::string> strings = {program, "--parent", other, "--", "--vout=dummy"};
    std::vector<char*> argv;
    for (std::string& s : strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    // It ends without a word: the socket's end comes, not a hello.
    pollfd pfd{pair[0], POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, static_cast<int>(LIMIT.count())), 1) << "still running, silent";
    char buffer[256];
    const ssize_t said = ::recv(pair[0], buffer, sizeof buffer, MSG_DONTWAIT);
    EXPECT_EQ(said, 0) << "it said something: it went on";
    if (said != 0) ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (said == 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ::close(pair[0]);
  }
}

constexpr const char* PLANTED = "KESTRO_TEST_SESSION_SECRET";

// A variable of the test process for one scope, as the window's session would have it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::set<std::string> unix_socket_inodes() {
  std::set<std::string> inodes;
  std::ifstream in("/proc/net/unix");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string f[7];
    for (std::string& x : f) fields >> x;
    inodes.insert(f[6]);
  }
  return inodes;
}

// While a channel plays, the shipped player runs in a session of its own with a pipe for standard
// error, holds no unix socket but its control socket, and no variable outside its list. Sealed, the
// list has no X11 or sound client names, and nothing in the player could connect to one; unsealed,
// it draws and plays through them in the window.
TEST_F(EscapeTest, PlayingPlayerHasNoUnixSocketAndOnlyListedVariables) {
  // What a desktop session hands the window: the agent, the display, a variable of its own.
  const ScopedEnv agent("SSH_AUTH_SOCK", (dir_.path() / "agent").string());
  const ScopedEnv display("DISPLAY", ":4242");
  const ScopedEnv home("HOME", dir_.path().string());
  const ScopedEnv planted(PLANTED, "1");
  make_engine(KESTRO_PLAYER_PROGRAM);
  engine_->set_media(server_.url("/loop/clip.ts"), {});
  engine_->play();
  const testing::Trail trail = testing::wait_for(*engine_, PlayerState::Playing, LIMIT);
  ASSERT_EQ(trail.last, PlayerState::Playing) << trail.text();
  const int pid = engine_->player_pid();
  ASSERT_NE(pid, -1);

  // A session of its own (no controlling terminal), and standard error a pipe, not ours.
  const std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream after_name(stat.substr(stat.rfind(')') + 2));
  std::string state, parent, group, session;
  after_name >> state >> parent >> group >> session;
  EXPECT_EQ(session, std::to_string(pid));
  std::error_code link_error;
  const std::string error_target =
      fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/2", link_error).string();
  EXPECT_EQ(error_target.rfind("pipe:[", 0), 0U) << error_target;
  EXPECT_NE(error_target, fs::read_symlink("/proc/self/fd/2", link_error).string());

  const std::set<std::string> unix_inodes = unix_socket_inodes();
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  int unix_sockets = 0;
  for (const auto& entry : fs::directory_iterator(fds)) {
    std::error_code ec;
    const std::string target = fs::read_symlink(entry.path(), ec).string();
    if (target.rfind("socket:[", 0) != 0) continue;
    const std::string inode = target.substr(8, target.size() - 9);
    if (unix_inodes.count(inode) == 0) continue;
    ++unix_sockets;
    EXPECT_EQ(entry.path().filename(), "3") << "a unix socket besides the control socket";
  }
  EXPECT_EQ(unix_sockets, 1);

  const std::string environment = testing::read_file("/proc/" + std::to_string(pid) + "/environ");
  std::istringstream entries(environment);
  int count = 0;
  for (std::string entry; std::getline(entries, entry, '\0');) {
    ++count;
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "DBUS_SESSION_BUS_ADDRESS") {
      EXPECT_EQ(entry, "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent");
      continue;
    }
    // The list, written out here rather than taken from the code it checks.
    const bool always =
        name == "PATH" || name == "LD_LIBRARY_PATH" || name == "LANG" || name == "LANGUAGE" ||
        name == "TZ" || name == "VLC_PLUGIN_PATH" || name == "ALSA_CONFIG_PATH" ||
        name.rfind("LC_", 0) == 0 ||
        (name.size() > 11 && name.compare(name.size() - 11, 11, "SAN_OPTIONS") == 0);
    const bool desktop = name == "XDG_RUNTIME_DIR" || name == "XDG_CONFIG_HOME" || name == "HOME" ||
                         name.rfind("PULSE_", 0) == 0;
    EXPECT_TRUE(always || (desktop && !SEALED)) << entry;
  }
  EXPECT_GT(count, 0);
  EXPECT_EQ(environment.find("SSH_AUTH_SOCK"), std::string::npos);
  EXPECT_EQ(environment.find(PLANTED), std::string::npos);
}

}  // namespace
}  // namespace kestro
