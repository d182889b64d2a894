#include "favorites/favorites.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <unordered_map>

namespace kestro {

// ---------------------------------------------------------------------------------------------
// The map

const std::vector<std::string>* Favorites::find(std::string_view category) const {
  const auto it = index_.find(category);
  return it == index_.end() ? nullptr : &entries_[it->second].second;
}

std::vector<std::string>& Favorites::ensure(const std::string& category) {
  if (const auto it = index_.find(category); it != index_.end()) {
    return entries_[it->second].second;
  }
  entries_.emplace_back(category, std::vector<std::string>{});
  try {
    index_.emplace(category, entries_.size() - 1);
  } catch (...) {
    entries_.pop_back();
    throw;
  }
  return entries_.back().second;
}

bool Favorites::contains(std::string_view category, std::string_view url) const {
  const std::vector<std::string>* urls = find(category);
  return urls != nullptr && std::find(urls->begin(), urls->end(), url) != urls->end();
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether `s` is exactly one JSON number.
bool is_json_number(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < n && is_digit(s[i])) ++i;
    return i > start;
  };
  if (i < n && s[i] == '-') ++i;
  if (i < n && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < n && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == n;
}

bool is_number_char(char c) {
  return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The JSON library refuses NaN, Infinity and -Infinity, and also numbers too large for a double
// (1e400), which are valid JSON. A number is never part of a favourites map, so outside strings
// every such token, and every valid number, is replaced by " 0 " before parsing. The spaces keep
// a replaced token from merging with its neighbours, so an invalid text stays invalid ("[1NaN]"
// becomes "[ 0  0 ]"). An invalid number is left alone for the parser to refuse. Returns false
// when nothing needed replacing (the common case), leaving `out` untouched.
bool neutralise_numbers(std::string_view text, std::string& out) {
  bool in_string = false;
  bool changed = false;
  std::size_t copied = 0;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
      continue;
    }
    const std::string_view rest = text.substr(i);
    std::size_t len = 0;
    if (rest.starts_with("NaN")) {
      len = 3;
    } else if (rest.starts_with("Infinity")) {
      len = 8;
    } else if (rest.starts_with("-Infinity")) {
      len = 9;
    } else if (c == '-' || is_digit(c)) {
      std::size_t end = i;
      while (end < n && is_number_char(text[end])) ++end;
      if (!is_json_number(text.substr(i, end - i))) {
        i = end - 1;
        continue;
      }
      len = end - i;
    } else {
      continue;
    }
    if (!changed) out.reserve(n + 16);
    changed = true;
    out.append(text.substr(copied, i - copied));
    out.append(" 0 ");
    i += len - 1;
    copied = i + 1;
  }
  if (changed) out.append(text.substr(copied));
  return changed;
}

// Builds the map from the parser's events. Depth 0 is the top level, depth 1 the members of the
// top object, depth 2 the elements of a member's array; anything deeper is never kept.
class FavoritesReader final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return other_value(); }
  bool boolean(bool /*val*/) override { return other_value(); }
  bool number_integer(number_integer_t /*val*/) override { return other_value(); }
  bool number_unsigned(number_unsigned_t /*val*/) override { return other_value(); }
  bool number_float(number_float_t /*val*/, const string_t& /*s*/) override {
    return other_value();
  }
  bool binary(binary_t& /*val*/) override { return other_value(); }

  bool string(string_t& val) override {
    if (depth_ == 2 && in_array_) {
      urls_.push_back(std::move(val));
      return true;
    }
    return other_value();
  }

  bool start_object(std::size_t /*elements*/) override {
    if (depth_ == 0) {
      top_is_object_ = true;
    } else {
      other_value();
    }
    ++depth_;
    return true;
  }

  bool key(string_t& val) override {
    if (depth_ == 1) {
      const auto [it, inserted] = slot_index_.try_emplace(val, slots_.size());
      if (inserted) slots_.emplace_back(std::move(val), std::nullopt);
      slot_ = it->second;
    }
    return true;
  }

  bool end_object() override {
    --depth_;
    return true;
  }

  bool start_array(std::size_t /*elements*/) override {
    if (depth_ == 1 && top_is_object_) {
      in_array_ = true;
      urls_.clear();
    } else {
      other_value();
    }
    ++depth_;
    return true;
  }

  bool end_array() override {
    --depth_;
    if (depth_ == 1 && in_array_) {
      slots_[slot_].second = std::move(urls_);
      urls_.clear();
      in_array_ = false;
    }
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& ex) override {
    error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }

  ParsedFavorites result() && {
    ParsedFavorites parsed;
    parsed.dropped_something = dropped_;
    for (auto& [key, urls] : slots_) {
      if (urls) parsed.favorites.ensure(key) = std::move(*urls);
    }
    return parsed;
  }

 private:
  // A value that is not kept: records the loss when it sits where the map has a place.
  bool other_value() {
    if (depth_ == 0 || (depth_ == 2 && in_array_)) {
      dropped_ = true;
    } else if (depth_ == 1 && top_is_object_) {
      // A member whose value is not an array; a later duplicate with an array may revive it.
      slots_[slot_].second.reset();
      dropped_ = true;
    }
    return true;
  }

  int depth_ = 0;
  bool top_is_object_ = false;
  bool in_array_ = false;
  bool dropped_ = false;
  std::vector<std::pair<std::string, std::optional<std::vector<std::string>>>> slots_;
  std::unordered_map<std::string, std::size_t> slot_index_;
  std::size_t slot_ = 0;
  std::vector<std::string> urls_;
  std::string error_;
};

}  // namespace

ParsedFavorites parse_favorites_checked(std::string_view text) {
  // The library skips a byte order mark silently; a favourites file with one is not JSON.
  if (text.starts_with("\xEF\xBB\xBF")) {
    throw FavoritesParseError("favourites text starts with a UTF-8 byte order mark");
  }
  // The library takes a NUL byte for the end of the text; raw NUL is never valid JSON.
  if (text.find('\0') != std::string_view::npos) {
    throw FavoritesParseError("favourites text contains a NUL byte");
  }
  std::string replaced;
  const std::string_view input = neutralise_numbers(text, replaced) ? replaced : text;
  FavoritesReader reader;
  // Strict: the whole text must be one value; the library also checks UTF-8 inside strings
  // (and refuses any other byte outside them) and refuses lone surrogate escapes.
  if (!nlohmann::json::sax_parse(input.begin(), input.end(), &reader,
                                 nlohmann::json::input_format_t::json, true, false)) {
    throw FavoritesParseError("favourites text is not valid JSON: " + reader.error());
  }
  return std::move(reader).result();
}

Favorites parse_favorites(std::string_view text) { return parse_favorites_checked(text).favorites; }

// ---------------------------------------------------------------------------------------------
// Writing

std::string format_favorites(const Favorites& favs, std::string_view eol) {
  // The library's layout is the file's: two-space indentation, `[]` and `{}` for empty containers,
  // pure ASCII with lower-case \u escapes (paired beyond the BMP, DEL escaped, slash as is).
  // `replace` writes bytes that are not UTF-8 as \ufffd instead of throwing. Members go straight
  // into the ordered map's vector: the keys are unique already, and a keyed insert would look
  // each one up again.
  nlohmann::ordered_json::object_t members;
  members.reserve(favs.size());
  for (const auto& [category, urls] : favs) members.emplace_back(category, urls);
  const std::string text =
      nlohmann::ordered_json(std::move(members))
          .dump(2, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
  if (eol == "\n") return text;
  // Every raw line feed of the dump is a line end: one inside a string is written as \n.
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    if (c == '\n') {
      out += eol;
    } else {
      out += c;
    }
  }
  return out;
}

std::string format_favorites(const Favorites& favs) { return format_favorites(favs, PLATFORM_EOL); }

// ---------------------------------------------------------------------------------------------
// The toggle

bool toggle_favorite(Favorites& favs, const std::string& category,
                     const std::optional<std::string>& selected_url) {
  std::vector<std::string>& urls = favs.ensure(category);
  if (!selected_url) return false;
  if (const auto it = std::find(urls.begin(), urls.end(), *selected_url); it != urls.end()) {
    urls.erase(it);
  } else {
    urls.push_back(*selected_url);
  }
  return true;
}

}  // namespace kestro
