#pragma once
// Start-up without a usable display: the toolkit would print several lines and abort (a core
// dump). While the application object is made, this guard holds the toolkit's messages back; if
// the toolkit gives up, it prints one line naming what is missing and ends the process with
// status 1. Otherwise the held messages are written as usual when the guard goes.

#include <string>

namespace kestro {

// The one line for a start without a display. display: the value of DISPLAY ("" when unset);
// platform: QT_QPA_PLATFORM as the toolkit saw it.
std::string no_display_line(const std::string& display, const std::string& platform);

class DisplayGuard {
 public:
  DisplayGuard();
  ~DisplayGuard();
  DisplayGuard(const DisplayGuard&) = delete;
  DisplayGuard& operator=(const DisplayGuard&) = delete;
};

}  // namespace kestro
