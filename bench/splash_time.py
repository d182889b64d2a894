#!/usr/bin/env python3
"""Time from exec of the player to its splash window being mapped, on Xvfb screens of given sizes.

Usage: splash_time.py RESOURCES_DIR PLAYER [PLAYER ...] [--runs N] [--screen WxH ...]

For every screen it starts an Xvfb of that size, then N times each player, taking turns so that a
change in the machine's load hits all alike (in a scratch folder holding the pictures, playlist
loads pointed at a closed port), and waits for the first MapNotify of a child of the root window:
the splash, the only window mapped before the reveal. Prints one line per screen and player:
screen, median, fastest and slowest in milliseconds, player.
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display

from xvfb import start_xvfb


def one_run(player, run_dir, env, d):
    root = d.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    d.sync()
    while d.pending_events():
        d.next_event()
    start = time.monotonic()
    proc = subprocess.Popen([player], cwd=run_dir, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        deadline = start + 30
        while time.monotonic() < deadline:
            if d.pending_events():
                event = d.next_event()
                if event.type == X.MapNotify:
                    return (time.monotonic() - start) * 1000
            else:
                time.sleep(0.0002)
        raise RuntimeError("the splash was never mapped")
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("resources")
    parser.add_argument("players", nargs="+")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--screen", action="append", default=[])
    args = parser.parse_args()
    screens = args.screen or ["1280x720", "1920x1080"]
    work = tempfile.mkdtemp(prefix="kestro-splash.")
    try:
        run_dir = os.path.join(work, "run")
        os.makedirs(run_dir)
        for name in ("logo.png", "splash.png", "icon.ico"):
            shutil.copy(os.path.join(args.resources, name), run_dir)
        alsa = os.path.join(work, "alsa.conf")
        with open(alsa, "w") as f:
            f.write("pcm.!default {\n  type null\n}\n")
        xdg = os.path.join(work, "xdg")
        os.makedirs(xdg, mode=0o700)
        for size in screens:
            xvfb, name = start_xvfb(size, open(os.path.join(work, "xvfb.log"), "w"))
            try:
                env = dict(os.environ, DISPLAY=name, XDG_RUNTIME_DIR=xdg, ALSA_CONFIG_PATH=alsa,
                           KESTRO_PLAYLIST_BASE="http://127.0.0.1:9")
                d = display.Display(name)
                for player in args.players:
                    one_run(player, run_dir, env, d)  # warm-up: caches, fonts
                times = {player: [] for player in args.players}
                for _ in range(args.runs):
                    for player in args.players:
                        times[player].append(one_run(player, run_dir, env, d))
                for player in args.players:
                    t = sorted(times[player])
                    print(f"{size} {statistics.median(t):.1f} {t[0]:.1f} {t[-1]:.1f} {player}",
                          flush=True)
                d.close()
            finally:
                xvfb.terminate()
                xvfb.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
