#pragma once
// The name of a key event, as the shortcut table spells keys (X11 keysym names: "Right", "plus",
// "KP_Add", "M"), from the platform's own key data.

#include <string>

class QKeyEvent;

namespace kestro {

// What a key event's nativeVirtualKey() holds: an X11 keysym on xcb; on Windows a VK code, on
// macOS a kVK code and on offscreen 0, none of which may be read as a keysym.
enum class KeySource { x11_keysym, qt_key };

// The source of this process's platform: x11_keysym on xcb (when built with X11 keysym names).
KeySource platform_key_source();

// The keysym name of `event`; empty for a key that has none the table could name. With
// x11_keysym the native keysym decides and the Qt key is only the fallback for events without one
// (synthetic events carry 0); with qt_key the Qt key, its keypad flag and its text decide.
std::string keysym_of(const QKeyEvent& event, KeySource source);
std::string keysym_of(const QKeyEvent& event);

}  // namespace kestro
