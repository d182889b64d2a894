/*
 * Switches the window between modes and drives one hide timer: in fullscreen, each pointer motion
 * cancels the pending job and posts another, whose callback removes the panel and hides the
 * pointer.
 */
#include "rules/fullscreen.h"

#include <utility>

namespace kestro {

FullscreenController::FullscreenController(Scheduler& scheduler, FullscreenView& view,
                                           std::function<void()> attach_video)
    : scheduler_(scheduler), view_(view), attach_video_(std::move(attach_video)) {}

void FullscreenController::enter_fullscreen() {
  is_fullscreen_ = true;
  view_.set_window_fullscreen(true);
  // Needs is_fullscreen_ already true, or it would return before starting the hide timer.
  show_controls();
  scheduler_.post(REBIND_DELAY, attach_video_);
}

void FullscreenController::exit_fullscreen() {
  is_fullscreen_ = false;
  view_.set_window_fullscreen(false);
  // A pending hide stays pending: it finds the window windowed and only clears hide_job.
  restore_panel_and_pointer();
  scheduler_.post(REBIND_DELAY, attach_video_);
}

void FullscreenController::toggle_fullscreen() {
  if (is_fullscreen_) {
    exit_fullscreen();
  } else {
    enter_fullscreen();
  }
}

void FullscreenController::show_controls() {
  restore_panel_and_pointer();
  if (!is_fullscreen_) return;
  // Also cancels a hide left from an earlier fullscreen spell, so re-entering after 1000 ms still
  // gives the full 3000.
  if (hide_job_) hide_job_->cancel();
  hide_job_ = scheduler_.post(AUTO_HIDE_DELAY, [this] { hide_controls(); });
}

void FullscreenController::hide_controls() {
  hide_job_.reset();
  if (!is_fullscreen_) return;
  view_.place_panel(false);
  view_.set_pointer_hidden(true);
}

void FullscreenController::restore_panel_and_pointer() {
  // Motion calls this repeatedly, so a placed panel is left alone.
  if (!view_.panel_placed()) view_.place_panel(true);
  view_.set_pointer_hidden(false);
}

}  // namespace kestro
