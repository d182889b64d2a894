// The built kestro-playlist: records of a file or URL as the player reads them, and its errors.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// A field cannot forge a column or a line: TAB, CR, LF and the backslash inside a name, URL or
// option print as \t, \r, \n and \\, so each line is one record and each TAB a column break.
TEST_F(KestroPlaylistTest, FieldsCannotForgeColumnsOrLines) {
  struct Case {
    const char* what;
    std::string playlist;
    std::string out;     // with --options
    std::string filter;  // a search that every record of the case matches
  };
  const std::vector<Case> cases = {
      {"a TAB in a name that shows a URL of its own", "#EXTINF:-1,Fake\thttp://evil/\nhttp://a/1\n",
       "Fake\\thttp://evil/\thttp://a/1\t\t\n", "fake"},
      {"a backslash, so that a name's own \\t is not a TAB",
       "#EXTINF:-1,C:\\TV\\t1 \\\nhttp://a/\\\n", "C:\\\\TV\\\\t1 \\\\\thttp://a/\\\\\t\t\n", "tv"},
      {"TABs in a URL that make option columns", "#EXTINF:-1,A\nhttp://a/1\tua\tref\n",
       "A\thttp://a/1\\tua\\tref\t\t\n", "a"},
      {"TABs in the options of a title and of a stream line",
       "#EXTINF:-1 http-referrer=\"r\tR\",A\n#EXTVLCOPT:http-user-agent=u\tU\nhttp://a/1\n",
       "A\thttp://a/1\tu\\tU\tr\\tR\n", "a"},
      // CR and LF break lines for the player as well: they end a field, never sit in one.
      {"a CR in a name is a line break, as in the player",
       "#EXTINF:-1,News\rhttp://evil/\r\nhttp://a/1\n",
       "News\thttp://evil/\t\t\nNews\thttp://a/1\t\t\n", "news"},
  };
  const std::filesystem::path full =
      std::filesystem::path(KESTRO_PLAYLIST_BIN).parent_path() / "kestro-playlist-full";
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = (dir.path() / "forged.m3u").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.playlist;
    std::vector<std::string> programs = {KESTRO_PLAYLIST_BIN};
    if (std::filesystem::exists(full)) programs.push_back(full.string());
    for (const std::string& program : programs) {
      SCOPED_TRACE(program);
      const ProcessResult with_options = run_process({program, "--options", path});
      EXPECT_EQ(with_options.exit_code, 0) << with_options.err;
      EXPECT_EQ(with_options.out, c.out);
      // Without --options, the first two of the same columns, searched or not.
      std::string two_columns;
      for (std::size_t from = 0; from < c.out.size();) {
        const std::size_t end = c.out.find('\n', from);
        const std::size_t second = c.out.find('\t', c.out.find('\t', from) + 1);
        two_columns += c.out.substr(from, second - from) + "\n";
        from = end + 1;
      }
      EXPECT_EQ(run_process({program, path}).out, two_columns);
      EXPECT_EQ(run_process({program, "--filter", c.filter, path}).out, two_columns);
    }
  }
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

// A UTF-8 byte order mark chose the encoding and is not text: the title on the first line after it
// names its channel, whichever of the two programs reads the file.
TEST_F(KestroPlaylistTest, ByteOrderMarkBeforeATitleIsNotText) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "bom.m3u").string();
  std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF#EXTINF:-1,DD Bharati\nhttp://a/1\n";
  const std::filesystem::path full =
      std::filesystem::path(KESTRO_PLAYLIST_BIN).parent_path() / "kestro-playlist-full";
  std::vector<std::vector<std::string>> runs = {
      {KESTRO_PLAYLIST_BIN, path},
      {KESTRO_PLAYLIST_BIN, "--filter=bharati", path},  // handed over on Linux
  };
  if (std::filesystem::exists(full)) runs.push_back({full.string(), path});
  for (const std::vector<std::string>& run : runs) {
    SCOPED_TRACE(::testing::PrintToString(run));
    const ProcessResult r = run_process(run);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "DD Bharati\thttp://a/1\n");
  }
}

TEST_F(KestroPlaylistTest, UrlGivesTheSameRecordsAsTheFile) {
  const ProcessResult r = tool({server_->url("/small.m3u?gzip=1")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, SMALL_LINES);
}

// A server's error answer is read as the player reads it, and its status is told on standard
// error, so that a wrong URL is not silently empty.
TEST_F(KestroPlaylistTest, ErrorStatusIsReadLikeTheBodyAndTold) {
  const ProcessResult missing = tool({server_->url("/no-such-file.m3u")});
  EXPECT_EQ(missing.exit_code, 0) << missing.err;
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("answered with HTTP status 404"), std::string::npos) << missing.err;

  const ProcessResult page = tool({server_->url("/small.m3u?status=404")});
  EXPECT_EQ(page.exit_code, 0) << page.err;
  EXPECT_EQ(page.out, SMALL_LINES);
  EXPECT_NE(page.err.find("answered with HTTP status 404"), std::string::npos) << page.err;

  const ProcessResult fine = tool({server_->url("/small.m3u")});
  EXPECT_EQ(fine.err, "");
}

std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  return h;
}

// The listing of real playlists stays byte for byte what it was before the file path was made
// faster (digests and sizes taken from that earlier build): plain, with options, filtered with
// ASCII and non-ASCII text, a file in another encoding, and one download.
TEST_F(KestroPlaylistTest, RealPlaylistsListAsBefore) {
  struct Case {
    std::vector<std::string> args;
    std::size_t size;
    std::uint64_t digest;
  };
  const std::string all = std::string(KESTRO_SOURCE_DIR) + "/bench/data/all-streams.m3u";
  const std::vector<Case> cases = {
      {{all}, 1455596, 0xd1d6fe47d2e0f043ULL},
      {{"--options", all}, 1588596, 0x9c892f455e66239aULL},
      {{"--filter", "news", all}, 51319, 0x0e9d5beee10066c9ULL},
      {{"--filter", "ТВ", "--options", all}, 8285, 0xa51821937af2d027ULL},
      {{test_data("in.m3u")}, 84886, 0x5760e38435fce6afULL},
      {{"--filter=Zee", test_data("in.m3u")}, 5648, 0xf8378aa0269dd31dULL},
      {{test_data("cp1251.m3u")}, 95, 0x3d5506490f0b7809ULL},
      {{"--options", test_data("extinf_options.m3u")}, 1033, 0x2740d4683985711cULL},
      {{std::string(KESTRO_TEST_DATA) + "/demo/languages/tam.m3u"}, 3400, 0x8d9bb14fa2ac475eULL},
      {{server_->url("/in.m3u")}, 84886, 0x5760e38435fce6afULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ProcessResult r = tool(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.size(), c.size);
    EXPECT_EQ(fnv1a(r.out), c.digest);
  }
}

// Input that is not a regular file (a pipe here) is read to its end like a file.
TEST_F(KestroPlaylistTest, PipeIsReadLikeAFile) {
  const ProcessResult r = run_process({"/bin/sh", "-c", "cat \"$1\" | \"$0\" /dev/stdin",
                                       KESTRO_PLAYLIST_BIN, test_data("small.m3u")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, SMALL_LINES);
}

// A file may hold no more than a download (256 MiB): an endless device, a huge file and a read
// that runs out of memory first all end with a message and status 1, never an abort.
TEST_F(KestroPlaylistTest, OversizedInputIsRefused) {
  testing::TempDir dir;
  const std::string huge = (dir / "huge.m3u").string();
  std::ofstream(huge).close();
  std::filesystem::resize_file(huge, 300u << 20);  // sparse: takes no room
  struct Case {
    std::string limit_kib;  // address space limit of the process, empty for none
    std::string path;
    std::string message;
  };
  std::vector<Case> cases = {
      {"", "/dev/zero", "cannot read /dev/zero: larger than 256 MiB"},
      {"", huge, "larger than 256 MiB"},
  };
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)  // they need the address space
  cases.push_back({"1048576", "/dev/zero", "cannot read /dev/zero: larger than 256 MiB"});
  cases.push_back({"204800", "/dev/zero", "cannot read /dev/zero: out of memory"});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit_kib + " " + c.path);
    const ProcessResult r =
        c.limit_kib.empty()
            ? tool({c.path})
            : run_process({"/bin/sh", "-c", "ulimit -v " + c.limit_kib + " && exec \"$0\" \"$1\"",
                           KESTRO_PLAYLIST_BIN, c.path});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// A URL's text has the player's cap (512 MiB): 180 MiB of 0xFF under charset=utf-8 decode to
// 540 MiB, so the listing fails as the player's load does, with a message and status 1, and lists
// none of the records before the junk, which the player would not list either. Run under an
// address-space limit of about 2 GB, it ends so rather than aborting for want of memory. A body
// whose text stays within the cap lists its records.
TEST_F(KestroPlaylistTest, UrlTextPastThePlayersCapFails) {
  const auto url = [](std::size_t junk) {
    return server_->url("/generate?records=3&junk=" + std::to_string(junk) +
                        "&type=audio/x-mpegurl;%20charset=utf-8");
  };
  const std::string past = url(180u << 20);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)  // they need the address space
  const ProcessResult r = tool({past});
#else
  const ProcessResult r = run_process(
      {"/bin/sh", "-c", "ulimit -v 2000000 && exec \"$0\" \"$1\"", KESTRO_PLAYLIST_BIN, past});
#endif
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kestro-playlist: download of " + past +
                       " failed: decoded text larger than 536870912 bytes, or out of memory\n");

  const ProcessResult within = tool({url(1u << 20)});
  EXPECT_EQ(within.exit_code, 0) << within.err;
  EXPECT_EQ(within.out,
            "Generated 0\thttp://127.0.0.1/stream/0.m3u8\n"
            "Generated 1\thttp://127.0.0.1/stream/1.m3u8\n"
            "Generated 2\thttp://127.0.0.1/stream/2.m3u8\n");
}

// kestro-playlist reads a UTF-8 file alone and hands the rest to kestro-playlist-full, found beside
// it (the build), in ../libexec/kestro-tv (an installation) or in ../libexec (the portable
// package): without that program a URL, a filter and a
// file in another encoding fail with a message; a UTF-8 file still lists.
TEST_F(KestroPlaylistTest, WhatAFileDoesNotNeedIsLeftToTheFullProgram) {
  namespace fs = std::filesystem;
  const fs::path built(KESTRO_PLAYLIST_BIN);
  const fs::path helper = built.parent_path() / "kestro-playlist-full";
  if (!fs::exists(helper)) GTEST_SKIP() << "one program on this system";
  testing::TempDir dir;
  fs::create_directories(dir / "bin");
  fs::create_directories(dir / "libexec");
  fs::copy_file(built, dir / "bin" / "kestro-playlist");
  const std::string copy = (dir / "bin" / "kestro-playlist").string();
  const std::string url = server_->url("/small.m3u");

  struct Case {
    std::vector<std::string> args;
    std::string out;  // with the full program installed
  };
  const std::vector<Case> handed_over = {
      {{url}, SMALL_LINES},
      {{"--filter=zee", test_data("small.m3u")},
       "Zee Cinema HD\thttp://127.0.0.1/zee/index.m3u8\n"},
      {{test_data("cp1251.m3u")}, tool({test_data("cp1251.m3u")}).out},
  };
  for (const Case& c : handed_over) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), copy);
    const ProcessResult alone = run_process(args);
    EXPECT_EQ(alone.exit_code, 1);
    EXPECT_EQ(alone.out, "");
    EXPECT_NE(alone.err.find("kestro-playlist: cannot read " + c.args.back() + ": "),
              std::string::npos)
        << alone.err;
    EXPECT_NE(alone.err.find("kestro-playlist-full"), std::string::npos) << alone.err;
  }
  EXPECT_EQ(run_process({copy, test_data("small.m3u")}).out, SMALL_LINES);

  // An installation's helper folder, then the portable package's libexec/.
  for (const char* place : {"libexec/kestro-tv", "libexec"}) {
    SCOPED_TRACE(place);
    fs::remove_all(dir / "libexec");
    fs::create_directories(dir / place);
    fs::copy_file(helper, dir / place / "kestro-playlist-full");
    for (const Case& c : handed_over) {
      SCOPED_TRACE(::testing::PrintToString(c.args));
      std::vector<std::string> args = c.args;
      args.insert(args.begin(), copy);
      const ProcessResult installed = run_process(args);
      EXPECT_EQ(installed.exit_code, 0) << installed.err;
      EXPECT_NE(c.out, "");
      EXPECT_EQ(installed.out, c.out);
    }
  }
}

// What is not an executable regular file where the full program is looked for (a folder, a file
// without the right to run) is passed over: the next place is tried.
TEST_F(KestroPlaylistTest, HelperLookupSkipsWhatIsNotAProgram) {
  namespace fs = std::filesystem;
  const fs::path built(KESTRO_PLAYLIST_BIN);
  const fs::path helper = built.parent_path() / "kestro-playlist-full";
  if (!fs::exists(helper)) GTEST_SKIP() << "one program on this system";
  struct Case {
    const char* folder_at;      // a folder named kestro-playlist-full here
    const char* unrunnable_at;  // a regular file of that name without the right to run here
  };
  for (const Case& c : {Case{"bin", "libexec/kestro-tv"}, Case{"libexec/kestro-tv", "bin"}}) {
    SCOPED_TRACE(std::string(c.folder_at) + ", " + c.unrunnable_at);
    testing::TempDir dir;
    fs::create_directories(dir / "libexec" / "kestro-tv");
    fs::create_directories(dir / "bin");
    fs::copy_file(built, dir / "bin" / "kestro-playlist");
    fs::copy_file(helper, dir / "libexec" / "kestro-playlist-full");
    fs::create_directory(dir / c.folder_at / "kestro-playlist-full");
    fs::copy_file(helper, dir / c.unrunnable_at / "kestro-playlist-full");
    fs::permissions(dir / c.unrunnable_at / "kestro-playlist-full", fs::perms::owner_read);
    const ProcessResult r =
        run_process({(dir / "bin" / "kestro-playlist").string(), server_->url("/small.m3u")});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, SMALL_LINES);
  }
}

// Listing a file is quick because the program that does it loads only the C library: neither ICU
// nor libcurl (nor the C++ library, which is linked in). Asked of the dynamic loader itself.
TEST_F(KestroPlaylistTest, FileProgramLoadsOnlyTheCLibrary) {
  if (!std::filesystem::exists(std::filesystem::path(KESTRO_PLAYLIST_BIN).parent_path() /
                               "kestro-playlist-full")) {
    GTEST_SKIP() << "one program on this system";
  }
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' run-time libraries are loaded too";
#endif
  const ProcessResult r = run_process(
      {"/usr/bin/env", "LD_TRACE_LOADED_OBJECTS=1", KESTRO_PLAYLIST_BIN, test_data("small.m3u")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("libc.so"), std::string::npos) << r.out;
  for (const char* library : {"libicu", "libcurl", "libstdc++", "libssl"}) {
    EXPECT_EQ(r.out.find(library), std::string::npos) << library << " in\n" << r.out;
  }
}

// A file is read in place; when somebody cuts it short while it is being listed, the listing
// fails with a message and status 1 instead of dying of the fault. Once the listing has begun the
// file is emptied, while the output pipe, left full, holds the program a few records in.
TEST_F(KestroPlaylistTest, FileCutShortWhileListedFails) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "cut.m3u").string();
  std::filesystem::copy_file(std::string(KESTRO_SOURCE_DIR) + "/bench/data/all-streams.m3u", path);
  const ProcessResult r =
      run_process({"/bin/sh", "-c",
                   "exec 3>&1; { \"$0\" \"$1\" 2>&3; echo \"status $?\" >&3; } | "
                   "{ head -c 1 >/dev/null; : > \"$1\"; cat >/dev/null; }",
                   KESTRO_PLAYLIST_BIN, path});
  EXPECT_NE(r.out.find("status 1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("kestro-playlist: cannot read " + path + ": it was cut short"),
            std::string::npos)
      << r.out;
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
