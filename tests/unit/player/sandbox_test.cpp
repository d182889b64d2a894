// The player's sandbox, applied in a child of the test (one a case, so that the test process
// keeps its rights): what a stream may still do (read the system folders, connect over TCP, write
// to /dev/null) and what it may not (write, make or remove files anywhere, read the user's files,
// start programs, listen on a port, signal a process outside).

#include "player/sandbox.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

#include "playback/handover/sealed.h"
#include "support/test_support.h"

namespace kestro {
namespace {

// Each attempt runs in a forked child that applies the sandbox first, and the errno comes back to
// the test as the child's exit status. EACCES is the answer expected for files, EPERM for
// programs, ports and signals. The fixture makes a new folder with one known file, and the parent,
// which keeps its rights, looks at that folder afterwards. The ABI number found here tells which
// Landlock features the running kernel has, 0 meaning none. The descriptor test forks on its own,
// since it checks another function.
int landlock_abi() {
  // With a null ruleset, size 0 and flag 1 the call creates nothing and returns the ABI version.
  const long abi = ::syscall(444 /* landlock_create_ruleset */, nullptr, 0, 1U);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

enum class Layers { both, landlock_only, none };

// Runs `attempt` in a sandboxed child; the errno it ends with (0: the call worked), or -1 when
// the child could not tell.
int errno_in_sandbox(const std::function<int()>& attempt, Layers layers = Layers::both) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    try {
      if (layers == Layers::both) sandbox::apply(sandbox::read_paths({}));
      if (layers == Layers::landlock_only) sandbox::apply_landlock_only(sandbox::read_paths({}));
    } catch (...) {
      ::_exit(255);
    }
    errno = 0;
    const int result = attempt();
    ::_exit(result < 0 ? (errno == 0 ? 254 : errno) : 0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  const int code = WEXITSTATUS(status);
  return code >= 254 ? -1 : code;
}

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::write_file(dir_ / "existing", "kept");
    if (landlock_abi() == 0) landlock_ = false;
  }
  void needs_landlock() {
    if (!landlock_) GTEST_SKIP() << "this kernel has no Landlock: only seccomp holds";
  }
  testing::TempDir dir_;
  bool landlock_ = true;
};

TEST_F(SandboxTest, NoFileIsWrittenMadeOrRemoved) {
  needs_landlock();
  const std::string made = (dir_ / "made").string();
  const std::string existing = (dir_ / "existing").string();
  const std::string folder = (dir_ / "folder").string();
  EXPECT_EQ(errno_in_sandbox([&] { return ::open(made.c_str(), O_WRONLY | O_CREAT, 0600); }),
            EACCES);
  EXPECT_EQ(errno_in_sandbox([&] { return ::open(existing.c_str(), O_WRONLY | O_TRUNC); }), EACCES);
  // Removing and making special files: the system call filter refuses them before Landlock.
  EXPECT_EQ(errno_in_sandbox([&] { return ::unlink(existing.c_str()); }), EPERM);
  // Unsealed the sound client's mkdir passes the filter (it wants EEXIST), and Landlock refuses.
  EXPECT_EQ(errno_in_sandbox([&] { return ::mkdir(folder.c_str(), 0700); }),
            handover::SEALED ? EPERM : EACCES);
  EXPECT_EQ(errno_in_sandbox([&] { return ::mkfifo(made.c_str(), 0600); }), EPERM);
  EXPECT_EQ(errno_in_sandbox([] { return ::open("stream-demux.dump", O_WRONLY | O_CREAT, 0600); }),
            EACCES);
  EXPECT_EQ(testing::read_file(dir_ / "existing"), "kept");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "made"));
  // ALSA's null output writes here.
  EXPECT_EQ(errno_in_sandbox([] { return ::open("/dev/null", O_WRONLY); }), 0);
}

TEST_F(SandboxTest, ReadsOnlyTheSystemFoldersItNeeds) {
  needs_landlock();
  const std::string mine = (dir_ / "existing").string();
  EXPECT_EQ(errno_in_sandbox([&] { return ::open(mine.c_str(), O_RDONLY); }), EACCES);
  EXPECT_EQ(errno_in_sandbox([] { return ::open("/etc/passwd", O_RDONLY); }), EACCES);
  // /etc and /etc/passwd are refused while /etc/hosts opens: the right belongs to single entries,
  // not to the folder as a whole.
  EXPECT_EQ(errno_in_sandbox([] { return ::open("/etc", O_RDONLY | O_DIRECTORY); }), EACCES);
  EXPECT_EQ(errno_in_sandbox([] { return ::open("/etc/hosts", O_RDONLY); }), 0);
  EXPECT_EQ(errno_in_sandbox([] { return ::open("/usr/lib", O_RDONLY | O_DIRECTORY); }), 0);
  // "self" is the sandboxed child here, since the path is looked up after the fork.
  EXPECT_EQ(errno_in_sandbox([] { return ::open("/proc/self/maps", O_RDONLY); }), 0);
}

TEST_F(SandboxTest, StartsNoProgramAndServesNoPort) {
  // If execve worked, /bin/true would replace the child and exit with 0, which the helper reports
  // as a call that worked.
  EXPECT_EQ(errno_in_sandbox([] {
              char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
              return ::execve("/bin/true", argv, environ);
            }),
            EPERM);
  const auto bind_udp = [] {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    // The port stays 0, which asks the kernel for a free one, so a port in use cannot be what
    // makes bind fail.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  };
  EXPECT_EQ(errno_in_sandbox(bind_udp), EPERM);
  // Listening on an unbound TCP socket makes the kernel pick a port itself, so refusing bind would
  // not be enough.
  EXPECT_EQ(errno_in_sandbox([] { return ::listen(::socket(AF_INET, SOCK_STREAM, 0), 1); }), EPERM);
}

// What a stream needs: a TCP connection (here to a port of this test).
TEST_F(SandboxTest, ConnectsOverTcp) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 4), 0);
  // Writes the port the kernel chose back into address, which the child then connects to. Nobody
  // has to accept: the kernel completes the connection within the backlog.
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
  EXPECT_EQ(errno_in_sandbox([&address] {
              const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
              return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            }),
            0);
  ::close(server);
}

TEST_F(SandboxTest, SignalsReachNoProcessOutside) {
  if (landlock_abi() < 6) GTEST_SKIP() << "Landlock scopes signals from ABI 6 on";
  const pid_t me = ::getpid();
  // SIGCONT does no harm to a running process, so if it did get through, the test would fail and
  // not be killed.
  EXPECT_EQ(errno_in_sandbox([me] { return ::kill(me, SIGCONT); }), EPERM);
}

// A unix socket of the test's, listening, at a path or an abstract name.
int listening_unix_socket(const std::string& name, bool abstract) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  name.copy(address.sun_path + (abstract ? 1 : 0), sizeof address.sun_path - 2);
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 1 : 0));
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

int connect_unix(const std::string& name, bool abstract) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  name.copy(address.sun_path + (abstract ? 1 : 0), sizeof address.sun_path - 2);
  const auto length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() + (abstract ? 1 : 0));
  return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length);
}

// The Landlock rules that stand behind a seccomp rule refusing the same call: with Landlock
// alone each attempt still fails, and with no sandbox it works (so the rule is what refuses).
TEST_F(SandboxTest, LandlockAloneRefusesWhatTheFilterAlsoRefuses) {
  needs_landlock();
  const int abi = landlock_abi();
  const std::string existing = (dir_ / "existing").string();
  const std::string socket_file = (dir_ / "socket").string();
  const std::string abstract_name = "kestro-sandbox-test-" + std::to_string(::getpid());
  const int file_listener = listening_unix_socket(socket_file, false);
  const int abstract_listener = listening_unix_socket(abstract_name, true);
  ASSERT_GE(file_listener, 0);
  ASSERT_GE(abstract_listener, 0);
  const pid_t me = ::getpid();
  const struct {
    const char* what;
    int since_abi;
    bool sealed_only;
    std::function<int()> attempt;
    int refused_with;
  } cases[] = {
      {"truncate a file", 3, false, [&] { return ::truncate(existing.c_str(), 0); }, EACCES},
      {"signal a process outside", 6, false, [me] { return ::kill(me, SIGCONT); }, EPERM},
      {"connect to an abstract socket", 6, true, [&] { return connect_unix(abstract_name, true); },
       EPERM},
      {"connect to a socket file", 9, true, [&] { return connect_unix(socket_file, false); },
       EACCES},
  };
  int tried = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (abi < c.since_abi || (c.sealed_only && !handover::SEALED)) continue;
    ++tried;
    EXPECT_EQ(errno_in_sandbox(c.attempt, Layers::none), 0);
    testing::write_file(dir_ / "existing", "kept");  // the truncation just tried unsandboxed
    EXPECT_EQ(errno_in_sandbox(c.attempt, Layers::landlock_only), c.refused_with);
  }
  EXPECT_GT(tried, 0);
  EXPECT_EQ(testing::read_file(dir_ / "existing"), "kept");
  ::close(file_listener);
  ::close(abstract_listener);
}

TEST(SandboxDescriptors, OnlyTheKeptOnesStayOpen) {
  const int kept = ::open("/dev/null", O_RDONLY);
  const int inherited = ::open("/dev/null", O_RDONLY);
  const int kept_too = ::open("/dev/null", O_RDONLY);
  const int inherited_last = ::open("/dev/null", O_RDONLY);
  ASSERT_GT(inherited, kept);
  ASSERT_GT(kept_too, inherited);
  ASSERT_GT(inherited_last, kept_too);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    sandbox::close_inherited_descriptors({kept_too, kept});
    const bool kept_open = ::fcntl(kept, F_GETFD) >= 0 && ::fcntl(kept_too, F_GETFD) >= 0;
    const bool inherited_closed = ::fcntl(inherited, F_GETFD) < 0 && errno == EBADF &&
                                  ::fcntl(inherited_last, F_GETFD) < 0 && errno == EBADF;
    const bool standard_open = ::fcntl(2, F_GETFD) >= 0;
    ::_exit(kept_open && inherited_closed && standard_open ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << testing::describe_status(status);
  for (const int fd : {kept, inherited, kept_too, inherited_last}) ::close(fd);
}

}  // namespace
}  // namespace kestro
