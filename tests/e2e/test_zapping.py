"""Changing channels quickly with real X input: a drag along the list at a brisk human pace
(about 0.5 s a row) starts every row it passes, in order, although each stream it replaces had
only just started (its tear-down takes the engine up to about 0.8 s); and closing the window
while those streams are still being torn down ends the process with status 0."""

import time

import harness
from harness import E2ETest, log, wait_for

ROW_TIME = 0.5
DRAG_ROWS = 6  # of the nine channels; as many as the list shows whole at its size


class Zapping(E2ETest):

    served = {"/iptv/countries/in.m3u": "zap.m3u"}

    def zap_paths(self, since):
        return [p for p in self.streams.paths()[since:] if "?ch=zap-" in p]

    def test_drag_starts_every_row_in_turn_then_close(self):
        app = self.start_app()
        _, _, lay = self.layout(app)
        self.assertTrue(wait_for(lambda: len(lay.list_rows(self.shot("list"))) >= DRAG_ROWS, 8),
                        "the list did not show %d channels" % DRAG_ROWS)
        rows = lay.list_rows(self.shots[-1])
        expected = [self.stream_path("zap.m3u", i) for i in range(DRAG_ROWS)]
        before = len(self.streams.paths())

        x0, y0 = lay.row_center(rows, 0)
        self.x.xdotool("mousemove", x0, y0)
        time.sleep(0.2)
        self.x.xdotool("mousedown", 1)
        for i in range(1, DRAG_ROWS):
            # Two steps a row, so the pointer passes through the row rather than jumping onto it.
            xa, ya = lay.row_center(rows, i - 1)
            xb, yb = lay.row_center(rows, i)
            time.sleep(ROW_TIME / 2)
            self.x.xdotool("mousemove", xb, (ya + yb) // 2 + 2)
            time.sleep(ROW_TIME / 2)
            self.x.xdotool("mousemove", xb, yb)
        self.x.xdotool("mouseup", 1)

        self.assertTrue(self.streams.wait_for_path(expected[-1], before),
                        "the last row was not started; requests: %s" % self.zap_paths(before))
        started = [p.rsplit("=", 1)[1] for p in self.zap_paths(before)]
        log("drag started: %s" % started)
        self.assertEqual(started, [p.rsplit("=", 1)[1] for p in expected],
                         "every row passed starts once, in order")

        # Close at once: the streams replaced during the drag may still be torn down.
        status, seconds = app.close()
        log("closed: exit status %s after %.2f s" % (status, seconds))
        self.assertIsNotNone(status, "the process did not end within 8 s of the close")
        self.assertEqual(status, 0)
        self.assertLess(seconds, 5.0)


if __name__ == "__main__":
    harness.main()
