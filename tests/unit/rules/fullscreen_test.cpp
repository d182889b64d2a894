// Fullscreen and the self-hiding panel, against a clock the test steps.

#include <gtest/gtest.h>

#include "rules/fullscreen.h"
#include "support/manual_scheduler.h"

namespace kestro {
namespace {

// Drives the controller with a clock that moves only when told to, and reads the result from a
// view that keeps the last value it was given. The view also answers panel_placed() from that
// value, so the controller sees the effect of its own calls. Delays are checked on both sides, one
// step before the end and at the end.
struct RecordingView : FullscreenView {
  bool fullscreen = false;
  bool placed = true;
  bool pointer_hidden = false;
  void set_window_fullscreen(bool on) override { fullscreen = on; }
  bool panel_placed() const override { return placed; }
  void place_panel(bool p) override { placed = p; }
  void set_pointer_hidden(bool hidden) override { pointer_hidden = hidden; }
};

struct Fullscreen : ::testing::Test {
  testing::ManualScheduler clock;
  RecordingView view;
  int attaches = 0;
  // Declared last because it is built from the clock and the view, and is destroyed before them.
  // The callback only counts how often the video is bound again.
  FullscreenController controller{clock, view, [this] { ++attaches; }};
};

TEST_F(Fullscreen, StillPointerHidesPanelAfterThreeSecondsAndMotionBringsItBack) {
  controller.enter_fullscreen();
  EXPECT_TRUE(view.fullscreen);
  clock.advance(AUTO_HIDE_DELAY - 1);
  EXPECT_TRUE(view.placed);
  EXPECT_FALSE(view.pointer_hidden);
  clock.advance(1);
  EXPECT_FALSE(view.placed);
  EXPECT_TRUE(view.pointer_hidden);
  EXPECT_FALSE(controller.hide_job().has_value());

  controller.show_controls();
  EXPECT_TRUE(view.placed);
  EXPECT_FALSE(view.pointer_hidden);
  // The count starts again from the motion.
  clock.advance(AUTO_HIDE_DELAY - 1);
  EXPECT_TRUE(view.placed);
  clock.advance(1);
  EXPECT_FALSE(view.placed);
}

TEST_F(Fullscreen, EveryMotionReplacesThePendingHide) {
  controller.enter_fullscreen();
  for (int i = 0; i < 5; ++i) {
    // The five steps add up to 10,000 ms, well past the 3,000 ms delay, yet the panel stays
    // because each motion starts the count again. Advancing first also lets the re-bind from
    // entering fullscreen run, so the one pending job is the hide.
    clock.advance(2000);
    controller.show_controls();
    EXPECT_EQ(clock.pending(), 1u) << "one hide at a time";
  }
  clock.advance(2999);
  EXPECT_TRUE(view.placed);
  clock.advance(1);
  EXPECT_FALSE(view.placed);
}

TEST_F(Fullscreen, WindowedMotionNeverSchedulesAHide) {
  for (int i = 0; i < 3; ++i) controller.show_controls();
  EXPECT_EQ(clock.pending(), 0u);
  clock.advance(10 * AUTO_HIDE_DELAY);
  EXPECT_TRUE(view.placed);
  EXPECT_FALSE(view.pointer_hidden);
  EXPECT_FALSE(controller.hide_job().has_value());
}

TEST_F(Fullscreen, LeavingWithPanelRemovedPutsItBackAndPendingHideOnlyClearsItself) {
  controller.enter_fullscreen();
  clock.advance(AUTO_HIDE_DELAY);
  ASSERT_FALSE(view.placed);
  controller.show_controls();  // a new hide is pending
  controller.exit_fullscreen();
  EXPECT_FALSE(view.fullscreen);
  EXPECT_TRUE(view.placed);
  EXPECT_FALSE(view.pointer_hidden);
  // Leaving does not cancel the hide. It still runs when its time comes, and must then clear its
  // job without touching the panel or the pointer of a windowed player.
  ASSERT_TRUE(controller.hide_job().has_value());
  clock.advance(AUTO_HIDE_DELAY);
  EXPECT_TRUE(view.placed);
  EXPECT_FALSE(view.pointer_hidden);
  EXPECT_FALSE(controller.hide_job().has_value());
}

TEST_F(Fullscreen, EverySwitchRebindsTheVideoAfter100ms) {
  controller.toggle_fullscreen();
  clock.advance(REBIND_DELAY - 1);
  EXPECT_EQ(attaches, 0);
  clock.advance(1);
  EXPECT_EQ(attaches, 1);
  controller.toggle_fullscreen();
  EXPECT_FALSE(controller.is_fullscreen());
  clock.advance(REBIND_DELAY);
  // Exactly one more than before: each switch binds the video once.
  EXPECT_EQ(attaches, 2);
  // Escape while windowed: nothing visible changes, the video is re-bound all the same.
  controller.exit_fullscreen();
  clock.advance(REBIND_DELAY);
  EXPECT_EQ(attaches, 3);
  EXPECT_FALSE(view.fullscreen);
  EXPECT_TRUE(view.placed);
}

}  // namespace
}  // namespace kestro
