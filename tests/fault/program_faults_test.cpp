// Faults of the real program's surroundings: no standard output, a standard output nobody reads
// any more, a picture missing or too large to decode.

#include <zlib.h>

#include <cstdint>
#include <fstream>

#include "program_fixture.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using fault::ProgramFaultTest;
using fault::sanitizer_report;
using fault::Stream;
using std::chrono::seconds;

// A valid 8-bit RGB PNG of width x height black pixels, written row by row: its rows of zeros
// compress to a few hundred kilobytes, whatever it takes decoded.
void write_black_png(const fs::path& path, std::uint32_t width, std::uint32_t height) {
  std::ofstream out(path, std::ios::binary);
  const auto put32 = [](std::string& to, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) to += static_cast<char>((v >> shift) & 0xFF);
  };
  const auto chunk = [&](const char* type, const std::string& data) {
    std::string head;
    put32(head, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    std::string crc;
    put32(crc, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                static_cast<uInt>(body.size()))));
    out << head << body << crc;
  };
  out << "\x89PNG\r\n\x1a\n";
  std::string header;
  put32(header, width);
  put32(header, height);
  header +=
      std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
  chunk("IHDR", header);
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, Z_BEST_COMPRESSION), Z_OK);
  const std::string row(1 + std::size_t{width} * 3, '\0');  // filter 0, then the pixels
  std::string data;
  std::string buffer(1 << 16, '\0');
  for (std::uint32_t y = 0; y < height; ++y) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    z.avail_in = static_cast<uInt>(row.size());
    const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      rc = deflate(&z, flush);
      data.append(buffer.data(), buffer.size() - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  }
  deflateEnd(&z);
  chunk("IDAT", data);
  chunk("IEND", "");
  ASSERT_TRUE(out.good());
}

// `kestro-tv >&-`: its lines (the audio check at 500 ms, and any later one) are lost, the
// program is not, and neither is anything else: the lines must not land in whatever file or
// socket (the X connection, typically) the program opens next in the free descriptor 1.
TEST_F(ProgramFaultTest, ClosedStandardOutput) {
  serve(false);
  start(Stream::closed());
  const std::string window = wait_for_window();
  ASSERT_FALSE(window.empty()) << "the main window never showed;" << standard_streams() << "\n"
                               << stderr_text();
  expect_runs_then_closes(window);
}

// `kestro-tv >&- 2>&-`: the reports of failures on standard error go the same way.
TEST_F(ProgramFaultTest, ClosedStandardOutputAndError) {
  serve(false);
  start(Stream::closed(), Stream::closed());
  const std::string window = wait_for_window();
  ASSERT_FALSE(window.empty()) << "the main window never showed;" << standard_streams();
  expect_runs_then_closes(window);
}

// Standard output is a pipe whose reader has gone before the first line: every write meets a
// broken pipe (SIGPIPE, then EPIPE), and the program goes on.
TEST_F(ProgramFaultTest, StandardOutputIntoAPipeWhoseReaderExited) {
  serve(false);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  start(Stream::to_fd(fds[1]));
  ::close(fds[1]);
  ::close(fds[0]);  // the reader exits
  const std::string window = wait_for_window();
  ASSERT_FALSE(window.empty()) << stderr_text();
  expect_runs_then_closes(window);
}

// Start-up without one of its pictures ends with a message naming the file and a non-zero exit
// status, not with a crash.
TEST_F(ProgramFaultTest, MissingPictureEndsStartUpWithAMessage) {
  serve(false);
  for (const char* name : {"logo.png", "splash.png"}) {
    SCOPED_TRACE(name);
    const fs::path picture = work_ / "run" / name;
    fs::rename(picture, work_ / "aside.png");
    start(Stream::to_file((work_ / "stdout.txt").string()));
    const std::optional<int> status = program_->wait_for(seconds(30));
    ASSERT_TRUE(status) << "still running without " << name;
    EXPECT_TRUE(WIFEXITED(*status)) << fault::describe_status(status);
    EXPECT_NE(WEXITSTATUS(*status), 0);
    const std::string err = stderr_text();
    EXPECT_NE(err.find(name), std::string::npos) << err;
    EXPECT_NE(err.find("(missing or not a readable PNG file)"), std::string::npos) << err;
    EXPECT_EQ(sanitizer_report(err), "");
    fs::rename(work_ / "aside.png", picture);
  }
}

// A picture that is there and valid but larger than the image reader decodes (8000 x 6000 takes
// 183 MiB as 32-bit pixels; the reader stops at 128 MiB) is reported as too large, with its size
// and the limit, not as missing: the user would look for a file that is there.
TEST_F(ProgramFaultTest, PictureTooLargeToDecodeIsReportedAsTooLarge) {
  serve(false);
  for (const char* name : {"logo.png", "splash.png"}) {
    SCOPED_TRACE(name);
    const fs::path picture = work_ / "run" / name;
    fs::rename(picture, work_ / "aside.png");
    ASSERT_NO_FATAL_FAILURE(write_black_png(picture, 8000, 6000));
    start(Stream::to_file((work_ / "stdout.txt").string()));
    const std::optional<int> status = program_->wait_for(seconds(30));
    ASSERT_TRUE(status) << "still running with a picture too large";
    EXPECT_TRUE(WIFEXITED(*status)) << fault::describe_status(status);
    EXPECT_EQ(WEXITSTATUS(*status), 2);
    const std::string err = stderr_text();
    EXPECT_NE(err.find("KESTRO TV cannot start: cannot open the image \"" + picture.string() +
                       "\" (8000 x 6000 pixels, too large: 184 MiB decoded, and the limit is "
                       "128 MiB)\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("missing or not a readable"), std::string::npos) << err;
    EXPECT_EQ(sanitizer_report(err), "");
    fs::rename(work_ / "aside.png", picture);
  }
}

}  // namespace
}  // namespace kestro
