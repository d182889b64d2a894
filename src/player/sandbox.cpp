#include "player/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "playback/handover/sealed.h"

namespace kestro::sandbox {

namespace {

// Landlock, written out here: Debian 12's kernel headers know its ABI 2 only, the kernel of the
// machine may offer more (or less). Values from the kernel's uapi/linux/landlock.h.
struct RulesetAttr {
  std::uint64_t handled_access_fs;
  std::uint64_t handled_access_net;  // ABI 4
  std::uint64_t scoped;              // ABI 6
};
struct __attribute__((packed)) PathBeneathAttr {
  std::uint64_t allowed_access;
  std::int32_t parent_fd;
};
constexpr unsigned CREATE_RULESET_VERSION = 1U << 0;
constexpr int RULE_PATH_BENEATH = 1;

constexpr std::uint64_t FS_EXECUTE = 1ULL << 0;
constexpr std::uint64_t FS_WRITE_FILE = 1ULL << 1;
constexpr std::uint64_t FS_READ_FILE = 1ULL << 2;
constexpr std::uint64_t FS_READ_DIR = 1ULL << 3;
constexpr std::uint64_t FS_MAKE_SYM = 1ULL << 12;   // the last right of ABI 1
constexpr std::uint64_t FS_REFER = 1ULL << 13;      // ABI 2
constexpr std::uint64_t FS_TRUNCATE = 1ULL << 14;   // ABI 3
constexpr std::uint64_t FS_IOCTL_DEV = 1ULL << 15;  // ABI 5
// ABI 9: connecting to (or sending to) a unix socket file; uapi/linux/landlock.h of Linux 7.1.
constexpr std::uint64_t FS_RESOLVE_UNIX = 1ULL << 16;
constexpr std::uint64_t NET_BIND_TCP = 1ULL << 0;                // ABI 4
constexpr std::uint64_t SCOPE_ABSTRACT_UNIX_SOCKET = 1ULL << 0;  // ABI 6
constexpr std::uint64_t SCOPE_SIGNAL = 1ULL << 1;                // ABI 6

#ifndef SYS_landlock_create_ruleset
#define SYS_landlock_create_ruleset 444
#define SYS_landlock_add_rule 445
#define SYS_landlock_restrict_self 446
#endif

int landlock_abi() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, CREATE_RULESET_VERSION);
  return abi < 0 ? 0 : static_cast<int>(abi);
}

// Every file system right the kernel's ABI knows: all of them are handled, so each is refused
// unless a rule below grants it.
std::uint64_t handled_fs(int abi) {
  std::uint64_t rights = (FS_MAKE_SYM << 1) - 1;
  if (abi >= 2) rights |= FS_REFER;
  if (abi >= 3) rights |= FS_TRUNCATE;
  if (abi >= 5) rights |= FS_IOCTL_DEV;
  // Sealed, no socket file is reached: the X server's, the bus's, the sound server's, the ssh
  // agent's. Unsealed, the player still connects to the X server and the sound server.
  if (abi >= 9 && handover::SEALED) rights |= FS_RESOLVE_UNIX;
  return rights;
}

void landlock(const std::vector<std::filesystem::path>& readable, Report& report) {
  const int abi = landlock_abi();
  report.landlock_abi = abi;
  if (abi <= 0) {
    report.problems.emplace_back("the kernel has no Landlock");
    return;
  }
  RulesetAttr attr{};
  attr.handled_access_fs = handled_fs(abi);
  if (abi >= 4) attr.handled_access_net = NET_BIND_TCP;  // no rule: no TCP port is ever bound
  if (abi >= 6) {
    attr.scoped = SCOPE_SIGNAL;
    // libxcb reaches the X server at its abstract name first and does not fall back from a
    // refusal: only a sealed player, which has no X connection, can have them scoped.
    if (handover::SEALED) attr.scoped |= SCOPE_ABSTRACT_UNIX_SOCKET;
  }
  // A kernel older than the structure takes it as long as the fields it does not know are zero.
  const int ruleset =
      static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0));
  if (ruleset < 0) {
    report.problems.emplace_back(std::string("landlock_create_ruleset: ") + std::strerror(errno));
    return;
  }
  const auto allow = [&](const std::filesystem::path& path, std::uint64_t file_rights,
                         std::uint64_t dir_rights) {
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return;  // absent here: nothing to allow
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
      PathBeneathAttr rule{};
      rule.allowed_access =
          (S_ISDIR(st.st_mode) ? dir_rights : file_rights) & attr.handled_access_fs;
      rule.parent_fd = fd;
      if (::syscall(SYS_landlock_add_rule, ruleset, RULE_PATH_BENEATH, &rule, 0) != 0) {
        report.problems.emplace_back("landlock_add_rule " + path.string() + ": " +
                                     std::strerror(errno));
      }
    }
    ::close(fd);
  };
  for (const std::filesystem::path& path : readable) {
    allow(path, FS_READ_FILE, FS_READ_FILE | FS_READ_DIR);
  }
  // ALSA's null output opens it for writing.
  allow("/dev/null", FS_READ_FILE | FS_WRITE_FILE | FS_TRUNCATE | FS_IOCTL_DEV, 0);
  static_cast<void>(FS_EXECUTE);  // never granted: nothing is executed (seccomp refuses it too)
  if (::syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) {
    report.problems.emplace_back(std::string("landlock_restrict_self: ") + std::strerror(errno));
  }
  ::close(ruleset);
}

#ifdef KESTRO_SECCOMP_REPORT
// A build for finding the allow-list: a refused call is reported on standard error, then fails
// with EPERM as it would in the shipped build.
void report_refused(int, siginfo_t* info, void* context) {
  char line[64];
  const int n = std::snprintf(line, sizeof line, "kestro-tv-player: refused system call %d\n",
                              info->si_syscall);
  if (n > 0) static_cast<void>(::write(2, line, static_cast<std::size_t>(n)));
  static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RAX] = -EPERM;
}
#endif

// The filter, released when it goes (it is loaded into the kernel by then).
struct FilterRelease {
  void operator()(void* filter) const { ::seccomp_release(filter); }
};
using Filter = std::unique_ptr<void, FilterRelease>;

// A condition on argument `index` (libseccomp's SCMP_A* macros are C compound literals).
scmp_arg_cmp arg(unsigned index, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) {
  return scmp_arg_cmp{index, op, a, b};
}

void add_rule(const Filter& filter, std::uint32_t action, const char* name,
              std::initializer_list<scmp_arg_cmp> args = {}) {
  const int number = ::seccomp_syscall_resolve_name(name);
  if (number == __NR_SCMP_ERROR) return;  // not a call of this architecture
  const std::vector<scmp_arg_cmp> list(args);
  if (::seccomp_rule_add_array(filter.get(), action, number, static_cast<unsigned>(list.size()),
                               list.empty() ? nullptr : list.data()) != 0) {
    throw std::runtime_error(std::string("seccomp_rule_add ") + name + " failed");
  }
}

// Default deny: a call not allowed here fails with EPERM. EPERM rather than ending the player:
// libVLC, glibc and the sound and X clients try calls they can do without and go on when one
// fails (libproxy's helper and xzcat through vfork, nscd's socket, dbus-launch, mlock), so a kill
// would end channels that play; code that a stream runs gains nothing from an error either.
// Found by running every stream shape the tests play, the hostile streams and the window's
// end-to-end checks under strace, plus what glibc's resolver needs for a real name.
void seccomp() {
  Filter filter(::seccomp_init(SCMP_ACT_ERRNO(EPERM)));
#ifdef KESTRO_SECCOMP_REPORT
  filter.reset(::seccomp_init(SCMP_ACT_TRAP));
  struct sigaction action {};
  action.sa_sigaction = report_refused;
  action.sa_flags = SA_SIGINFO;
  ::sigaction(SIGSYS, &action, nullptr);
#endif
  if (!filter) throw std::runtime_error("seccomp_init failed");
  const std::uint32_t allow = SCMP_ACT_ALLOW;
  static constexpr const char* ALLOWED[] = {
      // memory
      "brk",
      "mmap",
      "munmap",
      "mprotect",
      "madvise",
      "mremap",
      "msync",
      "mincore",
      "mlock",
      "munlock",
      "membarrier",
      // threads (clone below), scheduling, memory policy
      "futex",
      "set_robust_list",
      "get_robust_list",
      "rseq",
      "gettid",
      "set_tid_address",
      "exit",
      "exit_group",
      "sched_getaffinity",
      "sched_setaffinity",
      "sched_yield",
      "sched_getparam",
      "sched_setparam",
      "sched_getscheduler",
      "sched_setscheduler",
      "sched_get_priority_min",
      "sched_get_priority_max",
      "getpriority",
      "setpriority",
      "get_mempolicy",
      "set_mempolicy",
      "mbind",
      // signals (to itself only: kill and tgkill below)
      "rt_sigaction",
      "rt_sigprocmask",
      "rt_sigreturn",
      "sigaltstack",
      "restart_syscall",
      // time
      "clock_nanosleep",
      "nanosleep",
      "clock_gettime",
      "clock_getres",
      "gettimeofday",
      "time",
      // files, as far as Landlock lets them be opened
      "openat",
      "open",
      "read",
      "write",
      "readv",
      "writev",
      "pread64",
      "preadv",
      "close",
      "close_range",
      "lseek",
      "newfstatat",
      "fstat",
      "stat",
      "lstat",
      "statx",
      "fstatfs",
      "statfs",
      "access",
      "faccessat",
      "faccessat2",
      "readlink",
      "readlinkat",
      "getdents64",
      "fadvise64",
      "fcntl",
      "dup",
      "dup2",
      "dup3",
      "pipe",
      "pipe2",
      "getcwd",
      "umask",
      "flock",
      // network: TCP and DNS to any host (socket below); waiting
      "connect",
      "setsockopt",
      "getsockopt",
      "getsockname",
      "getpeername",
      "sendto",
      "sendmsg",
      "sendmmsg",
      "recvfrom",
      "recvmsg",
      "recvmmsg",
      "shutdown",
      "poll",
      "ppoll",
      "select",
      "pselect6",
      "epoll_create1",
      "epoll_ctl",
      "epoll_wait",
      "epoll_pwait",
      "eventfd2",
      // about itself and the machine
      "getrandom",
      "getpid",
      "getppid",
      "getuid",
      "geteuid",
      "getgid",
      "getegid",
      "getresuid",
      "getresgid",
      "getgroups",
      "uname",
      "sysinfo",
      "getrlimit",
      "getrusage",
      "times",
      "prctl",
      "arch_prctl",
  };
  for (const char* name : ALLOWED) add_rule(filter, allow, name);
  // Threads only: fork, vfork and posix_spawn's clone are refused, so nothing outlives the player.
  // glibc falls back from clone3 to clone only on ENOSYS.
  add_rule(filter, allow, "clone", {arg(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, CLONE_THREAD)});
#ifdef KESTRO_SECCOMP_REPORT
  // posix_spawn blocks every signal: a trapped clone there would kill the player.
  add_rule(filter, SCMP_ACT_ERRNO(EPERM), "clone", {arg(0, SCMP_CMP_MASKED_EQ, CLONE_THREAD, 0)});
#endif
  add_rule(filter, SCMP_ACT_ERRNO(ENOSYS), "clone3");
  // Sockets for the streams: IPv4 and IPv6. Unsealed, unix sockets for the X server and the
  // sound server too; sealed, none (answered as a family the kernel does not have).
  add_rule(filter, allow, "socket", {arg(0, SCMP_CMP_EQ, AF_INET)});
  add_rule(filter, allow, "socket", {arg(0, SCMP_CMP_EQ, AF_INET6)});
  add_rule(filter, handover::SEALED ? SCMP_ACT_ERRNO(EAFNOSUPPORT) : allow, "socket",
           {arg(0, SCMP_CMP_EQ, AF_UNIX)});
  // Signals to itself only, on kernels whose Landlock has no signal scope too.
  const auto self = static_cast<scmp_datum_t>(::getpid());
  add_rule(filter, allow, "kill", {arg(0, SCMP_CMP_EQ, self)});
  add_rule(filter, allow, "tgkill", {arg(0, SCMP_CMP_EQ, self)});
  add_rule(filter, allow, "prlimit64", {arg(0, SCMP_CMP_EQ, 0)});
  add_rule(filter, allow, "prlimit64", {arg(0, SCMP_CMP_EQ, self)});
  // ioctl by request: whether a descriptor is a terminal, and the descriptor flags. TIOCSTI (and
  // every other terminal or device request) is refused; a request is compared in all 64 bits, so
  // one with high bits set, which the kernel would cut to 32, matches nothing here.
  for (const unsigned long request : {TCGETS, FIONREAD, FIONBIO, FIOCLEX, FIONCLEX}) {
    add_rule(filter, allow, "ioctl", {arg(1, SCMP_CMP_EQ, request)});
  }
  if (!handover::SEALED) {
    // X11's MIT-SHM (System V shared memory); the sound client's memfd pool, and its runtime
    // folders, made before the sandbox (Landlock refuses a new one; the client wants EEXIST).
    for (const char* name :
         {"shmget", "shmat", "shmdt", "shmctl", "memfd_create", "ftruncate", "mkdir", "mkdirat"}) {
      add_rule(filter, allow, name);
    }
  }
  const int rc = ::seccomp_load(filter.get());
  if (rc != 0) throw std::runtime_error(std::string("seccomp_load: ") + std::strerror(-rc));
}

void add_list(std::vector<std::filesystem::path>& out, const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr) return;
  std::string_view rest = value;
  while (!rest.empty()) {
    const std::size_t end = rest.find(':');
    const std::string_view item = rest.substr(0, end);
    if (!item.empty()) out.emplace_back(std::string(item));
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
}

}  // namespace

void close_inherited_descriptors(std::vector<int> keep) {
  std::sort(keep.begin(), keep.end());
  // close_range (Linux 5.9) over the gaps between the kept ones; older kernels: one by one from
  // /proc/self/fd.
  const auto range = [](unsigned first, unsigned last) {
    return first > last || ::syscall(SYS_close_range, first, last, 0) == 0;
  };
  bool closed = true;
  unsigned first = 3;
  for (const int fd : keep) {
    if (fd < 3) continue;
    const unsigned k = static_cast<unsigned>(fd);
    if (k > first) closed = closed && range(first, k - 1);
    first = std::max(first, k + 1);
  }
  if (closed && range(first, ~0U)) return;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  std::vector<int> open;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (fd > 2 && fd != own && !std::binary_search(keep.begin(), keep.end(), fd)) {
      open.push_back(fd);
    }
  }
  ::closedir(dir);
  for (int fd : open) ::close(fd);
}

std::vector<std::filesystem::path> read_paths(const std::vector<std::string>& vlc_args) {
  // libVLC and every library and plug-in; name service, DNS and TLS; fonts; the sound clients'
  // configuration; what the C library, the allocator and libVLC read about the machine.
  std::vector<std::filesystem::path> paths = {
      "/usr",
      "/etc/ld.so.cache",
      "/etc/hosts",
      "/etc/resolv.conf",
      "/etc/nsswitch.conf",
      "/etc/gai.conf",
      "/etc/host.conf",
      "/etc/ssl/certs",
      "/etc/gnutls",
      "/etc/fonts",
      "/var/cache/fontconfig",
      "/etc/machine-id",
      "/var/lib/dbus/machine-id",
      "/etc/pulse",
      "/etc/alsa",
      "/etc/asound.conf",
      // Of /proc/self only what glibc, libVLC and the sanitizers read: not net/ (every socket
      // of the machine), environ, mountinfo and the rest.
      "/proc/self/maps",
      "/proc/self/status",
      "/proc/cpuinfo",
      "/proc/meminfo",
      "/proc/filesystems",
      "/proc/sys/vm/overcommit_memory",
      "/sys/devices/system/cpu",
      "/dev/urandom",
  };
  const char* home = std::getenv("HOME");
  const std::filesystem::path home_dir = home != nullptr ? home : "";
  // No X server's cookie: the player draws nothing (its pictures go to the window's process).
  // The sound client's folder (its cookie and client.conf; the client opens the folder itself to
  // check it is the user's), its socket folder, the user's ALSA configuration.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr) {
    paths.push_back(std::filesystem::path(config) / "pulse");
  } else if (!home_dir.empty()) {
    paths.push_back(home_dir / ".config" / "pulse");
  }
  if (!home_dir.empty()) paths.push_back(home_dir / ".asoundrc");
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
    paths.push_back(std::filesystem::path(runtime) / "pulse");
  }
  add_list(paths, "ALSA_CONFIG_PATH");
  // libVLC's plug-in folders beyond its own (the package's, the stream guard's in the build tree).
  add_list(paths, "VLC_PLUGIN_PATH");
  // A TLS trust folder named in the options (the tests' certificate authority).
  constexpr std::string_view TRUST = "--gnutls-dir-trust=";
  for (const std::string& arg : vlc_args) {
    if (arg.rfind(TRUST, 0) == 0) paths.emplace_back(arg.substr(TRUST.size()));
  }
  return paths;
}

Report apply(const std::vector<std::filesystem::path>& readable) {
  Report report = apply_landlock_only(readable);
  seccomp();
  return report;
}

Report apply_landlock_only(const std::vector<std::filesystem::path>& readable) {
  Report report;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    throw std::runtime_error(std::string("PR_SET_NO_NEW_PRIVS: ") + std::strerror(errno));
  }
  landlock(readable, report);
  return report;
}

}  // namespace kestro::sandbox
