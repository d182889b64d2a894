#pragma once
// Favourites maps spelled out as lists of entries, and the names a favourites folder holds, for
// the favourites tests of every suite.

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "favorites/favorites.h"

namespace kestro::testing {

using Urls = std::vector<std::string>;
using Entries = std::vector<std::pair<std::string, Urls>>;

inline Favorites make(const Entries& entries) {
  Favorites favs;
  for (const auto& [key, urls] : entries) favs.ensure(key) = urls;
  return favs;
}

inline Entries entries_of(const Favorites& favs) { return Entries(favs.begin(), favs.end()); }

// The file names in `dir` (favorites.json, its .bak, left-over temporary files...).
inline std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

}  // namespace kestro::testing
