#include "playback/player_environment.h"

#include <algorithm>
#include <array>

namespace kestro {

namespace {

// An address that cannot connect: libdbus then neither reaches the session's bus nor starts one.
constexpr std::string_view NO_BUS = "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent";

// LD_LIBRARY_PATH: the player loads the window's libVLC, wherever a package or a test put it.
constexpr std::array<std::string_view, 12> ALWAYS = {"PATH",
                                                     "LD_LIBRARY_PATH",
                                                     "LANG",
                                                     "LANGUAGE",
                                                     "TZ",
                                                     "VLC_PLUGIN_PATH",
                                                     "ALSA_CONFIG_PATH",
                                                     "ASAN_OPTIONS",
                                                     "UBSAN_OPTIONS",
                                                     "LSAN_OPTIONS",
                                                     "TSAN_OPTIONS",
                                                     "MSAN_OPTIONS"};
constexpr std::array<std::string_view, 3> UNSEALED = {"XDG_RUNTIME_DIR", "XDG_CONFIG_HOME", "HOME"};

#if defined(__SANITIZE_ADDRESS__)
// LeakSanitizer stops the process's threads with ptrace, which the player's sandbox refuses; the
// player ends with _exit anyway, so it has nothing to check. A player that dies of SIGSEGV (a
// crash in libVLC, or a test's kill) costs its channel and nothing is printed: AddressSanitizer's
// report of it would reach the window's standard error through the relay.
constexpr const char* PLAYER_ASAN_OPTIONS = ":detect_leaks=0:handle_segv=0";
#endif

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool listed(std::string_view name, const auto& names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool passed_to_player(std::string_view name, bool sealed) {
  if (name.empty()) return false;
  if (listed(name, ALWAYS) || starts_with(name, "LC_")) return true;
  return !sealed && (listed(name, UNSEALED) || starts_with(name, "PULSE_"));
}

std::vector<std::string> player_environment(const char* const* from, bool sealed) {
  std::vector<std::string> env;
  bool asan_options = false;
  for (const char* const* e = from; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry = *e;
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = entry.substr(0, equals);
    if (!passed_to_player(name, sealed)) continue;
    // One of each: a second entry of a name would be read by some and not by others.
    if (std::any_of(env.begin(), env.end(), [name](const std::string& kept) {
          return starts_with(kept, name) && kept.size() > name.size() && kept[name.size()] == '=';
        })) {
      continue;
    }
    env.emplace_back(entry);
#if defined(__SANITIZE_ADDRESS__)
    if (name == "ASAN_OPTIONS") {
      env.back() += PLAYER_ASAN_OPTIONS;
      asan_options = true;
    }
#endif
  }
#if defined(__SANITIZE_ADDRESS__)
  if (!asan_options) env.emplace_back(std::string("ASAN_OPTIONS=") + (PLAYER_ASAN_OPTIONS + 1));
#endif
  static_cast<void>(asan_options);
  env.emplace_back(NO_BUS);
  return env;
}

}  // namespace kestro
