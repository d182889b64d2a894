// Downloading playlists from a real HTTP and HTTPS server on 127.0.0.1: redirects, refusals,
// error pages, compression, time-outs and the size cap, and the whole load into records.

#include "catalogue/download/download.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

#include "catalogue/channel_list.h"
#include "catalogue/decode.h"
#include "catalogue/m3u/m3u.h"
#include "support/channel_records.h"
#include "unit/catalogue/test_support.h"

namespace kestro {
namespace {

// The records of the player's load, as owning copies.
std::vector<Channel> load_records(const std::string& url, const DownloadOptions& options = {}) {
  return testing::records_of(load_channel_list(url, options));
}

using testing::make_test_certificates;
using testing::PlaylistServer;
using testing::read_file;
using testing::TempDir;
using testing::test_data;

using Clock = std::chrono::steady_clock;

const std::vector<Channel> SMALL = {
    {"DD National (576p)", "https://example.in/dd/national.m3u8", "", "https://example.in/"},
    {"Daystar Espa\xC3\xB1ol (720p)", "https://example.us/daystar/playlist.m3u8", "", ""},
    {"Zee Cinema HD", "http://127.0.0.1/zee/index.m3u8", "Mozilla/5.0 (X11; Linux, like Gecko)",
     ""},
};

// A port on 127.0.0.1 that nothing listens on (bound, then released).
int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

class DownloadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("no_proxy", "*", 1);  // a proxy from the environment must not take our loopback traffic
    certs_dir_ = new TempDir();
    certs_ = new testing::TestCertificates(make_test_certificates(certs_dir_->path()));
    const std::string root = std::string(KESTRO_TEST_DATA) + "/catalogue";
    http_ = new PlaylistServer(root);
    const PlaylistServer::Tls tls{certs_->cert, certs_->key};
    https_ = new PlaylistServer(root, &tls);
  }
  static void TearDownTestSuite() {
    delete https_;
    delete http_;
    delete certs_;
    delete certs_dir_;
  }

  static DownloadOptions trusting() {
    DownloadOptions options;
    options.ca_file = certs_->ca_file;
    return options;
  }

  static inline TempDir* certs_dir_ = nullptr;
  static inline testing::TestCertificates* certs_ = nullptr;
  static inline PlaylistServer* http_ = nullptr;
  static inline PlaylistServer* https_ = nullptr;
};

TEST_F(DownloadTest, PlainHttpLoadsTheRecords) {
  EXPECT_EQ(load_records(http_->url("/small.m3u")), SMALL);
}

TEST_F(DownloadTest, HttpsWithTheTestCaLoadsTheRecords) {
  const DownloadResult result = http_get(https_->url("/small.m3u"), trusting());
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.body, read_file(test_data("small.m3u")));
  EXPECT_EQ(result.content_type, "audio/x-mpegurl");
  EXPECT_EQ(load_records(https_->url("/small.m3u"), trusting()), SMALL);
}

TEST_F(DownloadTest, UntrustedCertificateGivesNothing) {
  const DownloadResult result = http_get(https_->url("/small.m3u"));  // system store only
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error, "");
  EXPECT_TRUE(load_records(https_->url("/small.m3u")).empty());
}

TEST_F(DownloadTest, RedirectChainsAreFollowedAcrossSchemes) {
  EXPECT_EQ(load_records(http_->url("/redirect?hops=4&to=/small.m3u")), SMALL);
  // https -> http and http -> https are both followed.
  EXPECT_EQ(
      load_records(https_->url("/redirect?hops=2&to=" + http_->url("/small.m3u")), trusting()),
      SMALL);
  EXPECT_EQ(
      load_records(http_->url("/redirect?hops=1&to=" + https_->url("/small.m3u")), trusting()),
      SMALL);
}

TEST_F(DownloadTest, RedirectToAnotherSchemeIsRefused) {
  // If the file URL were followed, the fixture's records would come back.
  const std::string file_url = "file://" + test_data("small.m3u");
  // gopher to our own HTTP port would "work" (an HTML error page comes back) if it were followed.
  const std::string gopher_url = "gopher://127.0.0.1:" + std::to_string(http_->port()) + "/1x";
  for (const std::string& target : {file_url, gopher_url}) {
    SCOPED_TRACE(target);
    const DownloadResult result = http_get(http_->url("/redirect?hops=2&to=" + target));
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(load_records(http_->url("/redirect?hops=2&to=" + target)).empty());
  }
  // Nor is such a URL fetched when asked for directly.
  EXPECT_FALSE(http_get(file_url).ok);
}

// Up to 30 redirects are followed, as the README promises; the 31st ends the load as a failure
// with libcurl's reason, and the player lists nothing.
TEST_F(DownloadTest, ThirtyRedirectsLoadAndTheThirtyFirstFails) {
  const DownloadResult thirty = http_get(http_->url("/redirect?hops=30&to=/small.m3u"));
  ASSERT_TRUE(thirty.ok) << thirty.error;
  EXPECT_EQ(thirty.body, read_file(test_data("small.m3u")));
  EXPECT_EQ(load_records(http_->url("/redirect?hops=30&to=/small.m3u")), SMALL);

  const DownloadResult too_many = http_get(http_->url("/redirect?hops=31&to=/small.m3u"));
  EXPECT_FALSE(too_many.ok);
  EXPECT_EQ(too_many.body, "");
  EXPECT_EQ(too_many.error,
            "Number of redirects hit maximum amount: Maximum (30) redirects followed");
  EXPECT_TRUE(load_records(http_->url("/redirect?hops=31&to=/small.m3u")).empty());
}

TEST_F(DownloadTest, RedirectLoopEnds) {
  const DownloadResult result = http_get(http_->url("/redirect?loop=1"));
  EXPECT_FALSE(result.ok);
}

TEST_F(DownloadTest, ErrorPagesAreParsedAsText) {
  // The status is not looked at; text/html without a charset is ISO-8859-1.
  const DownloadResult page = http_get(http_->url("/not_found.html?status=404"));
  ASSERT_TRUE(page.ok) << page.error;
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_EQ(load_records(http_->url("/not_found.html?status=404")),
            (std::vector<Channel>{{"Caf\xC3\xA9 on the error page",
                                   "http://127.0.0.1/from-the-error-page", "", ""}}));
  // A playlist that comes with a 500 is still a playlist.
  EXPECT_EQ(load_records(http_->url("/small.m3u?status=500")), SMALL);
  // The server's own 404 page has no records.
  EXPECT_TRUE(http_get(http_->url("/no-such-file.m3u")).ok);
  EXPECT_TRUE(load_records(http_->url("/no-such-file.m3u")).empty());
}

TEST_F(DownloadTest, GzipBodiesAreDecompressed) {
  const DownloadResult result = http_get(http_->url("/small.m3u?gzip=1"));
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.body, read_file(test_data("small.m3u")));
  EXPECT_EQ(load_records(https_->url("/small.m3u?gzip=1"), trusting()), SMALL);
}

TEST_F(DownloadTest, ConnectionRefusedGivesNothing) {
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/small.m3u";
  const DownloadResult result = http_get(url);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error, "");
  EXPECT_TRUE(load_records(url).empty());
}

TEST_F(DownloadTest, MalformedUrlGivesNothing) {
  EXPECT_FALSE(http_get("").ok);
  EXPECT_FALSE(http_get("http://").ok);
  EXPECT_TRUE(load_records("not a url").empty());
}

TEST_F(DownloadTest, ServerThatStopsSendingEndsAfterTheIdleTimeout) {
  DownloadOptions options;
  options.idle_timeout_ms = 500;
  // The server holds each of these for two minutes; the load must not wait for that.
  for (const std::string& path :
       {std::string("/small.m3u?stall_after=40"), std::string("/small.m3u?stall_headers=1")}) {
    SCOPED_TRACE(path);
    const auto start = Clock::now();
    const DownloadResult result = http_get(http_->url(path), options);
    const auto elapsed = Clock::now() - start;
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("500 ms"), std::string::npos) << result.error;
    EXPECT_GE(elapsed, std::chrono::milliseconds(500));
    EXPECT_LT(elapsed, std::chrono::seconds(60));
  }
}

TEST_F(DownloadTest, TricklingServerKeepsTheLoadAlive) {
  DownloadOptions options;
  // Ten bytes 400 ms apart: four seconds in all, more than twice the idle time-out, with more
  // than a second to spare after each byte for a server slowed down by a loaded machine.
  options.idle_timeout_ms = 1500;
  const auto start = Clock::now();
  const DownloadResult result =
      http_get(http_->url("/small.m3u?trickle=10&interval_ms=400"), options);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(3600));
  EXPECT_EQ(result.body, read_file(test_data("small.m3u")));
}

TEST_F(DownloadTest, BodiesOverTheCapFail) {
  const std::string size_probe = http_get(http_->url("/generate?records=100")).body;
  ASSERT_GT(size_probe.size(), 1000u);
  DownloadOptions options;
  options.max_body = size_probe.size();
  EXPECT_TRUE(http_get(http_->url("/generate?records=100"), options).ok);  // exactly the cap
  options.max_body = size_probe.size() - 1;
  const DownloadResult over = http_get(http_->url("/generate?records=100"), options);
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(over.body, "");
  EXPECT_TRUE(load_records(http_->url("/generate?records=100"), options).empty());

  // The cap counts decompressed bytes: a small gzip stream that unpacks past it fails too.
  options.max_body = 50000;
  const DownloadResult bomb = http_get(http_->url("/generate?records=5000&gzip=1"), options);
  EXPECT_FALSE(bomb.ok);
  EXPECT_NE(bomb.error.find("larger than 50000"), std::string::npos) << bomb.error;
}

// The decoded text has a cap of its own: 1,000 invalid bytes after three records become 3,000
// bytes of U+FFFD, which a cap of 3,000 refuses, as the whole load does, and a cap of 4,000 keeps.
TEST_F(DownloadTest, TextOverTheCapFails) {
  const std::string url =
      http_->url("/generate?records=3&junk=1000&type=audio/x-mpegurl;%20charset=utf-8");
  DownloadOptions options;
  options.max_text = 3000;
  DownloadResult over = http_get(url, options);
  ASSERT_TRUE(over.ok) << over.error;
  EXPECT_FALSE(decode_download(&over, options));
  EXPECT_EQ(over.body, "");
  EXPECT_EQ(over.error, "decoded text larger than 3000 bytes, or out of memory");
  EXPECT_TRUE(load_records(url, options).empty());

  options.max_text = 4000;
  DownloadResult within = http_get(url, options);
  ASSERT_TRUE(within.ok) << within.error;
  EXPECT_TRUE(decode_download(&within, options)) << within.error;
  EXPECT_EQ(within.body.size(), within.body.find("\xEF\xBF\xBD") + 3000);
  EXPECT_EQ(load_records(url, options).size(), 3u);
}

TEST_F(DownloadTest, ContentTypeCharsetReachesTheDecoder) {
  const std::vector<Channel> cyrillic = {
      {"\xD0\x9F\xD0\xB5\xD1\x80\xD0\xB2\xD1\x8B\xD0\xB9 \xD0\xBA\xD0\xB0\xD0\xBD\xD0\xB0\xD0\xBB",
       "http://127.0.0.1/ru/1.m3u8", "", ""},  // Первый канал
      {"\xD0\xA0\xD0\xBE\xD1\x81\xD1\x81\xD0\xB8\xD1\x8F 24", "http://127.0.0.1/ru/24.m3u8", "",
       ""},  // Россия 24
  };
  EXPECT_EQ(
      load_records(http_->url("/cp1251.m3u?type=audio/x-mpegurl;%20charset=%22windows-1251%22")),
      cyrillic);
  // Without the charset, text/plain reads the same bytes as ISO-8859-1.
  const std::vector<Channel> as_latin1 = load_records(http_->url("/cp1251.m3u?type=text/plain"));
  ASSERT_EQ(as_latin1.size(), 2u);
  EXPECT_EQ(as_latin1[1].name, "\xC3\x90\xC3\xAE\xC3\xB1\xC3\xB1\xC3\xA8\xC3\xBF 24");
  // And a UTF-8 playlist served without any Content-Type is read as UTF-8.
  EXPECT_EQ(load_records(http_->url("/small.m3u?type=none")), SMALL);
}

TEST_F(DownloadTest, RequestCarriesNoHeadersOfOurOwn) {
  const DownloadResult result = http_get(http_->url("/headers"));
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_NE(result.body.find("Host: 127.0.0.1"), std::string::npos) << result.body;
  EXPECT_EQ(result.body.find("User-Agent"), std::string::npos) << result.body;
  EXPECT_EQ(result.body.find("Referer"), std::string::npos) << result.body;
}

TEST_F(DownloadTest, ConcurrentLoadsAreIndependent) {
  // Workers load at the same time; each must get its own whole result.
  std::vector<std::vector<Channel>> results(8);
  std::vector<std::thread> workers;
  for (std::size_t i = 0; i < results.size(); ++i) {
    workers.emplace_back([&, i] {
      results[i] = i % 2 ? load_records(http_->url("/small.m3u?gzip=1"))
                         : load_records(https_->url("/in.m3u"), trusting());
    });
  }
  for (std::thread& t : workers) t.join();
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(i);
    if (i % 2) {
      EXPECT_EQ(results[i], SMALL);
    } else {
      EXPECT_EQ(results[i].size(), 968u);
    }
  }
}

// Every load of the player lowers the names it keeps, and only the failures give an empty list.
TEST_F(DownloadTest, LoadChannelListLowersEveryNameAndIsEmptyOnlyOnFailure) {
  DownloadOptions capped;
  capped.max_body = 1000;
  const std::vector<std::pair<std::string, DownloadOptions>> loads = {
      {http_->url("/small.m3u"), {}},
      {https_->url("/in.m3u"), trusting()},
      {https_->url("/small.m3u?gzip=1"), trusting()},
      {http_->url("/cp1251.m3u?type=audio/x-mpegurl;%20charset=%22windows-1251%22"), {}},
      {http_->url("/cp1251.m3u?type=text/plain"), {}},
      {http_->url("/not_found.html?status=404"), {}},
      {https_->url("/small.m3u"), {}},  // untrusted
      {"http://127.0.0.1:" + std::to_string(closed_port()) + "/x.m3u", {}},
      {http_->url("/generate?records=100"), capped},
  };
  std::size_t empty = 0;
  for (const auto& [url, options] : loads) {
    SCOPED_TRACE(url);
    const ChannelList list = load_channel_list(url, options);
    ASSERT_TRUE(list.names_lowered());
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list.lowered_name(i), lower_text(std::string(list.at(i).name)));
    }
    empty += list.empty();
  }
  EXPECT_EQ(empty, 3u);  // the three failures, and nothing else
}

// One connection on 127.0.0.1 answered by a script that writes raw bytes, for what a well-behaved
// server would never send.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<void(int)> script) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, script = std::move(script)] {
      const int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      char request[4096];
      static_cast<void>(recv(fd, request, sizeof request, 0));
      script(fd);
      close(fd);
    });
  }
  ~ScriptedServer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/in.m3u"; }

  // False once the client has gone away.
  static bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A load that nobody waits for any more (a later category was chosen) stops while the server
// still holds the connection, long before the idle time-out would end it, and gives nothing.
// The load is superseded once the server has sent part of the body; the server then holds the
// connection until the client hangs up (or 20 s pass, which a load that ignored the cancel
// would meet as a short body).
TEST_F(DownloadTest, CancelledLoadStopsAtOnce) {
  std::atomic<bool> superseded{false};
  std::atomic<bool> hung_up{false};
  {
    ScriptedServer server([&](int fd) {
      superseded = ScriptedServer::send_all(fd,
                                            "HTTP/1.1 200 OK\r\nContent-Type: audio/x-mpegurl\r\n"
                                            "Content-Length: 4000\r\n\r\n#EXTM3U\n");
      pollfd client{fd, POLLIN, 0};
      char byte = 0;
      hung_up = ::poll(&client, 1, 20000) == 1 && recv(fd, &byte, 1, 0) == 0;
    });
    DownloadOptions options;
    options.idle_timeout_ms = 120000;
    options.cancelled = [&superseded] { return superseded.load(); };
    const DownloadResult result = http_get(server.url(), options);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "cancelled");
    EXPECT_TRUE(load_channel_list(http_->url("/small.m3u"), options).empty())
        << "a body that arrives after the cancellation is not decoded";
  }
  EXPECT_TRUE(superseded) << "the server could not send the start of the body";
  EXPECT_TRUE(hung_up) << "the server's wait for the hang-up ended first";
}

// Each trailer line of a chunked body is a header line to libcurl, which keeps them all: 20 MB of
// them must end the load at the header cap, not grow the process by gigabytes.
TEST(HostileServer, EndlessTrailersFailAtTheHeaderCap) {
  std::atomic<std::size_t> sent{0};
  ScriptedServer server([&sent](int fd) {
    if (!ScriptedServer::send_all(fd,
                                  "HTTP/1.1 200 OK\r\nContent-Type: audio/x-mpegurl\r\n"
                                  "Transfer-Encoding: chunked\r\n\r\n"
                                  "7\r\n#EXTM3U\r\n0\r\n")) {
      return;
    }
    std::string block;
    for (int i = 0; i < 1024; ++i) block += "X-Trailer: " + std::string(8, 'a') + "\r\n";
    while (sent < (20u << 20) && ScriptedServer::send_all(fd, block)) sent += block.size();
  });
  const DownloadResult result = http_get(server.url());
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("headers and trailers larger than"), std::string::npos)
      << result.error;
  EXPECT_LT(sent.load(), 20u << 20);  // the client hung up long before the server was done
}

// The idle time-out counts every received byte, also those of a status line that arrives one
// byte at a time, though no callback sees a byte before the line is complete.
TEST(HostileServer, StatusLineTrickledByteByByteIsNotIdle) {
  const std::string status = "HTTP/1.1 200 OK\r\n";
  ScriptedServer server([&status](int fd) {
    for (char c : status) {
      if (!ScriptedServer::send_all(fd, std::string(1, c))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ScriptedServer::send_all(fd,
                             "Content-Type: audio/x-mpegurl\r\nContent-Length: 40\r\n\r\n"
                             "#EXTM3U\n#EXTINF:-1,Slow\nhttp://a/1.m3u8\n");
  });
  DownloadOptions options;
  // The whole status line takes about 5 s, a byte every 300 ms: more than 1.5 s to spare after
  // each byte for a loaded machine.
  options.idle_timeout_ms = 2000;
  const DownloadResult result = http_get(server.url(), options);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.body, "#EXTM3U\n#EXTINF:-1,Slow\nhttp://a/1.m3u8\n");
}

}  // namespace
}  // namespace kestro
