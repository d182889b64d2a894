// Faults of the real program's surroundings: no standard output, a standard output nobody reads
// any more, a picture missing.

#include "program_fixture.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using fault::ProgramFaultTest;
using fault::sanitizer_report;
using fault::Stream;
using std::chrono::seconds;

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
    EXPECT_EQ(sanitizer_report(err), "");
    fs::rename(work_ / "aside.png", picture);
  }
}

}  // namespace
}  // namespace kestro
