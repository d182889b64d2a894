/*
 * Gets a process's resident memory and thread count from its /proc status text. read_usage() loads
 * the whole text and parse_status() looks up both lines in it through field(); a failure on the
 * way comes out as nullopt, without saying which step it was.
 */
#include "playback/player_usage.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string>

namespace kestro {

namespace {

// The number after "Name:" at the start of a line, or nullopt.
std::optional<long long> field(std::string_view status, std::string_view name) {
  std::size_t at = 0;
  while (at < status.size()) {
    const std::size_t end = status.find('\n', at);
    const std::string_view line =
        status.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (line.substr(0, name.size()) == name) {
      std::size_t i = name.size();
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
      long long value = 0;
      // Stops at the first character that is not a digit, so "VmRSS:  2048 kB" gives 2048 and the
      // unit is ignored.
      const auto [ptr, ec] = std::from_chars(line.data() + i, line.data() + line.size(), value);
      if (ec != std::errc() || ptr == line.data() + i) return std::nullopt;
      return value;
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::optional<PlayerUsage> parse_status(std::string_view status) {
  const auto resident_kb = field(status, "VmRSS:");
  const auto threads = field(status, "Threads:");
  // Negative values are refused before the cast to an unsigned size, which would make them huge.
  if (!resident_kb || !threads || *resident_kb < 0 || *threads < 0) return std::nullopt;
  return PlayerUsage{static_cast<std::size_t>(*resident_kb) * 1024, static_cast<long>(*threads)};
}

std::optional<PlayerUsage> read_usage(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[4096];
  std::string text;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A read error ends the loop as the end of the file does; parse_status() then judges what was
    // read.
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parse_status(text);
}

}  // namespace kestro
