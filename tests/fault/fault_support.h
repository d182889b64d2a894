#pragma once
// Helpers of the fault tests: temporary folders, child processes with chosen standard streams,
// the local test servers (fault_server.py here, stream_server.py of tests/support), and a capture
// of this process's own standard output and error.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kestro::fault {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "kestro-fault-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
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
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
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

// A child process. Standard input is /dev/null; the environment is ours plus `env` ("NAME=value",
// replacing a variable of the same name).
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
  std::optional<int> wait_for(milliseconds limit) {
    if (status_) return status_;
    const auto deadline = Clock::now() + limit;
    for (;;) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        status_ = status;
        return status_;
      }
      if (r < 0 && errno != EINTR) return std::nullopt;
      if (Clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(milliseconds(20));
    }
  }
  bool running() { return !wait_for(milliseconds(0)).has_value(); }

  void signal(int sig) const {
    if (!status_) ::kill(pid_, sig);
  }
  void kill_now() {
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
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

// A test server script on a free port of 127.0.0.1: its first line on standard output is the
// port. Stopped (SIGTERM) when the object goes.
class ServerProcess {
 public:
  explicit ServerProcess(std::vector<std::string> args) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    process_.emplace(args, std::vector<std::string>{}, Stream::to_fd(fds[1]));
    ::close(fds[1]);
    std::string line;
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd pfd{fds[0], POLLIN, 0};
      if (::poll(&pfd, 1, 200) <= 0) continue;
      char buffer[64];
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) throw std::runtime_error(args[1] + " gave no port: \"" + line + "\"");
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

 private:
  std::optional<Process> process_;
  int port_ = 0;
};

// The "path" of every request in a server's log of JSON lines, in order.
inline std::vector<std::string> logged_paths(const fs::path& log) {
  std::vector<std::string> found;
  std::ifstream in(log);
  std::string line;
  const std::string key = "\"path\": \"";
  while (std::getline(in, line)) {
    const std::size_t at = line.find(key);
    if (at == std::string::npos) continue;
    const std::size_t start = at + key.size();
    found.push_back(line.substr(start, line.find('"', start) - start));
  }
  return found;
}

// tests/fault/fault_server.py, serving the files of `dir` (see its docstring for the paths).
class FaultServer {
 public:
  explicit FaultServer(const fs::path& dir, std::vector<std::string> extra = {},
                       std::string scheme = "http")
      : log_(log_dir_ / "requests.log"), scheme_(std::move(scheme)), server_(args(dir, extra)) {}

  int port() const { return server_.port(); }
  std::string origin() const { return scheme_ + "://127.0.0.1:" + std::to_string(port()); }
  std::string url(const std::string& path) const { return origin() + path; }

  // Request paths logged so far, in order.
  std::vector<std::string> paths() const { return logged_paths(log_); }

 private:
  std::vector<std::string> args(const fs::path& dir, const std::vector<std::string>& extra) const {
    std::vector<std::string> a = {KESTRO_PYTHON, KESTRO_FAULT_DIR "/fault_server.py",
                                  "--port",      "0",
                                  "--dir",       dir.string(),
                                  "--log",       log_.string()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  TempDir log_dir_;
  fs::path log_;
  std::string scheme_;
  ServerProcess server_;
};

// tests/support/stream_server.py serving tests/data (/clip.ts, /hang, /html, /close ...).
class StreamServer {
 public:
  StreamServer()
      : server_({KESTRO_PYTHON, KESTRO_TEST_SUPPORT "/stream_server.py", "--port", "0", "--dir",
                 KESTRO_TEST_DATA, "--log", (log_dir_ / "requests.log").string()}) {}
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
  }
  std::vector<std::string> paths() const { return logged_paths(log_dir_ / "requests.log"); }

 private:
  TempDir log_dir_;
  ServerProcess server_;
};

// Everything this process writes to its standard output and error while the object lives.
class OutputCapture {
 public:
  OutputCapture() : file_(dir_ / "captured") {
    std::fflush(nullptr);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open the capture file");
    saved_out_ = ::dup(1);
    saved_err_ = ::dup(2);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~OutputCapture() { restore(); }
  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  std::string text() {
    restore();
    return read_file(file_);
  }

 private:
  void restore() {
    if (saved_out_ < 0) return;
    std::fflush(nullptr);
    ::dup2(saved_out_, 1);
    ::dup2(saved_err_, 2);
    ::close(saved_out_);
    ::close(saved_err_);
    saved_out_ = saved_err_ = -1;
  }

  TempDir dir_;
  fs::path file_;
  int saved_out_ = -1;
  int saved_err_ = -1;
};

// A certificate for 127.0.0.1 signed by a fresh CA, and a self-signed one that nobody trusts.
struct Certificates {
  std::string ca_file;
  std::string cert;
  std::string key;
  std::string self_signed_cert;
  std::string self_signed_key;
};

inline Certificates make_certificates(const fs::path& dir) {
  const std::string d = dir.string();
  write_file(dir / "server.ext",
             "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
             "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n");
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string commands =
      "cd '" + d + "' && openssl req -x509" + ec +
      " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Kestro Fault CA'"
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

}  // namespace kestro::fault
