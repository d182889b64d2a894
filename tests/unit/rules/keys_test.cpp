// The shortcut table: exact keysym names, first row that names the key, everything else ignored.

#include <gtest/gtest.h>
#ifdef KESTRO_X11_KEYSYMS
#include <xkbcommon/xkbcommon-keysyms.h>
#endif

#include "rules/keys.h"

namespace kestro {
namespace {

TEST(KeyTable, EveryListedKeysymActsAndNothingElse) {
  const std::vector<std::pair<std::string, KeyAction>> cases = {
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
      // Case matters and near names do not count.
      {"right", KeyAction::none},
      {"SPACE", KeyAction::none},
      {"Space", KeyAction::none},
      {"f11", KeyAction::none},
      {"KP_Subtract ", KeyAction::none},
      {"KP_Equal", KeyAction::none},
      {"Escape", KeyAction::none},
      {"Return", KeyAction::none},
      {"n", KeyAction::none},
      {"", KeyAction::none},
  };
  for (const auto& [keysym, action] : cases) {
    SCOPED_TRACE(keysym);
    EXPECT_EQ(key_action(keysym), action);
  }
}

#ifdef KESTRO_X11_KEYSYMS
TEST(KeyTable, KeysymNamesAreTheX11Names) {
  // The names on_key compares come from real keysyms; the keypad and the shifted keys differ.
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {XKB_KEY_plus, "plus"},
      {XKB_KEY_equal, "equal"},
      {XKB_KEY_KP_Add, "KP_Add"},
      {XKB_KEY_minus, "minus"},
      {XKB_KEY_underscore, "underscore"},
      {XKB_KEY_KP_Subtract, "KP_Subtract"},
      {XKB_KEY_m, "m"},
      {XKB_KEY_M, "M"},
      {XKB_KEY_space, "space"},
      {XKB_KEY_Right, "Right"},
      {XKB_KEY_F11, "F11"},
      {XKB_KEY_Escape, "Escape"},
      {0, ""},
  };
  for (const auto& [keysym, name] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(keysym_name(keysym), name);
  }
}
#endif

}  // namespace
}  // namespace kestro
