/*
 * One thread reads the pipes given to PlayerLogRelay::add, cuts their bytes into lines and writes
 * what LogFolder lets through to out_. The folder cleans a line before comparing it with those it
 * remembers, and new lines, repeat counts and the left-out notice all draw on one token bucket.
 * The folder has no lock and lives inside run(); callers share added_ and closing_ with the thread
 * under mutex_, and wake_ cuts its wait short.
 */
#include "playback/player_log.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace kestro {

// ---- LogFolder ----

std::string LogFolder::clean(std::string_view line) {
  std::string out;
  out.reserve(std::min(line.size(), LOG_LINE_LIMIT));
  // Each pass adds one byte to out, so the result never exceeds LOG_LINE_LIMIT; a two-byte C1
  // control becomes a single '?'.
  for (std::size_t i = 0; i < line.size() && out.size() < LOG_LINE_LIMIT; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    // C0 controls and DEL, and the C1 controls in UTF-8 (0xc2 0x80-0x9f), which a terminal may
    // take as the start of an escape sequence.
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      out += '?';
    } else if (c == 0xc2 && i + 1 < line.size() &&
               static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(line[i + 1]) <= 0x9f) {
      out += '?';
      ++i;
    } else if (c >= 0x80 && c <= 0x9f) {
      out += '?';  // a lone C1 byte, taken as CSI by a terminal not in UTF-8
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A token bucket: 4 tokens a second, at most 8 held, one spent per line. refilled_ moves on even
// when the answer is false, because the fraction earned stays in tokens_: with 0.5 left, 0.125 s
// later there is 0.5 + 0.5 = 1.0, enough for one line.
bool LogFolder::may_print(Clock::time_point now) {
  const std::chrono::duration<double> since = now - refilled_;
  refilled_ = now;
  tokens_ = std::min<double>(LOG_BURST, tokens_ + since.count() * LOG_LINES_PER_SECOND);
  if (tokens_ < 1.0) return false;
  tokens_ -= 1.0;
  return true;
}

void LogFolder::print(std::string line, Clock::time_point now, std::vector<std::string>& out) {
  if (may_print(now)) {
    out.push_back(std::move(line));
  } else {
    ++left_out_;
  }
}

// With tokens to spare, a line that comes five times within a second is printed at once the first
// time; the other four raise repeats, which flush later reports as 4.
std::vector<std::string> LogFolder::take(std::string_view raw, Clock::time_point now) {
  std::string line = clean(raw);
  std::vector<std::string> out;
  const auto it =
      std::find_if(seen_.begin(), seen_.end(), [&](const Seen& s) { return s.line == line; });
  if (it != seen_.end()) {
    ++it->repeats;
    seen_.splice(seen_.begin(), seen_, it);
  } else {
    print(line, now, out);
    seen_.push_front(Seen{std::move(line), 0});
    if (seen_.size() > LOG_REMEMBERED) {
      // These repeats were not reported yet, so they join left_out_ instead of vanishing with the
      // entry.
      left_out_ += seen_.back().repeats;
      seen_.pop_back();
    }
  }
  std::vector<std::string> owed = flush(now);
  out.insert(out.end(), std::make_move_iterator(owed.begin()), std::make_move_iterator(owed.end()));
  return out;
}

std::vector<std::string> LogFolder::flush(Clock::time_point now) {
  std::vector<std::string> out;
  if (now - folded_at_ >= std::chrono::seconds(1)) {
    folded_at_ = now;
    for (auto it = seen_.rbegin(); it != seen_.rend(); ++it) {
      if (it->repeats == 0) continue;
      if (may_print(now)) {
        out.push_back(it->line + " ... repeated " + std::to_string(it->repeats) + " times");
      } else {
        left_out_ += it->repeats;
      }
      // Cleared in both cases: the repeats are now either printed or part of left_out_, and would
      // otherwise be counted twice.
      it->repeats = 0;
    }
  }
  // The notice costs a token too; without one, left_out_ is kept for a later flush.
  if (left_out_ > 0 && may_print(now)) {
    out.push_back("kestro-tv-player: " + std::to_string(left_out_) + " more lines left out");
    left_out_ = 0;
  }
  return out;
}

// ---- PlayerLogRelay ----

PlayerLogRelay::PlayerLogRelay(int out)
    : out_(out), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  thread_ = std::thread([this] { run(); });
}

PlayerLogRelay::~PlayerLogRelay() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  // closing_ is set before the wake, so the woken thread finds it at the top of its loop; the join
  // keeps the members alive until run() has returned.
  wake();
  thread_.join();
}

void PlayerLogRelay::add(handover::UniqueFd pipe) {
  if (!pipe) return;
  {
    std::lock_guard lock(mutex_);
    added_.push_back(std::move(pipe));
  }
  wake();
}

void PlayerLogRelay::wake() const {
  const std::uint64_t one = 1;
  if (wake_) static_cast<void>(::write(wake_.get(), &one, sizeof one));
}

void PlayerLogRelay::write_out(const std::vector<std::string>& lines) const {
  for (const std::string& line : lines) {
    std::string text = line + '\n';
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(out_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the window's standard error is closed or full: nothing to do
      done += static_cast<std::size_t>(n);
    }
  }
}

void PlayerLogRelay::run() {
  LogFolder folder(LogFolder::Clock::now());
  std::vector<Source> sources;
  std::vector<pollfd> fds;
  std::string buffer(64 * 1024, '\0');
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (closing_) return;
      for (handover::UniqueFd& fd : added_) sources.push_back(Source{std::move(fd), {}});
      added_.clear();
    }
    // Rebuilt each round so that fds[i] belongs to sources[i - 1], with wake_ at index 0.
    fds.assign(1, pollfd{wake_.get(), POLLIN, 0});
    for (const Source& s : sources) fds.push_back(pollfd{s.fd.get(), POLLIN, 0});
    // Woken at least once a second, for the counts of repeated lines.
    const int ready = ::poll(fds.data(), fds.size(), wake_ ? 1000 : 20);
    if (ready < 0 && errno != EINTR) return;
    if ((fds[0].revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      static_cast<void>(::read(wake_.get(), &count, sizeof count));
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      Source& s = sources[i - 1];
      const ssize_t n = ::read(s.fd.get(), buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        // A last line that ended without a newline is still passed on.
        if (!s.partial.empty()) write_out(folder.take(s.partial, LogFolder::Clock::now()));
        s.fd.reset();
        continue;
      }
      for (const char c : std::string_view(buffer.data(), static_cast<std::size_t>(n))) {
        if (c == '\n') {
          write_out(folder.take(s.partial, LogFolder::Clock::now()));
          s.partial.clear();
        } else if (s.partial.size() < LOG_LINE_LIMIT) {
          s.partial += c;  // beyond the limit, the rest of the line is dropped
        }
      }
    }
    // Ended sources are removed only after the loop, as erasing inside it would shift the others
    // against fds.
    sources.erase(
        std::remove_if(sources.begin(), sources.end(), [](const Source& s) { return !s.fd; }),
        sources.end());
    // Runs after a timeout too, so counts come out even when the players have gone quiet.
    write_out(folder.flush(LogFolder::Clock::now()));
  }
}

}  // namespace kestro
