// Playlist servers that misbehave, on 127.0.0.1. What the user sees for each: the channel list is
// emptied and no message appears (nothing on standard output or error either); the player goes
// on. A body of strange bytes is parsed into whatever sane records it holds, never a crash.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <random>
#include <string>
#include <vector>

#include "catalogue/decode.h"
#include "catalogue/download/download.h"
#include "catalogue/m3u/m3u.h"
#include "catalogue/m3u/utf8.h"
#include "fault_support.h"
#include "support/channel_records.h"

namespace kestro {
namespace {

using fault::FaultServer;
using fault::OutputCapture;
using fault::TempDir;

// A socket that listens and never accepts: the kernel completes the TCP handshake, and then
// nothing ever comes back, not even a TLS server hello.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port where nothing listens: bound, then closed again.
int closed_port() {
  const SilentListener listener;
  return listener.port();
}

DownloadOptions with(long idle_ms, std::size_t max_body = DownloadOptions{}.max_body,
                     std::string ca_file = {}) {
  DownloadOptions options;
  options.idle_timeout_ms = idle_ms;
  options.max_body = max_body;
  options.ca_file = std::move(ca_file);
  return options;
}

// The player's load (the compact list, names lowered); returns owning copies of its records.
std::vector<Channel> load_records(const std::string& url, const DownloadOptions& options) {
  const ChannelList list = load_channel_list(url, options);
  EXPECT_TRUE(list.names_lowered());
  return testing::records_of(list);
}

class DownloadFaultTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    certificates_ = new testing::TestCertificates(testing::make_test_certificates(dir_->path()));
    http_ = new FaultServer(dir_->path());
    trusted_https_ = new FaultServer(
        dir_->path(), {"--cert", certificates_->cert, "--key", certificates_->key}, "https");
    self_signed_https_ = new FaultServer(
        dir_->path(),
        {"--cert", certificates_->self_signed_cert, "--key", certificates_->self_signed_key},
        "https");
  }
  static void TearDownTestSuite() {
    delete self_signed_https_;
    delete trusted_https_;
    delete http_;
    delete certificates_;
    delete dir_;
  }

  // Serves `bytes` as /file/<name> with the given Content-Type.
  static std::string serve(const std::string& name, const std::string& bytes,
                           const std::string& type = "audio/x-mpegurl") {
    fault::write_file(dir_->path() / name, bytes);
    return http_->url("/file/" + name + "?type=" + type);
  }

  static TempDir* dir_;
  static testing::TestCertificates* certificates_;
  static FaultServer* http_;
  static FaultServer* trusted_https_;
  static FaultServer* self_signed_https_;
};

TempDir* DownloadFaultTest::dir_ = nullptr;
testing::TestCertificates* DownloadFaultTest::certificates_ = nullptr;
FaultServer* DownloadFaultTest::http_ = nullptr;
FaultServer* DownloadFaultTest::trusted_https_ = nullptr;
FaultServer* DownloadFaultTest::self_signed_https_ = nullptr;

struct FailureCase {
  const char* what;
  std::string url;
  DownloadOptions options;
};

// Each fault ends the load with a failure: an empty list and not a word on either stream.
TEST_F(DownloadFaultTest, EveryServerFaultGivesAnEmptyListAndNoMessage) {
  const SilentListener silent;
  const std::string silent_origin = "127.0.0.1:" + std::to_string(silent.port());
  const std::vector<FailureCase> cases = {
      {"connection reset in the middle of the body", http_->url("/reset"), with(5000)},
      {"connection closed in the middle of the body", http_->url("/cut"), with(5000)},
      {"redirects to itself for ever", http_->url("/redirect-loop"), with(5000)},
      {"two pages redirecting to each other", http_->url("/ping"), with(5000)},
      {"gzip bomb: 1 GiB of zeros in 1 MiB, against the real 256 MiB cap",
       http_->url("/bomb?mib=1024"), with(20000)},
      {"body over an injected 1 MiB cap, length announced", http_->url("/big?bytes=1500000"),
       with(5000, 1u << 20)},
      {"body over an injected 1 MiB cap, no length", http_->url("/big?bytes=1500000&length=0"),
       with(5000, 1u << 20)},
      {"accepts the request and never answers", http_->url("/hang"), with(300)},
      {"TCP connection that never gets a byte", "http://" + silent_origin + "/in.m3u", with(300)},
      {"TLS handshake that never gets an answer", "https://" + silent_origin + "/in.m3u",
       with(300)},
      {"self-signed certificate", self_signed_https_->url("/big?bytes=1000"), with(5000)},
      {"certificate of a CA we were not given", trusted_https_->url("/big?bytes=1000"), with(5000)},
      {"connection refused", "http://127.0.0.1:" + std::to_string(closed_port()) + "/in.m3u",
       with(5000)},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    OutputCapture capture;
    const DownloadResult result = http_get(c.url, c.options);
    const std::vector<Channel> channels = load_records(c.url, c.options);
    const ChannelList list = load_channel_list(c.url, c.options);
    const std::string printed = capture.text();
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
    EXPECT_TRUE(channels.empty()) << channels.size() << " records";
    EXPECT_TRUE(list.empty()) << list.size() << " records in the player's list";
    EXPECT_EQ(printed, "");
  }
}

// The same servers and limits let a good download through, so the failures above are the faults
// themselves and not a broken set-up.
TEST_F(DownloadFaultTest, TheSameServersAndLimitsPassAGoodDownload) {
  const DownloadResult under_cap =
      http_get(http_->url("/big?bytes=1000000&length=0"), with(5000, 1u << 20));
  ASSERT_TRUE(under_cap.ok) << under_cap.error;
  EXPECT_EQ(under_cap.body.size(), 1000000u);

  const DownloadResult small_bomb = http_get(http_->url("/bomb?mib=2"), with(5000));
  ASSERT_TRUE(small_bomb.ok) << small_bomb.error;
  EXPECT_EQ(small_bomb.body, std::string(2u << 20, '\0'));  // undone by the client
  EXPECT_TRUE(load_records(http_->url("/bomb?mib=2"), with(5000)).empty());

  const std::vector<Channel> over_tls = load_records(trusted_https_->url("/big?bytes=1000"),
                                                     with(5000, 1u << 20, certificates_->ca_file));
  ASSERT_FALSE(over_tls.empty());
  EXPECT_EQ(over_tls.front().name, "Fault Channel 0");
  EXPECT_EQ(over_tls.front().url, "http://127.0.0.1/fault/0.m3u8");
}

// What every record must look like, whatever the bytes were.
void expect_sane(const std::vector<Channel>& channels) {
  for (const Channel& c : channels) {
    ASSERT_EQ(c.url.rfind("http", 0), 0u) << c.url.substr(0, 80);
    ASSERT_FALSE(c.name.empty());
    for (const std::string* text : {&c.name, &c.url}) {
      ASSERT_TRUE(is_valid_utf8(*text));
      for (const char* line_break : {"\n", "\r", "\v", "\f", "\x1c", "\x1d", "\x1e", "\xc2\x85",
                                     "\xe2\x80\xa8", "\xe2\x80\xa9"}) {
        ASSERT_EQ(text->find(line_break), std::string::npos) << text->substr(0, 80);
      }
    }
  }
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(n, '\0');
  for (char& b : bytes) b = static_cast<char>(generator() & 0xFF);
  return bytes;
}

std::string utf16(const std::u16string& text, bool big_endian) {
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

// Bodies that are no playlist, or an odd one, downloaded for real: the records that come out are
// sane, and where the bytes do hold a playlist, its channels are found.
TEST_F(DownloadFaultTest, StrangeBodiesGiveSaneRecords) {
  const DownloadOptions options = with(10000);

  // Random bytes, as the player's usual playlist type and with no type at all (both leave the
  // charset to the detector), and as text/plain (read as ISO-8859-1). Read as Latin-1, playlist
  // lines spliced into the noise still count.
  for (const char* type : {"audio/x-mpegurl", "none", "text/plain"}) {
    SCOPED_TRACE(type);
    const std::string noise = random_bytes(1 << 20, 7);
    expect_sane(load_records(serve("noise.bin", noise, type), options));
    const std::string spliced =
        noise.substr(0, 4000) + "\n#EXTINF:-1,Found\nhttp://found/1\n" + noise.substr(4000, 4000);
    const std::vector<Channel> from_spliced =
        load_records(serve("spliced.bin", spliced, type), options);
    expect_sane(from_spliced);
    if (std::string(type) == "text/plain") {
      bool found = false;
      for (const Channel& c : from_spliced) found |= c.url == "http://found/1";
      EXPECT_TRUE(found);
    }
  }

  // A single line of 10 MB: as a title it names the stream after it; as a stream line it is one
  // record with the whole line as its address.
  const std::string long_name(10'000'000, 'n');
  const std::vector<Channel> long_title = load_records(
      serve("long_title.m3u", "#EXTINF:-1," + long_name + "\nhttp://after/1\n"), options);
  ASSERT_EQ(long_title.size(), 1u);
  EXPECT_EQ(long_title[0].name, long_name);
  EXPECT_EQ(long_title[0].url, "http://after/1");
  const std::string long_url = "http://" + std::string(10'000'000, 'u');
  const std::vector<Channel> long_stream =
      load_records(serve("long_url.m3u", "#EXTINF:-1,Long\n" + long_url), options);
  ASSERT_EQ(long_stream.size(), 1u);
  EXPECT_EQ(long_stream[0].url, long_url);
  const std::vector<Channel> no_break =
      load_records(serve("no_break.m3u", std::string(10'000'000, ',')), options);
  EXPECT_TRUE(no_break.empty());

  // NUL bytes are text like any other: they stay inside names and addresses, and a line that a
  // NUL interrupts before "#EXTINF" or "http" is complete is not one.
  static constexpr char NUL_BODY[] =
      "#EXTINF:-1,Nul\0Name\nhttp://n/\0x\n#EXT\0INF:-1,Not\nhtt\0p://no\n\0http://no\n";
  const std::string nul_body(NUL_BODY, sizeof NUL_BODY - 1);
  const std::vector<Channel> with_nuls = load_records(serve("nuls.m3u", nul_body), options);
  expect_sane(with_nuls);
  ASSERT_EQ(with_nuls.size(), 1u);
  EXPECT_EQ(with_nuls[0].name, std::string("Nul\0Name", 8));
  EXPECT_EQ(with_nuls[0].url, std::string("http://n/\0x", 11));

  // A stream line before any title (a hand-made playlist, or a page that lists an address first)
  // is listed as "Unknown".
  const std::vector<Channel> untitled = load_records(
      serve("untitled.m3u", "http://first/0\n#EXTINF:-1,After\nhttp://after/1\n"), options);
  ASSERT_EQ(untitled.size(), 2u);
  EXPECT_EQ(untitled[0].name, "Unknown");
  EXPECT_EQ(untitled[0].url, "http://first/0");
  EXPECT_EQ(untitled[1].name, "After");

  // UTF-16 with a byte order mark, in both byte orders, without a charset: detected and decoded,
  // so the channels are all there, Devanagari included.
  const std::u16string text =
      u"#EXTM3U\r\n#EXTINF:-1 tvg-id=\"Z.in\",Zee \u0939\u093f\u0928\u094d"
      u"\u0926\u0940\r\nhttp://127.0.0.1/z.m3u8\r\n#EXTINF:-1,Two\r\n"
      u"http://127.0.0.1/2.m3u8\r\n";
  for (const bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "UTF-16BE" : "UTF-16LE");
    const std::vector<Channel> decoded =
        load_records(serve("utf16.m3u", utf16(text, big_endian)), options);
    expect_sane(decoded);
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded[0].name,
              "Zee \xe0\xa4\xb9\xe0\xa4\xbf\xe0\xa4\xa8\xe0\xa5\x8d\xe0\xa4\xa6"
              "\xe0\xa5\x80");
    EXPECT_EQ(decoded[0].url, "http://127.0.0.1/z.m3u8");
    EXPECT_EQ(decoded[1].url, "http://127.0.0.1/2.m3u8");
  }
}

}  // namespace
}  // namespace kestro
