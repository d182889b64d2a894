// The playlist sources: categories, their URLs, and the mirror base from the environment.

#include "catalogue/sources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace kestro {
namespace {

// Vector equality compares position by position, so a reordered, added or dropped category fails
// here as much as a renamed one.
TEST(Sources, CategoriesInChooserOrder) {
  EXPECT_EQ(category_names(),
            (std::vector<std::string>{"All Indian Channels", "Hindi", "Bangla", "Tamil", "Telugu",
                                      "Malayalam", "Kannada", "Marathi", "Punjabi", "Gujarati",
                                      "Assamese", "Odia", "Urdu", "Konkani", "Nepali", "English"}));
}

// Every category of the chooser has a playlist of its own under the base, and each one is a file
// the mirror layout holds (tests/data/demo mirrors the collection's folders).
TEST(Sources, EveryCategoryHasItsOwnPlaylistInTheCollection) {
  // The prefix is taken from playlist_base() rather than written out, so the checks hold for
  // whatever base this process resolved from its environment.
  const std::string base = playlist_base() + "/iptv/";
  std::set<std::string> urls;
  for (const std::string& category : category_names()) {
    SCOPED_TRACE(category);
    const std::string url = playlist_url(category);
    // This has to be an ASSERT: an empty or shorter URL would make substr(base.size()) below
    // throw. For Tamil the part left after the base is "languages/tam.m3u", looked up under demo/.
    ASSERT_EQ(url.rfind(base, 0), 0u) << url;
    EXPECT_TRUE(url.ends_with(".m3u")) << url;
    EXPECT_TRUE(std::filesystem::is_regular_file(std::string(KESTRO_TEST_DATA) + "/demo/" +
                                                 url.substr(base.size())))
        << url << " is not in the collection's layout";
    urls.insert(url);
  }
  // The set drops repeats, so it is smaller than the category list as soon as two names give the
  // same URL.
  EXPECT_EQ(urls.size(), category_names().size()) << "two categories share a playlist";
  EXPECT_EQ(playlist_url("All Indian Channels"), base + "countries/in.m3u");
  EXPECT_EQ(playlist_url("Tamil"), base + "languages/tam.m3u");
  EXPECT_EQ(playlist_url("hindi"), "");  // names are exact
  EXPECT_EQ(playlist_url("Sanskrit"), "");
}

TEST(Sources, DefaultBaseIsTheCollection) {
  EXPECT_EQ(PLAYLIST_BASE, "https://iptv-org.github.io");
  // A null pointer is what getenv returns for an unset variable.
  EXPECT_EQ(resolve_playlist_base(nullptr), "https://iptv-org.github.io");
}

TEST(Sources, EnvironmentOriginReplacesTheBase) {
  // Each pair is the raw value and the origin expected from it: one trailing slash goes and the
  // scheme becomes lower case, while the host's case and an explicit port, even :80, stay.
  const std::vector<std::pair<const char*, std::string>> accepted = {
      {"http://127.0.0.1:8000", "http://127.0.0.1:8000"},
      {"https://mirror.example.org/", "https://mirror.example.org"},
      {"HTTP://Mirror-1.example.org:80", "http://Mirror-1.example.org:80"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"http://localhost", "http://localhost"},
  };
  for (const auto& [value, origin] : accepted) {
    SCOPED_TRACE(value);
    std::string warning;
    EXPECT_EQ(resolve_playlist_base(value, &warning), origin);
    EXPECT_EQ(warning, "");
  }
}

TEST(Sources, AnythingElseInTheEnvironmentIsIgnoredWithOneLine) {
  // One trailing slash is accepted above, but two are not. Ports 0 and 99999 fall on either side
  // of the valid range.
  for (const char* value :
       {"ftp://127.0.0.1", "http://host/iptv", "http://host?x=1", "http://user@host",
        "127.0.0.1:8000", "http://", "http://host:", "http://host:99999", "http://host:0",
        "http:// host", "http://[::1", "http://host//", "file:///tmp"}) {
    SCOPED_TRACE(value);
    std::string warning;
    EXPECT_EQ(resolve_playlist_base(value, &warning), "https://iptv-org.github.io");
    EXPECT_NE(warning.find("KESTRO_PLAYLIST_BASE"), std::string::npos);
    EXPECT_NE(warning.find(value), std::string::npos);
    EXPECT_EQ(warning.find('\n'), std::string::npos);
  }
  std::string warning;
  EXPECT_EQ(resolve_playlist_base("", &warning), "https://iptv-org.github.io");
  EXPECT_EQ(warning, "");  // set but empty counts as unset
}

// playlist_base() reads the environment once per process, so each check runs in a fresh child.
TEST(SourcesDeathTest, PlaylistUrlUsesTheEnvironment) {
  // The threadsafe style starts the test program again for each child instead of only forking, so
  // a base already read by an earlier test in this process is not inherited.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("KESTRO_PLAYLIST_BASE", "http://127.0.0.1:8123/", 1);
        std::exit(playlist_url("Tamil") == "http://127.0.0.1:8123/iptv/languages/tam.m3u" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^$");
  // Two lookups must leave exactly one line on standard error: the anchored pattern allows a
  // single newline, at the end, so a warning repeated per lookup would fail.
  EXPECT_EXIT(
      {
        setenv("KESTRO_PLAYLIST_BASE", "gopher://nowhere", 1);
        const bool ok =
            playlist_url("All Indian Channels") ==
                "https://iptv-org.github.io/iptv/countries/in.m3u" &&
            playlist_url("Hindi") == "https://iptv-org.github.io/iptv/languages/hin.m3u";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "^KESTRO_PLAYLIST_BASE ignored[^\n]*gopher://nowhere\n$");
}

}  // namespace
}  // namespace kestro
