"""`make demo` plays without a seam: tools/demo as the recipe starts it, on this build's player.

The demo serves the 6-second test clip as one endless stream. Between two rounds of the clip the
picture must go on: no black frames, no picture at its native size in a corner while the engine
rebuilds its video output. The check watches the video area across two round boundaries.
"""

import os
import time

import harness
from harness import E2ETest, log, picture_stats, wait_for

ROUND = 6.0  # seconds, the length of tests/data/clip.ts


class Demo(E2ETest):

    def test_the_clip_plays_on_across_its_rounds(self):
        demo = self.start_app(run_dir=self.workdir,
                              command=[os.path.join(harness.SOURCE, "tools", "demo"),
                                       harness.BUILD])
        _, _, lay = self.layout(demo)
        rows = wait_for(lambda: (lambda r: r if r else None)(lay.list_rows(self.shot("list"))), 10)
        self.assertTrue(rows, "the demo list did not fill")
        self.x.click(*lay.row_center(rows, 0))
        video = lay.video_rect()
        self.assert_picture(video, "the first demo channel")
        start = time.monotonic()
        worst = None
        samples = 0
        while time.monotonic() - start < 2 * ROUND + 1.5:
            shot = self.x.shot("playing")
            lit, colours = picture_stats(shot, *video, step=8)
            samples += 1
            if worst is None or lit < worst[0]:
                worst = (lit, colours, time.monotonic() - start)
                self.shots.append(shot)
            self.assertTrue(lit > 0.5 and colours >= 4,
                            "the picture broke off %.1f s after it showed: %.0f%% of the video "
                            "area lit, %d colour bars" % (time.monotonic() - start, lit * 100,
                                                         colours))
        log("%d screenshots over %.1f s, the darkest %.0f%% lit with %d colour bars"
            % (samples, time.monotonic() - start, worst[0] * 100, worst[1]))
        self.assertGreater(samples, 2 * ROUND, "too few screenshots to see a round boundary")
        status, _ = demo.close()
        self.assertEqual(status, 0)


if __name__ == "__main__":
    harness.main()
