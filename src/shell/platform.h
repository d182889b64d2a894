#pragma once
// Which windowing platform the toolkit is asked for. On a Wayland session the player runs on X11
// through XWayland unless the user chose a platform: an unsealed player's libVLC 3 draws only into
// an X11 window, and on the toolkit's Wayland platform (Qt 6.4) the native video area is not
// redrawn whole and no window can be placed, so the splash would not be centred.

#include <string>

namespace kestro {

struct PlatformEnv {
  std::string qt_qpa_platform;   // QT_QPA_PLATFORM: the user's own choice
  std::string xdg_session_type;  // XDG_SESSION_TYPE
  std::string wayland_display;   // WAYLAND_DISPLAY
};

PlatformEnv read_platform_env();

// The platform to ask for, or "" to leave the toolkit's own choice.
std::string platform_for(const PlatformEnv& env);

// On Linux, sets QT_QPA_PLATFORM by platform_for; elsewhere nothing. Call it before the
// application object exists.
void choose_platform();

}  // namespace kestro
