// The M3U subset: which lines make records, what names and URLs they get, where lines break, and
// which stream request headers each record carries.

#include "catalogue/m3u/m3u.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/channel_records.h"
#include "support/lcg.h"
#include "support/reference_m3u.h"
#include "unit/catalogue/test_support.h"

namespace kestro {
namespace {

using testing::Lcg;
using testing::parse_records;
using testing::read_file;
using testing::rec;
using testing::reference_parse;
using testing::test_data;

// One input text and the records it must give, in order. The text is a std::string and not a C
// string because one case holds a NUL byte, which would end a C string early. That case passes its
// length by hand: 11 bytes of "#EXTINF:-1,", 5 of name, a break, 8 of URL and a break make 26, so
// the count must change with the text.
struct ParseCase {
  // Shown through SCOPED_TRACE when a case fails, so it states the rule that the case pins down.
  const char* label;
  std::string text;
  std::vector<Channel> expected;
};

// The table is a function-local static: it is built on the first call and lives until the program
// ends, so the returned reference stays valid. In the expectations, rec with two arguments stands
// for a record whose user agent and referrer are both empty, so these cases also show that no
// header appears unasked.
const std::vector<ParseCase>& parse_cases() {
  static const std::vector<ParseCase> cases = {
      {"header then alternating titles and streams",
       "#EXTM3U\n#EXTINF:-1,One\nhttp://a/1\n#EXTINF:-1,Two\nhttps://a/2\n",
       {rec("One", "http://a/1"), rec("Two", "https://a/2")}},
      {"title after the comma that ends the attributes",
       "#EXTINF:-1 tvg-id=\"Zee.in@SD\" group-title=\"Movies\",Zee Cinema (1080p)\nhttp://z\n",
       {rec("Zee Cinema (1080p)", "http://z")}},
      {"comma inside a quoted value is not the name's comma",
       "#EXTINF:-1 tvg-name=\"News, Live\" group-title=\"News\",Real Title\nhttp://n\n",
       {rec("Real Title", "http://n")}},
      {"several quoted values with commas",
       "#EXTINF:-1 a=\"x,y\" b=\"\" c=\",\",T\nhttp://t\n",
       {rec("T", "http://t")}},
      {"quotes that never close fall back to the first comma",
       "#EXTINF:-1 tvg-name=\"News, Live,Title\nhttp://n\n",
       {rec(" Live,Title", "http://n")}},
      {"unclosed quote after the name's comma does not matter",
       "#EXTINF:-1 a=\"x\",Name \"quoted\nhttp://n\n",
       {rec("Name \"quoted", "http://n")}},
      {"commas only inside quotes give Unknown",
       "#EXTINF:-1 tvg-name=\"A, B\"\nhttp://u\n",
       {rec("Unknown", "http://u")}},
      {"no comma gives Unknown",
       "#EXTINF:-1 tvg-id=\"x\"\nhttp://u\n",
       {rec("Unknown", "http://u")}},
      {"a comma that is the last character gives Unknown",
       "#EXTINF:-1 tvg-id=\"x\",\nhttp://u\n",
       {rec("Unknown", "http://u")}},
      {"a later trailing comma belongs to the name",
       "#EXTINF:-1,Title,\nhttp://t\n",
       {rec("Title,", "http://t")}},
      {"a name that is just a comma", "#EXTINF:,,\nhttp://c\n", {rec(",", "http://c")}},
      {"two streams under one title share its name",
       "#EXTINF:-1,Twice\nhttp://a/1\nhttp://a/2\n",
       {rec("Twice", "http://a/1"), rec("Twice", "http://a/2")}},
      {"the name is kept after a skipped line",
       "#EXTINF:-1,Kept\nhttp://a/1\n#EXTGRP:News\nhttp://a/2\n",
       {rec("Kept", "http://a/1"), rec("Kept", "http://a/2")}},
      {"capitals, leading space, other schemes and comments are skipped",
       "#EXTINF:-1,S\nHTTP://caps\n http://indented\nrtmp://r/live\nudp://@239.0.0.1:1234\n"
       "# http://comment\n\nhttps://kept\n",
       {rec("S", "https://kept")}},
      {"directives are case-sensitive and matched at the first character",
       "#EXTINF:-1,First\n#extinf:-1,lower\n #EXTINF:-1,indented\nhttp://a\n",
       {rec("First", "http://a")}},
      {"any line starting with #EXTINF is a title",
       "#EXTINFO:-1,Odd\nhttp://o\n",
       {rec("Odd", "http://o")}},
      {"a stream before any title is Unknown",
       "http://first\n#EXTINF:-1,Later\nhttp://second\n",
       {rec("Unknown", "http://first"), rec("Later", "http://second")}},
      {"spaces around names and URLs survive",
       "#EXTINF:-1,  Spaced  \nhttp://s/1  \n",
       {rec("  Spaced  ", "http://s/1  ")}},
      {"a URL is the whole line, schemes included that only start with http",
       "#EXTINF:-1,X\nhttpfoo\nhttp\n",
       {rec("X", "httpfoo"), rec("X", "http")}},
      {"duplicates are kept in order",
       "#EXTINF:-1,D\nhttp://d\n#EXTINF:-1,D\nhttp://d\n",
       {rec("D", "http://d"), rec("D", "http://d")}},
      {"CR LF line ends leave no CR behind",
       "#EXTM3U\r\n#EXTINF:-1,Win\r\nhttp://w\r\n",
       {rec("Win", "http://w")}},
      {"CR then CR LF is an empty line between",
       "#EXTINF:-1,A\r\r\nhttp://a\r\n",
       {rec("A", "http://a")}},
      {"no break after the last line",
       "#EXTINF:-1,Last\nhttp://last",
       {rec("Last", "http://last")}},
      {"NBSP, em dash and other non-ASCII text are not breaks",
       "#EXTINF:-1,Caf\xC3\xA9\xC2\xA0TV \xE2\x80\x94 \xE2\x80\xA6\nhttp://c\n",
       {rec("Caf\xC3\xA9\xC2\xA0TV \xE2\x80\x94 \xE2\x80\xA6", "http://c")}},
      {"tab and NUL are not breaks",
       std::string("#EXTINF:-1,T\tN\0X\nhttp://t\n", 26),
       {rec(std::string("T\tN\0X", 5), "http://t")}},
      {"empty text", "", {}},
      {"only breaks", "\n\r\n\r\x0b\x0c", {}},
  };
  return cases;
}

// Compares whole record lists, so a missing record, an extra one or a changed order fails just as
// a wrong name does. For the unclosed-quote case, the single quote before News never closes, so
// the parser goes back to the first comma, the one after News, and the name becomes " Live,Title"
// with its leading space.
TEST(ParseChannelList, Cases) {
  for (const ParseCase& c : parse_cases()) {
    SCOPED_TRACE(c.label);
    // EXPECT rather than ASSERT, so one broken rule does not hide the results of the cases after
    // it.
    EXPECT_EQ(parse_records(c.text), c.expected);
  }
}

// Each of the eleven line breaks ends a line, wherever it falls relative to the 64-byte blocks
// that the scanner works in.
TEST(ParseChannelList, EveryLineBreak) {
  // A break takes one, two or three bytes. NEL, LS and PS are given as their UTF-8 bytes, so the
  // parser has to recognise a sequence there and not a single control character.
  const std::vector<std::pair<const char*, std::string>> breaks = {
      {"LF", "\n"},
      {"CR", "\r"},
      {"CR LF", "\r\n"},
      {"VT", "\x0b"},
      {"FF", "\x0c"},
      {"FS 0x1C", "\x1c"},
      {"GS 0x1D", "\x1d"},
      {"RS 0x1E", "\x1e"},
      {"NEL U+0085", "\xC2\x85"},
      {"LS U+2028", "\xE2\x80\xA8"},
      {"PS U+2029", "\xE2\x80\xA9"},
  };
  for (const auto& [label, brk] : breaks) {
    // The title prefix is 11 bytes and "N" is one more, so the first break starts at byte 12 +
    // pad, and the one after the first URL at 22 + pad + the length of the break. With pad 40,
    // that second break starts at byte 63 for LF and at byte 64 for CR LF: on either side of a
    // 64-byte boundary counted from the start of the text.
    for (std::size_t pad : {0u, 40u, 47u, 48u, 60u, 61u, 62u, 63u, 64u, 130u}) {
      SCOPED_TRACE(std::string(label) + ", name padded by " + std::to_string(pad));
      const std::string name = "N" + std::string(pad, 'x');
      // The same break is used four times: after a title, after a URL that another URL follows,
      // after a URL that a title follows, and after the second title. The last URL has none, so
      // the end of the text must close that line. A break that went unnoticed would glue two lines
      // together and lose a record or lengthen a name or URL.
      const std::string text = "#EXTINF:-1," + name + brk + "http://a/1" + brk + "http://a/2" +
                               brk + "#EXTINF:-1,B" + brk + "http://b";
      EXPECT_EQ(parse_records(text),
                (std::vector<Channel>{rec(name, "http://a/1"), rec(name, "http://a/2"),
                                      rec("B", "http://b")}));
    }
  }
}

// A lead byte of U+0085 / U+2028 at the very end, or with the wrong continuation, is text.
TEST(ParseChannelList, TruncatedSeparatorsAreText) {
  // The lead byte is the last byte of the text, so the parser has to decide without a byte after
  // it, and the URL must keep the 0xC2.
  EXPECT_EQ(parse_records("#EXTINF:-1,A\nhttp://a\xC2"),
            (std::vector<Channel>{rec("A", "http://a\xC2")}));
  // Two of the three bytes of LS or PS are there and then the text ends; both stay in the URL.
  EXPECT_EQ(parse_records("#EXTINF:-1,A\nhttp://a\xE2\x80"),
            (std::vector<Channel>{rec("A", "http://a\xE2\x80")}));
  // 0xA7 is one below the 0xA8 that would make this LS, so a check of just the first two bytes, or
  // a range that starts one too low, would cut the name here.
  EXPECT_EQ(parse_records("#EXTINF:-1,A\xE2\x80\xA7\nhttp://a"),
            (std::vector<Channel>{rec("A\xE2\x80\xA7", "http://a")}));
}

// The two header sources have different lifetimes. Attribute values last as long as the title they
// stand on and are replaced by the next title. Option values wait for the next stream line and are
// used up by it, and a title in between does not drop them, as case N shows. When both are
// present, the choice is made for each header separately, and an empty option value counts as
// absent.
TEST(ParseChannelList, StreamRequestOptions) {
  // In the last case the title has five quotes, so the fifth stays open and the first comma ends
  // the attributes, although it lies between quotes. The second http-user-agent value opens before
  // that comma and closes after it, so it does not count and the earlier "1" is used. What follows
  // the comma, two quote characters, is the name.
  const std::vector<ParseCase> cases = {
      {"#EXTVLCOPT lines between title and stream",
       "#EXTINF:-1,Opt\n#EXTVLCOPT:http-user-agent=Agent/1.0\n"
       "#EXTVLCOPT:http-referrer=https://ref.example/\nhttp://o\n",
       {rec("Opt", "http://o", "Agent/1.0", "https://ref.example/")}},
      {"attributes of the title",
       "#EXTINF:-1 http-user-agent=\"Attr UA\" http-referrer=\"https://attr/\",A\nhttp://a\n",
       {rec("A", "http://a", "Attr UA", "https://attr/")}},
      {"the #EXTVLCOPT line wins over the attribute, each header on its own",
       "#EXTINF:-1 http-user-agent=\"Attr UA\" http-referrer=\"https://attr/\",B\n"
       "#EXTVLCOPT:http-user-agent=Opt UA\nhttp://b\n",
       {rec("B", "http://b", "Opt UA", "https://attr/")}},
      {"an option line belongs to the next stream line only",
       "#EXTINF:-1,C\n#EXTVLCOPT:http-referrer=https://once/\nhttp://c/1\nhttp://c/2\n"
       "#EXTINF:-1,D\nhttp://d\n",
       {rec("C", "http://c/1", "", "https://once/"), rec("C", "http://c/2"), rec("D", "http://d")}},
      {"an option line before a second stream of a title",
       "#EXTINF:-1,E\nhttp://e/1\n#EXTVLCOPT:http-user-agent=Second\nhttp://e/2\n",
       {rec("E", "http://e/1"), rec("E", "http://e/2", "Second")}},
      {"attributes belong to every stream under the title, and to no other title",
       "#EXTINF:-1 "
       "http-referrer=\"https://r/\",F\nhttp://f/1\nhttp://f/2\n#EXTINF:-1,G\nhttp://g\n",
       {rec("F", "http://f/1", "", "https://r/"), rec("F", "http://f/2", "", "https://r/"),
        rec("G", "http://g")}},
      {"other #EXTVLCOPT options are ignored",
       "#EXTINF:-1,H\n#EXTVLCOPT:network-caching=1000\n#EXTVLCOPT:sout=#file{dst=/tmp/x}\n"
       "#EXTVLCOPT:http-user-agent\n#EXTVLCOPT:HTTP-USER-AGENT=caps\nhttp://h\n",
       {rec("H", "http://h")}},
      {"values keep commas, quotes and spaces",
       "#EXTINF:-1,I\n#EXTVLCOPT:http-user-agent= Mozilla/5.0 (KHTML, like Gecko) \"q\" "
       "\nhttp://i\n",
       {rec("I", "http://i", " Mozilla/5.0 (KHTML, like Gecko) \"q\" ")}},
      {"a quoted attribute value with a comma",
       "#EXTINF:-1 http-user-agent=\"Mozilla/5.0 (KHTML, like Gecko)\" group-title=\"News\",J\n"
       "http://j\n",
       {rec("J", "http://j", "Mozilla/5.0 (KHTML, like Gecko)")}},
      {"only whole attribute names count",
       "#EXTINF:-1 x-http-user-agent=\"no\" http-referrer-x=\"no\",K\nhttp://k\n",
       {rec("K", "http://k")}},
      {"attribute-like text in the name is part of the name",
       "#EXTINF:-1,L http-referrer=\"https://no/\"\nhttp://l\n",
       {rec("L http-referrer=\"https://no/\"", "http://l")}},
      {"an empty option value leaves the attribute",
       "#EXTINF:-1 http-user-agent=\"Attr\",M\n#EXTVLCOPT:http-user-agent=\nhttp://m\n",
       {rec("M", "http://m", "Attr")}},
      {"an option line before a title still goes to the next stream",
       "#EXTVLCOPT:http-referrer=https://early/\n#EXTINF:-1,N\nhttp://n\n",
       {rec("N", "http://n", "", "https://early/")}},
      {"with quotes that never close, only attributes before the first comma count",
       "#EXTINF:-1 http-referrer=\"https://r/\" a=\"x,Name http-user-agent=\"u\"\nhttp://o\n",
       {rec("Name http-user-agent=\"u\"", "http://o", "", "https://r/")}},
      {"with quotes that never close, a value past the first comma gives way to the one before",
       "#EXTINF http-user-agent=\"1\" http-user-agent=\",\"\"\nhttp://p\n",
       {rec("\"\"", "http://p", "1")}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(parse_records(c.text), c.expected);
  }
}

// Checks the parser against reference_parse, a second reading of the same rules, on texts nobody
// would write by hand. A change to the M3U rules has to be made in both, or this test fails.
TEST(ParseChannelList, MatchesAPlainLineByLineReading) {
  // The pieces are chosen to collide. Commas, quotes, LF and CR LF are listed twice and so have
  // two chances to be drawn. NBSP and the em dash share their first bytes with real breaks, and
  // the bare 0xC2 and 0xE2 0x80 are unfinished ones: 0xC2 followed by NEL must leave the first
  // 0xC2 as text and still break. The 70-byte run is longer than a 64-byte block, and the 13-byte
  // run shifts what follows. NUL needs the count constructor, since the literal "\0" would give an
  // empty string.
  const std::vector<std::string> tokens = {"#EXTINF:-1",
                                           "#EXTINF:",
                                           ",",
                                           ",",
                                           "\"",
                                           "\"",
                                           " ",
                                           "=",
                                           "a",
                                           "Z\xC3\xA9",
                                           "http",
                                           "http://x/",
                                           "h",
                                           "#EXTVLCOPT:http-user-agent=",
                                           "#EXTVLCOPT:http-referrer=",
                                           " http-user-agent=\"",
                                           " http-referrer=\"",
                                           "\n",
                                           "\n",
                                           "\r\n",
                                           "\r\n",
                                           "\r",
                                           "\x0b",
                                           "\x0c",
                                           "\x1c",
                                           "\x1d",
                                           "\x1e",
                                           "\xC2\x85",
                                           "\xE2\x80\xA8",
                                           "\xE2\x80\xA9",
                                           "\xC2",
                                           "\xE2\x80",
                                           "\xC2\xA0",
                                           "\xE2\x80\x94",
                                           "\t",
                                           std::string(1, '\0'),
                                           std::string(70, 'x'),
                                           std::string(13, 'y')};
  // The seed is fixed, so the round number in a failure message leads back to the same text.
  // Adding, removing or reordering tokens changes the texts of all rounds.
  Lcg random(2024);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random.text(tokens, 119);
    SCOPED_TRACE("round " + std::to_string(round));
    // ASSERT stops at the first mismatch, since later rounds would mostly repeat it. PrintToString
    // writes control bytes and NUL as escapes, which makes the failing text readable and fit to
    // paste into a case of its own.
    ASSERT_EQ(parse_records(text), reference_parse(text)) << ::testing::PrintToString(text);
  }
}

// The result is an index into the line, or npos when there is no name to point at. An empty name
// counts as none, which is why the parser's callers see "Unknown" and not an empty string for such
// titles.
TEST(ExtinfNameStart, PointsAfterTheNameComma) {
  const std::string line = "#EXTINF:-1 a=\"1,2\",Name";
  // The comma at index 15 is inside the quotes and is passed over; the one at 18 ends the
  // attributes, so the result is 19. ASSERT comes first because the npos checks say little if the
  // plain case is broken.
  ASSERT_EQ(extinf_name_start(line), line.find("Name"));
  // The quotes are balanced here, so the fallback to the first comma must not apply and the quoted
  // comma is not used.
  EXPECT_EQ(extinf_name_start("#EXTINF:-1 a=\"1,2\""), std::string_view::npos);
  // The comma is the last character, at index 10; the answer is npos and not 11, the length of the
  // line.
  EXPECT_EQ(extinf_name_start("#EXTINF:-1,"), std::string_view::npos);
}

// Real lines of the collection: title lines with attributes whose user agent holds a comma, the
// #EXTVLCOPT lines the generator adds under them, and a doubled option prefix.
TEST(ParseChannelList, RealOptionLines) {
  // The comma in "(KHTML, like Gecko)" matters: on a title line this value stands in quotes before
  // the name's comma, so taking the first comma would cut both the user agent and the name.
  const std::string chrome142 =
      "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
      "Chrome/142.0.0.0 Safari/537.36 Edg/142.0.0.0";
  // The value itself begins with the option prefix. The parser removes the prefix once, from the
  // start of the line, and must not strip it again.
  const std::string doubled =
      "#EXTVLCOPT:http-user-agent=Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
      "(KHTML, like Gecko) Chrome/147.0.0.0 Safari/537.36";
  // The records cover a referrer alone, a user agent alone, both and neither. Prag News, which has
  // neither, follows Power TV, which has a user agent, so a header that leaked from one stream to
  // the next would show up there.
  const std::vector<Channel> expected = {
      rec("Aadinath TV (396p)", "https://keralive.com/yupp/tv.php?c=aadinath-tv&e=.m3u8", "",
          "https://keralive.com/"),
      rec("Bharat24 (1080p)", "https://cdn.ottlive.co.in/bharat24/index.fmp4.m3u8", chrome142,
          "https://cdn.ottlive.co.in/bharat24/embed.html"),
      rec("Power TV (576p)", "https://powertvkannada.com/hls/stream.m3u8", chrome142),
      rec("Prag News (576p)", "http://103.78.149.54:8000/play/a03u/index.m3u8"),
      // The value is taken as written; the engine gets exactly what the playlist says.
      rec("Aastha SD (576p)", "http://103.175.73.12:8080/live/338/master.m3u8", doubled),
      // Without its option lines the title's own attributes still give both headers.
      rec("Bharat24 (1080p)", "https://cdn.ottlive.co.in/bharat24/index.fmp4.m3u8", chrome142,
          "https://cdn.ottlive.co.in/bharat24/embed.html"),
  };
  EXPECT_EQ(parse_records(read_file(test_data("extinf_options.m3u"))), expected);
}

// The India playlist of the collection, as served: every stream line is one record, in order,
// named by the title before it, with the user agent / referrer of the option lines between.
// The expectation comes from a plain line-by-line reading of the file (it has CR LF ends only).
TEST(ParseChannelList, RealIndiaPlaylist) {
  // The counts and the first record below are tied to this data file: replacing it means updating
  // 968, here and in TakesTheTextOverAsItsBuffer, as well as 82, 22 and the literal first record.
  const std::string text = read_file(test_data("in.m3u"));
  ASSERT_FALSE(text.empty());

  // A deliberately simple reading that shares no code with the parser. It ignores header
  // attributes on title lines, so it fits only a file in which those add nothing to what the
  // option lines give.
  std::vector<Channel> expected;
  // The name that a stream line would get before any title has been seen.
  std::string name = "Unknown";
  std::string ua;
  std::string ref;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // getline removes the LF but leaves the CR of a CR LF pair at the end of the line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // rfind with position 0 can match only at the start of the line, so this is a prefix test that
    // does not search the rest.
    if (line.rfind("#EXTINF", 0) == 0) {
      const std::size_t comma = line.find(',');  // no quoted commas in this file
      // A comma in the last position leaves no name: "#EXTINF:-1," has its comma at index 10 and a
      // size of 11, so it gives "Unknown" like a title without a comma.
      name = (comma == std::string::npos || comma + 1 == line.size()) ? "Unknown"
                                                                      : line.substr(comma + 1);
    } else if (line.rfind("#EXTVLCOPT:http-user-agent=", 0) == 0) {
      // 27 is the length of the prefix: 11 for "#EXTVLCOPT:" and 16 for "http-user-agent=".
      ua = line.substr(27);
    } else if (line.rfind("#EXTVLCOPT:http-referrer=", 0) == 0) {
      // 25 is again the prefix length, 11 plus 14 for "http-referrer=".
      ref = line.substr(25);
    } else if (line.rfind("http", 0) == 0) {
      // The name stays for further streams under the same title, while both option values are
      // cleared right after use, so that they reach one stream only.
      expected.push_back(rec(name, line, ua, ref));
      ua.clear();
      ref.clear();
    }
  }
  // Pins the plain reading itself before it is used as the yardstick; otherwise a slip in the loop
  // above could pass as an expectation.
  ASSERT_EQ(expected.size(), 968u);

  const std::vector<Channel> channels = parse_records(text);
  // Has to be an ASSERT: the loop below indexes both vectors with the same i, and a shorter
  // expected list would be read past its end.
  ASSERT_EQ(channels.size(), expected.size());
  std::size_t with_user_agent = 0;
  std::size_t with_referrer = 0;
  for (std::size_t i = 0; i < channels.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    EXPECT_EQ(channels[i], expected[i]);
    // Does not depend on the expectation: if the loop above left a CR in place and the parser did
    // too, the two would agree, and just these two checks would notice.
    EXPECT_EQ(channels[i].name.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(channels[i].url.find_first_of("\r\n"), std::string::npos);
    // The comparison gives a bool, which adds 1 for a record that has the header and 0 for one
    // that does not.
    with_user_agent += !channels[i].user_agent.empty();
    with_referrer += !channels[i].referrer.empty();
  }
  // 82 user-agent and 22 referrer option lines, each directly above a stream line.
  EXPECT_EQ(with_user_agent, 82u);
  EXPECT_EQ(with_referrer, 22u);
  // A literal record, so the name, the URL and the user agent are each checked once against a
  // value that no reading of the file produced.
  EXPECT_EQ(channels[0], rec("7S Music (576p)", "http://103.175.73.12:8080/live/771/master.m3u8",
                             "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                             "(KHTML, like Gecko) Chrome/147.0.0.0 Safari/537.36"));
}

// Real playlists and one hand-made text with every line break and each way to an "Unknown" name,
// against the reference reading.
TEST(ParseChannelList, MatchesTheReferenceOnRealAndHandMadeTexts) {
  // Every line break, and each way to end up with "Unknown": a stream before any title, a title
  // without a comma, one whose comma ends the line, one whose commas are all quoted.
  const std::string hand_made =
      "http://before/any/title\n#EXTM3U\r\n#EXTINF:-1,LF\nhttp://lf\n#EXTINF:-1,CR\rhttp://cr\r"
      "#EXTINF:-1,VT\x0bhttp://vt\x0b#EXTINF:-1,FF\x0chttp://ff\x0c#EXTINF:-1,FS\x1chttp://fs\x1c"
      "#EXTINF:-1,GS\x1dhttp://gs\x1d#EXTINF:-1,RS\x1ehttp://rs\x1e"
      "#EXTINF:-1,NEL\xC2\x85http://nel\xC2\x85#EXTINF:-1,LS\xE2\x80\xA8http://ls\xE2\x80\xA8"
      "#EXTINF:-1,PS\xE2\x80\xA9http://ps\xE2\x80\xA9#EXTINF:-1 no-comma\nhttp://u/1\n"
      "#EXTINF:-1,\nhttp://u/2\n#EXTINF:-1 a=\"x,y\"\nhttp://u/3\n"
      "#EXTVLCOPT:http-referrer=https://r/\n#EXTINF:-1 http-user-agent=\"A, B\",Opt\r\nhttp://o";
  // The two files bring real-world lines; the hand-made text brings the breaks and fallbacks that
  // such files may not contain.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"in.m3u", read_file(test_data("in.m3u"))},
      {"extinf_options.m3u", read_file(test_data("extinf_options.m3u"))},
      {"hand-made", hand_made},
  };
  for (const auto& [label, text] : texts) {
    SCOPED_TRACE(label);
    const std::vector<Channel> expected = reference_parse(text);
    // Two empty results would compare equal, so an unreadable input or a reference that finds
    // nothing must stop the test here.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(parse_records(text), expected);
  }
  const std::vector<Channel> hand = parse_records(hand_made);
  // One stream before any title, ten for the single breaks from LF to PS, three with no usable
  // name and the last one make 15. The fixed indexes below rely on this count and order.
  ASSERT_EQ(hand.size(), 15u);
  EXPECT_EQ(hand[0].name, "Unknown");
  // PS is the tenth break in the text, after the untitled record at index 0. Getting the right
  // record here shows that none of the earlier breaks was missed or counted twice.
  EXPECT_EQ(hand[10], rec("PS", "http://ps"));
  for (std::size_t i : {11u, 12u, 13u}) EXPECT_EQ(hand[i].name, "Unknown") << hand[i].url;
  // The last record takes its user agent from the title's quoted attribute, comma included, and
  // its referrer from an option line above that title. It also ends without a break.
  EXPECT_EQ(hand[14], rec("Opt", "http://o", "A, B", "https://r/"));
}

// The records are views into the text, so parsing needs no copy of each name and URL. The test
// shows this by comparing addresses: a name or URL copied to storage of its own would lie outside
// the original range.
TEST(ParseChannelList, TakesTheTextOverAsItsBuffer) {
  // The text has to be long. Moving a long std::string normally hands over its heap buffer, so
  // addresses stay the same, while a very short one may be stored inside the string object and
  // would get a new address.
  std::string text = read_file(test_data("in.m3u"));
  // Both pointers must be taken before the move, since text no longer has a known content after
  // it. They stay meaningful because the list now owns the buffer, so the list must outlive their
  // use.
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const ChannelList list = parse_channel_list(std::move(text));
  ASSERT_EQ(list.size(), 968u);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const ChannelRef c = list.at(i);
    // The end of a view may equal the end of the buffer, as it does for a URL on a last line
    // without a break, hence <= and not <.
    ASSERT_TRUE(c.url.data() >= begin && c.url.data() + c.url.size() <= end) << i;
    ASSERT_TRUE(c.name.data() >= begin && c.name.data() + c.name.size() <= end) << i;
  }
  // This is where parse_channel_list differs from make_channel_list, whose result already holds
  // the lowered names. filter_channels gives the same matches for both kinds of list.
  EXPECT_FALSE(list.names_lowered());  // lowering is a step of its own
}

// Random texts of another token set, with the UTF-8 lead bytes and quotes at every position
// relative to the scanner's blocks, against the reference reading.
TEST(ParseChannelList, MatchesTheReferenceAtEveryBlockPosition) {
  // A smaller set than in the other random test, so breaks, quotes and commas come closer
  // together. The http-referrer piece opens a quote that only a later quote can close, so many
  // lines end with one open and take the first-comma path. The 70-byte run pushes the pieces after
  // it to another offset within the 64-byte blocks.
  const std::vector<std::string> tokens = {"#EXTINF:-1",
                                           ",",
                                           "\"",
                                           " ",
                                           "a",
                                           "http://x/",
                                           "#EXTVLCOPT:http-user-agent=",
                                           " http-referrer=\"",
                                           "\n",
                                           "\r\n",
                                           "\r",
                                           "\x0b",
                                           "\xC2\x85",
                                           "\xE2\x80\xA9",
                                           "\xC2",
                                           std::string(1, '\0'),
                                           std::string(70, 'x')};
  // A seed of its own and up to 149 pieces per text, so that a text usually spans many blocks.
  Lcg random(7);
  for (int round = 0; round < 2000; ++round) {
    const std::string text = random.text(tokens, 149);
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(parse_records(text), reference_parse(text)) << ::testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace kestro
