#!/usr/bin/python3
"""CPU benchmark: the CPU time of the player's whole process tree while one stream plays.

Two streams, each a 30 s H.264 clip with stereo audio, made with ffmpeg on first use (kept in
--clips), looped by bench/zapping.py's server at its byte rate, as a live stream arrives:
720p (1280x720, 25 fps, 2.5 Mbit/s) and 1080p (1920x1080, 25 fps, 5 Mbit/s), made alike. The
real player under Xvfb starts one with a Right press; after 3 s of warm-up the user and system
time of the window process and all its descendants (reaped ones included, through their parents'
cutime/cstime) is read twice, 60 s apart. The picture is checked to be moving at both readings
(pixels of the screen where the video area is, whoever paints them).

  bench/cpu_play.py --player PATH [--baseline PATH] [--bare PATH] [--streams 720p,1080p]
                    [--runs N] [--seconds S] [--json OUT] [--work DIR] [--clips DIR]

--baseline measures another build's kestro-tv (the landed build) and --bare the floor,
bench_bare_player of the bench preset: a bare libVLC program drawing into an X11 window of its
own, the size of the player's video area, playing the same stream from the same server. The
programs take turns, stream by stream and run by run, so that a change of load hits all alike.
Targets: at most 1.10 times the bare program's median, and at most 1.1 times the baseline's.
Standard library, python3-xlib, Xvfb and ffmpeg.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import zapping

PLAY_SECONDS = 60
WARM_UP = 3.0
CLIP_SECONDS = 30
TARGET_BARE_RATIO = 1.10
TARGET_BASELINE_RATIO = 1.1
TICK = os.sysconf("SC_CLK_TCK")
# name: (width, height, video bit rate in kbit/s)
STREAMS = {"720p": (1280, 720, 2500), "1080p": (1920, 1080, 5000)}
# The player's video area at its window's first size on the 1280x720 screen (982x700, at 218,0
# of a 1200x700 window): the bare program's window is given that size, so both scale alike.
BARE_WINDOW = (982, 700)
BARE_WINDOW_NAME = "bench_bare_player"


def make_clip(directory, stream):
    """The stream's clip as 0.ts of its own folder (the server's row 0)."""
    width, height, kbits = STREAMS[stream]
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, "0.ts")
    if os.path.exists(path):
        return
    subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
         "-f", "lavfi", "-i",
         "testsrc2=size=%dx%d:rate=25:duration=%d" % (width, height, CLIP_SECONDS),
         "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=%d" % CLIP_SECONDS,
         "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "veryfast",
         "-profile:v", "high", "-pix_fmt", "yuv420p", "-b:v", "%dk" % kbits,
         "-maxrate", "%dk" % kbits, "-bufsize", "%dk" % (2 * kbits), "-g", "50",
         "-c:a", "mp2", "-b:a", "128k", "-ac", "2",
         "-f", "mpegts", path + ".part"],
        check=True, timeout=600)
    os.replace(path + ".part", path)


def tree_cpu_seconds(root):
    """User + system time of the root and its descendants, and of their reaped children."""
    stats, children = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                rest = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        pid, ppid = int(entry), int(rest[1])
        stats[pid] = sum(int(v) for v in rest[11:15])  # utime stime cutime cstime
        children.setdefault(ppid, []).append(pid)
    total, todo, count = 0, [root], 0
    while todo:
        pid = todo.pop()
        if pid in stats:
            total += stats[pid]
            count += 1
        todo.extend(children.get(pid, []))
    return total / TICK, count


def find_window(d, name, timeout=30):
    """A mapped top-level window called `name`, and its geometry."""
    from Xlib import X
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for w in d.screen().root.query_tree().children:
            try:
                if (w.get_wm_name() or "") == name and w.get_attributes().map_state == X.IsViewable:
                    return w, w.get_geometry()
            except Exception:
                continue
        time.sleep(0.05)
    raise RuntimeError("the window %s did not appear" % name)


def start_bare(session, bare):
    """The floor: the bare libVLC program on the session's X server, playing the session's row 0
    from its server, with the player's environment for sound (ALSA's null output)."""
    alsa = os.path.join(session.work, "alsa.conf")
    with open(alsa, "w") as f:
        f.write("pcm.!default {\n  type null\n}\n")
    runtime = tempfile.mkdtemp(prefix="xdg-", dir=session.work)
    env = dict(os.environ, DISPLAY=session.display_name, XDG_RUNTIME_DIR=runtime,
               ALSA_CONFIG_PATH=alsa)
    env.pop("VLC_PLUGIN_PATH", None)
    url = "http://127.0.0.1:%d/%s/0.ts" % (session.port, session.mode)
    session.app = subprocess.Popen(
        [bare, url, "%dx%d" % BARE_WINDOW], cwd=session.work, env=env,
        stdout=subprocess.DEVNULL,
        stderr=open(os.path.join(session.work, "bare.err"), "w"))
    session.procs.append(session.app)
    window, geo = find_window(session.d, BARE_WINDOW_NAME)
    return geo.x, geo.y, geo.width, geo.height


def run_once(work, program, label, kind):
    """One measurement of `program`: kind "player" (a kestro-tv) or "bare"."""
    from Xlib import X

    session = zapping.Session(work, program, "paced", rows=1)
    result = {"label": label, "program": program, "kind": kind,
              "load_before": open("/proc/loadavg").read().split()[:3]}
    try:
        if kind == "bare":
            area = start_bare(session, program)
        else:
            session.start_player()
            window, geo = session.main_window()
            session.wait_for_playlist()
            session.aim(window, geo)
            session.press_right()
            # The right half of the window holds the video area.
            area = (geo.x + geo.width // 2, geo.y, geo.width // 2, geo.height)
        session.wait_for_request("/paced/", "stream", 10)
        time.sleep(WARM_UP)
        root = session.d.screen().root

        # testsrc2 moves in parts of the picture: two readings of the area differ.
        def picture():
            return root.get_image(area[0], area[1], area[2], area[3], X.ZPixmap,
                                  0xFFFFFFFF).data

        pid = session.app.pid
        first, start = picture(), time.monotonic()
        cpu0, procs0 = tree_cpu_seconds(pid)
        time.sleep(PLAY_SECONDS)
        cpu1, procs1 = tree_cpu_seconds(pid)
        elapsed = time.monotonic() - start
        second = picture()
        time.sleep(0.2)
        third = picture()
        result.update({
            "cpu_s": cpu1 - cpu0, "elapsed_s": elapsed,
            "processes": [procs0, procs1],
            "moving": first != second and second != third,
            "alive": session.app.poll() is None,
            "load_after": open("/proc/loadavg").read().split()[:3],
        })
    finally:
        session.stop()
    return result


def report(runs, labels, streams):
    """A table per stream: each program's median; then the targets."""
    print()
    print("cpu: CPU time (user + system) of the whole process tree while one stream plays %d s "
          "(paced, H.264 25 fps, stereo MPEG audio); %d runs taking turns"
          % (PLAY_SECONDS, max(r["run"] for r in runs) + 1))
    verdicts = []
    for stream in streams:
        width, height, kbits = STREAMS[stream]
        print("  %s (%dx%d, %.1f Mbit/s)" % (stream, width, height, kbits / 1000))
        medians = {}
        for label in labels:
            rs = [r for r in runs if r["label"] == label and r["stream"] == stream]
            if not rs:
                continue
            values = [r["cpu_s"] for r in rs]
            medians[label] = statistics.median(values)
            print("    %-12s median %6.2f s (%3.0f%% of one core); runs %s; processes %s; "
                  "picture moving in %d of %d; load average at the starts %s"
                  % (label, medians[label], 100 * medians[label] / PLAY_SECONDS,
                     " ".join("%.2f" % v for v in values),
                     " ".join("%d/%d" % tuple(r["processes"]) for r in rs),
                     sum(1 for r in rs if r["moving"]), len(rs),
                     " ".join(r["load_before"][0] for r in rs)))
        main = labels[0]
        for label in labels[1:]:
            if main not in medians or label not in medians:
                continue
            ratio = medians[main] / medians[label]
            target = TARGET_BARE_RATIO if label == "bare" else TARGET_BASELINE_RATIO
            met = ratio <= target
            verdicts.append(met)
            print("  cpu target, %s: %s / %s = %.2fx <= %.2fx  %s"
                  % (stream, main, label, ratio, target, "met" if met else "MISSED"))
        for label in labels[1:]:
            if label != "bare" and label in medians and "bare" in medians:
                print("  (info) %s: %s / bare = %.2fx"
                      % (stream, label, medians[label] / medians["bare"]))
    if verdicts:
        print("cpu targets met: %d of %d" % (sum(verdicts), len(verdicts)))


def main():
    global PLAY_SECONDS
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    zapping.add_player_arguments(parser)
    parser.add_argument("--bare", help="bench_bare_player (the bench preset's), the floor")
    parser.add_argument("--streams", default="720p,1080p")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=PLAY_SECONDS,
                        help="seconds of play measured (a quick look: fewer)")
    args = parser.parse_args()
    PLAY_SECONDS = args.seconds
    streams = args.streams.split(",")
    for stream in streams:
        if stream not in STREAMS:
            parser.error("unknown stream %s (known: %s)" % (stream, ", ".join(STREAMS)))
    work = args.work or tempfile.mkdtemp(prefix="kestro-cpu-")
    os.makedirs(work, exist_ok=True)
    clips = os.path.abspath(args.clips or os.path.join(work, "clip-cache"))
    for stream in streams:
        make_clip(os.path.join(clips, stream), stream)
    programs = [(label, path, "player") for label, path in zapping.players_to_measure(args)]
    if args.bare:
        programs.append(("bare", os.path.abspath(args.bare), "bare"))
    runs = []
    for i in range(args.runs):
        for stream in streams:
            for label, program, kind in programs:
                run_work = os.path.join(work, "%d-%s-%s" % (i, stream, "".join(
                    c if c.isalnum() else "-" for c in label)))
                os.makedirs(run_work, exist_ok=True)
                if not os.path.exists(os.path.join(run_work, "clips")):
                    os.symlink(os.path.join(clips, stream), os.path.join(run_work, "clips"))
                r = run_once(run_work, program, label, kind)
                r["run"], r["stream"] = i, stream
                runs.append(r)
                print("  cpu run %d %s %s: %.2f s in %.1f s, picture %s, load %s"
                      % (i + 1, stream, label, r["cpu_s"], r["elapsed_s"],
                         "moving" if r["moving"] else "NOT MOVING", r["load_after"][0]),
                      file=sys.stderr, flush=True)
                if args.json:
                    with open(args.json, "w") as f:
                        json.dump(runs, f, indent=1)
    report(runs, [label for label, _, _ in programs], streams)


if __name__ == "__main__":
    main()
