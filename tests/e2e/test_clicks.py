"""Keys after a click on a widget, through real X input: a click leaves no button holding the
keys, so the key does what the shortcut table says and nothing more; the category chooser keeps
the focus after a choice, as the toolkit's combobox does, and its one key (Down opens its list)
acts before the shortcut. One program instance, in order; nothing is focused but what the clicks
focus."""

import time

import harness
from harness import E2ETest, holds, log, wait_for

HINDI = "/iptv/languages/hin.m3u"
CATEGORIES = 16  # "All Indian Channels" and the fifteen languages
ROWS_SHOWN = 10  # the toolkit's combobox lists 10 at a time
ACTIVE = (0xEC, 0xEC, 0xEC)  # a button under the pointer
REACTION = 8  # how long a key may take to show on a loaded machine


class KeysAfterClicks(E2ETest):
    served = {"/iptv/countries/in.m3u": "in.m3u", HINDI: "hin.m3u"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.app = cls.start_app()

    def setUp(self):
        super().setUp()
        if not hasattr(type(self), "lay"):
            layout = self.shared_layout()
            expected = len(self.fixture_names("in.m3u"))
            self.assertTrue(wait_for(lambda: len(layout.list_rows(self.shot("list"))) == expected,
                                     8), "the list did not fill")
        self.x.focus(self.window)

    def test_1_click_next_then_space_pauses_only(self):
        streams = self.streams
        before = len(streams.paths())
        self.x.click(*self.transport_button(2))
        first = self.stream_path("in.m3u", 0)
        self.assertTrue(streams.wait_for_path(first, before),
                        "⏭ did not open %s; requests: %s" % (first, streams.paths()[before:]))
        self.assertTrue(wait_for(self.picture_moves, 10), "the picture does not move after ⏭")
        log("⏭ opened %s and the picture moves" % first)
        # Under the pointer the button is the toolkit's active one: #ececec, not black.
        bx, by, bw, bh = self.lay.boxes["transport"]
        third = (bx + 2 * bw // 3, by, bw // 3, bh)
        lit = self.shot("hovered").count(*third, lambda r, g, b: (r, g, b) == ACTIVE)
        self.assertGreater(lit, third[2] * third[3] // 2, "⏭ under the pointer is not #ececec")

        after_click = len(streams.paths())
        self.x.key("space")
        self.assertTrue(self.picture_stops(REACTION), "still moving after space")
        self.assertFalse(self.picture_moves(1.2), "moving again after the pause")
        # A button holding the keys would press again on space and open the next channel.
        self.assertTrue(holds(lambda: streams.paths()[after_click:] == [], 2.0),
                        "space opened a stream besides pausing: %s" % streams.paths()[after_click:])
        log("space: the picture stands still, no new stream")
        self.x.key("space")
        self.assertTrue(wait_for(self.picture_moves, 6), "space again did not resume")

    def test_2_choose_hindi_then_down_opens_the_list_and_changes_channel(self):
        x, playlists, streams = self.x, self.playlists, self.streams
        before = len(playlists.paths())
        x.click(*self.lay.chooser_center())
        popup = wait_for(self.chooser_list, 3)
        self.assertTrue(popup, "the chooser's list did not open")
        info = popup
        # The toolkit's combobox lists at most 10 rows, right below itself, and scrolls the rest.
        chooser_bottom = self.lay.chooser[1] + self.lay.chooser[3]
        self.assertLess(info["h"], CATEGORIES * 14, "the list shows all %d rows" % CATEGORIES)
        self.assertGreaterEqual(info["y"], chooser_bottom, "the list covers the chooser")
        log("the chooser's list: %dx%d at %d,%d" % (info["w"], info["h"], info["x"], info["y"]))
        # A second click, as a person makes it, on the second of its 10 rows: Hindi.
        time.sleep(0.6)
        x.click(info["x"] + info["w"] // 3, info["y"] + info["h"] * 3 // (2 * ROWS_SHOWN))
        self.assertTrue(playlists.wait_for_path(HINDI, before),
                        "no request for the Hindi playlist; requests: %s"
                        % playlists.paths()[before:])
        expected = len(self.fixture_names("hin.m3u"))
        self.assertTrue(wait_for(lambda: len(self.lay.list_rows(self.shot("hindi"))) == expected,
                                 8), "the Hindi list did not show")
        log("Hindi chosen with the pointer; requests: %s" % playlists.paths()[before:])

        downloads = len(playlists.paths())
        started = len(streams.paths())
        x.key("Down")
        # The chooser kept the focus: Down opens its list, then acts as the shortcut: the channel
        # after the one playing (row 0 since ⏭), in the new list.
        self.assertTrue(wait_for(self.chooser_list, 3), "Down did not open the chooser's list")
        wanted = self.stream_path("hin.m3u", 1)
        self.assertTrue(streams.wait_for_path(wanted, started),
                        "Down did not open %s; requests: %s" % (wanted, streams.paths()[started:]))
        # Escape closes the list; the category stays.
        x.key("Escape")
        self.assertTrue(wait_for(lambda: not self.chooser_list(), 3), "Escape left the list open")
        self.assertTrue(holds(lambda: playlists.paths()[downloads:] == [], 2.0),
                        "Down changed the category and downloaded a playlist: %s"
                        % playlists.paths()[downloads:])
        log("Down opened the chooser's list and %s, and downloaded nothing" % wanted)

    def test_3_right_scrolls_a_long_name_into_view(self):
        x, lay, streams = self.x, self.lay, self.streams
        rows = lay.list_rows(self.shot("hindi-rows"))
        self.assertEqual(len(rows), 3, "the Hindi list is not on show")
        before = len(streams.paths())
        x.click(*lay.row_center(rows, 2))  # the long name; the list takes the focus
        wanted = self.stream_path("hin.m3u", 2)
        self.assertTrue(streams.wait_for_path(wanted, before), "the click did not start row 3")
        band = lay.row_band(rows, 2)
        x.move(lay.video_rect()[0] + 50, lay.video_rect()[1] + 50)  # no hover on the row
        start = self.shot("start").crop(*band)

        def band_now(name):
            return self.shot(name).crop(*band)

        x.key("Right")
        one = wait_for(lambda: (lambda b: b if b != start else None)(band_now("right")), 5)
        self.assertIsNotNone(one, "Right did not scroll the list sideways")
        x.key("Right", "Right", "Right")
        more = wait_for(lambda: (lambda b: b if b not in (start, one) else None)(
            band_now("right-more")), 5)
        self.assertIsNotNone(more, "more presses of Right did not scroll further")
        x.key("End")
        end = wait_for(lambda: (lambda b: b if b not in (start, one, more) else None)(
            band_now("end")), 5)
        self.assertIsNotNone(end, "End did not scroll to the end of the name")
        # At the end the name's last letters (black on the cyan highlight) stand inside the list,
        # clear of its right edge. The band's rows that start in cyan are the highlight's; a pixel
        # there that is darker than cyan is a letter's.
        s = self.shots[-1]
        lx, ly, lw, lh = band
        cyan_rows = [row for row in range(ly, ly + lh) if s.px(lx + 1, row) == harness.CYAN]
        self.assertTrue(cyan_rows, "the started row is not highlighted")
        lit = [col for col in range(lx, lx + lw)
               if any(s.px(col, row)[1] < 150 for row in cyan_rows)]
        self.assertTrue(lit, "nothing of the name shows after End")
        self.assertLess(max(lit), lx + lw - 2, "the name still runs past the list's edge")
        log("Right, Right x3, End: the long name moved into view; its end at x=%d of %d..%d"
            % (max(lit), lx, lx + lw))
        x.key("Home")
        self.assertTrue(wait_for(lambda: band_now("home") == start, 5),
                        "Home did not bring the name's start back")
        # Right acted as its shortcut too: at the last row it starts the last row again.
        self.assertIn(wanted, streams.paths()[before + 1:], "Right did not act as a shortcut")

    def chooser_list(self):
        """The chooser's open list (an override-redirect window of the program), or None."""
        found = [i for _, i in self.x.program_windows()
                 if i["override_redirect"] and i["h"] > 100]
        return found[0] if found else None

    def transport_button(self, index):
        """The centre of button `index` (0 ⏮, 1 ⏯, 2 ⏭) of the transport row."""
        x, y, w, h = self.lay.boxes["transport"]
        return x + w * (2 * index + 1) // 6, y + h // 2


if __name__ == "__main__":
    harness.main()
