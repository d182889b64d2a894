"""Fullscreen with the self-hiding control panel: the button, three seconds without motion, a
pointer move, Escape, and double-clicks on the picture and on the panel. One program instance."""

import time

import harness
from harness import E2ETest, log, wait_for

FULL = (0, 0, 1280, 720)


class Fullscreen(E2ETest):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.app = cls.start_app()

    def geometry(self):
        found = self.x.main_window()
        return found and (found[1]["x"], found[1]["y"], found[1]["w"], found[1]["h"])

    def becomes(self, geometry, what, timeout=4):
        got = wait_for(lambda: self.geometry() == geometry, timeout)
        self.assertTrue(got, "%s: window is %s, expected %s" % (what, self.geometry(), geometry))
        log("%s: window %s" % (what, geometry))

    def watch_hide(self, still_since, what):
        """Pointer kept still since `still_since`: the panel stays 2 s, then goes by ~3 s."""
        x = self.x
        time.sleep(max(0.0, still_since + 2.0 - time.monotonic()))
        s = self.shot("still-2s")
        self.assertTrue(harness.panel_visible(s), "%s: the panel went before 3 s" % what)
        self.assertTrue(x.cursor_visible(), "%s: the pointer went before 3 s" % what)
        gone = wait_for(lambda: not harness.panel_visible(self.shot("still")), 6, interval=0.2)
        after = time.monotonic() - still_since
        self.assertTrue(gone, "%s: the panel is still there after %.1f s" % (what, after))
        s = self.shots[-1]
        self.assertEqual(harness.cyan_columns(s), [], "a panel border remains at the left")
        self.assertGreaterEqual(after, 2.8, "%s: the panel went too early" % what)
        self.assertFalse(x.cursor_visible(), "%s: the pointer is still shown" % what)
        lit, colours = harness.picture_stats(s, 0, 0, harness.SCREEN_W, harness.SCREEN_H)
        log("%s: panel and pointer gone %.1f s after the last motion; the screen shows the "
            "picture (%.0f%% lit, %d colours)" % (what, after, lit * 100, colours))
        self.assertGreater(lit, 0.4)

    def test_1_button_enters_and_panel_hides(self):
        window, _, lay = self.layout(self.app)
        type(self).lay, type(self).window = lay, window
        rows = wait_for(lambda: lay.list_rows(self.shot("list")), 8)
        self.assertTrue(rows, "the list stayed empty")
        self.x.click(*lay.row_center(rows, 0) if len(rows) > 1 else lay.center("list"))
        self.assert_picture(lay.video_rect(), "windowed")
        clicked = self.x.click(*lay.center("fullscreen"))
        self.becomes(FULL, "Fullscreen button")
        self.assertTrue(harness.panel_visible(self.shot("entered")),
                        "no panel at the left edge right after entering fullscreen")
        self.watch_hide(clicked, "Fullscreen button")

    def test_2_motion_brings_the_panel_back(self):
        x = self.x
        moved = x.move(700, 400)
        back = wait_for(lambda: harness.panel_visible(self.shot("moved")), 2, interval=0.1)
        self.assertTrue(back, "a pointer move did not bring the panel back")
        self.assertTrue(x.cursor_visible(), "a pointer move did not bring the pointer back")
        log("pointer move: panel and pointer back after %.2f s" % (time.monotonic() - moved))
        self.watch_hide(moved, "after the move")

    def test_3_escape_leaves_with_the_panel_back(self):
        x = self.x
        x.key("Escape")
        self.becomes(type(self).lay_geometry(), "Escape")
        s = self.shot("after-escape")
        self.assertTrue(harness.cyan_columns(s, x_end=self.lay.wx + 2),
                        "the panel did not come back with Escape")
        self.assertTrue(x.cursor_visible(), "the pointer stays hidden after Escape")
        log("Escape: windowed, panel and pointer shown")

    def test_4_double_clicks(self):
        x, lay = self.x, self.lay
        vx, vy, vw, vh = lay.video_rect()
        x.click(vx + vw // 2, vy + vh // 2, repeat=2)
        self.becomes(FULL, "double-click on the picture")
        x.click(700, 300, repeat=2)
        self.becomes(type(self).lay_geometry(), "double-click on the picture again")
        # On the control panel (its logo), a double-click changes nothing.
        x.click(lay.wx + (lay.panel_right - lay.wx) // 2, lay.wy + 45, repeat=2)
        time.sleep(1.0)
        self.assertEqual(self.geometry(), type(self).lay_geometry(),
                         "a double-click on the panel switched modes")
        log("double-click on the panel: still windowed")

    @classmethod
    def lay_geometry(cls):
        return cls.lay.wx, cls.lay.wy, cls.lay.ww, cls.lay.wh


if __name__ == "__main__":
    harness.main()
