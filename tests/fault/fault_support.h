#pragma once
// Helpers of the fault tests: the local test servers (fault_server.py here, stream_server.py of
// tests/support) and a capture of this process's own standard output and error. Folders, files
// and child processes come from support/test_support.h.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "support/stream_server.h"
#include "support/test_support.h"

namespace kestro::fault {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using testing::describe_status;
using testing::Process;
using testing::read_file;
using testing::read_line;
using testing::ServerProcess;
using testing::Stream;
using testing::TempDir;
using testing::write_file;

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
      : log_(log_dir_ / "requests.log"), server_(args(dir, extra), std::move(scheme)) {}

  int port() const { return server_.port(); }
  std::string origin() const { return server_.origin(); }
  std::string url(const std::string& path) const { return server_.url(path); }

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
  ServerProcess server_;
};

// tests/support/stream_server.py serving tests/data (/clip.ts, /hang, /html, /close ...).
using testing::StreamServer;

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

}  // namespace kestro::fault
