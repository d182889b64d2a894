"""Start-up as a user sees it: the splash, the main window two seconds later, the list filled
from the playlist, search, a click that plays, a change of category, the audio check's lines and
the two information boxes. One program instance serves the whole group, in order."""

import os
import time

import harness
from harness import E2ETest, log, png_size, splash_geometry, wait_for


class StartUp(E2ETest):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.app = cls.start_app()

    def test_1_splash_then_main_window(self):
        x, app = self.x, self.app
        splash_seen = main_seen = painted = None
        splash_info = splash_at_main = None
        iw, ih = png_size(os.path.join(self.run_dir, "splash.png"))
        w, h, sx, sy = splash_geometry(harness.SCREEN_W, harness.SCREEN_H, iw, ih)
        deadline = app.started + 20
        while time.monotonic() < deadline:
            splash = x.splash_window()
            main = x.main_window()
            now = time.monotonic()
            if main:
                main_seen, splash_at_main = now, splash
                break
            if splash and splash_seen is None:
                splash_seen, splash_info = now, splash[1]
            if splash and painted is None:
                # Mapped first, painted a moment later: the middle shows the picture, not the
                # plain black background.
                s = x.shot("splash")
                lit = s.count(sx + w // 4, sy + h // 4, w // 2, h // 2,
                              lambda r, g, b: max(r, g, b) > 40)
                if lit > w * h // 40:
                    painted = now
                    self.shots.append(s)
            time.sleep(0.03)
        self.assertIsNotNone(splash_seen, "no splash window appeared")
        self.assertIsNotNone(main_seen, "the main window did not appear within 20 s")
        log("splash after %.2f s: %dx%d at %d,%d, override-redirect %s, top-level %s"
            % (splash_seen - app.started, splash_info["w"], splash_info["h"], splash_info["x"],
               splash_info["y"], splash_info["override_redirect"], splash_info["top_level"]))
        log("main window %.2f s after the splash" % (main_seen - splash_seen))
        self.assertEqual((splash_info["w"], splash_info["h"], splash_info["x"], splash_info["y"]),
                         (w, h, sx, sy), "splash geometry for a %dx%d picture" % (iw, ih))
        # Not managed by the window manager: not reparented into a frame, no decoration.
        self.assertTrue(splash_info["override_redirect"] and splash_info["top_level"])
        self.assertIsNotNone(painted, "the splash window never showed its picture")
        log("splash picture painted %.2f s after the window appeared" % (painted - splash_seen))

        self.assertGreaterEqual(main_seen - splash_seen, 1.8, "main window shown too early")
        self.assertLessEqual(main_seen - splash_seen, 4.0, "main window shown too late")
        self.assertIsNone(splash_at_main, "the splash is still there when the window shows")
        self.assertIsNone(x.splash_window(), "the splash did not go")

        window, info = x.main_window()
        log("main window: %r %dx%d at %d,%d" % (info["title"], info["w"], info["h"], info["x"],
                                                 info["y"]))
        self.assertEqual(info["title"], harness.TITLE)
        self.assertEqual((info["w"], info["h"]), (1200, 700))
        # Managed: evilwm reparented it into its frame.
        self.assertFalse(info["top_level"], "the main window is not managed by the window manager")

    def test_2_list_filled_from_playlist(self):
        _, _, layout = self.layout(self.app)
        type(self).lay = layout
        self.assertIn("/iptv/countries/in.m3u", self.playlists.paths())
        expected = len(self.fixture_names("in.m3u"))
        rows = wait_for(lambda: len(layout.list_rows(self.shot("list"))) == expected and
                        layout.list_rows(self.shots[-1]), 8)
        seen = layout.list_rows(self.shots[-1])
        log("playlist requests %s; %d list rows shown" % (self.playlists.paths(), len(seen)))
        self.assertTrue(rows, "expected %d rows in the list, saw %d" % (expected, len(seen)))
        type(self).rows = seen

    def test_3_audio_check_lines(self):
        app = self.app
        self.assertTrue(app.wait_line("✓ Default volume set to 75%", 5),
                        "no volume line; output: %s" % app.output())
        found = "✓ Audio devices found - audio will play normally"
        missing = "⚠️ WARNING: No physical audio devices detected!"
        wait_for(lambda: found in app.output() or missing in app.output(), 5)
        out = app.output()
        log("standard output: %s" % out)
        self.assertTrue(found in out or missing in out, "no device line")
        self.assertFalse(found in out and missing in out, "both device lines")
        self.assertLess(out.index("✓ Default volume set to 75%"),
                        out.index(found if found in out else missing))
        if missing in out:
            nxt = out[out.index(missing) + 1]
            self.assertEqual(nxt, "Audio will still work for screen recording if virtual audio "
                                  "device is present")

    def test_4_search_narrows_and_click_plays(self):
        x, layout = self.x, self.lay
        x.click(*layout.center("search"))
        x.type("talk")  # "Chitra Talkies HD": a lower-case text finds a capitalised name
        s = self.shot("searched")
        rows = layout.list_rows(s)
        log("after typing 'talk': %d list rows" % len(rows))
        self.assertEqual(len(rows), 1)
        before = len(self.streams.paths())
        x.click(layout.row_center(self.rows, 0)[0], (rows[0][0] + rows[0][1]) // 2)
        wanted = self.stream_path("in.m3u", 2)
        self.assertTrue(self.streams.wait_for_path(wanted, before),
                        "the click did not open %s; stream requests: %s"
                        % (wanted, self.streams.paths()[before:]))
        log("the click opened %s" % wanted)
        self.assert_picture(layout.video_rect(), "after the click")
        # A picture of the window for the README, once the stream has settled.
        time.sleep(1.0)
        s = self.shot("for-readme")
        os.makedirs(harness.ARTIFACTS, exist_ok=True)
        s.save(os.path.join(harness.ARTIFACTS, "kestro-tv-screen.png"),
               (layout.wx, layout.wy, layout.ww, layout.wh))

    def test_5_category_change_reloads(self):
        x, layout = self.x, self.lay
        before = len(self.playlists.paths())
        x.click(*layout.chooser_center())
        popup = wait_for(lambda: [w for w, i in x.program_windows()
                                  if i["override_redirect"] and i["h"] > 100], 3)
        self.assertTrue(popup, "the chooser's list did not open")
        # All Indian Channels, Hindi, Bangla, Tamil: three steps down.
        x.key("Down", "Down", "Down", "Return")
        self.assertTrue(self.playlists.wait_for_path("/iptv/languages/tam.m3u", before),
                        "no request for the Tamil playlist; requests: %s"
                        % self.playlists.paths()[before:])
        log("requests after choosing Tamil: %s" % self.playlists.paths()[before:])
        expected = len(self.fixture_names("tam.m3u"))
        # The search field still holds "talk", and yet every channel of the new list shows.
        ok = wait_for(lambda: len(layout.list_rows(self.shot("tamil"))) == expected, 6)
        log("Tamil list: %d rows" % len(layout.list_rows(self.shots[-1])))
        self.assertTrue(ok, "expected the %d Tamil channels" % expected)
        rows = layout.list_rows(self.shots[-1])
        before = len(self.streams.paths())
        x.click(layout.row_center(rows, 1)[0], (rows[1][0] + rows[1][1]) // 2)
        wanted = self.stream_path("tam.m3u", 1)
        self.assertTrue(self.streams.wait_for_path(wanted, before),
                        "row 2 of Tamil did not open %s" % wanted)
        log("row 2 of Tamil opened %s" % wanted)

    def test_6_information_boxes(self):
        x, layout = self.x, self.lay
        for button, title in (("audio", "Audio Devices"), ("about", "About KESTRO TV")):
            x.click(*layout.center(button))
            box = wait_for(lambda: x.window_titled(title), 5)
            self.assertTrue(box, "no box titled %r" % title)
            self.shots.append(x.shot(button))
            log("box %r: %dx%d" % (title, box[1]["w"], box[1]["h"]))
            x.focus(box[0])
            x.key("Return")
            self.assertTrue(wait_for(lambda: not x.window_titled(title), 5),
                            "the %r box did not close on Return" % title)

    def test_7_close_ends_the_process(self):
        status, seconds = self.app.close()
        log("closed: exit status %s after %.2f s" % (status, seconds))
        self.assertEqual(status, 0)
        self.assertLess(seconds, 5.0)


if __name__ == "__main__":
    harness.main()
