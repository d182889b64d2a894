#pragma once
// The environment a player process starts with (Linux), built from a list of names, never a copy
// of the window's: nothing the user's session puts there (the session bus, the ssh agent, a
// terminal's, a desktop's) reaches a player unless it is named here.
//
// Always: PATH, LD_LIBRARY_PATH (the window's libVLC), the locale (LANG, LANGUAGE, LC_*), TZ,
// libVLC's plug-in folders (VLC_PLUGIN_PATH), an ALSA configuration (ALSA_CONFIG_PATH) and the
// sanitizers' options (*SAN_OPTIONS), and a session bus address that cannot connect, so that
// libdbus never launches a bus of its own. Unsealed only (handover/sealed.h), for the player's own
// sound client: XDG_RUNTIME_DIR, XDG_CONFIG_HOME, HOME and PULSE_*. Never the X server's DISPLAY
// or XAUTHORITY: the player hands its pictures over in shared memory.

#include <string>
#include <string_view>
#include <vector>

namespace kestro {

// Whether a variable of that name is passed to a player.
bool passed_to_player(std::string_view name, bool sealed);

// The player's environment from `from` (a null-terminated "NAME=value" array, as environ).
std::vector<std::string> player_environment(const char* const* from, bool sealed);

}  // namespace kestro
