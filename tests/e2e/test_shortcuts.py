"""The keyboard shortcuts through real X key events, with no widget focused: what the window
shows after each (the volume label and slider, the mute button, the picture, the window's size)
and which channel the stream server was asked for. One program instance, in order."""

import time

import harness
from harness import E2ETest, log, wait_for

# How long a key may take to show on screen. Generous: the whole suite runs in parallel with the
# others, and a screenshot alone can take a second on a loaded machine.
REACTION = 8


class Shortcuts(E2ETest):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.app = cls.start_app()

    def setUp(self):
        super().setUp()
        self.shared_layout()
        # Keys go to the main window; the pointer rests on the picture.
        video = self.lay.video_rect()
        self.x.move(video[0] + video[2] // 2, video[1] + video[3] // 2)
        self.x.focus(self.window)

    def crop(self, shot, rect):
        return shot.crop(*rect)

    def test_1_right_starts_the_next_channel(self):
        streams = self.streams
        expected = len(self.fixture_names("in.m3u"))
        wait_for(lambda: len(self.lay.list_rows(self.shot("list"))) == expected, 8)
        for index in (0, 1):
            before = len(streams.paths())
            self.x.key("Right")
            wanted = self.stream_path("in.m3u", index)
            self.assertTrue(streams.wait_for_path(wanted, before),
                            "Right did not open %s; requests: %s"
                            % (wanted, streams.paths()[before:]))
            log("Right opened %s" % wanted)
        self.assert_picture(self.lay.video_rect(), "after Right")

    def test_2_space_pauses_and_resumes(self):
        self.assertTrue(wait_for(self.picture_moves, 6), "the picture does not move")
        self.x.key("space")
        self.assertTrue(self.picture_stops(REACTION), "still moving after space")
        self.assertFalse(self.picture_moves(1.2), "moving again after the pause")
        log("space: the picture stands still")
        self.x.key("space")
        self.assertTrue(wait_for(self.picture_moves, REACTION), "space again did not resume")
        log("space again: the picture moves")

    def test_3_volume_keys(self):
        lay = self.lay
        band = lay.volume_band

        def volume_state():
            s = self.shot("volume")
            return self.crop(s, band), lay.slider_position(s)

        def after(key, previous):
            self.x.key(key)
            state = wait_for(lambda: (lambda st: st if st[0] != previous[0] else None)(
                volume_state()), REACTION)
            self.assertIsNotNone(state, "%s changed nothing in the volume area" % key)
            return state

        time.sleep(0.5)  # the channel start's own volume refresh is over
        v75 = volume_state()
        v80 = after("plus", v75)
        v85 = after("KP_Add", v80)
        v90 = after("equal", v85)
        self.x.key("minus")
        back = wait_for(lambda: (lambda st: st if st[0] == v85[0] else None)(volume_state()), REACTION)
        fills = [v[1] for v in (v75, v80, v85, v90)]
        log("slider position at 75/80/85/90: %s px; after minus: %s" % (
            fills, back[1] if back else volume_state()[1]))
        self.assertEqual(fills, sorted(set(fills)), "the slider did not move up step by step")
        steps = [b - a for a, b in zip(fills, fills[1:])]
        self.assertLessEqual(max(steps) - min(steps), 2, "uneven volume steps %s" % steps)
        self.assertIsNotNone(back, "minus after 90 does not show what 85 showed")
        type(self).v85 = v85

    def test_4_m_mutes_and_unmutes(self):
        lay = self.lay
        mute = lay.boxes["mute"]
        s = self.shot("unmuted")
        button0, band0 = self.crop(s, mute), self.crop(s, lay.volume_band)
        self.x.key("m")
        muted = wait_for(lambda: (lambda sh: sh if self.crop(sh, mute) != button0 else None)(
            self.shot("muted")), REACTION)
        self.assertIsNotNone(muted, "m did not change the mute button")
        self.assertNotEqual(self.crop(muted, lay.volume_band), band0,
                            "m did not change the volume label")
        log("m: the mute button and the label changed")
        self.x.key("m")
        unmuted = wait_for(lambda: (lambda sh: sh if self.crop(sh, mute) == button0 else None)(
            self.shot("unmuted-again")), REACTION)
        self.assertIsNotNone(unmuted, "m again did not bring the mute button back")
        self.assertEqual(self.crop(unmuted, lay.volume_band), band0,
                         "m again did not bring the volume label back")
        if hasattr(type(self), "v85"):
            self.assertEqual(self.crop(unmuted, lay.volume_band), self.v85[0],
                             "after unmuting the label does not show 85 %")
        log("m again: button and label as before")

    def test_5_f11_and_escape(self):
        x = self.x

        def size():
            found = x.main_window()
            return found and (found[1]["x"], found[1]["y"], found[1]["w"], found[1]["h"])

        def becomes(geometry, what):
            got = wait_for(lambda: size() == geometry, 4)
            self.assertTrue(got, "%s: window is %s, expected %s" % (what, size(), geometry))
            log("%s: window %s" % (what, geometry))

        windowed = size()
        self.assertEqual(windowed[2:], (1200, 700))
        x.key("F11")
        entered = time.monotonic()
        becomes((0, 0, 1280, 720), "F11")
        gone = wait_for(lambda: not harness.panel_visible(self.shot("fullscreen")), 8)
        self.assertTrue(gone, "the panel is still there %.1f s after F11"
                        % (time.monotonic() - entered))
        log("F11: panel gone %.1f s after the key, no cyan column at the left: %s"
            % (time.monotonic() - entered, not harness.cyan_columns(self.shots[-1])))
        self.assertFalse(harness.cyan_columns(self.shots[-1]))
        x.key("Escape")
        becomes(windowed, "Escape")
        self.assertTrue(harness.cyan_columns(self.shot("windowed"), x_end=windowed[0] + 2),
                        "no panel after Escape")
        x.key("F11")
        becomes((0, 0, 1280, 720), "F11 again")
        x.key("F11")
        becomes(windowed, "F11 in fullscreen")


if __name__ == "__main__":
    harness.main()
