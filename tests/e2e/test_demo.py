"""`make demo` as the recipe starts it (tools/demo BUILD-DIR), on this build's player.

The demo serves the 6-second test clip as one endless stream. Between two rounds of the clip the
picture must go on: no black frames, no picture at its native size in a corner while the engine
rebuilds its video output. The first check watches the video area across two round boundaries.

Favourites are kept by stream address, so the demo serves its streams on a fixed port. The second
check stars a channel, ends the demo and starts it again: the row shows its star and a second
toggle takes it off (a star kept under another address would be added twice instead). With the
port taken, the demo says so and plays from a free one. The check names its own port in
KESTRO_DEMO_PORT: another build's demo on this machine may hold the usual one.
"""

import json
import os
import re
import socket
import time

import harness
from harness import E2ETest, log, picture_stats, wait_for

ROUND = 6.0  # seconds, the length of tests/data/clip.ts
DEMO = os.path.join(harness.SOURCE, "tools", "demo")
CATEGORY = "All Indian Channels"
DEMO_PORT = 28464  # the demo's own, when KESTRO_DEMO_PORT is not set


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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
        # The usual port, unless another demo on this machine holds it (then the demo says so).
        port = self.streams_port(demo)
        if port != DEMO_PORT:
            taken = "Port %d is taken" % DEMO_PORT
            self.assertTrue([l for l in demo.output() if l.startswith(taken)],
                            "streams on port %d without a word: %r" % (port, demo.output()))
        log("streams on port %d" % port)
        status, _ = demo.close()
        self.assertEqual(status, 0)

    def start_demo(self, build, port):
        demo = self.start_app(run_dir=self.workdir, command=[DEMO, build],
                              extra_env={"KESTRO_DEMO_PORT": str(port)})
        # A window left open by a failed step would stand in front of the next check's.
        self.addCleanup(demo.stop)
        return demo

    def demo_list(self, demo, name):
        _, _, lay = self.layout(demo)
        rows = wait_for(lambda: (lambda r: r if len(r) >= 3 else None)(
            lay.list_rows(self.shot(name))), 10)
        self.assertTrue(rows, "the demo list did not fill")
        return lay, rows

    def streams_port(self, demo):
        """The port of the streams, from the demo's own lines."""
        line = wait_for(lambda: next((l for l in demo.output() if "kestro-demo.m3u8" in l), None),
                        5)
        self.assertIsNotNone(line, "the demo did not name its streams: %r" % demo.output())
        return int(re.search(r"http://127\.0\.0\.1:(\d+)/", line).group(1))

    def test_a_star_lasts_from_one_run_to_the_next(self):
        # A build folder of its own, with this build's player: the demo's run folder (and its
        # favorites.json) lies in it, fresh for this check.
        build = os.path.join(self.workdir, "demo-build")
        os.makedirs(os.path.join(build, "src", "app"))
        os.symlink(harness.APP, os.path.join(build, "src", "app", "kestro-tv"))
        fav = os.path.join(build, "demo-run", "favorites.json")

        def stars():
            with open(fav, encoding="utf-8") as f:
                return json.load(f).get(CATEGORY)

        port = free_port()
        url = "http://127.0.0.1:%d/kestro-demo.m3u8?list=in&ch=2" % port

        demo = self.start_demo(build, port)
        lay, rows = self.demo_list(demo, "first-run")
        self.assertEqual(self.streams_port(demo), port)
        plain_row = self.shots[-1].crop(*lay.row_band(rows, 1))
        self.x.click(*lay.row_center(rows, 1))
        self.x.click(*lay.center("favorite"))
        self.assertTrue(wait_for(lambda: stars() == [url], 4),
                        "favorites.json after the star: %r, expected [%r]" % (stars(), url))
        starred = wait_for(lambda: (lambda s: s if s.crop(*lay.row_band(rows, 1)) != plain_row
                                    else None)(self.shot("starred")), 3)
        self.assertIsNotNone(starred, "row 2 shows no star")
        starred_row = starred.crop(*lay.row_band(lay.list_rows(starred), 1))
        status, _ = demo.close()
        self.assertEqual(status, 0)
        demo.stop()
        log("first run: row 2 starred as %s" % url)

        demo = self.start_demo(build, port)
        lay, _ = self.demo_list(demo, "second-run")
        self.assertEqual(self.streams_port(demo), port, "the second run took another port")

        def shows_star():
            s = self.shot("second-run")
            found = lay.list_rows(s)
            return found if len(found) >= 3 and s.crop(*lay.row_band(found, 1)) == starred_row \
                else None

        rows = wait_for(shows_star, 8)
        self.assertIsNotNone(rows, "the second run does not show row 2 starred")
        log("second run: row 2 shows its star")
        self.x.click(*lay.row_center(rows, 1))
        self.x.click(*lay.center("favorite"))
        self.assertTrue(wait_for(lambda: stars() == [], 4),
                        "the toggle in the second run did not take the star off: %r" % stars())
        self.x.click(*lay.row_center(rows, 1))  # the toggle cleared the selection
        self.x.click(*lay.center("favorite"))
        self.assertTrue(wait_for(lambda: stars() == [url], 4),
                        "the second toggle did not put the star back: %r" % stars())
        status, _ = demo.close()
        self.assertEqual(status, 0)
        demo.stop()
        log("second run: the toggle took the star off and put it back")

        # Port taken: the demo says so and plays from another one; the stars stay as they were.
        with socket.socket() as holder:
            holder.bind(("127.0.0.1", port))
            holder.listen()
            demo = self.start_demo(build, port)
            lay, rows = self.demo_list(demo, "port-taken")
            other = self.streams_port(demo)
            self.assertNotEqual(other, port)
            said = [l for l in demo.output() if l.startswith("Port %d is taken" % port)]
            self.assertTrue(said, "no word of the taken port: %r" % demo.output())
            log("port taken: %r" % said[0])
            self.x.click(*lay.row_center(rows, 0))
            self.assert_picture(lay.video_rect(), "a channel of the run on port %d" % other)
            status, _ = demo.close()
            self.assertEqual(status, 0)
            demo.stop()
        self.assertEqual(stars(), [url], "the run on another port changed the stars")


if __name__ == "__main__":
    harness.main()
