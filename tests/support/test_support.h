#pragma once
// Test helpers every suite needs: temporary folders, whole files, child processes, the local test
// servers (a script that prints its port as its first line), a test certificate authority made
// with the openssl CLI, and checks run as an unprivileged user.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace kestro::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Polls `done` every 10 ms until it holds or `limit` has passed (then asks once more); whether
// it held. The limit only ends a test that fails.
inline bool poll_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Whether a process of that pid still runs (a zombie has ended, and so has a pid that is gone).
inline bool process_runs(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestro-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Tests may leave read-only folders behind; make everything removable first.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// What a child's standard output or error is connected to.
struct Stream {
  enum Kind { Inherit, Closed, File, Fd } kind = Inherit;
  std::string file;  // for File
  int fd = -1;       // for Fd: duplicated onto the stream in the child

  static Stream closed() { return {Closed, {}, -1}; }
  static Stream to_file(std::string path) { return {File, std::move(path), -1}; }
  static Stream to_fd(int fd) { return {Fd, {}, fd}; }
};

// A child process, killed if it still runs when the object goes. Standard input is /dev/null;
// the environment is ours plus `env` ("NAME=value", replacing a variable of the same name).
class Process {
 public:
  Process(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
          Stream out = {}, Stream err = {}, const std::string& cwd = {}) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      bool replaced = false;
      for (const std::string& add : env) replaced |= add.substr(0, add.find('=')) == name;
      if (!replaced) environment.push_back(entry);
    }
    environment.insert(environment.end(), env.begin(), env.end());

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    add_stream(&actions, 1, out);
    add_stream(&actions, 2, err);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
  }
  ~Process() { kill_now(); }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

  // The wait status once the process has ended, or nullopt while it still runs after `limit`.
  std::optional<int> wait_for(std::chrono::milliseconds limit) {
    if (status_) return status_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        status_ = status;
        return status_;
      }
      if (r < 0 && errno != EINTR) return std::nullopt;
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // The wait status, however long the process takes.
  int wait() {
    if (!status_) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      status_ = status;
    }
    return *status_;
  }
  bool running() { return !wait_for(std::chrono::milliseconds(0)).has_value(); }

  void signal(int sig) const {
    if (!status_) ::kill(pid_, sig);
  }
  void kill_now() {
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGKILL);
    wait();
  }

 private:
  static void add_stream(posix_spawn_file_actions_t* actions, int target, const Stream& s) {
    switch (s.kind) {
      case Stream::Inherit:
        break;
      case Stream::Closed:
        posix_spawn_file_actions_addclose(actions, target);
        break;
      case Stream::File:
        posix_spawn_file_actions_addopen(actions, target, s.file.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        break;
      case Stream::Fd:
        posix_spawn_file_actions_adddup2(actions, s.fd, target);
        break;
    }
  }

  pid_t pid_ = -1;
  std::optional<int> status_;
};

inline std::string describe_status(const std::optional<int>& status) {
  if (!status) return "still running";
  if (WIFEXITED(*status)) return "exit status " + std::to_string(WEXITSTATUS(*status));
  if (WIFSIGNALED(*status)) return "killed by signal " + std::to_string(WTERMSIG(*status));
  return "wait status " + std::to_string(*status);
}

// What comes from `fd` up to and including the first newline, or all that came within `limit`
// (a child's first line: give a busy machine plenty of time).
inline std::string read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 200) <= 0) continue;
    char buffer[64];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  return line;
}

// A test server script on a free port of 127.0.0.1 (`args` ask for port 0): its first line on
// standard output is the port. Stopped (SIGTERM, then SIGKILL) when the object goes.
class ServerProcess {
 public:
  explicit ServerProcess(const std::vector<std::string>& args, std::string scheme = "http")
      : scheme_(std::move(scheme)) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    try {
      process_.emplace(args, std::vector<std::string>{}, Stream::to_fd(fds[1]));
    } catch (...) {
      ::close(fds[0]);
      ::close(fds[1]);
      throw;
    }
    ::close(fds[1]);
    const std::string line = read_line(fds[0], std::chrono::seconds(20));
    ::close(fds[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
      const std::string& script = args.size() > 1 ? args[1] : args[0];
      throw std::runtime_error(script + " gave no port: \"" + line + "\"");
    }
  }
  ~ServerProcess() {
    if (process_) {
      process_->signal(SIGTERM);
      if (!process_->wait_for(std::chrono::seconds(5))) process_->kill_now();
    }
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int port() const { return port_; }
  std::string origin() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path_and_query) const { return origin() + path_and_query; }

 private:
  std::string scheme_;
  std::optional<Process> process_;
  int port_ = 0;
};

struct ProcessResult {
  int exit_code = -1;  // -1 when the process did not start or did not exit normally
  std::string out;
  std::string err;
};

// Runs argv[0] with the given arguments and waits for it; standard input is /dev/null.
inline ProcessResult run_process(const std::vector<std::string>& args) {
  TempDir dir;
  const std::string out_path = (dir / "stdout").string();
  const std::string err_path = (dir / "stderr").string();
  ProcessResult result;
  try {
    Process child(args, {}, Stream::to_file(out_path), Stream::to_file(err_path));
    const int status = child.wait();
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  } catch (const std::runtime_error&) {
    return result;
  }
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

// A certificate for 127.0.0.1 signed by a fresh CA, and a self-signed one that nobody trusts.
struct TestCertificates {
  std::string ca_file;
  std::string cert;
  std::string key;
  std::string self_signed_cert;
  std::string self_signed_key;
};

inline TestCertificates make_test_certificates(const std::filesystem::path& dir) {
  const std::string d = dir.string();
  write_file(dir / "server.ext",
             "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
             "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n");
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string commands =
      "cd '" + d + "' && openssl req -x509" + ec +
      " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Kestro Test CA'"
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
      " && openssl req" +
      ec +
      " -keyout server.key -out server.csr -subj /CN=127.0.0.1"
      " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
      " -out server.pem -days 2 -extfile server.ext"
      " && openssl req -x509" +
      ec +
      " -keyout self.key -out self.pem -days 2 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1";
  const std::string quiet = "( " + commands + " ) >'" + d + "/openssl.log' 2>&1";
  if (std::system(quiet.c_str()) != 0) {
    throw std::runtime_error("openssl failed: " + read_file(dir / "openssl.log"));
  }
  return {d + "/ca.pem", d + "/server.pem", d + "/server.key", d + "/self.pem", d + "/self.key"};
}

// The user "nobody", whom run_as_nobody becomes.
inline constexpr uid_t NOBODY = 65534;

// Runs `body` in a child process, as the user "nobody" when we are root (the tests run as root,
// whom file permissions do not stop), so that read-only folders and files really refuse writes.
// Returns the child's exit status: `body`'s result, or 90 and up when the child could not run it.
inline int run_as_nobody(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)) {
      _exit(90);
    }
    int rc = 91;
    try {
      rc = body();
    } catch (...) {
      rc = 92;
    }
    _exit(rc);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return 93;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 94;
}

}  // namespace kestro::testing
