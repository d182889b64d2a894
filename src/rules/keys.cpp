/*
 * Turns a numeric keysym into its X11 name, where the build enables that, and looks a name up in a
 * fixed table of player actions.
 */
#include "rules/keys.h"

#ifdef KESTRO_X11_KEYSYMS
#include <xkbcommon/xkbcommon.h>
#endif

#include <array>
#include <utility>

namespace kestro {

KeyAction key_action(std::string_view keysym) {
  static constexpr std::array<std::pair<std::string_view, KeyAction>, 14> TABLE{{
      {"Right", KeyAction::next},
      {"Down", KeyAction::next},
      {"Left", KeyAction::previous},
      {"Up", KeyAction::previous},
      {"space", KeyAction::pause},
      {"F11", KeyAction::fullscreen},
      {"plus", KeyAction::volume_up},
      {"equal", KeyAction::volume_up},
      {"KP_Add", KeyAction::volume_up},
      {"minus", KeyAction::volume_down},
      {"underscore", KeyAction::volume_down},
      {"KP_Subtract", KeyAction::volume_down},
      {"m", KeyAction::mute},
      {"M", KeyAction::mute},
  }};
  // The match is case-sensitive: "m" and "M" each need a row, while "right" reaches the end and
  // gives none.
  for (const auto& [name, action] : TABLE) {
    if (name == keysym) return action;
  }
  return KeyAction::none;
}

#ifdef KESTRO_X11_KEYSYMS
std::string keysym_name(std::uint32_t keysym) {
  // Zero is NoSymbol, which xkbcommon would otherwise name as if it were a key.
  if (keysym == 0) return {};
  std::array<char, 64> buffer{};
  const int n = xkb_keysym_get_name(keysym, buffer.data(), buffer.size());
  if (n <= 0) return {};
  return std::string(buffer.data());
}
#endif

}  // namespace kestro
