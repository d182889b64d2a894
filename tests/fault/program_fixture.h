#pragma once
// The real program under its own Xvfb, started in a folder with copies of the resources and with
// KESTRO_PLAYLIST_BASE pointed at a local server (fault_server.py). In a sanitizer build the
// program under test is that build's, and its standard error must hold no sanitizer report.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/version.h"
#include "fault_support.h"
#include "shell/constants.h"

namespace kestro::fault {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

inline const std::string TITLE = "KESTRO TV " + std::string(VERSION);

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
    const std::string number = read_line(fds[0], seconds(20));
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
inline std::string sanitizer_report(const std::string& err) {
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
    server_.emplace(work_.path(),
                    std::vector<std::string>{"--default", trickle ? "trickle" : "file:tam.m3u"});
  }

  std::vector<std::string> env() const {
    return {"DISPLAY=" + xvfb_.display(), "QT_QPA_PLATFORM=xcb",
            "XDG_RUNTIME_DIR=" + (work_ / "xdg").string(),
            "ALSA_CONFIG_PATH=" KESTRO_TEST_SUPPORT "/alsa-null.conf",
            // No session bus: without an address libdbus would launch one for the display.
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (work_ / "no-bus").string(),
            "KESTRO_PLAYLIST_BASE=" +
                (server_ ? server_->origin() : std::string("http://127.0.0.1:9"))};
  }

  void start(Stream out, std::optional<Stream> err = std::nullopt) {
    program_.emplace(std::vector<std::string>{KESTRO_TV_BIN}, env(), out,
                     err.value_or(Stream::to_file((work_ / "stderr.txt").string())),
                     (work_ / "run").string());
  }

  std::string stderr_text() const { return read_file(work_ / "stderr.txt"); }

  // Runs a helper (x11_window.py, xdotool) against our display; returns its output.
  std::string x11(std::vector<std::string> args) {
    const fs::path out = work_ / "x11.out";
    Process helper(args, env(), Stream::to_file(out.string()),
                   Stream::to_file((work_ / "x11.err").string()));
    const std::optional<int> status = helper.wait_for(seconds(30));
    EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << args[0] << " " << (args.size() > 1 ? args[1] : "") << ": " << describe_status(status)
        << " " << read_file(work_ / "x11.err");
    return read_file(out);
  }

  // The id of the main window once the reveal has shown it, or empty.
  std::string wait_for_window() {
    std::string id = x11({KESTRO_PYTHON, KESTRO_FAULT_DIR "/x11_window.py", "wait-mapped", "--pid",
                          std::to_string(program_->pid()), "--title", TITLE, "--timeout", "20"});
    shown_at_ = Clock::now();
    while (!id.empty() && (id.back() == '\n')) id.pop_back();
    return id;
  }

  // Where the program's standard streams lead now, for failure messages: a descriptor that was
  // closed at the start is handed to the next file or socket the program opens.
  std::string standard_streams() const {
    std::string text;
    for (int fd : {1, 2}) {
      std::error_code ec;
      const fs::path target = fs::read_symlink(
          "/proc/" + std::to_string(program_->pid()) + "/fd/" + std::to_string(fd), ec);
      text +=
          " fd " + std::to_string(fd) + " -> " + (ec ? std::string("(closed)") : target.string());
    }
    return text;
  }

  // Alive past the reveal and the engine volume 500 ms after it, then closed like a window
  // manager closes it: the process ends at once, with status 0.
  void expect_runs_then_closes(const std::string& window) {
    // The reveal starts the volume's timer before its window can be seen mapped, so the timer is
    // due by shown_at_ plus its delay. A ping answered after that shows that the ui thread has
    // run its loop past the due timer, however slowly the machine goes.
    std::this_thread::sleep_until(shown_at_ + milliseconds(REVEAL_VOLUME_DELAY));
    x11({KESTRO_PYTHON, KESTRO_FAULT_DIR "/x11_window.py", "ping", window, "--timeout", "20"});
    ASSERT_TRUE(program_->running()) << describe_status(program_->wait_for(milliseconds(0))) << "\n"
                                     << stderr_text();
    x11({KESTRO_PYTHON, KESTRO_FAULT_DIR "/x11_window.py", "close", window});
    const std::optional<int> status = program_->wait_for(seconds(10));
    ASSERT_TRUE(status) << "still running 10 s after its window was closed";
    EXPECT_TRUE(WIFEXITED(*status)) << describe_status(status) << "\n" << stderr_text();
    EXPECT_EQ(WEXITSTATUS(*status), 0) << stderr_text();
    EXPECT_EQ(sanitizer_report(stderr_text()), "");
  }

  TempDir work_;
  Xvfb xvfb_;
  std::optional<FaultServer> server_;
  std::optional<Process> program_;
  Clock::time_point shown_at_;
};

}  // namespace kestro::fault
