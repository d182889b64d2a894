// The player's environment is built from its list: the session's secrets and services never pass,
// the names a player needs do, and the desktop's only while the player is not sealed.

#include "playback/player_environment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kestro {
namespace {

// Input for both tests, laid out like a process's envp: NAME=value strings ended by nullptr, which
// has to stay last because no length is passed along with the array. Besides ordinary entries it
// holds a second PATH, a string with no '=' and one whose name is empty.
const char* const WINDOW_ENV[] = {
    "PATH=/usr/bin:/bin",
    "LD_LIBRARY_PATH=/opt/kestro/lib",
    "LANG=de_DE.UTF-8",
    "LC_TIME=C",
    "VLC_PLUGIN_PATH=/opt/plugins",
    "ALSA_CONFIG_PATH=/tmp/alsa.conf",
    "UBSAN_OPTIONS=halt_on_error=1",
    "DISPLAY=:0",
    "XAUTHORITY=/home/u/.Xauthority",
    "XDG_RUNTIME_DIR=/run/user/1000",
    "HOME=/home/u",
    "PULSE_SERVER=unix:/run/user/1000/pulse/native",
    "SSH_AUTH_SOCK=/run/user/1000/ssh-agent",
    "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus",
    "DBUS_STARTER_ADDRESS=unix:path=/run/user/1000/bus",
    "WAYLAND_DISPLAY=wayland-0",
    "GNOME_KEYRING_CONTROL=/run/user/1000/keyring",
    "LD_PRELOAD=/tmp/evil.so",
    "TERM=xterm",
    "PATH=/tmp/second",
    "NOEQUALS",
    "=empty-name",
    nullptr,
};

// Compares the whole entry, value included, which is how the first PATH is told from the second.
bool has(const std::vector<std::string>& env, const std::string& entry) {
  return std::find(env.begin(), env.end(), entry) != env.end();
}

// Keeps order and duplicates, so names can be counted. With no '=', find gives npos and substr
// returns the whole string: "NOEQUALS" stays "NOEQUALS", while "=empty-name" becomes "".
std::vector<std::string> names(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  for (const std::string& e : env) out.push_back(e.substr(0, e.find('=')));
  return out;
}

TEST(PlayerEnvironment, PassesOnlyListedNamesOnce) {
  for (const bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "sealed" : "unsealed");
    const std::vector<std::string> env = player_environment(WINDOW_ENV, sealed);
    for (const char* kept : {"PATH=/usr/bin:/bin", "LD_LIBRARY_PATH=/opt/kestro/lib",
                             "LANG=de_DE.UTF-8", "LC_TIME=C", "VLC_PLUGIN_PATH=/opt/plugins",
                             "ALSA_CONFIG_PATH=/tmp/alsa.conf", "UBSAN_OPTIONS=halt_on_error=1"}) {
      EXPECT_TRUE(has(env, kept)) << kept;
    }
    EXPECT_FALSE(has(env, "PATH=/tmp/second")) << "a name given twice passes once, the first";
    // The session bus only as an address that cannot connect.
    EXPECT_TRUE(has(env, "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent"));
    // Checked by name, so a forbidden variable is caught even if it came through with another
    // value.
    for (const std::string& name : names(env)) {
      for (const char* never : {"SSH_AUTH_SOCK", "DBUS_STARTER_ADDRESS", "WAYLAND_DISPLAY",
                                "GNOME_KEYRING_CONTROL", "LD_PRELOAD", "TERM", "NOEQUALS", ""}) {
        EXPECT_NE(name, never);
      }
    }
    const std::vector<std::string> all = names(env);
    // The has() check above would still hold if the window's own bus address stood beside the
    // replacement; the count rules that out.
    EXPECT_EQ(std::count(all.begin(), all.end(), "DBUS_SESSION_BUS_ADDRESS"), 1);
  }
}

TEST(PlayerEnvironment, DesktopNamesOnlyWhileUnsealed) {
  const std::vector<std::string> unsealed = player_environment(WINDOW_ENV, false);
  const std::vector<std::string> sealed = player_environment(WINDOW_ENV, true);
  for (const char* entry : {"XDG_RUNTIME_DIR=/run/user/1000", "HOME=/home/u",
                            "PULSE_SERVER=unix:/run/user/1000/pulse/native"}) {
    EXPECT_TRUE(has(unsealed, entry)) << entry;
    EXPECT_FALSE(has(sealed, entry)) << entry;
  }
  // PULSE_COOKIE and XDG_CONFIG_HOME are not in WINDOW_ENV, so the rule for a single name is asked
  // directly.
  for (const char* name : {"HOME", "PULSE_COOKIE", "XDG_CONFIG_HOME"}) {
    EXPECT_TRUE(passed_to_player(name, false)) << name;
    EXPECT_FALSE(passed_to_player(name, true)) << name;
  }
  // Unlike the names above, these two are refused even when unsealed.
  for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
    EXPECT_FALSE(passed_to_player(name, false)) << name;
    EXPECT_FALSE(passed_to_player(name, true)) << name;
  }
  EXPECT_FALSE(passed_to_player("PULSE", false)) << "a prefix, not a name of its own";
  // LC_TIME passes in the sealed run above, yet the bare "LC" must not.
  EXPECT_FALSE(passed_to_player("LC", true));
}

}  // namespace
}  // namespace kestro
