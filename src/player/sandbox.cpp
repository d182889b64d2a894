#include "player/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>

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
constexpr std::uint64_t NET_BIND_TCP = 1ULL << 0;   // ABI 4
constexpr std::uint64_t SCOPE_SIGNAL = 1ULL << 1;   // ABI 6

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
  if (abi >= 6) attr.scoped = SCOPE_SIGNAL;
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

void seccomp() {
  scmp_filter_ctx filter = ::seccomp_init(SCMP_ACT_ALLOW);
  if (filter == nullptr) throw std::runtime_error("seccomp_init failed");
  // Starting programs (libproxy's `proxy`, `xzcat`, `bzcat`, `dbus-launch`), serving on a port,
  // reading other processes, and io_uring, which could bind and listen without these calls.
  static constexpr const char* REFUSED[] = {
      "execve",         "execveat",         "bind",
      "listen",         "accept",           "accept4",
      "ptrace",         "process_vm_readv", "process_vm_writev",
      "io_uring_setup", "io_uring_enter",   "io_uring_register",
  };
  for (const char* name : REFUSED) {
    const int number = ::seccomp_syscall_resolve_name(name);
    if (number == __NR_SCMP_ERROR) continue;  // not a call of this architecture
    if (::seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), number, 0) != 0) {
      ::seccomp_release(filter);
      throw std::runtime_error(std::string("seccomp_rule_add ") + name + " failed");
    }
  }
  const int rc = ::seccomp_load(filter);
  ::seccomp_release(filter);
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
      "/proc/self",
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
  Report report;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    throw std::runtime_error(std::string("PR_SET_NO_NEW_PRIVS: ") + std::strerror(errno));
  }
  landlock(readable, report);
  seccomp();
  return report;
}

}  // namespace kestro::sandbox
