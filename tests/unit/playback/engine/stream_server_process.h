#pragma once
// Runs tests/support/stream_server.py on a free port of 127.0.0.1 for one test and reads back the
// requests it logged (one JSON object a line), so tests can check what the engine really sent.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kestro::testing {

class StreamServer {
 public:
  explicit StreamServer(const std::vector<std::string>& extra_args = {}) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestro-stream-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    log_path_ = dir_ + "/requests.log";

    std::vector<std::string> args = {KESTRO_PYTHON, KESTRO_TEST_SUPPORT "/stream_server.py",
                                     "--port",      "0",
                                     "--dir",       KESTRO_TEST_DATA,
                                     "--log",       log_path_};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
      close(out[0]);
      throw std::runtime_error("could not start the stream server");
    }

    // The first line is the port; give a slow machine plenty of time.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd fd{out[0], POLLIN, 0};
      if (poll(&fd, 1, 200) <= 0) continue;
      char buffer[64];
      const ssize_t n = read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
      stop();
      throw std::runtime_error("the stream server gave no port: \"" + line + "\"");
    }
  }

  ~StreamServer() {
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  StreamServer(const StreamServer&) = delete;
  StreamServer& operator=(const StreamServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // A folder that lives as long as the server, for the test's own files.
  const std::string& dir() const { return dir_; }

  // Every request logged so far, in order.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> entries;
    std::ifstream log(log_path_);
    std::string line;
    while (std::getline(log, line)) {
      if (!line.empty()) entries.push_back(nlohmann::json::parse(line));
    }
    return entries;
  }

  // Requests for one path (query included), in order.
  std::vector<nlohmann::json> requests_for(const std::string& path) const {
    std::vector<nlohmann::json> found;
    for (auto& entry : requests()) {
      if (entry.at("path") == path) found.push_back(entry);
    }
    return found;
  }

  // Waits (bounded) until the server has logged a request for the path.
  bool wait_for_request(const std::string& path,
                        std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!requests_for(path).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return !requests_for(path).empty();
  }

 private:
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid_ = -1;
  int port_ = 0;
  std::string dir_;
  std::string log_path_;
};

}  // namespace kestro::testing
