#pragma once
// Where the playlists of each category come from.

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestro {

// The public playlist collection; KESTRO_PLAYLIST_BASE may replace it (see playlist_base()).
inline constexpr std::string_view PLAYLIST_BASE = "https://iptv-org.github.io";

inline constexpr std::string_view ALL_INDIA_CATEGORY = "All Indian Channels";
inline constexpr std::string_view ALL_INDIA_PLAYLIST = "/iptv/countries/in.m3u";

// Language name as the chooser shows it, and the path of its playlist, in chooser order.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 15> LANGUAGE_PLAYLISTS{{
    {"Hindi", "/iptv/languages/hin.m3u"},
    {"Bangla", "/iptv/languages/ben.m3u"},
    {"Tamil", "/iptv/languages/tam.m3u"},
    {"Telugu", "/iptv/languages/tel.m3u"},
    {"Malayalam", "/iptv/languages/mal.m3u"},
    {"Kannada", "/iptv/languages/kan.m3u"},
    {"Marathi", "/iptv/languages/mar.m3u"},
    {"Punjabi", "/iptv/languages/pan.m3u"},
    {"Gujarati", "/iptv/languages/guj.m3u"},
    {"Assamese", "/iptv/languages/asm.m3u"},
    {"Odia", "/iptv/languages/ori.m3u"},
    {"Urdu", "/iptv/languages/urd.m3u"},
    {"Konkani", "/iptv/languages/kok.m3u"},
    {"Nepali", "/iptv/languages/nep.m3u"},
    {"English", "/iptv/languages/eng.m3u"},
}};

// Checks a replacement base: "http" or "https", "://", a host (name, IPv4 or [IPv6]) and an
// optional port; one trailing slash is trimmed. Returns the origin, or an empty string when `value`
// is anything else (a path, a query, user info, another scheme...).
std::string parse_http_origin(std::string_view value);

// The base that playlist_base() uses for a given value of KESTRO_PLAYLIST_BASE (nullptr = unset).
// An unset or empty value gives PLAYLIST_BASE silently; an invalid one gives PLAYLIST_BASE and
// sets *warning (when given) to the one line to show.
std::string resolve_playlist_base(const char* env_value, std::string* warning = nullptr);

// PLAYLIST_BASE, or the origin in KESTRO_PLAYLIST_BASE. Read once per process; an ignored value is
// reported with one line on standard error, once.
std::string playlist_base();

// Full URL of a category's playlist; empty for a name outside the table.
std::string playlist_url(std::string_view category);

// "All Indian Channels" followed by the fifteen languages, in chooser order.
std::vector<std::string> category_names();

}  // namespace kestro
