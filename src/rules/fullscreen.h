#pragma once
// Windowed and fullscreen modes, and the control panel that hides itself in fullscreen after
// AUTO_HIDE_DELAY without pointer motion.

#include <functional>
#include <optional>

#include "core/scheduler.h"

namespace kestro {

inline constexpr int AUTO_HIDE_DELAY = 3000;  // ms
inline constexpr int REBIND_DELAY = 100;      // ms after a mode switch before the video is re-bound

// What the mode switch does to the window; the widgets implement it.
class FullscreenView {
 public:
  virtual ~FullscreenView() = default;
  virtual void set_window_fullscreen(bool on) = 0;
  virtual bool panel_placed() const = 0;
  virtual void place_panel(bool placed) = 0;  // against the left edge at full height, or removed
  virtual void set_pointer_hidden(bool hidden) = 0;
};

class FullscreenController {
 public:
  FullscreenController(Scheduler& scheduler, FullscreenView& view,
                       std::function<void()> attach_video);

  void enter_fullscreen();
  void exit_fullscreen();
  void toggle_fullscreen();
  // The pointer-motion handler of the whole main window.
  void show_controls();

  bool is_fullscreen() const { return is_fullscreen_; }
  const std::optional<TimerHandle>& hide_job() const { return hide_job_; }

 private:
  void hide_controls();
  void restore_panel_and_pointer();

  Scheduler& scheduler_;
  FullscreenView& view_;
  std::function<void()> attach_video_;
  bool is_fullscreen_ = false;
  std::optional<TimerHandle> hide_job_;
};

}  // namespace kestro
