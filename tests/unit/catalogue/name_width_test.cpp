// The worker's cheap width of a name: it must rank names as the list shows them, so that the
// list's sideways range, measured on the widest few only, covers the widest.

#include <gtest/gtest.h>

#include "catalogue/name_width.h"

namespace kestro {
namespace {

TEST(NameColumns, CountsWhatShowsNotBytes) {
  const std::vector<std::pair<std::string, std::uint32_t>> cases = {
      {"", 0},
      {"Aaj Tak HD", 10},
      {"हिन्दी", 5},        // ह ि न ् द ी: the vowel signs take room, the virama none
      {"தமிழ்", 4},         // த ம ி ழ ்
      {"日本テレビ", 10},  // wide
      {"Zee ⭐", 6},        // the star is wide
      {"e\xCC\x81t\xC3\xA9", 3},  // é as e + combining acute, and precomposed
      {"a\xE2\x80\x8D"
       "b",
       2},              // zero-width joiner
      {"\xFF\xFE", 2},  // invalid bytes show as replacement characters
  };
  for (const auto& [name, columns] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name_columns(name), columns);
  }
}

TEST(NameColumns, MeasureNamesFillsOneEntryPerRecordCapped) {
  ChannelList list = make_channel_list({{"A", "u1", "", ""},
                                        {"हिन्दी समाचार", "u2", "", ""},
                                        {std::string(70000, 'x'), "u3", "", ""}});
  ASSERT_EQ(list.columns.size(), 3u) << "make_channel_list measures";
  EXPECT_EQ(list.columns[0], 1);
  EXPECT_EQ(list.columns[1], 12);
  EXPECT_EQ(list.columns[2], 65535) << "capped, never wrapped round to a small width";
}

}  // namespace
}  // namespace kestro
