/*
 * Turns a category name into the URL of its playlist, on a base that an environment variable can
 * replace. The variable's value passes through a strict origin parser, and a rejected one falls
 * back to the built-in base with a warning. The result is worked out on first use and shared by
 * later calls. URLs are made by plain joining, which relies on the base having no trailing slash
 * and each path starting with one.
 */
#include "catalogue/sources.h"

#include <cstdio>
#include <cstdlib>

#include "catalogue/m3u/utf8.h"

namespace kestro {

namespace {

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

bool is_ipv6_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' ||
         c == '.';
}

}  // namespace

std::string parse_http_origin(std::string_view value) {
  const std::size_t sep = value.find("://");
  if (sep == std::string_view::npos) return {};
  // The origin keeps its scheme in lower case.
  const std::string_view given = value.substr(0, sep);
  const std::string_view scheme = ascii_iequals(given, "http")    ? "http"
                                  : ascii_iequals(given, "https") ? "https"
                                                                  : "";
  if (scheme.empty()) return {};
  std::string_view rest = value.substr(sep + 3);
  // One slash goes, no more: "tv//" becomes "tv/", and the slash left over is then refused because
  // only a colon may follow the host.
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);

  std::size_t pos = 0;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    // A closing bracket at index 1 means empty brackets, "[]".
    if (close == std::string_view::npos || close < 2) return {};
    for (char c : rest.substr(1, close - 1)) {
      if (!is_ipv6_char(c)) return {};
    }
    pos = close + 1;
  } else {
    while (pos < rest.size() && is_host_char(rest[pos])) ++pos;
    if (pos == 0) return {};
  }
  if (pos < rest.size()) {
    if (rest[pos] != ':') return {};
    const std::string_view port = rest.substr(pos + 1);
    // Five digits at most keep the number at 99999 or less, so it cannot overflow before the range
    // check; "00080" passes and stays as written.
    if (port.empty() || port.size() > 5) return {};
    unsigned number = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return {};
      number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number == 0 || number > 65535) return {};
  }
  // Just the scheme is lowered; host and port are copied as given, less the trimmed slash.
  return std::string(scheme) + "://" + std::string(rest);
}

std::string resolve_playlist_base(const char* env_value, std::string* warning) {
  if (env_value == nullptr || *env_value == '\0') return std::string(PLAYLIST_BASE);
  std::string origin = parse_http_origin(env_value);
  if (!origin.empty()) return origin;
  if (warning != nullptr) {
    *warning =
        "KESTRO_PLAYLIST_BASE ignored (not an http or https origin such as "
        "http://127.0.0.1:8000): ";
    *warning += env_value;
  }
  return std::string(PLAYLIST_BASE);
}

std::string playlist_base() {
  // Thread-safe one-time initialisation: workers ask for the base concurrently.
  static const std::string base = [] {
    std::string warning;
    std::string resolved = resolve_playlist_base(std::getenv("KESTRO_PLAYLIST_BASE"), &warning);
    if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
    return resolved;
  }();
  return base;
}

std::string playlist_url(std::string_view category) {
  if (category == ALL_INDIA_CATEGORY) return playlist_base() + std::string(ALL_INDIA_PLAYLIST);
  // The match is exact, case included, so a name should come from category_names(), which reads
  // the same table.
  for (const auto& [name, path] : LANGUAGE_PLAYLISTS) {
    if (name == category) return playlist_base() + std::string(path);
  }
  return {};
}

std::vector<std::string> category_names() {
  std::vector<std::string> names;
  names.reserve(LANGUAGE_PLAYLISTS.size() + 1);
  names.emplace_back(ALL_INDIA_CATEGORY);
  for (const auto& entry : LANGUAGE_PLAYLISTS) names.emplace_back(entry.first);
  return names;
}

}  // namespace kestro
