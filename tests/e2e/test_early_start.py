"""A channel started the moment the main window appears, against a stream on loopback whose first
bytes come within milliseconds: its picture is drawn into the video area, and the player opens no
window of its own ("VLC media player", at the screen's corner over the list). libVLC asks for
its window some 50 ms after the stream opens; a player without the video area's window by then
makes one. Twenty program starts, each clicked as soon as its window is mapped (the first
player), then at once on the next channel (the spare player)."""

import time

from Xlib import X
from Xlib.ext import xtest

import harness
from harness import E2ETest, log, wait_for

ROUNDS = 20


class EarlyStart(E2ETest):

    def stray_windows(self):
        """Viewable windows that the player's libVLC made itself."""
        found = []
        for window in self.x._walk(self.x.root):
            info = self.x.window_info(window)
            if not info or not info["viewable"]:
                continue
            wm_class = " ".join(info["class"] or ()).lower()
            if "vlc" in info["title"].lower() or "vlc" in wm_class:
                found.append(info)
        return found

    def click_now(self, x, y):
        """A click through XTEST on this test's own connection: no tool to start first."""
        d = self.x.d
        xtest.fake_input(d, X.MotionNotify, x=x, y=y)
        xtest.fake_input(d, X.ButtonPress, 1)
        xtest.fake_input(d, X.ButtonRelease, 1)
        d.sync()

    def test_a_start_as_the_window_appears_draws_into_the_video_area(self):
        # Where the first row and the picture are, measured on a program shown and settled.
        names = self.fixture_names("in.m3u")
        app = self.start_app(run_dir=self.make_run_dir("measure"))
        _, info, lay = self.layout(app)
        self.assertTrue(wait_for(lambda: len(lay.list_rows(self.shot("list"))) == len(names), 8),
                        "the list did not fill")
        bands = lay.list_rows(self.shots[-1])
        rows = [(x - info["x"], y - info["y"]) for x, y in
                (lay.row_center(bands, 0), lay.row_center(bands, 1))]
        vx, vy, vw, vh = lay.video_rect()
        video = (vx - info["x"], vy - info["y"], vw, vh)
        status, _ = app.close()
        self.assertEqual(status, 0)
        first, second = self.stream_path("in.m3u", 0), self.stream_path("in.m3u", 1)

        delays = []
        for n in range(ROUNDS):
            with self.subTest(start=n + 1):
                app = self.start_app(run_dir=self.make_run_dir("round%d" % n))
                before = len(self.streams.paths())
                found = wait_for(self.x.main_window, 20, interval=0.005)
                self.assertTrue(found, "the main window did not appear")
                seen = time.monotonic()
                _, shown = found
                self.click_now(shown["x"] + rows[0][0], shown["y"] + rows[0][1])
                delays.append(time.monotonic() - seen)
                picture = (shown["x"] + video[0], shown["y"] + video[1]) + video[2:]
                self.assertTrue(self.streams.wait_for_path(first, before),
                                "the click did not start %s" % first)
                self.assert_picture(picture, "start %d" % (n + 1))
                self.assertEqual(self.stray_windows(), [],
                                 "the first player opened a window of its own")
                # The next channel goes to the spare player, started meanwhile.
                before = len(self.streams.paths())
                self.click_now(shown["x"] + rows[1][0], shown["y"] + rows[1][1])
                self.assertTrue(self.streams.wait_for_path(second, before),
                                "the second click did not start %s" % second)
                self.assert_picture(picture, "start %d, the next channel" % (n + 1))
                self.assertEqual(self.stray_windows(), [],
                                 "the spare player opened a window of its own")
                status, _ = app.close()
                self.assertEqual(status, 0)
                app.stop()
        log("%d starts, each clicked %.0f-%.0f ms after the window was seen; no window of the "
            "player's own" % (ROUNDS, 1000 * min(delays), 1000 * max(delays)))


if __name__ == "__main__":
    harness.main()
