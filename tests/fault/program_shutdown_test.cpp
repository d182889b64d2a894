// Closing the window of the real program while playlist downloads are still running. Labelled
// "threads": under ThreadSanitizer the program's workers, Qt's and libVLC's threads all run, and
// the program's standard error must stay free of reports.

#include <sstream>

#include "program_fixture.h"

namespace kestro {
namespace {

using fault::ProgramFaultTest;
using fault::Stream;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The window closed while three playlist downloads (start-up's, and two more categories chosen
// in the chooser's drop-down) are still trickling in: the program does not wait for them.
TEST_F(ProgramFaultTest, WindowClosedWhileThreeDownloadsTrickle) {
  serve(true);
  start(Stream::to_file((work_ / "stdout.txt").string()));
  const std::string window = wait_for_window();
  ASSERT_FALSE(window.empty()) << stderr_text();
  x11({KESTRO_PYTHON, KESTRO_FAULT_DIR "/x11_window.py", "focus", window});
  std::istringstream at(x11({KESTRO_PYTHON, KESTRO_FAULT_DIR "/x11_window.py", "chooser", window}));
  std::string x;
  std::string y;
  at >> x >> y;
  ASSERT_FALSE(y.empty()) << "no category chooser in the window";
  // A click opens the drop-down on the current category; Down and Return choose the next one,
  // which starts its load. Each key waits for the drop-down to be shown, and the next click for
  // it to be gone and the load to have reached the server (a loaded machine may take seconds).
  const std::string pid = std::to_string(program_->pid());
  const auto popup = [&](const char* state) {
    x11({KESTRO_PYTHON, KESTRO_FAULT_DIR "/x11_window.py", "popup", "--pid", pid, "--state",
         state});
  };
  const auto wait_for_loads = [&](std::size_t count) {
    const auto deadline = fault::Clock::now() + seconds(30);
    while (server_->paths().size() < count && fault::Clock::now() < deadline) {
      std::this_thread::sleep_for(milliseconds(50));
    }
  };
  wait_for_loads(1);
  for (std::size_t i = 0; i < 2; ++i) {
    x11({"/usr/bin/xdotool", "mousemove", "--window", window, x, y, "click", "1"});
    popup("shown");
    x11({"/usr/bin/xdotool", "key", "--delay", "150", "Down", "Return"});
    popup("gone");
    wait_for_loads(i + 2);
  }
  EXPECT_EQ(server_->paths(),
            (std::vector<std::string>{"/iptv/countries/in.m3u", "/iptv/languages/hin.m3u",
                                      "/iptv/languages/ben.m3u"}));
  expect_runs_then_closes(window);
}

}  // namespace
}  // namespace kestro
