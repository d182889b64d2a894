#pragma once
// What a player process uses, read from /proc/<pid>/status (Linux), and whether that is past its
// limits. The window's process ends a player past either: a stream (or code run by one) that
// grows without bound costs its channel, as a crash does. Resident memory rather than RLIMIT_AS:
// libVLC and glibc reserve large address ranges they never touch (thread stacks, malloc arenas,
// the decoders' pools), so a limit on the address space would refuse ordinary playback long
// before the memory is in use. Threads are counted here because RLIMIT_NPROC counts all of the
// user's processes.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

namespace kestro {

inline constexpr std::size_t PLAYER_RESIDENT_LIMIT = std::size_t{1} << 30;  // 1 GiB
inline constexpr long PLAYER_THREAD_LIMIT = 256;
// How often the reaper reads each player's use.
inline constexpr std::chrono::milliseconds USAGE_INTERVAL{50};

struct PlayerUsage {
  std::size_t resident = 0;  // bytes (VmRSS)
  long threads = 0;
};

// The fields of a /proc/<pid>/status text; nullopt when either is missing (a zombie has no VmRSS).
std::optional<PlayerUsage> parse_status(std::string_view status);
std::optional<PlayerUsage> read_usage(pid_t pid);

inline bool past_limits(const PlayerUsage& usage) {
  return usage.resident > PLAYER_RESIDENT_LIMIT || usage.threads > PLAYER_THREAD_LIMIT;
}

}  // namespace kestro
