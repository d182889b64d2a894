"""Drives the real KESTRO TV window from outside, as a person would.

Everything a check needs is started here and stopped again: an X server (Xvfb) with a small
window manager (evilwm), a playlist server and the stream server on 127.0.0.1, and the program
itself in a fresh run directory. Input goes through the X server (xdotool: real pointer and key
events), output is read from screenshots (ImageMagick `import`), from the windows the X server
knows (python3-xlib) and from the program's standard output.

Configuration comes from the environment that ctest gives (tests/e2e/CMakeLists.txt):
  KESTRO_E2E_APP        the kestro-tv executable
  KESTRO_E2E_SOURCE     the source tree (resources/, tests/data/, tests/support/)
  KESTRO_E2E_BUILD      the build folder (cpack runs there)
  KESTRO_E2E_ARTIFACTS  where screenshots and logs of a failed check are kept
  KESTRO_E2E_CMAKE, KESTRO_E2E_CPACK  the build's own cmake and cpack
"""

import http.server
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from Xlib import X, Xatom, display as xdisplay, error as xerror
from Xlib.protocol import event as xevent

SCREEN_W, SCREEN_H = 1280, 720
TROUGH = (0xc3, 0xc3, 0xc3)  # the volume slider's trough
CYAN = (0x00, 0xE5, 0xFF)

SOURCE = os.environ.get("KESTRO_E2E_SOURCE",
                        os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
APP = os.environ.get("KESTRO_E2E_APP", "")
BUILD = os.environ.get("KESTRO_E2E_BUILD", "")


def read_version():
    """The program's version: from the header the build generates from project(), or from the
    project() line itself when the checks run without a build folder."""
    header = os.path.join(BUILD, "generated", "core", "version.h") if BUILD else ""
    if header and os.path.exists(header):
        with open(header, encoding="utf-8") as f:
            found = re.search(r'VERSION = "([^"]+)"', f.read())
    else:
        with open(os.path.join(SOURCE, "CMakeLists.txt"), encoding="utf-8") as f:
            found = re.search(r"project\(\s*\S+\s+VERSION\s+([0-9.]+)", f.read())
    if not found:
        raise RuntimeError("cannot find the program's version")
    return found.group(1)


VERSION = read_version()
TITLE = "KESTRO TV " + VERSION
CMAKE = os.environ.get("KESTRO_E2E_CMAKE", "cmake")
CPACK = os.environ.get("KESTRO_E2E_CPACK", "cpack")
ARTIFACTS = os.environ.get("KESTRO_E2E_ARTIFACTS",
                           os.path.join(BUILD or tempfile.gettempdir(), "e2e-artifacts"))
FIXTURES = os.path.join(SOURCE, "tests", "data", "e2e")
SUPPORT = os.path.join(SOURCE, "tests", "support")


def log(message):
    """What a check saw, on the test's output (ctest shows it)."""
    sys.stdout.write("  | " + message + "\n")
    sys.stdout.flush()


def tool(name):
    """An X or ImageMagick tool; Debian's own first (another `convert` may sit earlier on PATH)."""
    for candidate in ("/usr/bin/" + name, shutil.which(name)):
        if candidate and os.path.exists(candidate):
            return candidate
    raise RuntimeError("%s is missing (run tools/install-deps test)" % name)


def wait_for(predicate, timeout, interval=0.1):
    """Polls predicate until it returns something true; returns that, or None after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def holds(predicate, seconds, interval=0.1):
    """Watches predicate for `seconds` from now: whether it held at every look. A measurement of
    no change, to start only once the event it follows has been seen."""
    deadline = time.monotonic() + seconds
    while True:
        if not predicate():
            return False
        if time.monotonic() >= deadline:
            return True
        time.sleep(interval)


def orphan_proof(command):
    """The command, made to die with this test process even when ctest kills it hard."""
    setpriv = shutil.which("setpriv")
    return ([setpriv, "--pdeathsig", "KILL", "--"] if setpriv else []) + list(command)


def stop_process(proc, grace=3.0):
    """Ends a child we started, politely first."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(5)


# ---------------------------------------------------------------------------------------------
# The test clip

def long_clip():
    """A 60 s colourful MPEG-TS clip, made once per build folder.

    tests/data/clip.ts lasts 6 s; sent in a loop its timestamps restart every 6 s and the engine
    stalls after a few rounds. Checks that watch the picture move for a while need one long run.
    """
    cache = os.path.join(BUILD or tempfile.gettempdir(), "e2e-cache")
    os.makedirs(cache, exist_ok=True)
    path = os.path.join(cache, "e2e.ts")
    if os.path.exists(path):
        return path
    part = path + ".%d.part" % os.getpid()
    subprocess.run(
        [tool("ffmpeg"), "-hide_banner", "-loglevel", "error", "-y",
         "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=60",
         "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=60",
         "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "veryfast",
         "-profile:v", "baseline", "-pix_fmt", "yuv420p", "-b:v", "200k", "-g", "25",
         "-c:a", "mp2", "-b:a", "64k", "-ac", "1", "-f", "mpegts", part],
        check=True, timeout=120)
    os.replace(part, path)
    return path


# ---------------------------------------------------------------------------------------------
# Servers

class StreamServer:
    """tests/support/stream_server.py serving the clip; its JSON log says which URLs were opened."""

    def __init__(self, workdir):
        clip_dir = os.path.join(workdir, "streams")
        os.makedirs(clip_dir, exist_ok=True)
        shutil.copy(long_clip(), os.path.join(clip_dir, "e2e.ts"))
        self.log_path = os.path.join(workdir, "stream-requests.log")
        self.proc = subprocess.Popen(
            orphan_proof([sys.executable, os.path.join(SUPPORT, "stream_server.py"), "--port", "0",
                          "--dir", clip_dir, "--log", self.log_path]),
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.port = int(self.proc.stdout.readline())
        self.origin = "http://127.0.0.1:%d" % self.port

    def requests(self):
        if not os.path.exists(self.log_path):
            return []
        with open(self.log_path, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def paths(self):
        return [r["path"] for r in self.requests() if r.get("method") == "GET"]

    def wait_for_path(self, path, after=0, timeout=8.0):
        """Waits until path is requested as request number > after; returns the count then."""
        def seen():
            paths = self.paths()
            return path in paths[after:] and len(paths)
        return wait_for(seen, timeout)

    def stop(self):
        stop_process(self.proc)
        self.proc.stdout.close()


class PlaylistServer:
    """Serves /iptv/... playlists made from the fixtures, on 127.0.0.1, and logs each request.

    Paths listed in `trickle` are answered with their headers and then one byte a second, so a
    download stays in flight for as long as a check needs.
    """

    def __init__(self, stream_origin, playlists=None, trickle=()):
        if playlists is None:
            playlists = {"/iptv/countries/in.m3u": "in.m3u", "/iptv/languages/tam.m3u": "tam.m3u"}
        self.bodies = {}
        for path, fixture in playlists.items():
            with open(os.path.join(FIXTURES, fixture), encoding="utf-8") as f:
                self.bodies[path] = f.read().replace("@STREAM@", stream_origin).encode("utf-8")
        self.trickle = set(trickle)
        self.log = []  # (time.monotonic(), path)
        self.trickling = {}  # path -> bytes sent so far, while a trickle runs
        self.stopping = threading.Event()
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, format, *args):  # noqa: A002 - the base class's name
                pass

            def do_GET(self):
                outer.log.append((time.monotonic(), self.path))
                body = outer.bodies.get(self.path)
                if body is None:
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                self.send_response(200)
                self.send_header("Content-Type", "audio/x-mpegurl")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                if self.path not in outer.trickle:
                    self.wfile.write(body)
                    return
                try:
                    for i in range(len(body)):
                        self.wfile.write(body[i:i + 1])
                        self.wfile.flush()
                        outer.trickling[self.path] = i + 1
                        if outer.stopping.wait(1.0):
                            break
                except (BrokenPipeError, ConnectionResetError):
                    pass
                finally:
                    outer.trickling.pop(self.path, None)

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.origin = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, args=(0.1,), daemon=True)
        self.thread.start()

    def paths(self):
        return [path for _, path in self.log]

    def wait_for_path(self, path, after=0, timeout=8.0):
        return wait_for(lambda: path in self.paths()[after:] and len(self.paths()), timeout)

    def stop(self):
        self.stopping.set()
        self.server.shutdown()
        self.server.server_close()


class SessionBus:
    """A private D-Bus session bus (dbus-daemon --session) and its address, for the program and
    the desktop services a check stands in for."""

    def __init__(self):
        self.proc = subprocess.Popen(
            orphan_proof([tool("dbus-daemon"), "--session", "--nofork", "--print-address=1"]),
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.proc.stdout.readline().strip()
        if not self.address:
            raise RuntimeError("dbus-daemon did not start")
        self.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=self.address)

    def stop(self):
        stop_process(self.proc)
        self.proc.stdout.close()


# ---------------------------------------------------------------------------------------------
# Screenshots

class Shot:
    """One screenshot of the whole screen (import -window root), as RGB bytes."""

    def __init__(self, ppm, name):
        self.name = name
        self.ppm = ppm
        # P6 <w> <h> 255 <data>: the header of import's PPM has four whitespace-separated fields.
        fields, pos = [], 0
        while len(fields) < 4:
            while ppm[pos:pos + 1].isspace():
                pos += 1
            start = pos
            while not ppm[pos:pos + 1].isspace():
                pos += 1
            fields.append(ppm[start:pos])
        self.w, self.h = int(fields[1]), int(fields[2])
        self.data = memoryview(ppm)[pos + 1:]

    def px(self, x, y):
        i = (y * self.w + x) * 3
        return tuple(self.data[i:i + 3])

    def crop(self, x, y, w, h):
        """The bytes of a rectangle, for exact comparisons between screenshots."""
        rows = []
        for row in range(y, y + h):
            i = (row * self.w + x) * 3
            rows.append(bytes(self.data[i:i + w * 3]))
        return b"".join(rows)

    def count(self, x, y, w, h, test):
        n = 0
        for row in range(y, y + h):
            i = (row * self.w + x) * 3
            line = self.data[i:i + w * 3]
            for j in range(0, w * 3, 3):
                if test(line[j], line[j + 1], line[j + 2]):
                    n += 1
        return n

    def save(self, path, rect=None):
        crop = ["-crop", "%dx%d+%d+%d" % (rect[2], rect[3], rect[0], rect[1]), "+repage"] \
            if rect else []
        subprocess.run([tool("convert"), "ppm:-"] + crop + [path], input=bytes(self.ppm),
                       check=True)


def bands(rows, gap):
    """Marked rows, in ascending order, grouped into [first, last] bands: a row at most `gap`
    after a band's last row joins it."""
    found = []
    for row in rows:
        if found and row - found[-1][1] <= gap:
            found[-1][1] = row
        else:
            found.append([row, row])
    return found


def picture_stats(shot, x, y, w, h, step=4):
    """How much of a rectangle is lit, and how many of the clip's colour bars show in it."""
    lit = total = 0
    hues = set()
    for row in range(y, y + h, step):
        for col in range(x, x + w, step):
            r, g, b = shot.px(col, row)
            total += 1
            if max(r, g, b) > 60:
                lit += 1
            if max(r, g, b) > 150:
                hues.add((r > 100, g > 100, b > 100))
    return lit / max(total, 1), len(hues)


# ---------------------------------------------------------------------------------------------
# The X server

class XSession:
    """Xvfb on a free display, optionally with evilwm, and a python-xlib connection to it."""

    def __init__(self, workdir, window_manager=True):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            orphan_proof([tool("Xvfb"), "-displayfd", str(write_fd), "-screen", "0",
                          "%dx%dx24" % (SCREEN_W, SCREEN_H), "-nolisten", "tcp", "-noreset",
                          # A loaded machine may hold a key down longer than the usual 660 ms
                          # between xdotool's press and release; a repeat would act twice.
                          "-ardelay", "30000"]),
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=self._log(workdir, "xvfb"))
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start (see xvfb.log)")
                number += chunk
        self.name = ":" + number.decode().strip()
        self.xvfb_log.close()
        self.env = dict(os.environ, DISPLAY=self.name)
        self.d = xdisplay.Display(self.name)
        self.root = self.d.screen().root
        self.wm = None
        if window_manager:
            self.wm = subprocess.Popen(orphan_proof([tool("evilwm"), "--bw", "0", "--fn", "fixed"]),
                                       env=self.env, stdout=subprocess.DEVNULL,
                                       stderr=self._log(workdir, "evilwm"))
            check = self.d.intern_atom("_NET_SUPPORTING_WM_CHECK")
            if not wait_for(lambda: self.root.get_full_property(check, Xatom.WINDOW), 10):
                raise RuntimeError("evilwm did not start (see evilwm.log)")
        log("X server %s%s" % (self.name, " with evilwm" if window_manager else ""))

    def _log(self, workdir, name):
        f = open(os.path.join(workdir, name + ".log"), "w")
        setattr(self, name + "_log", f)
        return f

    def stop(self):
        if getattr(self, "evilwm_log", None):
            self.evilwm_log.close()
        try:
            self.d.close()
        except Exception:  # noqa: BLE001 - the server may be gone already
            pass
        stop_process(self.wm)
        stop_process(self.xvfb)

    # -- input through the X server --

    def xdotool(self, *args):
        subprocess.run([tool("xdotool")] + [str(a) for a in args], env=self.env, check=True,
                       timeout=20)

    def move(self, x, y):
        """Moves the pointer; returns the time of the move."""
        self.xdotool("mousemove", x, y)
        done = time.monotonic()
        time.sleep(0.1)
        return done

    def click(self, x, y, button=1, repeat=1):
        """Moves the pointer there and clicks; returns the time of the click."""
        self.xdotool("mousemove", x, y)
        time.sleep(0.15)
        self.xdotool("click", "--repeat", repeat, "--delay", 80, button)
        done = time.monotonic()
        time.sleep(0.25)
        return done

    def key(self, *keysyms):
        for keysym in keysyms:
            self.xdotool("key", keysym)
            time.sleep(0.15)

    def type(self, text):
        self.xdotool("type", "--delay", 60, text)
        time.sleep(0.3)

    def focus(self, window):
        self.xdotool("windowfocus", "--sync", window.id)
        time.sleep(0.1)

    def close_window(self, window):
        """What a window manager's close button does: a WM_DELETE_WINDOW client message."""
        protocols = self.d.intern_atom("WM_PROTOCOLS")
        delete = self.d.intern_atom("WM_DELETE_WINDOW")
        message = xevent.ClientMessage(window=window, client_type=protocols,
                                       data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=X.NoEventMask)
        self.d.flush()

    def cursor_visible(self):
        """Whether the pointer shows an image (a hidden pointer is a fully transparent one)."""
        if not getattr(self, "_xfixes", False):
            self.d.xfixes_query_version()
            self._xfixes = True
        image = self.d.xfixes_get_cursor_image(self.root)
        return any(pixel >> 24 for pixel in image.cursor_image)

    # -- screenshots --

    def shot(self, name="shot"):
        ppm = subprocess.run([tool("import"), "-window", "root", "-depth", "8", "ppm:-"],
                             env=self.env, check=True, capture_output=True, timeout=20).stdout
        return Shot(ppm, name)

    # -- windows --

    def _walk(self, window):
        try:
            children = window.query_tree().children
        except xerror.XError:
            return
        for child in children:
            yield child
            yield from self._walk(child)

    def window_info(self, window):
        """Title, class, map state, override-redirect, geometry on the screen; None when gone."""
        try:
            attrs = window.get_attributes()
            geom = window.get_geometry()
            pos = self.root.translate_coords(window, 0, 0)
            name = window.get_full_property(self.d.intern_atom("_NET_WM_NAME"),
                                            self.d.intern_atom("UTF8_STRING"))
            title = name.value.decode("utf-8") if name else (window.get_wm_name() or "")
            if isinstance(title, bytes):
                title = title.decode("latin-1")
            wm_class = window.get_wm_class()
            parent = window.query_tree().parent
        except xerror.XError:
            return None
        return {
            "id": window.id, "title": title, "class": wm_class,
            "viewable": attrs.map_state == X.IsViewable,
            "override_redirect": bool(attrs.override_redirect),
            "x": pos.x, "y": pos.y, "w": geom.width, "h": geom.height,
            "top_level": parent == self.root,
        }

    def program_windows(self):
        """Every viewable window of the program (WM_CLASS kestro-tv), with its window object."""
        found = []
        for window in self._walk(self.root):
            info = self.window_info(window)
            if info and info["viewable"] and info["class"] and "kestro-tv" in info["class"]:
                found.append((window, info))
        return found

    def main_window(self):
        for window, info in self.program_windows():
            if info["title"] == TITLE and not info["override_redirect"]:
                return window, info
        return None

    def splash_window(self):
        for window, info in self.program_windows():
            if info["override_redirect"] and info["top_level"] and info["w"] > 50:
                return window, info
        return None

    def window_titled(self, title):
        for window, info in self.program_windows():
            if info["title"] == title:
                return window, info
        return None


# ---------------------------------------------------------------------------------------------
# The program

class App:
    """The player, started in run_dir; its standard output is collected line by line.

    command, when given, replaces the executable: a script that ends by exec'ing the player.
    x needs only `env` here (the X session, or another display's stand-in); extra_env adds to
    that environment, and a None value removes the variable.
    """

    def __init__(self, x, run_dir, playlist_origin, exe=None, extra_env=None, logs_dir=None,
                 command=None):
        self.x = x
        self.run_dir = run_dir
        self.lines = []  # (time.monotonic(), line)
        runtime = tempfile.mkdtemp(prefix="xdg-", dir=logs_dir or run_dir)
        os.chmod(runtime, 0o700)
        env = dict(x.env)
        for name in ("VLC_PLUGIN_PATH", "VLC_VERBOSE", "QT_QPA_PLATFORM", "KESTRO_PLAYLIST_BASE"):
            env.pop(name, None)
        env.update({
            "XDG_RUNTIME_DIR": runtime,
            "QT_QPA_PLATFORM": "xcb",
            "ALSA_CONFIG_PATH": os.path.join(SUPPORT, "alsa-null.conf"),
            "KESTRO_PLAYLIST_BASE": playlist_origin,
            # No session bus unless a check gives one: never the desktop's own.
            "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(runtime, "no-bus"),
        })
        env.update(extra_env or {})
        for name in [n for n, value in env.items() if value is None]:
            del env[name]  # a check's None: the variable is not set at all
        self.stderr_path = os.path.join(logs_dir or run_dir, "kestro-tv.stderr.log")
        self.stdout_path = os.path.join(logs_dir or run_dir, "kestro-tv.stdout.log")
        self.started = time.monotonic()
        with open(self.stderr_path, "w") as stderr:
            self.proc = subprocess.Popen(orphan_proof(command or [exe or APP]), cwd=run_dir, env=env,
                                         stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                         stderr=stderr)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        with open(self.stdout_path, "w", encoding="utf-8") as copy:
            for raw in self.proc.stdout:
                line = raw.decode("utf-8", "replace").rstrip("\n")
                self.lines.append((time.monotonic(), line))
                copy.write(line + "\n")
                copy.flush()

    def output(self):
        return [line for _, line in self.lines]

    def wait_line(self, line, timeout=10.0):
        return wait_for(lambda: line in self.output(), timeout)

    def wait_shown(self, timeout=15.0):
        """The main window once it is viewable, with its geometry."""
        found = wait_for(self.x.main_window, timeout, interval=0.05)
        if not found:
            raise AssertionError("the main window did not appear within %.0f s" % timeout)
        return found

    def close(self, timeout=8.0):
        """Closes the main window like a user; returns (exit status, seconds until the end)."""
        found = self.x.main_window()
        if not found:
            raise AssertionError("no main window to close")
        start = time.monotonic()
        self.x.close_window(found[0])
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None, time.monotonic() - start
        return status, time.monotonic() - start

    def stop(self):
        stop_process(self.proc)
        self.reader.join(2)
        self.proc.stdout.close()


# ---------------------------------------------------------------------------------------------
# The main window's layout, found in a screenshot

# The search field and the list draw the original toolkit's 1-pixel focus ring and, inside it, a
# 1-pixel sunken bevel (#3f3f3f top and left, #7f7f7f bottom and right): the pixels between a
# widget's edge and its black inside.
FIELD_FRAME = 2


class Layout:
    """Where the control panel's widgets are, measured on a screenshot of the windowed window.

    The panel paints #0b0b0b; the search field, the list, the mute button and the other buttons
    (but the one under the pointer, which is #ececec) paint pure black (#000) (the field and the list inside their FIELD_FRAME). Rows of the panel that hold many pure black pixels therefore mark
    those widgets, top to bottom: search, list, mute, transport row, Favorite, Fullscreen,
    Audio Info, About. Nothing else in the panel is pure black.
    """

    def __init__(self, shot, info):
        self.wx, self.wy, self.ww, self.wh = info["x"], info["y"], info["w"], info["h"]
        y0, y1 = self.wy, self.wy + self.wh
        # The panel's right border: the first cyan column after the left one.
        mid = self.wy + self.wh // 2
        right = None
        for col in range(self.wx + 20, self.wx + 600):
            if shot.px(col, mid) == CYAN:
                right = col
                break
        if right is None:
            raise AssertionError("no control panel (cyan border) in the window")
        self.panel_left, self.panel_right = self.wx, right + 1  # right border is 2 px wide
        inner_x, inner_w = self.wx + 4, right - self.wx - 4
        black_rows = (row for row in range(y0, y1)
                      if shot.count(inner_x, row, inner_w, 1,
                                    lambda r, g, b: r == g == b == 0) >= 20)
        segments = [s for s in bands(black_rows, 4) if s[1] - s[0] >= 5]
        if len(segments) < 8:
            raise AssertionError("expected 8 black widgets in the panel, found %d: %s"
                                 % (len(segments), segments))
        names = ["search", "list", "mute", "transport", "favorite", "fullscreen", "audio", "about"]
        self.boxes = {}
        for name, (top, bottom) in zip(names, segments[:8]):
            left, width = self._extent(shot, top, bottom, inner_x, inner_w)
            self.boxes[name] = (left, top, width, bottom - top + 1)
        # The chooser sits just above the search field: light rows at the left of the panel. The
        # search field's black starts inside its focus ring and bevel (FIELD_FRAME rows), and the
        # ring is light (#d9d9d9) while the field has no focus.
        search_top = self.boxes["search"][1]
        rows = [row for row in range(search_top - 40, search_top - FIELD_FRAME)
                if sum(shot.px(inner_x + 10, row)) > 450]
        if not rows:
            raise AssertionError("no category chooser above the search field")
        self.chooser = (inner_x + 8, rows[0], inner_w - 16, rows[-1] - rows[0] + 1)
        # The volume label and the slider: between the list and the mute button.
        list_bottom = self.boxes["list"][1] + self.boxes["list"][3]
        self.volume_band = (inner_x, list_bottom + 1, inner_w,
                            self.boxes["mute"][1] - list_bottom - 2)

    @staticmethod
    def _extent(shot, top, bottom, x, w):
        row = (top + bottom) // 2
        cols = [c for c in range(x, x + w) if shot.px(c, top + 1) == (0, 0, 0)
                or shot.px(c, row) == (0, 0, 0)]
        return cols[0], cols[-1] - cols[0] + 1

    def center(self, name):
        x, y, w, h = self.boxes[name]
        return x + w // 2, y + h // 2

    def chooser_center(self):
        x, y, w, h = self.chooser
        return x + w // 2, y + h // 2

    def list_rows(self, shot):
        """The list's text rows, as (top, bottom) bands of light pixels, top to bottom."""
        x, y, w, h = self.boxes["list"]
        lit_rows = (row for row in range(y, y + h)
                    if shot.count(x, row, w, 1, lambda r, g, b: r > 150 and g > 150 and b > 150))
        return [tuple(b) for b in bands(lit_rows, 2)]

    def slider_position(self, shot):
        """How far from the trough's left edge the slider stands, in pixels: the toolkit's scale
        is a grey (#c3c3c3) trough with a dark raised slider in it and nothing filled."""
        x, y, w, h = self.volume_band
        for row in range(y, y + h):
            trough = [col for col in range(x, x + w) if shot.px(col, row) == TROUGH]
            if len(trough) > w // 3:
                slider = [col for col in range(trough[0], trough[-1])
                          if shot.px(col, row) != TROUGH]
                if slider:
                    return slider[0] - trough[0]
        raise AssertionError("no slider in the volume area")

    def row_pitch(self, bands):
        # The median step: a row's band starts where its tallest glyph does (a star stands higher
        # than capitals), so a single step can be a few pixels off.
        steps = sorted(b[0] - a[0] for a, b in zip(bands, bands[1:]))
        return steps[len(steps) // 2]

    def row_center(self, bands, index):
        """The centre of list row `index` (0 = first), from the rows seen in a screenshot."""
        pitch = self.row_pitch(bands)
        x, _, w, _ = self.boxes["list"]
        top = bands[0][0] + index * pitch
        return x + w // 3, top + (bands[0][1] - bands[0][0]) // 2

    def row_band(self, bands, index):
        """A rectangle that covers row `index` whole: (x, y, w, h)."""
        pitch = self.row_pitch(bands)
        x, _, w, _ = self.boxes["list"]
        text_h = bands[0][1] - bands[0][0] + 1
        top = bands[0][0] + index * pitch - (pitch - text_h) // 2
        return x, top, w, pitch

    def video_rect(self, inset=12):
        """The video area (right of the panel) in windowed mode."""
        x0 = self.panel_right + inset
        return x0, self.wy + inset, self.wx + self.ww - inset - x0, self.wh - 2 * inset


def panel_visible(shot):
    """Whether the control panel's cyan border stands at the screen's left edge (fullscreen)."""
    column = [shot.px(0, row) for row in range(100, 600, 10)] + \
             [shot.px(1, row) for row in range(100, 600, 10)]
    return all(p == CYAN for p in column)


def cyan_columns(shot, x_end=240, rows=range(60, 660, 20)):
    """Columns left of x_end that are cyan all the way down (a panel border)."""
    return [col for col in range(0, x_end) if all(shot.px(col, row) == CYAN for row in rows)]


# ---------------------------------------------------------------------------------------------
# The base class of every check group

class E2ETest(unittest.TestCase):
    """Per test class: an X session, the servers and one run directory; all stopped at the end.

    Each test keeps its screenshots in memory; a failing one writes them, with the program's
    output and the server logs, to $KESTRO_E2E_ARTIFACTS/<test id>/.
    """

    window_manager = True
    trickle = ()
    served = None  # playlist path -> fixture; None: the PlaylistServer's own choice

    @classmethod
    def setUpClass(cls):
        if not APP or not os.path.exists(APP):
            raise RuntimeError("KESTRO_E2E_APP does not name the kestro-tv executable: %r" % APP)
        # Artefacts of an earlier run of this group would only mislead.
        if os.path.isdir(ARTIFACTS):
            for name in os.listdir(ARTIFACTS):
                if name.startswith(cls.group() + "."):
                    shutil.rmtree(os.path.join(ARTIFACTS, name), ignore_errors=True)
        cls.workdir = tempfile.mkdtemp(prefix="kestro-e2e-")
        cls.x = None
        cls.apps = []
        cls.streams = cls.playlists = None
        try:
            cls.x = XSession(cls.workdir, cls.window_manager)
            cls.streams = StreamServer(cls.workdir)
            cls.playlists = PlaylistServer(cls.streams.origin, cls.served, trickle=cls.trickle)
            cls.run_dir = cls.make_run_dir("run")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for app in cls.apps:
            app.stop()
        for server in (cls.playlists, cls.streams, cls.x):
            if server is not None:
                server.stop()
        shutil.rmtree(cls.workdir, ignore_errors=True)

    @classmethod
    def make_run_dir(cls, name):
        """A fresh directory holding copies of the program's resources, as a user would start in."""
        path = os.path.join(cls.workdir, name)
        os.makedirs(path)
        resources = os.path.join(SOURCE, "resources")
        for entry in ("logo.png", "splash.png", "icon.ico", "favorites.json"):
            shutil.copy(os.path.join(resources, entry), path)
        return path

    @classmethod
    def start_app(cls, run_dir=None, **kwargs):
        app = App(cls.x, run_dir or cls.run_dir, cls.playlists.origin, logs_dir=cls.workdir,
                  **kwargs)
        cls.apps.append(app)
        return app

    def setUp(self):
        self.shots = []

    def shot(self, name):
        s = self.x.shot(name)
        self.shots.append(s)
        return s

    def settled_shot(self, name, timeout=10.0):
        """A screenshot once the screen has stopped changing (two in a row alike), so that a
        popup or a scroll is drawn whatever the machine's load; the last one after `timeout`."""
        deadline = time.monotonic() + timeout
        s = self.x.shot(name)
        while time.monotonic() < deadline:
            following = self.x.shot(name)
            if bytes(following.data) == bytes(s.data):
                break
            s = following
        self.shots.append(s)
        return s

    def tearDown(self):
        if self._failed():
            self.keep_artifacts()

    def _failed(self):
        outcome = getattr(self, "_outcome", None)
        result = getattr(outcome, "result", None)
        if result is not None:
            return any(test is self for test, _ in result.failures + result.errors)
        errors = getattr(outcome, "errors", [])
        return any(exc for _, exc in errors)

    @classmethod
    def group(cls):
        module = cls.__module__
        if module == "__main__":
            module = os.path.splitext(os.path.basename(sys.modules["__main__"].__file__))[0]
        return module

    def keep_artifacts(self):
        target = os.path.join(ARTIFACTS, "%s.%s.%s" % (self.group(), type(self).__name__,
                                                       self._testMethodName))
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        try:
            self.shots.append(self.x.shot("at-failure"))
        except Exception:  # noqa: BLE001 - the X server may be the thing that failed
            pass
        for i, s in enumerate(self.shots):
            s.save(os.path.join(target, "%02d-%s.png" % (i, s.name)))
        for name in os.listdir(self.workdir):
            path = os.path.join(self.workdir, name)
            if os.path.isfile(path):
                shutil.copy(path, target)
        with open(os.path.join(target, "playlist-requests.log"), "w") as f:
            for stamp, path in self.playlists.log:
                f.write("%.3f %s\n" % (stamp, path))
        log("artefacts kept in " + target)

    # -- common steps --

    def layout(self, app):
        """Waits for the window and its filled list, and measures the layout."""
        window, info = app.wait_shown()
        self.assertEqual((info["w"], info["h"]), (1200, 700), "main window size")
        # A button under the pointer is drawn in the toolkit's active colours, not black: the
        # pointer goes to the picture, clear of the panel.
        self.x.move(info["x"] + info["w"] - 40, info["y"] + info["h"] // 2)
        time.sleep(0.3)
        return window, info, Layout(self.shot("layout"), info)

    def shared_layout(self):
        """The layout of the group's one program (self.app), measured by the first test that
        asks; its main window is kept as self.window."""
        cls = type(self)
        if not hasattr(cls, "lay"):
            cls.window, _, cls.lay = self.layout(self.app)
        return cls.lay

    def picture_moves(self, gap=0.5):
        """Whether the picture area of the shared layout changes within `gap` seconds."""
        rect = self.lay.video_rect()
        a = self.shot("a").crop(*rect)
        time.sleep(gap)
        return a != self.shot("b").crop(*rect)

    def picture_stops(self, timeout):
        """Waits until the picture area stands still across one gap: a pause seen on screen."""
        return wait_for(lambda: not self.picture_moves(), timeout, interval=0)

    def assert_picture(self, rect, what, timeout=10.0):
        """Waits until rect shows the colourful clip; returns the screenshot."""
        x, y, w, h = rect
        seen = []

        def lit():
            s = self.x.shot("picture")
            stats = picture_stats(s, x, y, w, h)
            seen.append(stats)
            return s if stats[0] > 0.5 and stats[1] >= 4 else None

        s = wait_for(lit, timeout, interval=0.3)
        if s is None:
            self.shots.append(self.x.shot("no-picture"))
        self.assertIsNotNone(s, "%s: no picture; lit fraction and colour count seen: %s"
                             % (what, seen[-3:]))
        log("%s: picture shown (%.0f%% lit, %d colours)" % (what, seen[-1][0] * 100, seen[-1][1]))
        self.shots.append(s)
        return s

    def expected_url(self, fixture, index):
        """The stream URL of channel `index` of a fixture, as the player will request it."""
        with open(os.path.join(FIXTURES, fixture), encoding="utf-8") as f:
            urls = [line.strip() for line in f if line.startswith("@STREAM@")]
        return urls[index].replace("@STREAM@", self.streams.origin)

    def stream_path(self, fixture, index):
        return self.expected_url(fixture, index)[len(self.streams.origin):]

    def fixture_names(self, fixture):
        with open(os.path.join(FIXTURES, fixture), encoding="utf-8") as f:
            return [line.rstrip("\n").split(",", 1)[1] for line in f if line.startswith("#EXTINF")]


def png_size(path):
    """Width and height of a PNG file, from its IHDR chunk."""
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + " is not a PNG file")
    return struct.unpack(">II", head[16:24])


def splash_geometry(sw, sh, iw, ih):
    """Where the splash belongs: at most 70 % of the screen, aspect kept, centred."""
    max_w, max_h = int(sw * 0.7), int(sh * 0.7)
    if iw <= max_w and ih <= max_h:
        w, h = iw, ih
    else:
        a = iw / ih
        if max_w / max_h >= a:
            h = max_h
            lo = int(max_h * a)
            w = lo if abs(lo / max_h - a) <= abs((lo + 1) / max_h - a) else lo + 1
            w = max(w, 1)
        else:
            w = max_w
            lo = int(max_w / a)
            h = lo if lo > 0 and abs(max_w / lo - a) <= abs(max_w / (lo + 1) - a) else lo + 1
            h = max(h, 1)
    return w, h, (sw - w) // 2, (sh - h) // 2


def main():
    unittest.main(verbosity=2)
