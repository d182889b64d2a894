// The favourites text: exact bytes written, what is read, and the toggle rule on the map.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "favorites/favorites.h"
#include "support/favorites.h"

namespace kestro {
namespace {

using testing::Entries;
using testing::entries_of;
using testing::make;
using testing::Urls;

bool is_printable_ascii_or_lf(const std::string& s) {
  for (const char c : s) {
    if (c != '\n' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Writing

struct FormatCase {
  const char* name;
  Entries entries;
  std::string expected;
};

// Each map is written byte for byte as listed, and reads back as the same map.
TEST(FormatFavorites, WritesExactBytesAndReadsBackEqual) {
  const std::vector<FormatCase> cases = {
      {"empty map", {}, "{}"},
      {"empty list on its key's line", {{"Hindi", {}}}, "{\n  \"Hindi\": []\n}"},
      {"keys in insertion order, not sorted",
       {{"Tamil", {"http://a/1.m3u8", "http://a/2.m3u8"}},
        {"All Indian Channels", {}},
        {"Hindi", {"http://b/3.m3u8"}}},
       "{\n"
       "  \"Tamil\": [\n"
       "    \"http://a/1.m3u8\",\n"
       "    \"http://a/2.m3u8\"\n"
       "  ],\n"
       "  \"All Indian Channels\": [],\n"
       "  \"Hindi\": [\n"
       "    \"http://b/3.m3u8\"\n"
       "  ]\n"
       "}"},
      {"non-ASCII: e-acute, beyond the BMP, non-ASCII key",
       {{"Telugu", {"http://x/caf\xc3\xa9", "\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf"}},
        {"\xe0\xa4\xb9\xe0\xa4\xbf\xe0\xa4\xa8\xe0\xa5\x8d\xe0\xa4\xa6\xe0\xa5\x80", {}}},
       "{\n"
       "  \"Telugu\": [\n"
       "    \"http://x/caf\\u00e9\",\n"
       "    \"\\ud83d\\ude00\\udbff\\udfff\"\n"
       "  ],\n"
       "  \"\\u0939\\u093f\\u0928\\u094d\\u0926\\u0940\": []\n"
       "}"},
      {"quote, backslash, tab, DEL, slash; control characters",
       {{"k",
         {"a\"b\\c\td\x7f"
          "e/f",
          std::string("\x00\x01\x08\x0c\n\r\x1b\x1f", 8)}}},
       "{\n"
       "  \"k\": [\n"
       "    \"a\\\"b\\\\c\\td\\u007fe/f\",\n"
       "    \"\\u0000\\u0001\\b\\f\\n\\r\\u001b\\u001f\"\n"
       "  ]\n"
       "}"},
  };
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Favorites favs = make(c.entries);
    const std::string text = format_favorites(favs, "\n");
    EXPECT_EQ(text, c.expected);
    EXPECT_EQ(entries_of(parse_favorites(text)), c.entries);
  }
}

// On Windows the lines end in CR LF; only the line breaks change, never the escaped contents.
TEST(FormatFavorites, CrLfLineEndsOnlyBetweenLines) {
  const Favorites favs = make({{"A", {"x\ny"}}, {"B", {}}});
  const std::string text = format_favorites(favs, "\r\n");
  EXPECT_EQ(text, "{\r\n  \"A\": [\r\n    \"x\\ny\"\r\n  ],\r\n  \"B\": []\r\n}");
  EXPECT_EQ(parse_favorites(text), favs);
#ifdef _WIN32
  EXPECT_EQ(format_favorites(favs), text);
#else
  EXPECT_EQ(format_favorites(favs), format_favorites(favs, "\n"));
#endif
}

std::string utf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xc0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xe0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    s += static_cast<char>(0xf0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    s += static_cast<char>(0x80 | (cp & 0x3f));
  }
  return s;
}

// Every character of the BMP and a spread beyond it (both ends included) survives a write and a
// read, and the written text is pure ASCII whose \u escapes use lower-case hex digits only.
TEST(FormatFavorites, EveryCodePointIsAsciiAndRoundTrips) {
  std::string all;
  for (char32_t cp = 0; cp <= 0x10ffff; cp += (cp < 0x10000 || cp >= 0x10fff0) ? 1 : 0xfd) {
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    all += utf8(cp);
  }
  const Favorites favs = make({{all.substr(0, 128), {all, "plain"}}});  // key: all of ASCII
  const std::string text = format_favorites(favs, "\n");
  EXPECT_TRUE(is_printable_ascii_or_lf(text));
  std::string bad_escape;
  for (std::size_t i = 0; i + 1 < text.size() && bad_escape.empty(); ++i) {
    if (text[i] != '\\') continue;
    if (text[i + 1] == 'u') {
      const std::string hex = text.substr(i + 2, 4);
      if (hex.size() != 4 || hex.find_first_not_of("0123456789abcdef") != std::string::npos) {
        bad_escape = text.substr(i, 6);
      }
    }
    ++i;  // the escaped character
  }
  EXPECT_EQ(bad_escape, "");
  EXPECT_EQ(parse_favorites(text), favs);
}

// Bytes that are not UTF-8 can only come from memory, never from a read; they are written as
// U+FFFD rather than breaking the save, and the file stays readable.
TEST(FormatFavorites, InvalidUtf8InMemoryBecomesReplacementCharacter) {
  const Favorites favs = make({{"k\xff",
                                {"a\xff"
                                 "b",
                                 "\xc3", "\xed\xa0\x80", "\xc0\xaf", "ok\xe2\x82"}}});
  const std::string text = format_favorites(favs, "\n");
  EXPECT_TRUE(is_printable_ascii_or_lf(text));
  EXPECT_NE(text.find("\"k\\ufffd\": ["), std::string::npos) << text;
  EXPECT_NE(text.find("\"a\\ufffdb\""), std::string::npos) << text;
  const Favorites back = parse_favorites(text);
  ASSERT_EQ(back.size(), 1u);
  const Urls& urls = back.begin()->second;
  ASSERT_EQ(urls.size(), 5u);
  EXPECT_EQ(urls[0],
            "a\xef\xbf\xbd"
            "b");
  for (const std::string& url : urls) EXPECT_NE(url.find("\xef\xbf\xbd"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Reading

// NaN, Infinity and -Infinity are read wherever a value may stand; they are numbers, so they
// never become favourites. The same words inside strings are plain text.
TEST(ParseFavorites, AcceptsNaNAndInfinityWords) {
  const ParsedFavorites parsed = parse_favorites_checked(
      R"({"a": ["x", NaN, Infinity, -Infinity, "y"], "b": NaN, "c": [-Infinity],)"
      R"( "NaN": ["Infinity", "-Infinity", "NaN"]})");
  EXPECT_EQ(entries_of(parsed.favorites),
            (Entries{{"a", {"x", "y"}}, {"c", {}}, {"NaN", {"Infinity", "-Infinity", "NaN"}}}));
  EXPECT_TRUE(parsed.dropped_something);

  for (const char* text : {"NaN", "-Infinity", "[NaN,Infinity,-Infinity]"}) {
    SCOPED_TRACE(text);
    const ParsedFavorites top = parse_favorites_checked(text);
    EXPECT_TRUE(top.favorites.empty());
    EXPECT_TRUE(top.dropped_something);
  }
}

// Valid JSON numbers that do not fit a double are still valid JSON.
TEST(ParseFavorites, AcceptsNumbersBeyondDoubleRange) {
  EXPECT_EQ(
      entries_of(parse_favorites(
          R"({"a": ["x", 1e400, -1e400, 1E+2, -0.5e-3, 0, -0, 123456789012345678901234567890]})")),
      (Entries{{"a", {"x"}}}));
}

// Words and numbers that are almost right are refused, not read as something else.
TEST(ParseFavorites, RejectsNearMissesOfNumbersAndWords) {
  for (const char* text : {"[-NaN]",
                           "[nan]",
                           "[NAN]",
                           "[infinity]",
                           "[-infinity]",
                           "[Infinityx]",
                           "[Infinity1]",
                           "[1NaN]",
                           "[- Infinity]",
                           "[--1]",
                           "[01]",
                           "[1.]",
                           "[.5]",
                           "[+1]",
                           "[1e]",
                           "[1e+]",
                           "[0x10]",
                           "[1 2]",
                           R"({"a": ["x" NaN]})",
                           R"({"a": NaN NaN})",
                           "[NaN,]"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_favorites(text), FavoritesParseError);
  }
}

// A key given twice keeps its last value, at the place of its first occurrence; the shape rule
// applies to that last value.
TEST(ParseFavorites, DuplicateKeyKeepsLastValueAtFirstPlace) {
  EXPECT_EQ(entries_of(parse_favorites(R"({"a": ["1"], "b": ["2"], "a": ["3", "4"]})")),
            (Entries{{"a", {"3", "4"}}, {"b", {"2"}}}));
  EXPECT_EQ(entries_of(parse_favorites(R"({"a": 5, "b": [], "a": ["x"]})")),
            (Entries{{"a", {"x"}}, {"b", {}}}));
  EXPECT_EQ(entries_of(parse_favorites(R"({"a": ["x"], "b": [], "a": 5})")), (Entries{{"b", {}}}));
}

// Keys are kept exactly: unknown categories, an empty key, case differences.
TEST(ParseFavorites, KeepsKeysExactlyAsRead) {
  const char* text = R"({"Klingon": [], "": ["u"], "hindi": [], "Hindi": ["v"]})";
  const ParsedFavorites parsed = parse_favorites_checked(text);
  EXPECT_EQ(entries_of(parsed.favorites),
            (Entries{{"Klingon", {}}, {"", {"u"}}, {"hindi", {}}, {"Hindi", {"v"}}}));
  EXPECT_FALSE(parsed.dropped_something);
}

TEST(ParseFavorites, DecodesEscapesAndAcceptsAnyJsonWhitespace) {
  EXPECT_EQ(
      entries_of(parse_favorites(" \t\r\n{\r\n\"caf\\u00E9\" :\t[ \"\\ud83d\\ude00\", \"\\/\","
                                 " \"a\\u0000b\", \"\\\"\\\\\\b\\f\\n\\r\\t\" ] } \n")),
      (Entries{
          {"caf\xc3\xa9", {"\xf0\x9f\x98\x80", "/", std::string("a\0b", 3), "\"\\\b\f\n\r\t"}}}));
}

// A byte order mark makes the text not JSON, though the library would skip it.
TEST(ParseFavorites, RejectsByteOrderMark) {
  EXPECT_THROW(parse_favorites("\xef\xbb\xbf{}"), FavoritesParseError);
  EXPECT_THROW(parse_favorites("\xef\xbb\xbf"), FavoritesParseError);
  EXPECT_THROW(parse_favorites(" \xef\xbb\xbf{}"), FavoritesParseError);
  // Inside a string it is just a character.
  EXPECT_EQ(entries_of(parse_favorites("{\"\xef\xbb\xbf"
                                       "a\": []}")),
            (Entries{{"\xef\xbb\xbf"
                      "a",
                      {}}}));
}

TEST(ParseFavorites, RejectsInvalidUtf8AndLoneSurrogates) {
  const std::vector<std::string> texts = {
      "{\"a\": [\"\xff\"]}",              // never a UTF-8 byte
      "{\"a\": [\"\xc0\xaf\"]}",          // overlong
      "{\"a\": [\"\xed\xa0\x80\"]}",      // an encoded surrogate
      "{\"a\": [\"\xe2\x82\"]}",          // cut short
      "{\"a\": [\"\xf4\x90\x80\x80\"]}",  // beyond U+10FFFF
      "{\"\x80\": []}",                   // stray continuation byte in a key
      "{\"a\": []}\xc3\xa9",              // non-ASCII outside strings
      R"({"a": ["\ud800"]})",             // a high surrogate alone
      R"({"a": ["\udc00x"]})",            // a low surrogate alone
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_favorites(text), FavoritesParseError);
  }
}

TEST(ParseFavorites, RejectsMalformedText) {
  const std::vector<std::string> texts = {
      "",
      "   ",
      "{",
      R"({"a": ["x"])",
      R"({"a": ["x",]})",
      R"({"a": [],})",
      "{} {}",
      "{}x",
      std::string("{}\0", 3),  // the library would take NUL for the end of the text
      std::string("{\"a\": [\0]}", 10),
      "// note\n{}",
      "{'a': []}",
      "{a: []}",
      "{\"a\": [\"x\ty\"]}",  // a raw tab inside a string
      R"({"a" []})",
      R"(["x"]])",
      // What an interrupted in-place write used to leave behind.
      "{\n  \"Hindi\": [\n    \"http://h/1.m3u8\",\n    \"http://h/2.m3u",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_favorites(text), FavoritesParseError);
  }
}

struct ShapeCase {
  const char* text;
  Entries expected;
};

// JSON of another shape keeps what the player can use: the strings of each member whose value
// is an array. Anything left out is reported, so the file can be kept aside before a save.
TEST(ParseFavorites, WrongShapeKeepsArraysOfStringsOnly) {
  const std::vector<ShapeCase> cases = {
      {"[]", {}},
      {R"("http://x")", {}},
      {"null", {}},
      {"3", {}},
      {R"([{"a": ["x"]}])", {}},
      {R"({"a": "http://x", "b": ["y"]})", {{"b", {"y"}}}},
      {R"({"a": {"b": ["x"]}, "c": []})", {{"c", {}}}},
      {R"({"a": ["x", 1, null, true, false, ["y"], {"z": "w"}, "v"], "b": ["ok"]})",
       {{"a", {"x", "v"}}, {"b", {"ok"}}}},
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.text);
    const ParsedFavorites parsed = parse_favorites_checked(c.text);
    EXPECT_EQ(entries_of(parsed.favorites), c.expected);
    EXPECT_TRUE(parsed.dropped_something);
  }
  const ParsedFavorites clean = parse_favorites_checked(R"({"a": ["x"], "b": []})");
  EXPECT_FALSE(clean.dropped_something);
}

// Deep nesting is parsed without recursion: no stack overflow, the nested arrays are dropped.
TEST(ParseFavorites, DeepNestingDoesNotOverflow) {
  constexpr int DEPTH = 200000;
  const std::string deep = std::string(DEPTH, '[') + std::string(DEPTH, ']');
  EXPECT_EQ(entries_of(parse_favorites("{\"a\": [\"x\", " + deep + "], \"b\": " + deep +
                                       ", \"c\": {\"d\": " + deep + "}}")),
            (Entries{{"a", {"x"}}, {"b", {}}}));
  EXPECT_THROW(parse_favorites("{\"a\": " + std::string(DEPTH, '[') + "}"), FavoritesParseError);
}

// ---------------------------------------------------------------------------------------------
// The map and the toggle

TEST(FavoritesMap, LookupNeverCreatesAndEnsureAppends) {
  Favorites favs;
  EXPECT_EQ(favs.find("Hindi"), nullptr);
  EXPECT_FALSE(favs.contains("Hindi", "u"));
  EXPECT_TRUE(favs.empty());

  std::vector<std::string>& hindi = favs.ensure("Hindi");
  for (int i = 0; i < 1000; ++i) favs.ensure("k" + std::to_string(i));
  hindi.push_back("u");  // still the list of "Hindi" after many insertions
  EXPECT_EQ(favs.begin()->first, "Hindi");
  ASSERT_NE(favs.find("Hindi"), nullptr);
  EXPECT_EQ(*favs.find("Hindi"), Urls{"u"});
  EXPECT_EQ(&favs.ensure("Hindi"), &hindi);
  EXPECT_EQ(favs.size(), 1001u);
  EXPECT_EQ(std::prev(favs.end())->first, "k999");
}

TEST(FavoritesMap, EqualityIncludesOrder) {
  EXPECT_EQ(make({{"a", {"1"}}, {"b", {}}}), make({{"a", {"1"}}, {"b", {}}}));
  EXPECT_NE(make({{"a", {"1"}}, {"b", {}}}), make({{"b", {}}, {"a", {"1"}}}));
  EXPECT_NE(make({{"a", {"1", "2"}}}), make({{"a", {"2", "1"}}}));
  EXPECT_NE(make({{"a", {}}}), Favorites{});
}

// Without a selection the category still gets its key, and nothing is to be written.
TEST(ToggleFavorite, NoSelectionCreatesKeyOnly) {
  Favorites favs = make({{"Hindi", {"u"}}});
  EXPECT_FALSE(toggle_favorite(favs, "Tamil", std::nullopt));
  EXPECT_EQ(entries_of(favs), (Entries{{"Hindi", {"u"}}, {"Tamil", {}}}));
  // A second press without a selection (the list clears it after each toggle) changes nothing.
  EXPECT_FALSE(toggle_favorite(favs, "Hindi", std::nullopt));
  EXPECT_FALSE(toggle_favorite(favs, "Tamil", std::nullopt));
  EXPECT_EQ(entries_of(favs), (Entries{{"Hindi", {"u"}}, {"Tamil", {}}}));
}

// Starring appends; unstarring removes only the first occurrence (a hand-edited file may hold a
// URL twice); the list stays when it becomes empty.
TEST(ToggleFavorite, AppendsOrRemovesFirstOccurrence) {
  Favorites favs = parse_favorites(R"({"Hindi": ["u", "v", "u"]})");
  EXPECT_TRUE(toggle_favorite(favs, "Hindi", "u"));
  EXPECT_EQ(*favs.find("Hindi"), (Urls{"v", "u"}));
  EXPECT_TRUE(toggle_favorite(favs, "Hindi", "w"));
  EXPECT_EQ(*favs.find("Hindi"), (Urls{"v", "u", "w"}));
  EXPECT_TRUE(toggle_favorite(favs, "Hindi", "u"));
  EXPECT_TRUE(toggle_favorite(favs, "Hindi", "v"));
  EXPECT_TRUE(toggle_favorite(favs, "Hindi", "w"));
  EXPECT_EQ(entries_of(favs), (Entries{{"Hindi", {}}}));
}

// A star belongs to one category: the same URL elsewhere is not starred, and the lookup used to
// draw the other category creates nothing.
TEST(ToggleFavorite, CategoriesAreSeparate) {
  Favorites favs;
  const std::string url = "http://streams.example/news.m3u8";
  EXPECT_TRUE(toggle_favorite(favs, "Hindi", url));
  EXPECT_TRUE(favs.contains("Hindi", url));
  EXPECT_FALSE(favs.contains("All Indian Channels", url));
  EXPECT_EQ(favs.find("All Indian Channels"), nullptr);
  EXPECT_EQ(favs.size(), 1u);

  EXPECT_TRUE(toggle_favorite(favs, "All Indian Channels", url));
  EXPECT_TRUE(toggle_favorite(favs, "Hindi", url));
  EXPECT_FALSE(favs.contains("Hindi", url));
  EXPECT_TRUE(favs.contains("All Indian Channels", url));
  EXPECT_EQ(entries_of(favs), (Entries{{"Hindi", {}}, {"All Indian Channels", {url}}}));
}

}  // namespace
}  // namespace kestro
