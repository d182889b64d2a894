#pragma once
// Runs tests/support/stream_server.py on a free port of 127.0.0.1 for one test and reads back the
// requests it logged (one JSON object a line), so tests can check what the engine really sent,
// and how far the endless (/loop/) answers have been read.

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace kestro::testing {

class StreamServer {
 public:
  // scheme "https" needs the server's --cert and --key among the arguments.
  explicit StreamServer(const std::vector<std::string>& extra_args = {},
                        const std::string& scheme = "http")
      : server_(arguments(extra_args), scheme) {}

  int port() const { return server_.port(); }
  std::string url(const std::string& path) const { return server_.url(path); }
  // A folder that lives as long as the server, for the test's own files.
  const std::string& dir() const { return dir_path_; }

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

  // The path (query included) of every request so far, in order.
  std::vector<std::string> paths() const {
    std::vector<std::string> found;
    for (const auto& entry : requests()) found.push_back(entry.at("path").get<std::string>());
    return found;
  }

  // Requests for one path (query included), in order.
  std::vector<nlohmann::json> requests_for(const std::string& path) const {
    std::vector<nlohmann::json> found;
    for (auto& entry : requests()) {
      if (entry.at("path") == path) found.push_back(entry);
    }
    return found;
  }

  // The bytes of the endless (/loop/) answers for one path (query included) sent so far, all
  // connections together, and how many of those connections are still open.
  struct Sent {
    long long bytes = 0;
    int open = 0;
  };
  Sent sent_for(const std::string& path) const {
    std::map<long long, nlohmann::json> newest;  // by connection
    std::ifstream log(progress_path_);
    std::string line;
    while (std::getline(log, line)) {
      if (line.empty()) continue;
      auto entry = nlohmann::json::parse(line);
      if (entry.at("path") == path) newest[entry.at("connection").get<long long>()] = entry;
    }
    Sent sent;
    for (const auto& [connection, entry] : newest) {
      sent.bytes += entry.at("sent").get<long long>();
      if (entry.at("open").get<bool>()) ++sent.open;
    }
    return sent;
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
  std::vector<std::string> arguments(const std::vector<std::string>& extra_args) const {
    std::vector<std::string> args = {KESTRO_PYTHON, KESTRO_TEST_SUPPORT "/stream_server.py",
                                     "--port",      "0",
                                     "--dir",       KESTRO_TEST_DATA,
                                     "--log",       log_path_,
                                     "--progress",  progress_path_};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    return args;
  }

  // Declared before the server, which logs into the folder and must stop before it goes.
  TempDir dir_;
  std::string dir_path_ = dir_.path().string();
  std::string log_path_ = dir_path_ + "/requests.log";
  std::string progress_path_ = dir_path_ + "/progress.log";
  ServerProcess server_;
};

}  // namespace kestro::testing
