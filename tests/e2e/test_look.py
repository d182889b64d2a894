"""The panel's widgets beside the original toolkit's own, through the real window and Debian's
Tk 8.6 wish on the same X server: the volume slider pixel for pixel against wish's themed scale in
the default theme, a button under the pointer in the classic button's active colours, and the
chooser's open list with as many rows as the themed combobox shows; and the star and an emoji in
colour around channel names in the nine Indian scripts. The group also leaves
look-side-by-side.png in the artefacts folder, the picture of docs/look-side-by-side.png."""

import json
import os
import queue
import subprocess
import threading
import time

import harness
from harness import E2ETest, log, tool, wait_for

ACTIVE = (0xEC, 0xEC, 0xEC)  # -activebackground of the classic button on X11
PANEL = (0x0B, 0x0B, 0x0B)
ROWS_SHOWN = 10  # the themed combobox's -height

# The same widgets as the program's panel, drawn by wish: the default theme with the style's
# background #0b0b0b for the scale, a flat button in the program's colours, the read-only chooser
# with the sixteen categories. Each widget's place on the screen goes to standard output.
WISH_SCRIPT = r"""
ttk::style theme use default
ttk::style configure TScale -background #0b0b0b
wm geometry . 420x460+%(x)d+%(y)d
. configure -background #0b0b0b
ttk::scale .s -orient horizontal -from 0 -to 100
.s set 75
place .s -x 10 -y 10 -width %(slider_w)d
button .b -text "\u2b50 Favorite" -relief flat -background #000 -foreground #00e5ff
place .b -x 10 -y 50
ttk::combobox .c -state readonly -width 20 -values {%(categories)s}
.c current 0
place .c -x 10 -y 110 -width %(chooser_w)d
proc report {} {
    foreach w {.s .b .c} {
        puts "$w [winfo rootx $w] [winfo rooty $w] [winfo width $w] [winfo height $w]"
    }
    flush stdout
}
after 300 report
"""

CATEGORIES = ["All Indian Channels", "Hindi", "Bangla", "Tamil", "Telugu", "Malayalam",
              "Kannada", "Marathi", "Punjabi", "Gujarati", "Assamese", "Odia", "Urdu", "Konkani",
              "Nepali", "English"]


def text_rows(shot, x, y, w, h):
    """The text rows of a list: bands of pixel rows, 5 or more, where something stands out from
    the row's own background (a highlighted row has another background than the rest)."""
    def inked(row):
        colours = {}
        for col in range(x, x + w):
            p = shot.px(col, row)
            colours[p] = colours.get(p, 0) + 1
        background = max(colours, key=colours.get)
        return sum(n for p, n in colours.items()
                   if max(abs(a - b) for a, b in zip(p, background)) > 60) > 2

    # A letter's parts (the bar of a T, a descender) stand up to 2 rows apart.
    found = harness.bands((row for row in range(y, y + h) if inked(row)), 3)
    # What is left of a letter further away (a descender in wish's font) is no row of its own.
    return [b for b in found if b[1] - b[0] >= 4]


class Look(E2ETest):
    served = {"/iptv/countries/in.m3u": "scripts.m3u"}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # Every channel starred, so that each row starts with the star.
        names = [line for line in cls.fixture_lines() if line.startswith("@STREAM@")]
        urls = [line.replace("@STREAM@", cls.streams.origin) for line in names]
        with open(os.path.join(cls.run_dir, "favorites.json"), "w", encoding="utf-8") as f:
            json.dump({"All Indian Channels": urls}, f)
        cls.app = cls.start_app()
        cls.wish = None
        cls.crops = {}

    @classmethod
    def tearDownClass(cls):
        if cls.wish is not None:
            harness.stop_process(cls.wish)
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        self.shared_layout()

    @classmethod
    def fixture_lines(cls):
        with open(os.path.join(harness.SOURCE, "tests", "data", "e2e", "scripts.m3u"),
                  encoding="utf-8") as f:
            return [line.rstrip("\n") for line in f]

    # -- ours --

    def our_slider(self, shot):
        """The slider's whole box: the trough's grey rows and the border around them."""
        x, y, w, h = self.lay.volume_band
        rows = [row for row in range(y, y + h)
                if shot.count(x, row, w, 1, lambda r, g, b: (r, g, b) == harness.TROUGH) > w // 3]
        self.assertTrue(rows, "no grey trough in the volume area")
        cols = [col for col in range(x, x + w) if shot.px(col, rows[0]) == harness.TROUGH]
        return cols[0] - 1, rows[0] - 1, cols[-1] - cols[0] + 3, rows[-1] - rows[0] + 3

    def chooser_list(self):
        found = [i for _, i in self.x.program_windows() if i["override_redirect"] and i["h"] > 100]
        return found[0] if found else None

    # -- wish --

    def start_wish(self, slider_w, chooser_w):
        script = os.path.join(self.workdir, "widgets.tcl")
        with open(script, "w", encoding="ascii") as f:
            f.write(WISH_SCRIPT % {"x": 760, "y": 40, "slider_w": slider_w,
                                   "chooser_w": chooser_w,
                                   "categories": " ".join("{%s}" % c for c in CATEGORIES)})
        wish = subprocess.Popen(harness.orphan_proof([tool("wish"), script]), env=self.x.env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        type(self).wish = wish
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(l) for l in wish.stdout], daemon=True).start()
        places = {}
        deadline = time.monotonic() + 15
        while len(places) < 3 and time.monotonic() < deadline:
            try:
                name, *numbers = lines.get(timeout=0.5).split()
            except queue.Empty:
                continue
            places[name] = tuple(int(n) for n in numbers)
        self.assertEqual(len(places), 3, "wish did not show its widgets")
        return places

    # -- the checks, in order: ours first, then wish over the picture area --

    def test_1_ours(self):
        x, lay = self.x, self.lay
        s = self.shot("ours")
        crops = type(self).crops
        crops["our_slider_box"] = self.our_slider(s)
        crops["our_slider"] = (s, crops["our_slider_box"])
        fx, fy, fw, fh = lay.boxes["favorite"]
        x.move(fx + fw // 2, fy + fh // 2)
        hovered = self.shot("hovered")
        lit = hovered.count(fx, fy, fw, fh, lambda r, g, b: (r, g, b) == ACTIVE)
        self.assertGreater(lit, fw * fh // 2, "⭐ Favorite under the pointer is not #ececec")
        crops["our_button"] = (hovered, (fx - 6, fy - 6, fw + 12, fh + 12))
        x.move(lay.video_rect()[0] + 50, lay.video_rect()[1] + 50)

        x.click(*lay.chooser_center())
        info = wait_for(self.chooser_list, 3)
        self.assertTrue(info, "the chooser's list did not open")
        opened = self.settled_shot("chooser-open")
        cx, cy, cw, ch = lay.chooser
        top = cy - 4
        crops["our_chooser"] = (opened, (info["x"] - 4, top, info["w"] + 8,
                                         info["y"] + info["h"] - top))
        # The list's rows, left of its scroll bar.
        rows = text_rows(opened, info["x"] + 2, info["y"] + 1, info["w"] * 3 // 4,
                         info["h"] - 2)
        crops["our_rows"] = len(rows)
        log("our list: %dx%d, %d rows on show" % (info["w"], info["h"], len(rows)))
        self.assertEqual(len(rows), ROWS_SHOWN, "our list does not show 10 rows")
        x.key("Escape")
        self.assertTrue(wait_for(lambda: not self.chooser_list(), 3), "the list did not close")

    def test_2_wish_and_the_picture(self):
        x, crops = self.x, type(self).crops
        self.assertIn("our_chooser", crops, "the first check did not get through")
        sx, sy, sw, sh = crops["our_slider_box"]
        places = self.start_wish(sw, self.lay.chooser[2] + 16)
        s = self.settled_shot("wish")

        # The scale: the same width and value, and the same pixels.
        wx, wy, ww, wh = places[".s"]
        self.assertEqual((ww, wh), (sw, sh), "wish's scale has another size than ours")
        ours, box = crops["our_slider"]
        self.assertEqual(ours.crop(*box), s.crop(wx, wy, ww, wh),
                         "the slider differs from wish's scale")
        log("slider: %dx%d, pixel for pixel as wish's scale" % (sw, sh))
        crops["tk_slider"] = (s, (wx, wy, ww, wh))

        # The button under the pointer: the same active colours.
        bx, by, bw, bh = places[".b"]
        x.move(bx + bw // 2, by + bh // 2)
        hovered = self.shot("wish-hovered")
        lit = hovered.count(bx + 2, by + 2, bw - 4, bh - 4, lambda r, g, b: (r, g, b) == ACTIVE)
        self.assertGreater(lit, (bw - 4) * (bh - 4) // 2, "wish's button is not #ececec either")
        dark = hovered.count(bx, by, bw, bh, lambda r, g, b: max(r, g, b) < 60)
        self.assertGreater(dark, 10, "wish's active text is not black")
        crops["tk_button"] = (hovered, (bx - 6, by - 6, bw + 12, bh + 12))

        # The open chooser: as many rows as ours.
        cx, cy, cw, ch = places[".c"]
        x.click(cx + cw // 2, cy + ch // 2)
        popdown = wait_for(lambda: [i for i in map(x.window_info, x._walk(x.root))
                                    if i and i["viewable"] and i["override_redirect"]
                                    and i["top_level"] and 100 < i["h"] < 400
                                    and i["x"] >= 700], 3)
        self.assertTrue(popdown, "wish's list did not open")
        info = popdown[0]
        opened = self.settled_shot("wish-open")
        rows = text_rows(opened, info["x"] + 2, info["y"] + 1, info["w"] * 3 // 4,
                         info["h"] - 2)
        log("wish's list: %dx%d, %d rows on show" % (info["w"], info["h"], len(rows)))
        self.assertEqual(len(rows), crops["our_rows"], "the lists show different numbers of rows")
        top = cy - 4
        crops["tk_chooser"] = (opened, (info["x"] - 4, top, info["w"] + 8,
                                        info["y"] + info["h"] - top + 4))
        x.key("Escape")
        self.save_picture()

    def test_3_star_and_emoji_in_colour_after_every_script(self):
        """Each row: the star at the text's one end and the emoji at the other hold saturated
        colour, which no one-colour font drawn in white on black gives, whatever the script. The
        rows that do not fit are checked after a turn of the wheel."""
        x, lay = self.x, self.lay
        names = [line.split(",", 1)[1] for line in self.fixture_lines()
                 if line.startswith("#EXTINF")]
        lx, ly, lw, lh = lay.boxes["list"]
        box = 20  # wider than the star's and the emoji's advance at the list's font
        checked = set()

        def check_rows(shot, first):
            """Checks every whole row on show, the top one being row `first`; returns the rows
            checked."""
            # Marks above and below the letters can join neighbouring rows' bands: the rows are
            # placed from the first one by the list's row pitch.
            bands = lay.list_rows(shot)
            self.assertGreaterEqual(len(bands), 2, "the list shows no channels")
            done = []
            for index in range(first, len(names)):
                _, top, _, h = lay.row_band(bands, index - first)
                bottom = top + h - 1
                top = max(top, ly)  # inside the list's frame
                h = bottom - top + 1
                if bottom > ly + lh - 3:
                    break
                name = names[index]
                # The text's columns: lit somewhere in the row, but not all the way down (the
                # list's frame is).
                def lit(col):
                    n = sum(max(shot.px(col, row)) > 100 for row in range(top, bottom + 1))
                    return 0 < n < h * 7 // 10

                cols = [col for col in range(lx + 3, lx + lw - 3) if lit(col)]
                self.assertTrue(cols, "nothing drawn for %s" % name)
                self.assertLess(cols[-1], lx + lw - 6, "%s does not fit the list" % name)

                def saturated(a, b):
                    # Saturation above 0.45 in a pixel that is not dark; white text on black
                    # gives only greys.
                    def test(r, g, b_):
                        high, low = max(r, g, b_), min(r, g, b_)
                        return high > 80 and (high - low) * 100 > 45 * high
                    return shot.count(a, top, b - a, h, test)

                ends = (saturated(cols[0], cols[0] + box),
                        saturated(cols[-1] + 1 - box, cols[-1] + 1))
                log("%s: %d and %d saturated pixels at its two ends" % ((name,) + ends))
                self.assertGreaterEqual(min(ends), 8,
                                        "%s: the star or the emoji is in one colour" % name)
                done.append(index)
            return done, bands

        first_shot = self.shot("scripts")
        done, bands = check_rows(first_shot, 0)
        checked.update(done)
        if len(checked) < len(names):
            x.move(lx + lw // 2, ly + lh // 2)
            x.xdotool("click", "--repeat", 3, "--delay", 80, 5)
            second = self.settled_shot("scripts-scrolled")
            # Which row is now on top: the list moved up by whole rows, so its top row shows
            # what stood that many pitches lower before.
            pitch = lay.row_pitch(bands)
            first = next((i for i in range(1, len(names))
                          if first_shot.crop(lx, ly + 2 + i * pitch, lw, pitch)
                          == second.crop(lx, ly + 2, lw, pitch)), None)
            self.assertIsNotNone(first, "the wheel did not scroll the list by whole rows")
            done, _ = check_rows(second, first)
            checked.update(done)
        self.assertEqual(sorted(checked), list(range(len(names))), "rows left unchecked")

    def save_picture(self):
        """Ours on the left, wish's on the right: slider, button under the pointer, open list."""
        crops, work = type(self).crops, self.workdir
        columns = []
        for side, title in (("our", "KESTRO TV"), ("tk", "Tk 8.6 (wish)")):
            parts = [os.path.join(work, "%s-title.png" % side)]
            subprocess.run([tool("convert"), "-background", "#0b0b0b", "-fill", "#00e5ff",
                            "-font", "DejaVu-Sans", "-pointsize", "14", "label:" + title,
                            parts[0]], check=True)
            for name in ("slider", "button", "chooser"):
                shot, rect = crops["%s_%s" % (side, name)]
                path = os.path.join(work, "%s-%s.png" % (side, name))
                shot.save(path, rect)
                parts.append(path)
            column = os.path.join(work, "%s.png" % side)
            subprocess.run([tool("convert")] + parts + [
                "-background", "#0b0b0b", "-gravity", "NorthWest", "-splice", "0x12",
                "-append", "-bordercolor", "#0b0b0b", "-border", "12", column], check=True)
            columns.append(column)
        os.makedirs(harness.ARTIFACTS, exist_ok=True)
        picture = os.path.join(harness.ARTIFACTS, "look-side-by-side.png")
        subprocess.run([tool("convert")] + columns + ["-background", "#0b0b0b", "+append",
                                                      picture], check=True)
        log("picture: " + picture)


if __name__ == "__main__":
    harness.main()
