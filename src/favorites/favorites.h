#pragma once

// The favourites map (category -> starred stream URLs), its JSON text and the toggle rule.
// Reading and writing the file itself lives in favorites_file.h.

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestro {

// Line end of text files on this platform; the favourites file uses it between lines.
#ifdef _WIN32
inline constexpr std::string_view PLATFORM_EOL = "\r\n";
#else
inline constexpr std::string_view PLATFORM_EOL = "\n";
#endif

// Ordered map from category text to the URLs starred in it. Keys keep the order in which they
// were first added (file order after a load), and are kept exactly as given, including keys the
// category chooser does not offer. Lists keep starring order; an empty list is a real entry.
class Favorites {
 public:
  using Entry = std::pair<std::string, std::vector<std::string>>;
  using const_iterator = std::deque<Entry>::const_iterator;

  Favorites() = default;

  // The list of `category`, or nullptr when it has no key. Never creates a key.
  const std::vector<std::string>* find(std::string_view category) const;

  // The list of `category`, created empty at the end of the map when missing. References stay
  // valid when further keys are added.
  std::vector<std::string>& ensure(const std::string& category);

  // Whether `url` is starred in `category` (false when the category has no key).
  bool contains(std::string_view category, std::string_view url) const;

  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  bool empty() const { return entries_.empty(); }
  std::size_t size() const { return entries_.size(); }

  // Same keys in the same order with the same lists.
  friend bool operator==(const Favorites& a, const Favorites& b) {
    return a.entries_ == b.entries_;
  }

 private:
  // A deque so that references handed out by ensure() survive later insertions.
  std::deque<Entry> entries_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

// Thrown for a text that is not JSON (with the words NaN, Infinity and -Infinity allowed), for a
// UTF-8 byte order mark and for invalid UTF-8.
class FavoritesParseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ParsedFavorites {
  Favorites favorites;
  // True when the text was JSON but not entirely of the expected shape, so that something in it
  // was left out of `favorites` (and would be lost by rewriting the file).
  bool dropped_something = false;
};

// Reads a favourites text. Accepts any JSON text in UTF-8 plus the words NaN, Infinity and
// -Infinity; a key given twice keeps its last value at the place of its first occurrence.
//
// Shape rule for a text that is JSON but not an object of arrays of strings: what the player can
// use is kept and the rest is left out. A top level that is not an object gives an empty map. A
// member whose (last) value is an array keeps the strings of that array in their order, leaving
// out its other elements; a member whose value is not an array is left out. Either way
// `dropped_something` is set, so that the caller can keep the original file aside.
//
// Throws FavoritesParseError.
ParsedFavorites parse_favorites_checked(std::string_view text);

// parse_favorites_checked(text).favorites.
Favorites parse_favorites(std::string_view text);

// The favourites text: two-space indentation, one member or element a line, `[]` and `{}` for
// empty containers, pure ASCII (\uxxxx escapes in lower case, surrogate pairs beyond the BMP,
// DEL escaped, slash not), `eol` between lines, no line end after the final brace. Invalid UTF-8
// (which no parsed text can hold) is written as U+FFFD rather than failing.
std::string format_favorites(const Favorites& favs, std::string_view eol);
std::string format_favorites(const Favorites& favs);  // PLATFORM_EOL

// The "⭐ Favorite" rule: the category gets its key even when nothing is selected; with a
// selection, the URL's first occurrence is removed, or the URL is appended when absent. Returns
// whether the caller must now save and redraw: false without a selection, when nothing is written
// (a newly created empty list reaches the file with the next save).
bool toggle_favorite(Favorites& favs, const std::string& category,
                     const std::optional<std::string>& selected_url);

}  // namespace kestro
