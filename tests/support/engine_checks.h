#pragma once
// What the engine tests share, for the in-process engine and the player process alike: bounded
// waits on the player's state, and the detectors of the stream-guard tests (a UDP port held, a
// local file opened).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "playback/player_state.h"

namespace kestro::testing {

// Names the cases of a test typed over engine kinds by each kind's NAME ("EngineTest/InProcess.…")
// rather than by number.
struct EngineKindNames {
  template <class Kind>
  static std::string GetName(int /*index*/) {
    return Kind::NAME;
  }
};

using std::chrono::milliseconds;

inline constexpr milliseconds STATE_LIMIT{10000};

// The states seen while waiting, each change once, for failure messages ("Opening > Playing").
struct Trail {
  PlayerState last = PlayerState::NothingSpecial;
  std::vector<PlayerState> seen;

  bool saw(PlayerState state) const {
    for (PlayerState s : seen) {
      if (s == state) return true;
    }
    return false;
  }
  std::string text() const {
    std::string out;
    for (PlayerState s : seen) out += (out.empty() ? "" : " > ") + std::string(state_name(s));
    return out;
  }
};

// Polls the state until done() holds or the limit passes.
template <class E>
Trail wait_until(E& engine, const std::function<bool(PlayerState)>& done,
                 milliseconds limit = STATE_LIMIT) {
  Trail trail;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    trail.last = engine.state();
    if (trail.seen.empty() || trail.seen.back() != trail.last) trail.seen.push_back(trail.last);
    if (done(trail.last) || std::chrono::steady_clock::now() >= deadline) return trail;
    std::this_thread::sleep_for(milliseconds(5));
  }
}

template <class E>
Trail wait_for(E& engine, PlayerState wanted, milliseconds limit = STATE_LIMIT) {
  return wait_until(
      engine, [wanted](PlayerState s) { return s == wanted; }, limit);
}

// A volume or mute set while the window's sound player changes to a channel's sound (each start
// does) reads back the value from before the set for a moment: under AddressSanitizer on two
// loaded cores, 100 right after setting 45 and 45 within 50 ms. Waits until `done` holds.
inline bool reads_back(const std::function<bool()>& done, milliseconds limit = STATE_LIMIT) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(milliseconds(5));
  }
  return true;
}

inline bool finished(PlayerState s) { return s == PlayerState::Ended || s == PlayerState::Error; }

// ---- the stream guard: detectors ----

inline std::string percent_encoded(const std::string& text) {
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

// Binds 127.0.0.1:port for UDP without SO_REUSEADDR, which the engine's udp input sets: the bind
// fails while the engine holds the port.
inline bool can_bind_udp(int port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

inline int free_udp_port() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("no free UDP port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// A FIFO that notices being opened: a writer waits in open() on it, which returns as soon as any
// reader opens the FIFO, however briefly.
class OpenRecorder {
 public:
  explicit OpenRecorder(std::filesystem::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    writer_ = std::thread([this] {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
      if (!stopping_) opened_ = true;
      if (fd >= 0) ::close(fd);
    });
  }
  ~OpenRecorder() {
    stopping_ = true;
    // Our own reader releases the waiting writer.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    if (fd >= 0) ::close(fd);
  }
  OpenRecorder(const OpenRecorder&) = delete;
  OpenRecorder& operator=(const OpenRecorder&) = delete;

  bool opened() const { return opened_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> opened_{false};
  std::thread writer_;
};

}  // namespace kestro::testing
