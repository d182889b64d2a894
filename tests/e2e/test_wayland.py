"""The program on a Wayland compositor, started the way a Wayland session starts it: weston's
headless backend on a private runtime folder, WAYLAND_DISPLAY and XDG_SESSION_TYPE=wayland set,
no X server and no DISPLAY at all, and the toolkit's Wayland platform chosen as a user chooses
it (QT_QPA_PLATFORM=wayland, which the program never overrides). A channel started over the player
controls must paint the clip inside the video area, as the compositor's own screenshots show
(weston --debug and weston-screenshooter), and every part of the picture must keep moving (a known
fault of the native video area on Wayland, marked as expected to fail). Fullscreen over the
player controls leaves the whole picture alone on the screen once the panel has hidden itself,
and the window comes back at its size; the player controls' Quit then ends the program.

Then the program's default on the same compositor: without that choice it asks for X11 and plays
through XWayland, the whole picture moving; and with no X server at all it ends with the one
line of a start without one.

Needs weston (10, Debian 12), its weston-screenshooter, Qt's Wayland platform plug-in
(qt6-wayland), dbus-daemon and python3-dbus; without weston or the plug-in the group is skipped
(exit status 77, which ctest reports as skipped). The XWayland check also needs xwayland and is
skipped alone without it."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import dbus

import harness
from harness import App, E2ETest, SessionBus, Shot, log, picture_stats, stop_process, wait_for

SCREEN_W, SCREEN_H = 1600, 1000  # room for the 1200x700 window and the decoration Qt draws
SOCKET = "wayland-kestro"
BACKGROUND = (0x20, 0x30, 0x40)  # the compositor's desktop, set in its configuration
WESTON_INI = """[core]
idle-time=0
[shell]
background-color=0xff203040
panel-position=none
locking=false
"""
XWAYLAND = "/usr/bin/Xwayland"
QT_WAYLAND_PLUGIN = "/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so"
SERVICE = "org.mpris.MediaPlayer2.kestro_tv"
PATH = "/org/mpris/MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"
ROOT = "org.mpris.MediaPlayer2"
PROPS = "org.freedesktop.DBus.Properties"
NO_X_SERVER = ("KESTRO TV cannot start: it needs a desktop session (an X server), "
               "and DISPLAY is not set")


def missing_tools():
    missing = [name for name in ("weston", "weston-screenshooter") if not shutil.which(name)]
    if not glob.glob(QT_WAYLAND_PLUGIN):
        missing.append("qt6-wayland (Qt's Wayland platform plug-in)")
    return missing


class WestonSession:
    """weston on its headless backend with a socket in a runtime folder of its own, and its
    screenshots. Stands in for the XSession of the other groups: `env` and `shot`."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.runtime = os.path.join(workdir, "wayland-runtime")
        os.makedirs(self.runtime, 0o700)
        config = os.path.join(workdir, "weston.ini")
        with open(config, "w", encoding="ascii") as f:
            f.write(WESTON_INI)
        self.log_path = os.path.join(workdir, "weston.log")
        base = {k: v for k, v in os.environ.items()
                if k not in ("DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        self.env = dict(base, XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=SOCKET,
                        XDG_SESSION_TYPE="wayland")
        # XWayland, where installed, for the program's default: X11 inside the Wayland session.
        xwayland = os.path.exists(XWAYLAND)
        # --debug offers the screenshooter protocol to any client: here only the test's own.
        self.proc = subprocess.Popen(
            harness.orphan_proof([shutil.which("weston"), "--backend=headless-backend.so",
                                  "--socket=" + SOCKET, "--width=%d" % SCREEN_W,
                                  "--height=%d" % SCREEN_H, "--use-pixman", "--debug",
                                  "--config=" + config, "--log=" + self.log_path]
                                 + (["--xwayland"] if xwayland else [])),
            env=dict(base, XDG_RUNTIME_DIR=self.runtime), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        # Ready once a screenshot can be taken: the socket answers and the shell has drawn.
        if not wait_for(self._first_shot, 20, interval=0.2):
            self.stop()
            raise RuntimeError("weston did not start (see weston.log)")
        # weston names the X display it listens on (XWayland itself starts at the first client).
        self.x_display = xwayland and wait_for(self._x_display, 10)
        log("weston %s (headless, %dx%d), XWayland at %s"
            % (SOCKET, SCREEN_W, SCREEN_H, self.x_display or "none"))

    def _x_display(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            found = re.search(r"xserver listening on display (:[0-9]+)", f.read())
        return found and found.group(1)

    def _first_shot(self):
        if self.proc.poll() is not None:
            raise RuntimeError("weston ended with status %s (see weston.log)" % self.proc.poll())
        if not os.path.exists(os.path.join(self.runtime, SOCKET)):
            return None
        try:
            return self.shot("weston-ready")
        except RuntimeError:
            return None

    def shot(self, name="shot"):
        """The compositor's whole output. weston-screenshooter writes a PNG named after the
        second into its working folder: each shot gets a folder of its own."""
        folder = tempfile.mkdtemp(prefix="shot-", dir=self.workdir)
        try:
            done = subprocess.run([shutil.which("weston-screenshooter")], cwd=folder, env=self.env,
                                  capture_output=True, timeout=20)
            files = os.listdir(folder)
            if done.returncode != 0 or len(files) != 1:
                raise RuntimeError("weston-screenshooter failed: %s"
                                   % done.stderr.decode("utf-8", "replace").strip())
            ppm = subprocess.run([harness.tool("convert"), os.path.join(folder, files[0]),
                                  "-depth", "8", "ppm:-"], check=True, capture_output=True,
                                 timeout=20).stdout
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        return Shot(ppm, name)

    def stop(self):
        stop_process(self.proc)


def border_columns(shot):
    """Columns with a tall unbroken run of the panel's cyan: (column, first row, last row)."""
    candidates = set()
    for row in range(0, shot.h, 25):
        for col in range(shot.w):
            if shot.px(col, row) == harness.CYAN:
                candidates.add(col)
    found = []
    for col in sorted(candidates):
        run = None
        for row in range(shot.h):
            if shot.px(col, row) != harness.CYAN:
                continue
            if run and run[1] == row - 1:
                run[1] = row
            else:
                if run and run[1] - run[0] >= 500:
                    break
                run = [row, row]
        if run and run[1] - run[0] >= 500:
            found.append((col, run[0], run[1]))
    return found


def window_info(shot):
    """Where the window's inside stands on the compositor's output, as the other groups read it
    from the X server: from the control panel's left border to the last of the empty video
    area's black, the panel's height. None while no panel shows."""
    borders = border_columns(shot)
    if not borders:
        return None
    left, top, bottom = borders[0]
    mid = (top + bottom) // 2
    black = [col for col in range(left, shot.w) if shot.px(col, mid) == (0, 0, 0)]
    if not black:
        return None
    return {"x": left, "y": top, "w": black[-1] + 1 - left, "h": bottom - top + 1}


def picture_strips(shot, rect, count=8):
    """The picture inside rect (the columns lit on a row low in it: the bars beside it are
    black), cut into `count` upright strips: [(x, y, w, h)]."""
    x, y, w, h = rect
    row = y + h * 3 // 4
    lit = [col for col in range(x, x + w) if max(shot.px(col, row)) > 60]
    if len(lit) < count * 4:
        return []
    left, width = lit[0], lit[-1] + 1 - lit[0]
    return [(left + i * width // count, y, width // count, h) for i in range(count)]


class Wayland(E2ETest):

    @classmethod
    def setUpClass(cls):
        if not harness.APP or not os.path.exists(harness.APP):
            raise RuntimeError("KESTRO_E2E_APP does not name the kestro-tv executable: %r"
                               % harness.APP)
        cls.workdir = tempfile.mkdtemp(prefix="kestro-e2e-")
        cls.x = cls.streams = cls.playlists = cls.bus = None
        cls.apps = []
        try:
            cls.x = WestonSession(cls.workdir)
            cls.streams = harness.StreamServer(cls.workdir)
            cls.playlists = harness.PlaylistServer(cls.streams.origin)
            cls.bus = SessionBus()
            cls.run_dir = cls.make_run_dir("run")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        if cls.bus is not None:
            cls.bus.stop()

    def start_on_wayland(self, run_dir, native, display=None):
        """The program as a Wayland session starts it; `native`: the user chose the toolkit's
        Wayland platform; `display`: XWayland's DISPLAY, else none."""
        app = App(self.x, run_dir, self.playlists.origin, logs_dir=run_dir, extra_env={
            "QT_QPA_PLATFORM": "wayland" if native else None,
            "XDG_RUNTIME_DIR": self.x.runtime,
            "DBUS_SESSION_BUS_ADDRESS": self.bus.address,
            "DISPLAY": display,
        })
        self.apps.append(app)
        return app

    def keep_artifacts(self):
        super().keep_artifacts()
        # Each program here logs into its own run folder.
        target = os.path.join(harness.ARTIFACTS, "%s.%s.%s" % (
            self.group(), type(self).__name__, self._testMethodName))
        for app in self.apps:
            name = os.path.basename(app.run_dir)
            for path in (app.stderr_path, app.stdout_path):
                if os.path.exists(path):
                    shutil.copy(path, os.path.join(target, name + "." + os.path.basename(path)))

    def stderr_of(self, app):
        with open(app.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def strips_still(self, first, strips, wanted, timeout=15.0):
        """Polls screenshots until `wanted(still)` holds, where still is the set of strips that
        have not changed since `first`; returns that set (the last one seen after timeout)."""
        still = set(range(len(strips)))

        def check():
            s = self.x.shot("later")
            for i in list(still):
                if s.crop(*strips[i]) != first.crop(*strips[i]):
                    still.discard(i)
            if not wanted(still):
                return None
            return True

        wait_for(check, timeout, interval=0.3)
        return still

    def play_first_channel(self, app, what, platform_library, other_library):
        """Waits for the window and its list, checks which platform plug-in the toolkit loaded,
        starts the first channel over the player controls and waits for its picture. Returns
        the player controls' object, the picture's screenshot and its strips."""
        def shown():
            if app.proc.poll() is not None:
                raise AssertionError("the program ended with status %s: %s"
                                     % (app.proc.poll(), self.stderr_of(app)[-2000:]))
            s = self.x.shot("window")
            info = window_info(s)
            try:
                # The splash has a cyan border too, but none of the panel's widgets.
                return info and (harness.Layout(s, info), info, s)
            except AssertionError:
                return None

        found = wait_for(shown, 25, interval=0.3)
        self.assertIsNotNone(found, "no window with its control panel on the compositor's output")
        lay, info, shot = found
        self.shots.append(shot)
        log("window inside at %s" % info)
        self.assertEqual((info["w"], info["h"]), (1200, 700), "main window size")
        with open("/proc/%d/maps" % app.proc.pid, encoding="utf-8") as f:
            maps = f.read()
        self.assertIn(platform_library, maps, "the toolkit's platform")
        self.assertNotIn(other_library, maps, "the toolkit's platform")

        names = self.fixture_names("in.m3u")

        def filled():
            # Measured again on each screenshot: the compositor may still move the window.
            s = self.x.shot("list")
            info = window_info(s)
            try:
                lay = info and harness.Layout(s, info)
            except AssertionError:
                return None
            return (lay, s) if lay and len(lay.list_rows(s)) == len(names) else None

        found = wait_for(filled, 10, interval=0.3)
        self.assertIsNotNone(found, "the list did not fill")
        lay, shot = found
        self.shots.append(shot)
        rect = lay.video_rect()
        lit, _ = picture_stats(shot, *rect)
        self.assertLess(lit, 0.1, "the video area is lit before any channel plays")

        conn = dbus.bus.BusConnection(self.bus.address)
        self.assertTrue(wait_for(lambda: SERVICE in [str(n) for n in conn.list_names()], 15),
                        "the player controls are not on the bus")
        player = conn.get_object(SERVICE, PATH)
        requests = len(self.streams.paths())
        player.Next(dbus_interface=PLAYER)
        self.assertTrue(self.streams.wait_for_path(self.stream_path("in.m3u", 0), requests, 15),
                        "Next did not start the first channel")
        first = self.assert_picture(rect, what, timeout=20)
        strips = picture_strips(first, rect)
        self.assertTrue(strips, "no picture columns found in %s" % (rect,))
        still = self.strips_still(first, strips, lambda still: len(still) < len(strips))
        self.assertLess(len(still), len(strips), "the picture does not move")
        return player, first, strips

    def quit(self, app, player):
        player.Quit(dbus_interface=ROOT)
        try:
            status = app.proc.wait(15)
        except subprocess.TimeoutExpired:
            status = None
        log("Quit: exit status %s" % status)
        self.assertEqual(status, 0, "Quit did not end the program with status 0")

    # -- in order: the program on Wayland itself, then its default on X11 through XWayland --

    def test_1_a_channel_plays_in_the_video_area(self):
        cls = type(self)
        app = self.start_on_wayland(self.run_dir, native=True)
        player, first, strips = self.play_first_channel(app, "on Wayland", "libQt6WaylandClient",
                                                        "libqxcb")
        cls.app, cls.player, cls.first, cls.strips = app, player, first, strips

    # Known fault: Qt 6.4's Wayland platform redraws the video area, a native child window, with
    # the damage rectangle placed at the window's origin rather than at the area's: what lies
    # further right than the area's width from the window's left edge is never shown again
    # (the rightmost strip or two of the picture). Expected to pass once the video area is no
    # native window where nothing draws into it but the window itself.
    @unittest.expectedFailure
    def test_2_the_whole_picture_is_redrawn(self):
        if not hasattr(type(self), "strips"):
            self.skipTest("no picture played")
        still = self.strips_still(self.first, self.strips, lambda still: not still)
        log("strips of the picture that never changed: %s of %d" % (sorted(still),
                                                                    len(self.strips)))
        self.assertFalse(still, "parts of the picture never change (strips %s of %d, left to "
                         "right, from x = %s): the window does not redraw them"
                         % (sorted(still), len(self.strips),
                            [self.strips[i][0] for i in sorted(still)]))

    def test_2a_fullscreen_and_back(self):
        if not hasattr(type(self), "player"):
            self.skipTest("no program playing")
        props = dbus.Interface(self.player, PROPS)
        props.Set(ROOT, "Fullscreen", dbus.Boolean(True))
        # The panel hides itself without pointer motion (the compositor has no pointer here),
        # leaving the picture alone on the screen: 4:3 fitted into the output's height.
        picture_w = SCREEN_H * 4 // 3
        rect = ((SCREEN_W - picture_w) // 2 + 12, 12, picture_w - 24, SCREEN_H - 24)

        def alone():
            s = self.x.shot("fullscreen")
            lit, colours = picture_stats(s, *rect)
            return s if not border_columns(s) and lit > 0.9 and colours >= 4 else None

        s = wait_for(alone, 15, interval=0.3)
        self.assertIsNotNone(s, "the picture did not fill the screen without the panel")
        self.shots.append(s)
        strips = picture_strips(s, rect)
        still = self.strips_still(s, strips, lambda still: not still)
        self.assertFalse(still, "in fullscreen, strips %s of %d never change" % (sorted(still),
                                                                                len(strips)))
        log("fullscreen: the picture fills the screen, every strip moving")

        props.Set(ROOT, "Fullscreen", dbus.Boolean(False))

        def windowed():
            info = window_info(self.x.shot("windowed"))
            return info if info and (info["w"], info["h"]) == (1200, 700) else None

        self.assertIsNotNone(wait_for(windowed, 15, interval=0.3),
                             "the window did not come back at 1200x700")

    def test_3_quit_ends_it(self):
        if not hasattr(type(self), "player"):
            self.skipTest("no program playing")
        self.quit(self.app, self.player)
        log("toolkit lines on Wayland: %s"
            % (self.stderr_of(self.app).strip().splitlines()[-5:],))

    def test_4_the_default_plays_on_x11_through_xwayland(self):
        if not self.x.x_display:
            self.skipTest("Xwayland not installed")
        app = self.start_on_wayland(self.make_run_dir("xwayland"), native=False,
                                    display=self.x.x_display)
        player, first, strips = self.play_first_channel(app, "through XWayland", "libqxcb",
                                                        "libQt6WaylandClient")
        still = self.strips_still(first, strips, lambda still: not still)
        self.assertFalse(still, "through XWayland, strips %s of %d never change"
                         % (sorted(still), len(strips)))
        log("through XWayland: every strip of the picture moves")
        self.quit(app, player)

    def test_5_without_an_x_server_the_default_says_so(self):
        app = self.start_on_wayland(self.make_run_dir("default"), native=False)
        try:
            status = app.proc.wait(15)
        except subprocess.TimeoutExpired:
            status = None
        self.assertEqual(status, 1, "the program did not end with status 1 without an X server")
        self.assertIn(NO_X_SERVER, self.stderr_of(app))


if __name__ == "__main__":
    missing = missing_tools()
    if missing:
        sys.stdout.write("e2e.wayland skipped: %s not installed (tools/install-deps test)\n"
                         % ", ".join(missing))
        sys.exit(77)
    harness.main()
