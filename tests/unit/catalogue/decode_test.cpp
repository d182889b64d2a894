// Decoding a playlist body: which encoding the Content-Type and the body choose, and that
// decoding never fails.

#include "catalogue/decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/m3u/utf8.h"
#include "support/lcg.h"

namespace kestro {
namespace {

const std::string FFFD = "\xEF\xBF\xBD";

std::string utf16le_with_bom(const std::u16string& text) {
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

struct DecodeCase {
  const char* label;
  std::string body;
  std::string content_type;
  std::string expected;
};

TEST(DecodeBody, Cases) {
  // "Café" as UTF-8 and as Latin-1 bytes; reading one as the other shows which decoder ran.
  const std::string cafe_utf8 = "Caf\xC3\xA9";
  const std::string cafe_latin1 = "Caf\xE9";
  const std::string latin1_playlist =
      "#EXTM3U\n#EXTINF:-1,T\xE9l\xE9 M\xE9tropole\nhttp://a/1\n#EXTINF:-1,Espa\xF1"
      "a Televisi\xF3n\nhttp://a/2\n#EXTINF:-1,Canal Educaci\xF3n P\xFA"
      "blica\nhttp://a/3\n#EXTINF:-1,M\xFCnchen TV\nhttp://a/4\n";
  const std::string latin1_playlist_as_utf8 =
      "#EXTM3U\n#EXTINF:-1,T\xC3\xA9l\xC3\xA9 M\xC3\xA9tropole\nhttp://a/1\n#EXTINF:-1,Espa\xC3\xB1"
      "a Televisi\xC3\xB3n\nhttp://a/2\n#EXTINF:-1,Canal Educaci\xC3\xB3n P\xC3\xBA"
      "blica\nhttp://a/3\n#EXTINF:-1,M\xC3\xBCnchen TV\nhttp://a/4\n";

  const std::vector<DecodeCase> cases = {
      // The charset parameter decides first.
      {"charset in double quotes", cafe_utf8, "text/plain; charset=\"utf-8\"", "Caf\xC3\xA9"},
      {"charset in single quotes", cafe_latin1, "text/plain; charset='ISO-8859-1'", "Caf\xC3\xA9"},
      {"charset of a non-text type", "\xD2\xC2", "audio/x-mpegurl; charset=windows-1251",
       "\xD0\xA2\xD0\x92"},
      {"charset parameter after others, name in capitals", cafe_utf8,
       "text/html; format=flowed;CHARSET=UTF-8", "Caf\xC3\xA9"},
      {"charset aliases", cafe_latin1, "text/plain; charset=latin1", "Caf\xC3\xA9"},
      {"unknown charset decodes as UTF-8", cafe_utf8 + " \xE9", "text/plain; charset=x-no-such",
       "Caf\xC3\xA9 " + FFFD},
      {"empty charset decodes as UTF-8", cafe_utf8, "text/plain; charset=", "Caf\xC3\xA9"},
      // Without one, the media type.
      {"text/plain is ISO-8859-1", cafe_utf8, "text/plain", "Caf\xC3\x83\xC2\xA9"},
      {"text anywhere in the media type", cafe_utf8, "application/x-text-playlist",
       "Caf\xC3\x83\xC2\xA9"},
      {"Text/Plain is not text (case-sensitive), so the body decides", cafe_utf8, "Text/Plain",
       "Caf\xC3\xA9"},
      {"application/json is UTF-8", cafe_utf8 + "\xFF", "application/json; x=1",
       "Caf\xC3\xA9" + FFFD},
      {"a charset-like word in another parameter is not a charset", cafe_utf8,
       "text/plain; name=\"charset=utf-8\"", "Caf\xC3\x83\xC2\xA9"},
      // Else the body.
      {"valid UTF-8 without a content type", "Daystar Espa\xC3\xB1ol", "",
       "Daystar Espa\xC3\xB1ol"},
      {"pure ASCII with a playlist type", "#EXTM3U\n", "audio/x-mpegurl", "#EXTM3U\n"},
      {"a Latin-1 body is detected", latin1_playlist, "", latin1_playlist_as_utf8},
      {"UTF-16 with a byte order mark is detected, the mark dropped",
       utf16le_with_bom(u"#EXTINF:-1,\u00DCn\u00EFcode \u0905\nhttp://a\n"), "",
       "#EXTINF:-1,\xC3\x9Cn\xC3\xAF"
       "code \xE0\xA4\x85\nhttp://a\n"},
      {"a UTF-8 byte order mark is dropped when the body decides", "\xEF\xBB\xBF#EXTINF:-1,A\n", "",
       "#EXTINF:-1,A\n"},
      {"but kept when a charset was named", "\xEF\xBB\xBF#EXTINF:-1,A\n",
       "text/plain; charset=utf-8", "\xEF\xBB\xBF#EXTINF:-1,A\n"},
      // Bytes that do not decode.
      {"invalid UTF-8: one U+FFFD per maximal ill-formed part",
       "a\xFF"
       "b\xC0\xAF"
       "c\xED\xA0\x80"
       "d\xF0\x9F\x98"
       "e\xE2\x82",
       "application/json",
       "a" + FFFD + "b" + FFFD + FFFD + "c" + FFFD + FFFD + FFFD + "d" + FFFD + "e" + FFFD},
      {"unassigned byte of a single-byte charset",
       "a\xA1"
       "b",
       "text/plain; charset=ISO-8859-8", "a" + FFFD + "b"},
      {"ASCII charset with a high byte",
       "a\x80"
       "b",
       "text/plain; charset=us-ascii", "a" + FFFD + "b"},
      {"empty body", "", "text/plain; charset=utf-8", ""},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(decode_body(c.body, c.content_type), c.expected);
    // The owning variant must give the same text whether it reuses the buffer or not.
    EXPECT_EQ(decode_owned_body(c.body, c.content_type), c.expected);
  }
}

TEST(DecodeBody, LargeLatin1BodyConvertsEveryByte) {
  std::string body;
  for (int i = 0; i < 100000; ++i) body.push_back(static_cast<char>(i % 256));
  std::size_t high = 0;
  for (char c : body) high += static_cast<unsigned char>(c) >= 0x80;
  const std::string text = decode_body(body, "text/plain");
  EXPECT_EQ(text.size(), body.size() + high);                   // a byte from 0x80 up takes two
  EXPECT_EQ(text.substr(0xE9 + (0xE9 - 0x80), 2), "\xC3\xA9");  // the first 0xE9 is U+00E9
  EXPECT_TRUE(is_valid_utf8(text));
}

TEST(DecodeBody, ArbitraryBytesAlwaysGiveValidUtf8) {
  // A crude generator is enough: every content type path must come out as valid UTF-8.
  std::string body;
  testing::Lcg random(12345);
  for (int i = 0; i < 5000; ++i) body.push_back(static_cast<char>(random.next()));
  for (const char* type : {"", "text/plain", "application/json", "x/y; charset=utf-8",
                           "x/y; charset=shift_jis", "x/y; charset=utf-16"}) {
    SCOPED_TRACE(type);
    EXPECT_TRUE(is_valid_utf8(decode_body(body, type)));
  }
}

TEST(CharsetForContentType, NamesTheDecoderOrLeavesItToTheBody) {
  EXPECT_EQ(charset_for_content_type("text/plain; charset=\"koi8-r\""), "koi8-r");
  EXPECT_EQ(charset_for_content_type("text/html"), "ISO-8859-1");
  EXPECT_EQ(charset_for_content_type("application/json"), "UTF-8");
  EXPECT_EQ(charset_for_content_type("audio/x-mpegurl"), "");
  EXPECT_EQ(charset_for_content_type(""), "");
}

TEST(IsValidUtf8, Boundaries) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain ascii text that is longer than sixteen bytes"));
  EXPECT_TRUE(
      is_valid_utf8("\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF"));
  EXPECT_FALSE(is_valid_utf8("\xC1\xBF"));              // overlong
  EXPECT_FALSE(is_valid_utf8("\xE0\x9F\xBF"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));          // surrogate
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));      // past U+10FFFF
  EXPECT_FALSE(is_valid_utf8("0123456789abcdef\x80"));  // stray continuation after a fast block
  EXPECT_FALSE(is_valid_utf8("abc\xE2\x82"));           // cut short
}

// Only A-Z and a-z pair up. The bytes 0x20 apart just outside them ('@' and '`', '[' and '{') and
// non-ASCII letters (the second bytes of UTF-8 'É' and 'é'; Latin-1 'É' and 'é', which a Latin-1
// locale's tolower pairs) must not.
TEST(AsciiCompare, OnlyAsciiLettersIgnoreCase) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"utf-8", "UTF-8", true},
      {"UTF-8", "utf-8", true},
      {"hTtPs", "HtTpS", true},
      {"AZaz", "azAZ", true},
      {"http", "https", false},
      {"https", "http", false},
      {"@", "`", false},
      {"[", "{", false},
      {"^", "~", false},
      {"caf\xC3\x89", "caf\xC3\xA9", false},
      {"caf\xC9", "caf\xE9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << ::testing::PrintToString(c.a) << " vs " << ::testing::PrintToString(c.b));
    EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal);
    EXPECT_EQ(ascii_iequals(c.b, c.a), c.equal);
    EXPECT_EQ(ascii_istarts_with(std::string(c.a) + "://x", std::string(c.b) + "://"), c.equal);
  }
  EXPECT_TRUE(ascii_istarts_with("HTTP://host", "http://"));
  EXPECT_TRUE(ascii_istarts_with("http", ""));
  EXPECT_FALSE(ascii_istarts_with("http:/", "http://"));
  EXPECT_FALSE(ascii_istarts_with("", "h"));
}

}  // namespace
}  // namespace kestro
