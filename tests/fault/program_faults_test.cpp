// The real program under its own Xvfb, started in a folder with copies of the resources and with
// KESTRO_PLAYLIST_BASE pointed at a local server. Faults of its surroundings: no standard output,
// a standard output nobody reads any more, the window closed while downloads still trickle in,
// a picture missing. In the sanitizer build the same tests run the sanitizer build of the
// program, and its standard error must hold no sanitizer report.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fault_support.h"

namespace kestro {
namespace {

namespace fs = std::filesystem;
using fault::Process;
using fault::Stream;
using std::chrono::milliseconds;
using std::chrono::seconds;

const std::string TITLE = "KESTRO TV 1.0.2";

// An X server of our own on a free display number, for the lifetime of the object.
class Xvfb {
 public:
  Xvfb() {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    // -displayfd: Xvfb picks a free display and writes its number to the descriptor.
    process_.emplace(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]),
                                              "-screen", "0", "1280x720x24", "-nolisten", "tcp"},
                     std::vector<std::string>{}, Stream::to_file("/dev/null"),
                     Stream::to_file("/dev/null"));
    ::close(fds[1]);
    std::string number;
    pollfd pfd{fds[0], POLLIN, 0};
    while (number.find('\n') == std::string::npos && ::poll(&pfd, 1, 20000) > 0) {
      char buffer[16];
      const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    if (number.empty() || number.find('\n') == std::string::npos) {
      throw std::runtime_error("Xvfb did not start");
    }
    display_ = ":" + number.substr(0, number.find('\n'));
  }
  ~Xvfb() {
    process_->signal(SIGTERM);
    if (!process_->wait_for(seconds(5))) process_->kill_now();
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  const std::string& display() const { return display_; }

 private:
  std::optional<Process> process_;
  std::string display_;
};

// Lines of a sanitizer report, so that a report fails the test even when the program survives.
std::string sanitizer_report(const std::string& err) {
  for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                             "WARNING: ThreadSanitizer", "runtime error:"}) {
    const std::size_t at = err.find(marker);
    if (at != std::string::npos) return err.substr(at, 2000);
  }
  return {};
}

class ProgramFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(work_ / "run");
    for (const char* name : {"favorites.json", "logo.png", "splash.png", "icon.ico"}) {
      fs::copy_file(fs::path(KESTRO_RESOURCES) / name, work_ / "run" / name);
    }
    fs::create_directory(work_ / "xdg");
    fs::permissions(work_ / "xdg", fs::perms::owner_all, fs::perm_options::replace);
    fs::copy_file(fs::path(KESTRO_TEST_DATA) / "fault" / "tam.m3u", work_ / "tam.m3u");
  }

  // Starts the playlist server: every path a program asks for trickles, or serves tam.m3u.
  void serve(bool trickle) {
    server_.emplace(work_.path(), std::vector<std::string>{"--default",
                                                           trickle ? "trickle" : "file:tam.m3u"});
  }

  std::vector<std::string> env() const {
    return {"DISPLAY=" + xvfb_.display(),
            "QT_QPA_PLATFORM=xcb",
            "XDG_RUNTIME_DIR=" + (work_ / "xdg").string(),
            "ALSA_CONFIG_PATH=" KESTRO_TEST_SUPPORT "/alsa-null.conf",
            "KESTRO_PLAYLIST_BASE=" + (server_ ? server_->origin() : std::string("http://127.0.0.1:9"))};
  }

  void start(Stream out, std::optional<Stream> err = std::nullopt) {
    program_.emplace(std::vector<std::string>{KESTRO_TV_BIN}, env(), out,
                     err.value_or(Stream::to_file((work_ / "stderr.txt").string())),
                     (work_ / "run").string());
  }

  std::string stderr_text() const { return fault::read_file(work_ / "stderr.txt"); }

  // Runs a helper (x11_window.py, xdotool) against our display; returns its output.
  std::string x11(std::vector<std::string> args) {
    const fs::path out = work_ / "x11.out";
    Process helper(args, env(), Stream::to_file(out.string()),
                   Stream::to_file((work_ / "x11.err").string()));
    const std::optional<int> status = helper.wait_for(seconds(30));
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << args[0] << " " << (args.size() > 1 ? args[1] : "") << ": "
        << fault::describe_status(status) << " " << fault::read_file(work_ / "x11.err");
    return fault::read_file(out);
  }

  // The id of the main window once the reveal has shown it, or empty.
  std::string wait_for_window() {
    std::string id = x11({KESTRO_PYTHON, KESTRO_FAULT_DIR "/x11_window.py", "wait-mapped",
                          "--pid", std::to_string(program_->pid()), "--title", TITLE,
                          "--timeout", "20"});
    while (!id.empty() && (id.back() == '\n')) id.pop_back();
    return id;
  }

  // Where the program's standard streams lead now, for failure messages: a descriptor that was
  // closed at the start is handed to the next file or socket the program opens.
  std::string standard_streams() const {
    std::string text;
    for (int fd : {1, 2}) {
      std::error_code ec;
      const fs::path target =
          fs::read_symlink("/proc/" + std::to_string(program_->pid()) + "/fd/" + std::to_string(fd), ec);
      text += " fd " + std::to_string(fd) + " -> " + (ec ? std::string("(closed)") : target.string());
    }
    return text;
  }

  // Alive past the reveal and the engine volume 500 ms after it, then closed like a window
  // manager closes it: the process ends at once, with status 0.
  void expect_runs_then_closes(const std::string& window) {
    std::this_thread::sleep_for(milliseconds(1200));
    ASSERT_TRUE(program_->running()) << fault::describe_status(program_->wait_for(milliseconds(0)))
                                     << "\n" << stderr_text();
    x11({KESTRO_PYTHON, KESTRO_FAULT_DIR "/x11_window.py", "close", window});
    const std::optional<int> status = program_->wait_for(seconds(10));
    ASSERT_TRUE(status) << "still running 10 s after its window was closed";
    EXPECT_TRUE(WIFEXITED(*status)) << fault::describe_status(status) << "\n" << stderr_text();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << stderr_text();
    EXPECT_EQ(sanitizer_report(stderr_text()), "");
  }

  fault::TempDir work_;
  Xvfb xvfb_;
  std::optional<fault::FaultServer> server_;
  std::optional<Process> program_;
};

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

// The window closed while three playlist downloads (start-up's, and two more categories chosen
// with the keyboard on the chooser) are still trickling in: the program does not wait for them.
TEST_F(ProgramFaultTest, WindowClosedWhileThreeDownloadsTrickle) {
  serve(true);
  start(Stream::to_file((work_ / "stdout.txt").string()));
  const std::string window = wait_for_window();
  ASSERT_FALSE(window.empty()) << stderr_text();
  // Tab takes the focus from the window to the category chooser; each Down picks the next
  // category, which starts its load.
  x11({KESTRO_PYTHON, KESTRO_FAULT_DIR "/x11_window.py", "focus", window});
  x11({"/usr/bin/xdotool", "key", "--delay", "150", "Tab", "Down", "Down"});
  const auto deadline = fault::Clock::now() + seconds(10);
  while (server_->paths().size() < 3 && fault::Clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_EQ(server_->paths(), (std::vector<std::string>{"/iptv/countries/in.m3u",
                                                        "/iptv/languages/hin.m3u",
                                                        "/iptv/languages/ben.m3u"}));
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
