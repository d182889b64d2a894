// Search over the channel list: full Unicode lower-casing on both sides, substring of the name.

#include "catalogue/channel_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/channel_records.h"
#include "support/lcg.h"

namespace kestro {
namespace {

using testing::records_of;

TEST(LowerText, Cases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"zee tv 24x7", "zee tv 24x7"},
      {"ZEE TV [HD] @ 1080P", "zee tv [hd] @ 1080p"},
      {"Daystar ESPA\xC3\x91OL", "daystar espa\xC3\xB1ol"},      // Ñ -> ñ next to ASCII
      {"\xC3\x80\xC3\x89\xC3\x8E", "\xC3\xA0\xC3\xA9\xC3\xAE"},  // ÀÉÎ -> àéî
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                   // İ -> i + U+0307 (one-to-many)
      {"I", "i"},                                                // root locale, not Turkish
      {"\xC4\xB1", "\xC4\xB1"},                                  // dotless ı stays
      {"STRA\xC3\x9F"
       "E",
       "stra\xC3\x9F"
       "e"},                                                                     // ß stays ß
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ -> οδος
      {"\xCE\xA3\xCE\x91\xCE\xA3 TV", "\xCF\x83\xCE\xB1\xCF\x82 tv"},  // ΣΑΣ -> σας: final sigma
      {"\xD0\xA2\xD0\x92 \xD0\xA6\xD0\xB5\xD0\xBD\xD1\x82\xD1\x80",
       "\xD1\x82\xD0\xB2 \xD1\x86\xD0\xB5\xD0\xBD\xD1\x82\xD1\x80"},  // ТВ Центр
      {"\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80",
       "\xE0\xA4\xB9\xE0\xA4\xBF\xE0\xA4\xA8\xE0\xA5\x8D\xE0\xA4\xA6\xE0\xA5\x80"},  // हिन्दी
      {"\xC7\x85", "\xC7\x86"},                  // titlecase ǅ -> ǆ
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret, outside the BMP
      {"A\xFF"
       "B",
       "a\xEF\xBF\xBD"
       "b"},  // invalid byte read as U+FFFD
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(lower_text(input), expected);
  }
}

ChannelList sample_list() {
  return make_channel_list({
      {"NDTV NEWS", "https://ndtv.example/news/index.m3u8", "", ""},
      {"Zee TV", "https://zee.example/tv.m3u8", "", ""},
      {"TV9 Kannada", "https://tv9.example/kannada.m3u8", "", ""},
      {"\xC4\xB0stanbul TV", "https://ist.example/a.m3u8", "", ""},  // İstanbul TV
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 TV", "https://greek.example/b.m3u8", "", ""},  // ΟΔΟΣ TV
      {"news 24", "https://news24.example/c.m3u8", "", ""},
      {"Zee TV", "https://zee.example/tv.m3u8", "", ""},
  });
}

TEST(ChannelList, LowersEveryNameOnceAlongsideTheChannels) {
  const ChannelList list = sample_list();
  ASSERT_EQ(list.channels.size(), 7u);
  ASSERT_EQ(list.lowered.size(), 7u);
  EXPECT_EQ(list.at(0).name, "NDTV NEWS");
  EXPECT_EQ(list.lowered[0], "ndtv news");
  EXPECT_EQ(list.lowered[3], "i\xCC\x87stanbul tv");
}

TEST(FilterChannels, Cases) {
  const ChannelList list = sample_list();
  const std::vector<std::pair<std::string, std::vector<std::uint32_t>>> cases = {
      {"", {0, 1, 2, 3, 4, 5, 6}},  // empty text keeps all, in order
      {"news", {0, 5}},             // lower-case text finds capitals
      {"NEWS", {0, 5}},             // and the other way round
      {"zee tv", {1, 6}},           // duplicates both kept
      {" tv", {1, 3, 4, 6}},        // a space must match a space: not "TV9"
      {"tv ", {0}},                 // no trimming: "ndtv news", but not "Zee TV"
      {"ee t", {1, 6}},             // any substring
      {"example", {}},              // names only, never URLs
      {"m3u8", {}},
      {"\xC4\xB0STANBUL", {3}},  // İSTANBUL -> i + U+0307 + stanbul
      {"i\xCC\x87stan", {3}},
      {"istanbul", {}},  // full mapping: the dot is part of the lowered name
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", {4}},  // ΟΔΟΣ: final sigma on both sides
      {"\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83", {}},   // οδοσ with the medial sigma does not match
      {"x", {}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE("search \"" + text + "\"");
    EXPECT_EQ(filter_channels(list, text), expected);
  }
}

TEST(FilterChannels, EmptyListAndLargeList) {
  EXPECT_TRUE(filter_channels(make_channel_list({}), "a").empty());
  EXPECT_TRUE(filter_channels(make_channel_list({}), "").empty());

  std::vector<Channel> many;
  for (int i = 0; i < 100000; ++i) {
    many.push_back({(i % 1000 == 0 ? "Special " : "Channel ") + std::to_string(i),
                    "http://x/" + std::to_string(i), "", ""});
  }
  const ChannelList list = make_channel_list(std::move(many));
  const std::vector<std::uint32_t> found = filter_channels(list, "SPECIAL");
  ASSERT_EQ(found.size(), 100u);
  for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i], i * 1000);
}

TEST(ChannelList, RecordsReadInPlaceAndSurviveCopies) {
  const std::vector<Channel> channels = {
      {"NDTV NEWS", "https://ndtv.example/news/index.m3u8", "Agent/1.0", ""},
      {"", "http://empty.name/", "", "https://ref/"},
      {"Zee TV", "https://zee.example/tv.m3u8", "", ""},
  };
  auto original = std::make_unique<ChannelList>(make_channel_list(channels));
  const ChannelList copy = *original;
  original.reset();  // the copy's views must not point into the original's buffer
  ASSERT_EQ(copy.size(), 3u);
  EXPECT_EQ(records_of(copy), channels);
  for (std::size_t i = 0; i < channels.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(copy.at(i), ChannelRef(channels[i]));
    EXPECT_EQ(copy.lowered_name(i), lower_text(channels[i].name));
  }
  EXPECT_THROW(copy.at(3), std::out_of_range);
  EXPECT_THROW(copy.lowered_name(3), std::out_of_range);
}

TEST(FilterChannels, AMatchNeverSpansTwoNames) {
  // The lowered names lie one after another in one buffer; "bc" occurs there across "ab" + "cd".
  const ChannelList list = make_channel_list({
      {"ab", "http://1", "", ""},
      {"cd", "http://2", "", ""},
      {"", "http://3", "", ""},
      {"e", "http://4", "", ""},
      {"abcd", "http://5", "", ""},
      {"d", "http://6", "", ""},
      {"b", "http://7", "", ""},
  });
  const std::vector<std::pair<std::string, std::vector<std::uint32_t>>> cases = {
      {"bc", {4}},       // only the name that holds it whole
      {"de", {}},        // across an empty name too
      {"dd", {}},        // "abcd" + "d"
      {"d", {1, 4, 5}},  // a match at the very end of a name
      {"b", {0, 4, 6}},  // and at the very end of the buffer
      {"abcd", {4}},     // the whole name
      {"abcdd", {}},     // longer than any name
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE("search \"" + text + "\"");
    EXPECT_EQ(filter_channels(list, text), expected);
  }
}

// Against the plain reading (lower each name, look for the lowered text in it) on names and texts
// made of a few letters, so that matches start, end and straddle everywhere; and a list whose
// names were never lowered gives the same.
TEST(FilterChannels, MatchesAPlainSearchOfEachName) {
  const std::vector<std::string> letters = {"a",        "B", "b",        " ",
                                            "\xC4\xB0", "i", "\xCE\xA3", "\xCF\x82"};
  testing::Lcg random(99);
  const auto word = [&](unsigned max_letters) { return random.text(letters, max_letters); };
  std::vector<Channel> channels;
  for (int i = 0; i < 400; ++i)
    channels.push_back({word(6), "http://x/" + std::to_string(i), "", ""});
  const ChannelList list = make_channel_list(channels);
  ChannelList unlowered;
  unlowered.channels = ChannelRecords(channels);
  ASSERT_FALSE(unlowered.names_lowered());
  for (int round = 0; round < 300; ++round) {
    const std::string text = word(3);
    std::vector<std::uint32_t> expected;
    for (std::size_t i = 0; i < channels.size(); ++i) {
      if (lower_text(channels[i].name).find(lower_text(text)) != std::string::npos) {
        expected.push_back(static_cast<std::uint32_t>(i));
      }
    }
    SCOPED_TRACE("search \"" + text + "\"");
    ASSERT_EQ(filter_channels(list, text), expected);
    ASSERT_EQ(filter_channels(unlowered, text), expected);
  }
}

}  // namespace
}  // namespace kestro
