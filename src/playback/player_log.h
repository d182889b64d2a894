#pragma once
// What player processes print on standard error, relayed to the window's (Linux). A player's
// standard error is a pipe, never the window's own descriptor: a player cannot reach the terminal
// the program runs in (no TIOCSTI), nor flood it. The relay prints each line once, folds a line
// repeated within a second into one "... repeated N times" line, and prints at most
// LOG_LINES_PER_SECOND lines a second (LOG_BURST at once); the lines it leaves out are counted in
// one line. Control characters are shown as '?', so a line cannot drive the terminal, and a line
// is cut at LOG_LINE_LIMIT bytes.

#include <chrono>
#include <cstddef>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "playback/handover/unique_fd.h"

namespace kestro {

inline constexpr int LOG_LINES_PER_SECOND = 4;
inline constexpr int LOG_BURST = 8;
inline constexpr std::size_t LOG_LINE_LIMIT = 512;
// How many different lines are remembered for folding.
inline constexpr std::size_t LOG_REMEMBERED = 32;

// The folding and the rate limit, without descriptors or threads: lines in, lines to print out.
class LogFolder {
 public:
  using Clock = std::chrono::steady_clock;

  explicit LogFolder(Clock::time_point now) : refilled_(now), folded_at_(now) {}

  // The lines to print now for one line a player printed (without its newline).
  std::vector<std::string> take(std::string_view line, Clock::time_point now);
  // The lines owed by now: the count of a repeated line once a second, the lines left out.
  std::vector<std::string> flush(Clock::time_point now);

  // A line as it may reach a terminal: control characters as '?', cut at LOG_LINE_LIMIT.
  static std::string clean(std::string_view line);

 private:
  struct Seen {
    std::string line;
    long repeats = 0;  // since it was last printed or counted
  };
  bool may_print(Clock::time_point now);
  void print(std::string line, Clock::time_point now, std::vector<std::string>& out);

  std::list<Seen> seen_;  // newest first
  double tokens_ = LOG_BURST;
  Clock::time_point refilled_;
  Clock::time_point folded_at_;
  long left_out_ = 0;
};

// A thread that reads the players' pipes and writes what LogFolder lets through to `out` (the
// window's standard error). A pipe is read until its player has closed it (has ended).
class PlayerLogRelay {
 public:
  explicit PlayerLogRelay(int out = 2);
  ~PlayerLogRelay();
  PlayerLogRelay(const PlayerLogRelay&) = delete;
  PlayerLogRelay& operator=(const PlayerLogRelay&) = delete;

  // A pipe's reading end; its writing end is a player's standard error.
  void add(handover::UniqueFd pipe);

 private:
  struct Source {
    handover::UniqueFd fd;
    std::string partial;  // a line not yet ended; cut at LOG_LINE_LIMIT
  };
  void run();
  void wake() const;
  void write_out(const std::vector<std::string>& lines) const;

  int out_;
  handover::UniqueFd wake_;
  std::mutex mutex_;
  std::vector<handover::UniqueFd> added_;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace kestro
