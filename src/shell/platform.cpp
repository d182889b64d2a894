#include "shell/platform.h"

#include <cstdlib>

namespace kestro {

namespace {
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}
}  // namespace

PlatformEnv read_platform_env() {
  return {env_text("QT_QPA_PLATFORM"), env_text("XDG_SESSION_TYPE"), env_text("WAYLAND_DISPLAY")};
}

std::string platform_for(const PlatformEnv& env) {
  // An empty QT_QPA_PLATFORM is no choice: the toolkit ignores it too.
  if (!env.qt_qpa_platform.empty()) return {};
  // The toolkit takes Wayland when either says so (and its Wayland plug-in is there).
  const bool wayland = env.xdg_session_type == "wayland" || !env.wayland_display.empty();
  return wayland ? "xcb" : "";
}

void choose_platform() {
#if defined(__linux__)
  const std::string platform = platform_for(read_platform_env());
  if (!platform.empty()) setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
#endif
}

}  // namespace kestro
