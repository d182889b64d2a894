""""⭐ Favorite" in the real window: the favourites file in the run directory, byte for byte,
the star in the list, and the star after a restart of the program in the same directory."""

import os

import harness
from harness import CYAN, E2ETest, log, wait_for


class Favorites(E2ETest):

    def fav_path(self):
        return os.path.join(self.run_dir, "favorites.json")

    def read_favs(self):
        with open(self.fav_path(), "rb") as f:
            return f.read()

    def wait_file(self, expected):
        return wait_for(lambda: os.path.exists(self.fav_path()) and self.read_favs() == expected,
                        4)

    def start_and_measure(self, name):
        app = self.start_app()
        _, _, lay = self.layout(app)
        expected = len(self.fixture_names("in.m3u"))
        self.assertTrue(wait_for(lambda: len(lay.list_rows(self.shot(name))) == expected, 8),
                        "the list did not fill")
        return app, lay, self.shots[-1], lay.list_rows(self.shots[-1])

    def no_highlight(self, shot, lay):
        return shot.count(*lay.boxes["list"], lambda r, g, b: (r, g, b) == CYAN) == 0

    def test_star_is_written_and_survives_a_restart(self):
        x = self.x
        url = self.expected_url("in.m3u", 1)
        starred_file = ('{\n  "All Indian Channels": [\n    "%s"\n  ]\n}' % url).encode()
        unstarred_file = b'{\n  "All Indian Channels": []\n}'

        app, lay, s, rows = self.start_and_measure("first-start")
        plain_row = s.crop(*lay.row_band(rows, 1))
        first_row = s.crop(*lay.row_band(rows, 0))
        before = len(self.streams.paths())
        x.click(*lay.row_center(rows, 1))
        self.assertTrue(self.streams.wait_for_path(self.stream_path("in.m3u", 1), before),
                        "the click on row 2 did not start its channel")
        x.click(*lay.center("favorite"))
        self.assertTrue(self.wait_file(starred_file), "favorites.json holds %r, expected %r"
                        % (self.read_favs() if os.path.exists(self.fav_path()) else None,
                           starred_file))
        log("favorites.json after the star: %r" % self.read_favs())
        s = wait_for(lambda: (lambda sh: sh if sh.crop(*lay.row_band(rows, 1)) != plain_row
                              else None)(self.shot("starred")), 3)
        self.assertIsNotNone(s, "row 2 looks the same after the star")
        starred_row = s.crop(*lay.row_band(rows, 1))
        self.assertEqual(s.crop(*lay.row_band(rows, 0)), first_row, "row 1 changed too")
        self.assertTrue(self.no_highlight(s, lay), "a row is still highlighted after the toggle")
        log("the list shows row 2 starred, no row highlighted")
        status, seconds = app.close()
        log("closed: status %s after %.2f s" % (status, seconds))
        self.assertEqual(status, 0)
        self.assertEqual(self.read_favs(), starred_file, "the file changed at exit")

        first_rows = rows
        app, lay, s, rows = self.start_and_measure("second-start")
        # A starred row's text sits a little higher (the emoji font's taller line), so the row
        # bands of this start would have another pitch; the bands of the first start, moved to
        # where this window's first row (never starred) shows, cut the same rectangles.
        dy = rows[0][0] - first_rows[0][0]
        rows = [(top + dy, bottom + dy) for top, bottom in first_rows]
        self.assertEqual(s.crop(*lay.row_band(rows, 1)), starred_row,
                         "after the restart row 2 is not shown starred")
        self.assertEqual(s.crop(*lay.row_band(rows, 0)), first_row)
        log("after the restart row 2 is starred again")
        before = len(self.streams.paths())
        x.click(*lay.row_center(rows, 1))
        self.assertTrue(self.streams.wait_for_path(self.stream_path("in.m3u", 1), before),
                        "after the restart the click on row 2 did not start its channel")
        x.click(*lay.center("favorite"))
        self.assertTrue(self.wait_file(unstarred_file), "favorites.json holds %r after unstarring"
                        % self.read_favs())
        log("favorites.json after the second toggle: %r" % self.read_favs())
        s = wait_for(lambda: (lambda sh: sh if sh.crop(*lay.row_band(rows, 1)) == plain_row
                              else None)(self.shot("unstarred")), 3)
        self.assertIsNotNone(s, "row 2 still shows a star")
        status, _ = app.close()
        self.assertEqual(status, 0)
        self.assertEqual(sorted(os.listdir(self.run_dir)),
                         ["favorites.json", "icon.ico", "logo.png", "splash.png"],
                         "unexpected files in the run directory")


if __name__ == "__main__":
    harness.main()
