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

// A name longer than the row shows is measured as it shows: its first DISPLAY_NAME_LIMIT
// characters and the "…" (one column), whatever its length, so that it does not outrank a wider
// shown name.
TEST(NameColumns, MeasureNamesCountsTheShownTextOfEveryRecord) {
  std::string wide_cut;
  for (int i = 0; i < 2500; ++i) wide_cut += "日";  // three bytes, two columns each
  ChannelList list = make_channel_list({{"A", "u1", "", ""},
                                        {"हिन्दी समाचार", "u2", "", ""},
                                        {std::string(70000, 'x'), "u3", "", ""},
                                        {std::string(DISPLAY_NAME_LIMIT, 'x'), "u4", "", ""},
                                        {wide_cut, "u5", "", ""}});
  ASSERT_EQ(list.columns.size(), 5u) << "make_channel_list measures";
  EXPECT_EQ(list.columns[0], 1);
  EXPECT_EQ(list.columns[1], 12);
  EXPECT_EQ(list.columns[2], DISPLAY_NAME_LIMIT + 1) << "cut, with its ellipsis";
  EXPECT_EQ(list.columns[3], DISPLAY_NAME_LIMIT) << "exactly the limit shows whole";
  EXPECT_EQ(list.columns[4], 2 * DISPLAY_NAME_LIMIT + 1) << "cut by characters, not bytes";
  EXPECT_EQ(shown_name_bytes(wide_cut), 3 * DISPLAY_NAME_LIMIT);
}

}  // namespace
}  // namespace kestro
