#!/usr/bin/python3
"""Zapping benchmark: the real player under Xvfb changing channels with real X key presses.

Two loopback stream servers: "fast" sends each clip as fast as loopback allows, "paced" sends it
at its byte rate, as a live MPEG-TS stream over HTTP arrives. For each, one player run:

  1. Right starts row 0; 4 s to settle.
  2. burst: 10 Right presses 100 ms apart (rows 1 to 10), then 3 s.
  3. steady: 20 Right presses 1.4 s apart (rows 11 to 30); then Right (row 31) and, 0.2 s
     later, the window is closed.

Measured:
  - stall: the longest _NET_WM_PING round trip to the main window during a phase (a probe process
    pings every 10 ms, one ping in flight; Qt answers from the ui thread's event loop);
  - key to request: from the key press (XTest, synced) to the stream server seeing the row's GET;
  - key to picture: from the press to the first poll that sees the row's colour in the video area
    (every row's clip is one colour, with noise; a poll every 10 ms); for the burst, from the
    last press to the last row's picture;
  - old pictures: how often another row's colour shows after the newest row's picture;
  - close: seconds from WM_DELETE_WINDOW, sent right after the last press, to the process end.

  bench/zapping.py --player PATH [--baseline PATH] [--runs N] [--json OUT] [--work DIR]

--baseline runs another build's kestro-tv (another commit's) in turn with the first, on the same
machine and servers, and prints its key to picture beside the first one's: the targets are at
most 1.25 times the baseline's median (the zapping target) and at most 1.10 times (the sealed
player's, against the landed build). The other targets are the first player's.

A picture is read from the screen's pixels at the point where the pointer rests on the video
area, so it is seen the same whether libVLC draws into a child window or the window paints the
frames it is handed.

Standard library, python3-xlib, Xvfb and ffmpeg. Prints a table of medians and maxima.
"""

import argparse
import http.server
import json
import os
import select
import shutil
import socketserver
import statistics
import subprocess
import sys
import tempfile
import threading
import time

from xvfb import start_xvfb

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
ROWS = 32
# Key to picture against the baseline, at most: the zapping target, and the sealed player's
# against the landed build (the window paints the frames it is handed; key to first picture
# must not grow by more than a tenth for that).
KEY_TO_PICTURE_TARGETS = (1.25, 1.10)
CLIP_SECONDS = 30
# Distinct colours (R, G, B); row k's clip is a moving test pattern with a box of
# PALETTE[k % len(PALETTE)] in its middle. Neighbouring rows differ.
PALETTE = [(230, 30, 30), (30, 200, 30), (40, 40, 230), (230, 230, 30), (230, 30, 230),
           (30, 220, 220), (240, 140, 20), (140, 20, 240), (20, 120, 60), (250, 250, 250),
           (120, 60, 20), (20, 60, 120)]


# ---------------------------------------------------------------------------------------------
# Stream and playlist server (a child process): --serve DIR MODE [ROWS]

def serve(directory, mode, rows=ROWS):
    clips = {}
    for name in os.listdir(directory):
        if name.endswith(".ts"):
            with open(os.path.join(directory, name), "rb") as f:
                clips[name] = f.read()
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, format, *args):  # noqa: A002
            pass

        def do_GET(self):
            t = time.monotonic()
            path = self.path.split("?")[0]
            with log_lock:
                print(json.dumps({"t": t, "path": self.path}), flush=True)
            if path == "/iptv/countries/in.m3u":
                body = playlist(self.headers["Host"], mode, rows).encode()
                self.send_response(200)
                self.send_header("Content-Type", "audio/x-mpegurl")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            row = path.rsplit("/", 1)[-1].split(".")[0]
            if not row.isdigit():
                self.send_error(404)
                return
            data = clips["%d.ts" % (int(row) % len(PALETTE))]
            self.send_response(200)
            self.send_header("Content-Type", "video/mp2t")
            self.send_header("Connection", "close")
            self.end_headers()
            rate = len(data) / CLIP_SECONDS  # bytes a second
            chunk = 188 * 64
            try:
                start, sent = time.monotonic(), 0
                while True:
                    for offset in range(0, len(data), chunk):
                        if mode == "paced":
                            due = start + sent / rate
                            delay = due - time.monotonic()
                            if delay > 0:
                                time.sleep(delay)
                        self.wfile.write(data[offset:offset + chunk])
                        sent += min(chunk, len(data) - offset)
            except (BrokenPipeError, ConnectionResetError):
                pass

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True

    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


def playlist(host, mode, rows=ROWS):
    lines = ["#EXTM3U"]
    for k in range(rows):
        lines.append('#EXTINF:-1 tvg-id="z%d",Zap %02d' % (k, k))
        lines.append("http://%s/%s/%d.ts" % (host, mode, k))
    return "\n".join(lines) + "\n"


# ---------------------------------------------------------------------------------------------
# Ping probe (a child process): --probe WINDOW_ID OUT

def probe(window_id, out_path):
    from Xlib import X, display
    from Xlib.protocol import event

    d = display.Display()
    root = d.screen().root
    root.change_attributes(event_mask=X.StructureNotifyMask)
    window = d.create_resource_object("window", window_id)
    protocols = d.intern_atom("WM_PROTOCOLS")
    ping = d.intern_atom("_NET_WM_PING")
    d.sync()
    seq = 0
    with open(out_path, "w") as out:
        while True:
            seq += 1
            sent = time.monotonic()
            window.send_event(event.ClientMessage(
                window=window, client_type=protocols,
                data=(32, [ping, seq, window_id, 0, 0])), event_mask=0)
            d.flush()
            answered = None
            while answered is None:
                while d.pending_events():
                    e = d.next_event()
                    if (e.type == X.ClientMessage and e.client_type == protocols
                            and e.data[1][0] == ping and e.data[1][1] == seq):
                        answered = time.monotonic()
                if answered is None:
                    if time.monotonic() - sent > 30:
                        answered = time.monotonic()  # the window is gone
                        break
                    select.select([d.fileno()], [], [], 0.05)
            out.write("%.6f %.6f\n" % (sent, answered - sent))
            out.flush()
            rest = sent + 0.010 - time.monotonic()
            if rest > 0:
                time.sleep(rest)


# ---------------------------------------------------------------------------------------------
# The driver

def make_clips(directory):
    os.makedirs(directory, exist_ok=True)
    for k, (r, g, b) in enumerate(PALETTE):
        path = os.path.join(directory, "%d.ts" % k)
        if os.path.exists(path):
            continue
        subprocess.run(
            ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
             "-f", "lavfi", "-i",
             "testsrc2=size=320x240:rate=25:duration=%d" % CLIP_SECONDS,
             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=%d" % CLIP_SECONDS,
             "-vf", "drawbox=x=80:y=60:w=160:h=120:t=fill:color=0x%02x%02x%02x" % (r, g, b),
             "-map", "0:v", "-map", "1:a",
             "-c:v", "libx264", "-preset", "veryfast", "-profile:v", "baseline",
             "-pix_fmt", "yuv420p", "-b:v", "300k",
             "-g", "25", "-c:a", "mp2", "-b:a", "64k", "-ac", "1", "-f", "mpegts", path + ".part"],
            check=True, timeout=300)
        os.replace(path + ".part", path)


def classify(pixel):
    best, best_d = None, None
    for k, colour in enumerate(PALETTE):
        dist = sum((a - b) ** 2 for a, b in zip(pixel, colour))
        if best_d is None or dist < best_d:
            best, best_d = k, dist
    return best if best_d < 60 ** 2 * 3 else None


class Session:
    """Xvfb, the stream and playlist server (`rows` channels, the clips of work/clips) and the
    player, started in a run folder of its own."""

    def __init__(self, work, player, mode, rows=ROWS):
        from Xlib import display
        self.work, self.player, self.mode = work, player, mode
        self.procs = []
        xvfb, self.display_name = start_xvfb("1280x720")
        self.procs.append(xvfb)
        self.server = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--serve", os.path.join(work, "clips"),
             mode, str(rows)],
            stdout=subprocess.PIPE, text=True)
        self.procs.append(self.server)
        self.port = int(self.server.stdout.readline())
        self.requests = []
        threading.Thread(target=self._read_requests, daemon=True).start()
        self.d = display.Display(self.display_name)

    def _read_requests(self):
        for line in self.server.stdout:
            self.requests.append(json.loads(line))

    def start_player(self):
        run = os.path.join(self.work, "run-" + self.mode)
        os.makedirs(run, exist_ok=True)
        for name in ("logo.png", "splash.png", "icon.ico"):
            shutil.copy(os.path.join(ROOT, "resources", name), run)
        runtime = tempfile.mkdtemp(prefix="xdg-", dir=self.work)
        alsa = os.path.join(self.work, "alsa.conf")
        with open(alsa, "w") as f:
            f.write("pcm.!default {\n  type null\n}\n")
        env = dict(os.environ, DISPLAY=self.display_name, XDG_RUNTIME_DIR=runtime,
                   QT_QPA_PLATFORM="xcb", ALSA_CONFIG_PATH=alsa,
                   KESTRO_PLAYLIST_BASE="http://127.0.0.1:%d" % self.port)
        env.pop("VLC_PLUGIN_PATH", None)
        self.app = subprocess.Popen([self.player], cwd=run, env=env, stdout=subprocess.DEVNULL,
                                    stderr=open(os.path.join(self.work, "player-%s.err"
                                                             % self.mode), "w"))
        self.procs.append(self.app)

    def main_window(self, timeout=30):
        from Xlib import X
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for w in self.d.screen().root.query_tree().children:
                try:
                    name = w.get_wm_name() or ""
                    attrs = w.get_attributes()
                except Exception:
                    continue
                if name.startswith("KESTRO TV") and attrs.map_state == X.IsViewable:
                    g = w.get_geometry()
                    if g.width > 600:
                        return w, g
            time.sleep(0.1)
        raise RuntimeError("the main window did not appear")

    def wait_for_request(self, prefix, what, timeout):
        """Waits until the server has been asked for a path that starts with `prefix`."""
        deadline = time.monotonic() + timeout
        while not any(r["path"].startswith(prefix) for r in self.requests):
            if time.monotonic() > deadline:
                raise RuntimeError("the %s was never asked for" % what)
            time.sleep(0.05)

    def wait_for_playlist(self):
        """The list must be filled before Right means anything."""
        self.wait_for_request("/iptv/", "playlist", 20)
        time.sleep(1.5)

    def aim(self, window, geo):
        """Keys go to the main window, the pointer rests on the picture; returns where it rests."""
        from Xlib import X, XK
        from Xlib.ext import xtest
        d = self.d
        px, py = geo.x + geo.width * 3 // 4, geo.y + geo.height // 2
        xtest.fake_input(d, X.MotionNotify, x=px, y=py)
        d.set_input_focus(window, X.RevertToParent, X.CurrentTime)
        d.sync()
        self.right = d.keysym_to_keycode(XK.string_to_keysym("Right"))
        return px, py

    def press_right(self):
        """A real Right press and release (XTest); returns when it was sent."""
        from Xlib import X
        from Xlib.ext import xtest
        xtest.fake_input(self.d, X.KeyPress, self.right)
        xtest.fake_input(self.d, X.KeyRelease, self.right)
        self.d.sync()
        return time.monotonic()

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.kill()
            p.wait()


def run_once(work, player, mode):
    from Xlib import X
    from Xlib.protocol import event

    s = Session(work, player, mode)
    result = {"mode": mode, "load": open("/proc/loadavg").read().split()[:3]}
    try:
        s.start_player()
        window, geo = s.main_window()
        s.wait_for_playlist()
        pings_path = os.path.join(work, "pings-%s.txt" % mode)
        prober = subprocess.Popen([sys.executable, __file__, "--probe", str(window.id),
                                   pings_path], env=dict(os.environ, DISPLAY=s.display_name))
        s.procs.append(prober)
        d = s.d
        px, py = s.aim(window, geo)
        press = s.press_right
        root = d.screen().root
        polls = []  # (time, row colour index or None)

        def poll_until(end):
            while True:
                now = time.monotonic()
                if now >= end:
                    return
                img = root.get_image(px, py, 1, 1, X.ZPixmap, 0xFFFFFFFF)
                b, g, r = img.data[0], img.data[1], img.data[2]
                polls.append((time.monotonic(), classify((r, g, b))))
                rest = min(end, now + 0.010) - time.monotonic()
                if rest > 0:
                    time.sleep(rest)

        presses = []  # (row, time)
        presses.append((0, press()))
        poll_until(time.monotonic() + 4.0)
        burst_start = time.monotonic()
        nxt = time.monotonic()
        for k in range(1, 11):
            poll_until(nxt)
            presses.append((k, press()))
            nxt = presses[-1][1] + 0.100
        poll_until(time.monotonic() + 3.0)
        burst_end = time.monotonic()
        steady_start = burst_end
        for k in range(11, 31):
            presses.append((k, press()))
            poll_until(presses[-1][1] + 1.4)
        steady_end = time.monotonic()
        # One more start, then close while the stream it replaced is still being torn down.
        presses.append((31, press()))
        poll_until(time.monotonic() + 0.2)
        prober.kill()
        prober.wait()
        close_at = time.monotonic()
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        window.send_event(event.ClientMessage(window=window, client_type=protocols,
                                              data=(32, [delete, X.CurrentTime, 0, 0, 0])))
        d.flush()
        try:
            status = s.app.wait(10)
        except subprocess.TimeoutExpired:
            status = None
        result["close_s"] = time.monotonic() - close_at
        result["close_status"] = status

        pings = []
        with open(pings_path) as f:
            for line in f:
                a, b = line.split()
                pings.append((float(a), float(b)))

        def stall(t0, t1):
            inside = [rtt for sent, rtt in pings if t0 <= sent <= t1 or
                      (sent < t0 and sent + rtt > t0)]
            return max(inside) * 1000 if inside else None

        result["stall_burst_ms"] = stall(burst_start, burst_end)
        result["stall_steady_ms"] = stall(steady_start, steady_end)
        # Where in the 1.4 s cycle the longest ping went out (ms after the press before it).
        steady = [(rtt, sent) for sent, rtt in pings if steady_start <= sent <= steady_end]
        if steady:
            sent = max(steady)[1]
            before = [t for _, t in presses if t <= sent]
            result["stall_steady_after_press_ms"] = (sent - max(before)) * 1000 if before else None
        result["presses"] = presses
        first_request = {}
        for r in s.requests:
            path = r["path"].split("?")[0]
            if path.startswith("/%s/" % mode):
                row = int(path.rsplit("/", 1)[-1].split(".")[0])
                first_request.setdefault(row, r["t"])
        press_at = dict(presses)

        def request_ms(rows):
            return [(first_request[k] - press_at[k]) * 1000 for k in rows if k in first_request]

        def picture_ms(k, until):
            colour = k % len(PALETTE)
            for t, c in polls:
                if press_at[k] <= t < until and c == colour:
                    return (t - press_at[k]) * 1000
            return None

        def old_pictures(k, until):
            """Polls after row k's picture showed that show another row's colour."""
            colour, seen, bad = k % len(PALETTE), False, 0
            for t, c in polls:
                if press_at[k] <= t < until:
                    if c == colour:
                        seen = True
                    elif seen and c is not None:
                        bad += 1
            return bad

        burst_rows = list(range(1, 11))
        result["burst_requested"] = sum(1 for k in burst_rows if k in first_request)
        result["burst_request_ms"] = request_ms(burst_rows)
        result["burst_picture_ms"] = picture_ms(10, press_at[11])
        result["burst_old_pictures"] = old_pictures(10, press_at[11])
        steady_rows = list(range(11, 31))
        result["steady_requested"] = sum(1 for k in steady_rows if k in first_request)
        result["steady_request_ms"] = request_ms(steady_rows)
        pictures = [picture_ms(k, press_at[k + 1]) for k in steady_rows]
        result["steady_picture_ms"] = [p for p in pictures if p is not None]
        result["steady_pictures_missing"] = sum(1 for p in pictures if p is None)
        result["steady_old_pictures"] = sum(
            old_pictures(k, press_at[k + 1]) for k in steady_rows)
    finally:
        s.stop()
    return result


def summary(runs, labels=("this build",)):
    """The first label's figures against the targets; then key to picture beside the others."""
    others = [r for r in runs if r.get("label", labels[0]) != labels[0]]
    runs = [r for r in runs if r.get("label", labels[0]) == labels[0]]

    def stats(values):
        values = [v for v in values if v is not None]
        if not values:
            return "n/a"
        return "%7.0f %7.0f" % (statistics.median(values), max(values))

    rows = []
    for mode in ("fast", "paced"):
        rs = [r for r in runs if r["mode"] == mode]
        if not rs:
            continue
        flat = lambda key: [v for r in rs for v in r[key]]  # noqa: E731
        rows += [
            (mode, "longest ui stall, 10 presses 100 ms apart", stats([r["stall_burst_ms"] for r in rs]), "<= 50"),
            (mode, "longest ui stall, 20 switches 1.4 s apart", stats([r["stall_steady_ms"] for r in rs]), "<= 50"),
            (mode, "key to request, burst (every press)", stats(flat("burst_request_ms")), "<= 50"),
            (mode, "key to request, 1.4 s switches", stats(flat("steady_request_ms")), "<= 50"),
            (mode, "last press to last row's picture, burst", stats([r["burst_picture_ms"] for r in rs]), "<= 1500"),
            (mode, "key to picture, 1.4 s switches", stats(flat("steady_picture_ms")), ""),
        ]
    print("%-6s %-44s %7s %7s  %s" % ("server", "zapping (ms; median, max over runs)", "median", "max",
                                      "target"))
    print("-" * 80)
    missed = []
    for mode, label, values, target in rows:
        verdict = ""
        if target and values != "n/a":
            met = float(values.split()[1]) <= float(target.split()[1])
            verdict = " (max) met" if met else " (max) MISSED"
            if not met:
                missed.append("%s: %s" % (mode, label))
        print("%-6s %-44s %15s  %s%s" % (mode, label, values, target, verdict))
    print("-" * 80)
    for r in runs + others:
        print("%-6s %-10s requested %2d/10 in the burst, %2d/20 at 1.4 s; pictures missing at 1.4 s: %d; "
              "old pictures after the new: %d+%d polls; close %.2f s, status %s; longest 1.4 s "
              "stall %.0f ms after a press"
              % (r["mode"], r.get("label", labels[0]), r["burst_requested"], r["steady_requested"],
                 r["steady_pictures_missing"], r["burst_old_pictures"], r["steady_old_pictures"],
                 r["close_s"], r["close_status"], r.get("stall_steady_after_press_ms") or -1))
    targets = sum(1 for row in rows if row[3])
    if others:
        print()
        print("%-6s %-44s" % ("server", "key to picture, 1.4 s switches (median ms)")
              + "".join("%12s" % label for label in labels) + "   ratio  target")
        for mode in ("fast", "paced"):
            medians = []
            for label in labels:
                values = [v for r in runs + others
                          if r["mode"] == mode and r.get("label", labels[0]) == label
                          for v in r["steady_picture_ms"]]
                medians.append(statistics.median(values) if values else None)
            if medians[0] is None or medians[1] is None:
                continue
            ratio = medians[0] / medians[1]
            verdicts = []
            for target in KEY_TO_PICTURE_TARGETS:
                targets += 1
                met = ratio <= target
                if not met:
                    missed.append("%s: key to picture against %s, %.2fx"
                                  % (mode, labels[1], target))
                verdicts.append("<= %.2fx %s" % (target, "met" if met else "MISSED"))
            print("%-6s %-44s" % (mode, "")
                  + "".join("%12.0f" % m if m is not None else "%12s" % "n/a" for m in medians)
                  + "   %5.2fx %s" % (ratio, ", ".join(verdicts)))
        print("(info: median/max by build, ms; load average at the runs' starts: %s)"
              % ", ".join(r["load"][0] for r in sorted(runs + others, key=lambda r: r["run"])
                          if "load" in r))
        for mode in ("fast", "paced"):
            for name, key in (("key to request, burst", "burst_request_ms"),
                              ("key to request, 1.4 s switches", "steady_request_ms"),
                              ("longest ui stall, burst", "stall_burst_ms"),
                              ("longest ui stall, 1.4 s switches", "stall_steady_ms")):
                cells = ""
                for label in labels:
                    values = []
                    for r in runs + others:
                        if r["mode"] == mode and r.get("label", labels[0]) == label:
                            v = r[key]
                            values += v if isinstance(v, list) else [v] if v is not None else []
                    cells += "%12s" % ("%.0f/%.0f" % (statistics.median(values), max(values))
                                       if values else "n/a")
                print("%-6s %-44s%s" % (mode, name, cells))
    print("zapping targets met: %d of %d" % (targets - len(missed), targets))
    for label in missed:
        print("  MISSED: " + label)


def add_player_arguments(parser):
    """The arguments every benchmark of the real player takes (this module's, the soak's and the
    CPU one's): the build under test, another build measured beside it, and where results, work
    folders and clips go."""
    parser.add_argument("--player", required=True, help="the kestro-tv under test")
    parser.add_argument("--baseline", help="another build's kestro-tv, measured beside it")
    parser.add_argument("--label", default="this build")
    parser.add_argument("--baseline-label", default="baseline")
    parser.add_argument("--json")
    parser.add_argument("--work")
    parser.add_argument("--clips", help="folder to keep the generated clips in")


def players_to_measure(args):
    """(label, absolute path) of the build under test, then of the baseline when one is given."""
    players = [(args.label, os.path.abspath(args.player))]
    if args.baseline:
        players.append((args.baseline_label, os.path.abspath(args.baseline)))
    return players


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--serve":
        serve(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) > 4 else ROWS)
        return
    if len(sys.argv) > 1 and sys.argv[1] == "--probe":
        probe(int(sys.argv[2]), sys.argv[3])
        return
    parser = argparse.ArgumentParser()
    add_player_arguments(parser)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--modes", default="fast,paced")
    args = parser.parse_args()
    # The player runs in a folder of its own.
    players = players_to_measure(args)
    work = args.work or tempfile.mkdtemp(prefix="kestro-zap-")
    os.makedirs(work, exist_ok=True)
    clips = os.path.join(work, "clips")
    if args.clips:
        make_clips(args.clips)
        if not os.path.exists(clips):
            os.symlink(os.path.abspath(args.clips), clips)
    else:
        make_clips(clips)
    runs = []
    for i in range(args.runs):
        for mode in args.modes.split(","):
            for label, player in players:
                r = run_once(work, player, mode)
                r["run"], r["label"] = i, label
                runs.append(r)
                print("  run %d %s %s: stall %.0f/%.0f ms, requested %d/10 %d/20"
                      % (i + 1, label, mode, r["stall_burst_ms"] or -1, r["stall_steady_ms"] or -1,
                         r["burst_requested"], r["steady_requested"]), file=sys.stderr, flush=True)
    if args.json:
        with open(args.json, "w") as f:
            json.dump(runs, f, indent=1)
    summary(runs, [label for label, _ in players])


if __name__ == "__main__":
    main()
