#pragma once
// The keyboard shortcuts: X11 keysym names, compared exactly, to the actions they trigger.

#include <cstdint>
#include <string>
#include <string_view>

namespace kestro {

enum class KeyAction { none, next, previous, pause, fullscreen, volume_up, volume_down, mute };

// The first row of the shortcut table that names the keysym; none for every other key.
KeyAction key_action(std::string_view keysym);

#ifdef KESTRO_X11_KEYSYMS
// The X11 name of a keysym ("plus", "KP_Add", "M"); empty for 0 or an unnamed value.
std::string keysym_name(std::uint32_t keysym);
#endif

}  // namespace kestro
