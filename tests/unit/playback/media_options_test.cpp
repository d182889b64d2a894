// A channel's request headers become exactly the engine's two HTTP options, and nothing else.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "playback/media_options.h"

namespace kestro {
namespace {

// Each row gives a user agent and a referrer, which go into a Channel whose other fields are
// fixed, and the whole vector media_options returns is compared with the expected one. Order,
// extra entries and changed characters therefore all fail a row.
const std::string CHROME_UA =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/147.0.0.0 Safari/537.36";

TEST(MediaOptions, Table) {
  struct Case {
    const char* why;
    std::string user_agent;
    std::string referrer;
    std::vector<std::string> expected;
  };
  using std::string_literals::operator""s;
  // The last row needs the s suffix: a plain "UA\0tail" would become a std::string that ends at
  // the NUL and reach media_options as a harmless "UA". The two line-break rows each pair a bad
  // value with a good one, to show that only the bad one is dropped.
  const std::vector<Case> cases = {
      {"none", "", "", {}},
      {"both, user agent first",
       CHROME_UA,
       "https://www.example.in/",
       {":http-user-agent=" + CHROME_UA, ":http-referrer=https://www.example.in/"}},
      {"user agent only", "VLC/3.0", "", {":http-user-agent=VLC/3.0"}},
      {"referrer only", "", "https://tulnit.com", {":http-referrer=https://tulnit.com"}},
      {"commas, quotes, spaces and '=' kept as they are",
       "a, \"b\" c='d'",
       " https://x.test/?a=1,b=\"2\" ",
       {":http-user-agent=a, \"b\" c='d'", ":http-referrer= https://x.test/?a=1,b=\"2\" "}},
      {"something that looks like another option stays inside the value",
       "x :sout=#file{dst=/tmp/y}",
       "",
       {":http-user-agent=x :sout=#file{dst=/tmp/y}"}},
      {"line feed drops the value",
       "UA\nX-Evil: 1",
       "https://ok.test/",
       {":http-referrer=https://ok.test/"}},
      {"carriage return drops the value",
       CHROME_UA,
       "https://a.test/\r",
       {":http-user-agent=" + CHROME_UA}},
      {"NUL byte drops the value", "UA\0tail"s, "ref\0"s, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Channel channel{"Name", "http://127.0.0.1/stream.m3u8", c.user_agent, c.referrer};
    EXPECT_EQ(media_options(channel), c.expected);
  }
}

}  // namespace
}  // namespace kestro
