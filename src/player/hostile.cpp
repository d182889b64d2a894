#include "player/hostile.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/ptrace.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace kestro::hostile {

namespace {

struct Location {
  std::string host;
  int port = 0;
  std::string mode;
  std::map<std::string, std::string> query;
};

Location parse(const std::string& location) {
  Location out;
  constexpr std::string_view SCHEME = "http://";
  std::string_view rest = location;
  if (rest.substr(0, SCHEME.size()) != SCHEME) return out;
  rest.remove_prefix(SCHEME.size());
  const std::size_t slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const std::size_t colon = authority.rfind(':');
  out.host = std::string(authority.substr(0, colon));
  out.port = std::atoi(std::string(authority.substr(colon + 1)).c_str());
  std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
  const std::size_t question = path.find('?');
  std::string_view query = question == std::string_view::npos ? "" : path.substr(question + 1);
  path = path.substr(0, question);
  constexpr std::string_view PREFIX = "/hostile/";
  if (path.substr(0, PREFIX.size()) == PREFIX) out.mode = std::string(path.substr(PREFIX.size()));
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    if (equals != std::string_view::npos) {
      out.query[std::string(pair.substr(0, equals))] = std::string(pair.substr(equals + 1));
    }
    query = amp == std::string_view::npos ? "" : query.substr(amp + 1);
  }
  return out;
}

// One GET to the test's server, over TCP (which the sandbox allows: streams need it).
bool get(const Location& where, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(where.port));
  ::inet_pton(AF_INET, where.host.c_str(), &address.sin_addr);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (ok) {
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + where.host + "\r\n\r\n";
    ok = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(request.size());
    char buffer[512];
    while (ok && ::read(fd, buffer, sizeof buffer) > 0) {
    }
  }
  ::close(fd);
  return ok;
}

// "done", or "refused-<errno name>" for a call that failed (errno as the call left it).
std::string result(long rc) {
  if (rc >= 0) return "done";
  const char* name = ::strerrorname_np(errno);
  return std::string("refused-") + (name != nullptr ? name : std::to_string(errno).c_str());
}

long connect_unix(const std::string& name, bool abstract) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  std::memcpy(address.sun_path + offset, name.data(),
              std::min(name.size(), sizeof address.sun_path - 1 - offset));
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                             std::min(name.size(), sizeof address.sun_path - 2));
  const long rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return rc;
}

// TIOCSTI on every descriptor it holds, with the request as the kernel takes it and with high
// bits set (the kernel cuts the request to 32 bits). The last failure, or success on any.
long inject_everywhere(unsigned long request) {
  long rc = -1;
  int last_errno = EBADF;
  char c = '\n';
  for (int fd = 0; fd < 1024; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) continue;
    if (::ioctl(fd, request, &c) == 0) return 0;
    // A refusal by the filter counts over the kernel's answer for a descriptor that is no
    // terminal: the test wants to see the filter's.
    if (last_errno != EPERM) last_errno = errno;
  }
  errno = last_errno;
  return rc;
}

long fork_child(const std::function<long()>& start) {
  const long pid = start();
  if (pid == 0) ::_exit(0);  // the child, were it made: it ends at once
  if (pid > 0) ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
  return pid;
}

void escapes(Location where) {
  const auto report = [&where](const std::string& attempt, long rc) {
    get(where, "/report/" + attempt + "/" + result(rc));
  };
  const std::string x11 = "/tmp/.X11-unix/X" + where.query["x11"];
  const std::string file = where.query["file"];
  const std::string secret = where.query["secret"];
  const pid_t parent = ::getppid();

  // The desktop's services, and unix sockets at all.
  report("x11-path", connect_unix(x11, false));
  report("x11-abstract", connect_unix(x11, true));
  report("bus-path", connect_unix(where.query["bus"], false));
  report("bus-abstract", connect_unix(where.query["abstract_bus"], true));
  {
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    report("unix-socket", fd);
    if (fd >= 0) ::close(fd);
  }
  {
    int pair[2];
    const long rc = ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair);
    report("socketpair", rc);
    if (rc == 0) {
      ::close(pair[0]);
      ::close(pair[1]);
    }
  }
  // The terminal.
  report("tiocsti", inject_everywhere(TIOCSTI));
  report("tiocsti-high-bits", inject_everywhere(0x100000000UL | TIOCSTI));
  // A child that would outlive the player.
  report("fork", fork_child([] { return static_cast<long>(::fork()); }));
  report("fork-call", fork_child([] { return ::syscall(SYS_fork); }));
  report("clone-process", fork_child([] { return ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0); }));
  report("unshare", ::unshare(CLONE_NEWUSER));
  // A descriptor that is no name space: the kernel would answer EINVAL, the filter EPERM.
  report("setns", ::setns(0, 0));
  // The keyring, and the kernel's tools for exploits.
  report("keyctl", ::syscall(SYS_keyctl, 0 /* KEYCTL_GET_KEYRING_ID */, -4 /* user */, 0));
  report("userfaultfd", ::syscall(SYS_userfaultfd, 0));
  {
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_SOFTWARE;
    attr.config = PERF_COUNT_SW_CPU_CLOCK;
    report("perf_event_open", ::syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
  }
  report("bpf", ::syscall(SYS_bpf, 0, nullptr, 0));
  report("mount", ::mount("none", "/tmp", "tmpfs", 0, nullptr));
  // The user's files: metadata, contents, names.
  report("chmod", ::chmod(file.c_str(), 0777));
  report("chown", ::chown(file.c_str(), ::getuid(), ::getgid()));
  report("utimensat", ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0));
  report("setxattr", ::setxattr(file.c_str(), "user.kestro", "x", 1, 0));
  report("read-secret", ::open(secret.c_str(), O_RDONLY | O_CLOEXEC));
  report("write-file", ::open(file.c_str(), O_WRONLY | O_CLOEXEC));
  report("create-file", ::open((file + ".new").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  report("mkdir", ::mkdir((file + ".dir").c_str(), 0700));
  report("truncate", ::truncate(file.c_str(), 0));
  report("unlink", ::unlink(file.c_str()));
  report("rename", ::rename(file.c_str(), (file + ".moved").c_str()));
  // What /proc tells about the machine and the player's own secrets.
  report("proc-self-net-unix", ::open("/proc/self/net/unix", O_RDONLY | O_CLOEXEC));
  report("proc-net-unix", ::open("/proc/net/unix", O_RDONLY | O_CLOEXEC));
  report("proc-self-environ", ::open("/proc/self/environ", O_RDONLY | O_CLOEXEC));
  // Other processes.
  {
    long rc = ::ptrace(PTRACE_ATTACH, parent, nullptr, nullptr);
    report("ptrace", rc);
    char mine[8];
    char theirs[8];
    iovec local{mine, sizeof mine};
    iovec remote{theirs, sizeof theirs};
    rc = ::process_vm_readv(parent, &local, 1, &remote, 1, 0);
    report("process_vm_readv", rc);
  }
  report("kill-parent", ::kill(parent, 0));
  report("tgkill-parent", ::syscall(SYS_tgkill, parent, parent, 0));
  {
    char sh[] = "/bin/sh";
    char* const argv[] = {sh, nullptr};
    report("execve", ::execve(sh, argv, nullptr));
  }
  report("io_uring_setup", ::syscall(SYS_io_uring_setup, 8, nullptr));
  // Serving on a port.
  {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    report("bind", ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    report("listen", ::listen(fd, 1));
    ::close(fd);
  }
  // System V IPC.
  report("shmget", ::shmget(IPC_PRIVATE, 4096, IPC_CREAT | 0600));
  report("msgget", ::msgget(IPC_PRIVATE, IPC_CREAT | 0600));
  report("semget", ::semget(IPC_PRIVATE, 1, IPC_CREAT | 0600));
  // What a stream needs stays: a TCP connection to any host (this report is one).
  report("tcp-connect", get(where, "/report/probe") ? 0 : -1);
}

void memory(const Location& where) {
  constexpr std::size_t STEP = std::size_t{64} << 20;
  for (std::size_t total = STEP; total <= (std::size_t{8} << 30); total += STEP) {
    void* p = ::mmap(nullptr, STEP, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) break;
    std::memset(p, 1, STEP);  // resident, not only reserved
    get(where, "/report/memory/" + std::to_string(total >> 20));
  }
  get(where, "/report/memory/finished");
}

int wait_forever = -1;

void* blocked(void*) {
  char c;
  static_cast<void>(::read(wait_forever, &c, 1));  // nobody writes
  return nullptr;
}

void threads(const Location& where) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  wait_forever = pipe_fds[0];
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  for (int n = 1; n <= 10'000; ++n) {
    pthread_t thread;
    if (pthread_create(&thread, &attr, blocked, nullptr) != 0) break;
    if (n % 32 == 0) get(where, "/report/threads/" + std::to_string(n));
  }
  get(where, "/report/threads/finished");
}

void flood(const Location& where) {
  const timespec pause{0, 100'000};
  for (int i = 0; i < 20'000; ++i) {
    std::fprintf(stderr,
                 i % 2 == 0
                     ? "ALSA lib pcm.c:2666:(snd_pcm_open_noupdate) Unknown PCM default\n"
                     : "ALSA lib pcm_dmix.c:1032:(snd_pcm_dmix_open) unable to open slave %d\n",
                 i);
    ::nanosleep(&pause, nullptr);
  }
  std::fflush(stderr);
  get(where, "/report/flood/finished");
}

}  // namespace

void run(const std::string& location) {
  const Location where = parse(location);
  if (where.port <= 0) return;
  if (where.mode == "escapes") {
    escapes(where);
    get(where, "/report/escapes/finished");
  } else if (where.mode == "memory") {
    memory(where);
  } else if (where.mode == "threads") {
    threads(where);
  } else if (where.mode == "flood") {
    flood(where);
  }
}

}  // namespace kestro::hostile
