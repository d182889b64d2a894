// Key names as each platform delivers its key events: xcb puts the X11 keysym in
// nativeVirtualKey(), Windows a VK code, macOS a kVK code, offscreen 0. Only on xcb may that value
// be read as a keysym; everywhere else the Qt key names the key.

#include <gtest/gtest.h>
#include <QInputDevice>
#include <QKeyEvent>
#include <string>
#include <vector>

#include "rules/keys.h"
#include "widgets/key_names.h"

#ifdef KESTRO_X11_KEYSYMS
#include <xkbcommon/xkbcommon-keysyms.h>
#endif

namespace kestro {
namespace {

struct Shape {
  const char* what;
  int key;
  Qt::KeyboardModifiers modifiers;
  quint32 native_key;  // VK, kVK, keysym or 0, as the platform sends it
  const char* text;
  std::string name;  // what the shortcut table is given
};

// The keyboard the events come from. Without an application object Qt would make a default one
// that nothing owns.
const QInputDevice* keyboard() {
  static const QInputDevice device(QStringLiteral("test keyboard"), 1,
                                   QInputDevice::DeviceType::Keyboard);
  return &device;
}

QKeyEvent key_event(int key, Qt::KeyboardModifiers modifiers, quint32 native_key,
                    const QString& text) {
  return QKeyEvent(QEvent::KeyPress, key, modifiers, 0, native_key, 0, text, false, 1, keyboard());
}

std::string name_of(const Shape& s, KeySource source) {
  return keysym_of(key_event(s.key, s.modifiers, s.native_key, QString::fromUtf8(s.text)), source);
}

void expect_names(const std::vector<Shape>& shapes, KeySource source) {
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.what);
    EXPECT_EQ(name_of(s, source), s.name);
  }
}

constexpr Qt::KeyboardModifiers NONE = Qt::NoModifier;
constexpr Qt::KeyboardModifiers SHIFT = Qt::ShiftModifier;
constexpr Qt::KeyboardModifiers KEYPAD = Qt::KeypadModifier;

TEST(KeyNames, WindowsVirtualKeyCodesAreNotKeysyms) {
  // Read as keysyms, VK_RIGHT would be "apostrophe", VK_F11 "z" and VK_SUBTRACT "m" (mute).
  expect_names(
      {
          {"Right", Qt::Key_Right, NONE, 0x27, "", "Right"},
          {"Left", Qt::Key_Left, NONE, 0x25, "", "Left"},
          {"Up", Qt::Key_Up, NONE, 0x26, "", "Up"},
          {"Down", Qt::Key_Down, NONE, 0x28, "", "Down"},
          {"space", Qt::Key_Space, NONE, 0x20, " ", "space"},
          {"F11", Qt::Key_F11, NONE, 0x7A, "", "F11"},
          {"Escape", Qt::Key_Escape, NONE, 0x1B, "\x1b", "Escape"},
          {"plus (Shift+=)", Qt::Key_Plus, SHIFT, 0xBB, "+", "plus"},
          {"equal", Qt::Key_Equal, NONE, 0xBB, "=", "equal"},
          {"keypad plus", Qt::Key_Plus, KEYPAD, 0x6B, "+", "KP_Add"},
          {"minus", Qt::Key_Minus, NONE, 0xBD, "-", "minus"},
          {"underscore (Shift+-)", Qt::Key_Underscore, SHIFT, 0xBD, "_", "underscore"},
          {"keypad minus", Qt::Key_Minus, KEYPAD, 0x6D, "-", "KP_Subtract"},
          {"m", Qt::Key_M, NONE, 0x4D, "m", "m"},
          {"M (Shift)", Qt::Key_M, SHIFT, 0x4D, "M", "M"},
          {"M (Caps Lock)", Qt::Key_M, NONE, 0x4D, "M", "M"},
          {"Control+M", Qt::Key_M, Qt::ControlModifier, 0x4D, "\r", "m"},
          {"q", Qt::Key_Q, NONE, 0x51, "q", "q"},
          {"keypad 5", Qt::Key_5, KEYPAD, 0x65, "5", "KP_5"},
          {"Home", Qt::Key_Home, NONE, 0x24, "", ""},
          {"PageDown", Qt::Key_PageDown, NONE, 0x22, "", ""},
      },
      KeySource::qt_key);
}

TEST(KeyNames, MacOSVirtualKeyCodesAreNotKeysyms) {
  // Qt marks the arrow keys of macOS as keypad keys; they are the arrows all the same.
  expect_names(
      {
          {"Right", Qt::Key_Right, KEYPAD, 0x7C, "", "Right"},
          {"Left", Qt::Key_Left, KEYPAD, 0x7B, "", "Left"},
          {"Up", Qt::Key_Up, KEYPAD, 0x7E, "", "Up"},
          {"Down", Qt::Key_Down, KEYPAD, 0x7D, "", "Down"},
          {"space", Qt::Key_Space, NONE, 0x31, " ", "space"},
          {"F11", Qt::Key_F11, NONE, 0x67, "", "F11"},
          {"Escape", Qt::Key_Escape, NONE, 0x35, "\x1b", "Escape"},
          {"plus", Qt::Key_Plus, SHIFT, 0x18, "+", "plus"},
          {"equal", Qt::Key_Equal, NONE, 0x18, "=", "equal"},
          {"keypad plus", Qt::Key_Plus, KEYPAD, 0x45, "+", "KP_Add"},
          {"keypad equal", Qt::Key_Equal, KEYPAD, 0x51, "=", "KP_Equal"},
          {"minus", Qt::Key_Minus, NONE, 0x1B, "-", "minus"},
          {"keypad minus", Qt::Key_Minus, KEYPAD, 0x4E, "-", "KP_Subtract"},
          {"m", Qt::Key_M, NONE, 0x2E, "m", "m"},
          {"M", Qt::Key_M, SHIFT, 0x2E, "M", "M"},
      },
      KeySource::qt_key);
}

TEST(KeyNames, OffscreenAndSyntheticEventsCarryNoNativeKey) {
  const std::vector<Shape> shapes = {
      {"Right", Qt::Key_Right, NONE, 0, "", "Right"},
      {"space", Qt::Key_Space, NONE, 0, " ", "space"},
      {"keypad plus", Qt::Key_Plus, KEYPAD, 0, "+", "KP_Add"},
      {"underscore", Qt::Key_Underscore, NONE, 0, "_", "underscore"},
      {"m", Qt::Key_M, NONE, 0, "m", "m"},
      {"M", Qt::Key_M, SHIFT, 0, "M", "M"},
      {"End", Qt::Key_End, NONE, 0, "", ""},
      {"a non-Latin letter", Qt::Key_unknown, NONE, 0, "ä", ""},
  };
  expect_names(shapes, KeySource::qt_key);
  // On xcb too, an event without a keysym (QTest, or sent by another program) falls back.
  expect_names(shapes, KeySource::x11_keysym);
}

#ifdef KESTRO_X11_KEYSYMS
TEST(KeyNames, OnXcbTheKeysymDecides) {
  // The keysym tells what the Qt key cannot: keypad plus without a keypad flag, a capital M.
  expect_names(
      {
          {"keypad plus", Qt::Key_Plus, NONE, XKB_KEY_KP_Add, "+", "KP_Add"},
          {"keypad minus", Qt::Key_Minus, NONE, XKB_KEY_KP_Subtract, "-", "KP_Subtract"},
          {"M", Qt::Key_M, NONE, XKB_KEY_M, "M", "M"},
          {"keypad Left", Qt::Key_Left, KEYPAD, XKB_KEY_KP_Left, "", "KP_Left"},
          {"Right", Qt::Key_Right, NONE, XKB_KEY_Right, "", "Right"},
          {"F11", Qt::Key_F11, NONE, XKB_KEY_F11, "", "F11"},
      },
      KeySource::x11_keysym);
}
#endif

TEST(KeyNames, EachPlatformsKeysReachTheRightShortcut) {
  // The action, end to end from the event, for the keys whose VK codes misread worst.
  const QKeyEvent keypad_minus = key_event(Qt::Key_Minus, KEYPAD, 0x6D, QStringLiteral("-"));
  EXPECT_EQ(key_action(keysym_of(keypad_minus, KeySource::qt_key)), KeyAction::volume_down);
  const QKeyEvent f11 = key_event(Qt::Key_F11, NONE, 0x7A, QString());
  EXPECT_EQ(key_action(keysym_of(f11, KeySource::qt_key)), KeyAction::fullscreen);
  const QKeyEvent mac_right = key_event(Qt::Key_Right, KEYPAD, 0x7C, QString());
  EXPECT_EQ(key_action(keysym_of(mac_right, KeySource::qt_key)), KeyAction::next);
  const QKeyEvent home = key_event(Qt::Key_Home, NONE, 0x24, QString());
  EXPECT_EQ(key_action(keysym_of(home, KeySource::qt_key)), KeyAction::none);
}

}  // namespace
}  // namespace kestro
