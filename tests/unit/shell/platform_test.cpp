// The windowing platform: a Wayland session gets X11 (through XWayland); a platform the user
// chose is never overridden.

#include <gtest/gtest.h>

#include <cstdlib>

#include "shell/platform.h"

namespace kestro {
namespace {

// Tests the platform choice at two levels: a table of plain values through platform_for, then
// choose_platform against the real process environment. An empty answer means no platform is
// forced, and the variable stays as it was.
struct PlatformCase {
  const char* name;
  PlatformEnv env;
  const char* expected;
};

// Each env lists the user's platform, the session type and the Wayland display. A platform already
// given wins; otherwise either Wayland sign is enough, so "x11" with "wayland-1" still gives
// "xcb".
TEST(PlatformRule, WaylandSessionsGetX11UnlessTheUserChose) {
  const PlatformCase cases[] = {
      {"plain X11 session", {"", "x11", ""}, ""},
      {"nothing known (a bare X server)", {"", "", ""}, ""},
      {"Wayland session", {"", "wayland", "wayland-0"}, "xcb"},
      {"Wayland by session type alone", {"", "wayland", ""}, "xcb"},
      {"Wayland by display alone", {"", "", "wayland-0"}, "xcb"},
      {"Wayland display inside an X11 session", {"", "x11", "wayland-1"}, "xcb"},
      {"user chose wayland", {"wayland", "wayland", "wayland-0"}, ""},
      {"user chose xcb", {"xcb", "wayland", "wayland-0"}, ""},
      {"user chose offscreen on X11", {"offscreen", "x11", ""}, ""},
      {"tty session", {"", "tty", ""}, ""},
  };
  for (const PlatformCase& c : cases) {
    EXPECT_EQ(platform_for(c.env), c.expected) << c.name;
  }
}

TEST(PlatformRule, ChoosePlatformReadsAndSetsTheEnvironment) {
  const char* saved[] = {std::getenv("QT_QPA_PLATFORM"), std::getenv("XDG_SESSION_TYPE"),
                         std::getenv("WAYLAND_DISPLAY")};
  // Copies the text, because setenv and unsetenv may invalidate the pointers getenv returned.
  const std::string keep[] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "",
                              saved[2] ? saved[2] : ""};

  unsetenv("QT_QPA_PLATFORM");
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  choose_platform();
  ASSERT_NE(std::getenv("QT_QPA_PLATFORM"), nullptr);
  EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), "xcb");

  // The Wayland variables are still set here, so only the user's value holds "xcb" back.
  setenv("QT_QPA_PLATFORM", "wayland", 1);
  choose_platform();
  EXPECT_STREQ(std::getenv("QT_QPA_PLATFORM"), "wayland");

  // Cleared first, since a leftover value would count as the user's choice.
  unsetenv("QT_QPA_PLATFORM");
  setenv("XDG_SESSION_TYPE", "x11", 1);
  unsetenv("WAYLAND_DISPLAY");
  choose_platform();
  EXPECT_EQ(std::getenv("QT_QPA_PLATFORM"), nullptr);

  const char* names[] = {"QT_QPA_PLATFORM", "XDG_SESSION_TYPE", "WAYLAND_DISPLAY"};
  for (int i = 0; i < 3; ++i) {
    // Only the null check uses the old pointer; a variable that was unset is removed again, not
    // left empty.
    if (saved[i] != nullptr) {
      setenv(names[i], keep[i].c_str(), 1);
    } else {
      unsetenv(names[i]);
    }
  }
}

}  // namespace
}  // namespace kestro
