#pragma once

#include <string_view>

#include "core/version.h"  // VERSION, from project()

namespace kestro {

inline constexpr std::string_view APP_NAME = "KESTRO TV";
inline constexpr std::string_view CONTACT_EMAIL = "hello@kestro.tv";
inline constexpr std::string_view AUTHOR_NAME = "The KESTRO TV team";
inline constexpr std::string_view COMPANY_NAME = "Brantel";
inline constexpr std::string_view APP_USER_MODEL_ID = "Brantel.KestroTV.MediaPlayer";

inline constexpr std::string_view FAV_FILE_NAME = "favorites.json";
inline constexpr std::string_view LOGO_FILE = "logo.png";
inline constexpr std::string_view SPLASH_FILE = "splash.png";
inline constexpr std::string_view ICON_FILE = "icon.ico";
// Beside the executable of an installed or unpacked package; its presence is how the program knows.
inline constexpr std::string_view PACKAGE_MARKER = "kestro-tv.package";
// In the shared data folder of an installation (share/kestro-tv), likewise.
inline constexpr std::string_view INSTALLED_MARKER = "kestro-tv.installed";

inline constexpr int REVEAL_DELAY = 2000;        // ms from building the window to showing it
inline constexpr int AUDIO_CHECK_DELAY = 500;    // ms after start-up
inline constexpr int REVEAL_ATTACH_DELAY = 300;  // ms after the reveal
inline constexpr int REVEAL_VOLUME_DELAY = 500;  // ms after the reveal

}  // namespace kestro
