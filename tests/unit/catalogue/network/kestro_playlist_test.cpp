// The built kestro-playlist: records of a file or URL as the player reads them, and its errors.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "unit/catalogue/test_support.h"

namespace kestro {
namespace {

using testing::PlaylistServer;
using testing::ProcessResult;
using testing::run_process;
using testing::test_data;

const std::string SMALL_LINES =
    "DD National (576p)\thttps://example.in/dd/national.m3u8\n"
    "Daystar Espa\xC3\xB1ol (720p)\thttps://example.us/daystar/playlist.m3u8\n"
    "Zee Cinema HD\thttp://127.0.0.1/zee/index.m3u8\n";

ProcessResult tool(std::vector<std::string> args) {
  args.insert(args.begin(), KESTRO_PLAYLIST_BIN);
  return run_process(args);
}

class KestroPlaylistTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("no_proxy", "*", 1);
    server_ = new PlaylistServer(std::string(KESTRO_TEST_DATA) + "/catalogue");
  }
  static void TearDownTestSuite() { delete server_; }
  static inline PlaylistServer* server_ = nullptr;
};

TEST_F(KestroPlaylistTest, PrintsTheRecordsOfAFile) {
  const ProcessResult r = tool({test_data("small.m3u")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, SMALL_LINES);
  EXPECT_EQ(r.err, "");
}

TEST_F(KestroPlaylistTest, OptionsAddUserAgentAndReferrerColumns) {
  const ProcessResult r = tool({"--options", test_data("small.m3u")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "DD National (576p)\thttps://example.in/dd/national.m3u8\t\thttps://example.in/\n"
            "Daystar Espa\xC3\xB1ol (720p)\thttps://example.us/daystar/playlist.m3u8\t\t\n"
            "Zee Cinema HD\thttp://127.0.0.1/zee/index.m3u8\tMozilla/5.0 (X11; Linux, like "
            "Gecko)\t\n");
}

TEST_F(KestroPlaylistTest, FilterIsThePlayersSearch) {
  const ProcessResult r = tool({"--filter", "ESPAÑOL", test_data("small.m3u")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Daystar Espa\xC3\xB1ol (720p)\thttps://example.us/daystar/playlist.m3u8\n");
  // URLs are not searched; the = form works too.
  const ProcessResult none = tool({"--filter=example", test_data("small.m3u")});
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "");
}

TEST_F(KestroPlaylistTest, FileEncodingIsDetected) {
  // A Latin-1 file: the detector, not a content type, decides.
  testing::TempDir dir;
  const std::string path = (dir.path() / "latin1.m3u").string();
  std::ofstream(path, std::ios::binary)
      << "#EXTM3U\n#EXTINF:-1,T\xE9l\xE9 M\xE9tropole\nhttp://a/1\n#EXTINF:-1,Espa\xF1"
         "a Televisi\xF3n\nhttp://a/2\n#EXTINF:-1,M\xFCnchen TV \xE0 la carte\nhttp://a/3\n";
  const ProcessResult r = tool({path});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "T\xC3\xA9l\xC3\xA9 M\xC3\xA9tropole\thttp://a/1\n"
            "Espa\xC3\xB1"
            "a Televisi\xC3\xB3n\thttp://a/2\n"
            "M\xC3\xBCnchen TV \xC3\xA0 la carte\thttp://a/3\n");
}

TEST_F(KestroPlaylistTest, UrlGivesTheSameRecordsAsTheFile) {
  const ProcessResult r = tool({server_->url("/small.m3u?gzip=1")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, SMALL_LINES);
  // An empty playlist is not an error.
  const ProcessResult empty = tool({server_->url("/no-such-file.m3u")});
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out, "");
}

TEST_F(KestroPlaylistTest, RealPlaylistCount) {
  const ProcessResult r = tool({server_->url("/in.m3u")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::size_t lines = 0;
  for (char c : r.out) lines += c == '\n';
  EXPECT_EQ(lines, 968u);
}

TEST_F(KestroPlaylistTest, ErrorsExitWithOne) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"/no/such/file.m3u"}, "cannot read /no/such/file.m3u"},
      {{"--bogus", test_data("small.m3u")}, "unknown option '--bogus'"},
      {{}, "no FILE or URL given"},
      {{"--filter"}, "--filter needs a TEXT"},
      {{test_data("small.m3u"), test_data("in.m3u")}, "more than one FILE or URL"},
      {{"http://127.0.0.1:1/x.m3u"}, "download of http://127.0.0.1:1/x.m3u failed"},
      {{server_->url("/redirect?hops=1&to=file:///etc/hostname")}, "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ProcessResult r = tool(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST_F(KestroPlaylistTest, HelpExplainsUsage) {
  const ProcessResult r = tool({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Usage: kestro-playlist [--filter TEXT] [--options] FILE-or-URL"),
            std::string::npos);
  EXPECT_NE(r.out.find("--options"), std::string::npos);
}

}  // namespace
}  // namespace kestro
