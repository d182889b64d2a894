#!/usr/bin/python3
"""CPU benchmark: the CPU time of the player's whole process tree while one 720p stream plays.

The stream: a 30 s 1280x720 25 fps H.264 clip with stereo audio (--height 1080: 1920x1080 at
5 Mbit/s), made with ffmpeg on first use
(kept in --clips), looped by bench/zapping.py's server at its byte rate, as a live stream
arrives. The real player under Xvfb starts it with a Right press; after 3 s of warm-up the user
and system time of the window process and all its descendants (reaped ones included, through
their parents' cutime/cstime) is read twice, 60 s apart. The picture is checked to be moving at
both readings.

  bench/cpu_play.py --player PATH [--baseline PATH] [--runs N] [--height 720|1080] [--json OUT]
                    [--work DIR] [--clips DIR]

--baseline measures another build's kestro-tv in turn with the first (target: at most 1.1 times
its median). Standard library, python3-xlib, Xvfb and ffmpeg.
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
TARGET_RATIO = 1.1
TICK = os.sysconf("SC_CLK_TCK")


# Height: width, video bit rate.
SIZES = {720: (1280, "2500k"), 1080: (1920, "5000k")}


def make_clip(directory, height):
    """The clip of that height as 0.ts of its own folder (the server's row 0)."""
    width, rate = SIZES[height]
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, "0.ts")
    if os.path.exists(path):
        return
    subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
         "-f", "lavfi", "-i", "testsrc2=size=%dx%d:rate=25:duration=%d" % (width, height, CLIP_SECONDS),
         "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=%d" % CLIP_SECONDS,
         "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset", "veryfast",
         "-profile:v", "high", "-pix_fmt", "yuv420p", "-b:v", rate, "-maxrate", rate,
         "-bufsize", "%dk" % (2 * int(rate[:-1])), "-g", "50", "-c:a", "mp2", "-b:a", "128k", "-ac", "2",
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


def run_once(work, player, label):
    from Xlib import X

    session = zapping.Session(work, player, "paced", rows=1)
    result = {"label": label, "player": player,
              "load_before": open("/proc/loadavg").read().split()[:3]}
    try:
        session.start_player()
        window, geo = session.main_window()
        session.wait_for_playlist()
        session.aim(window, geo)
        session.press_right()
        session.wait_for_request("/paced/", "stream", 10)
        time.sleep(WARM_UP)
        d = session.d
        root = d.screen().root

        # The right half of the window holds the video area; testsrc2 moves in parts of it.
        def picture():
            return root.get_image(geo.x + geo.width // 2, geo.y, geo.width // 2, geo.height,
                                  X.ZPixmap, 0xFFFFFFFF).data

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


def report(runs, labels, height):
    medians = {}
    width, rate = SIZES[height]
    print()
    print("cpu: one %dp stream (%dx%d, 25 fps, H.264 %.1f Mbit/s, paced) played %d s; "
          "CPU time of the whole process tree"
          % (height, width, height, int(rate[:-1]) / 1000, PLAY_SECONDS))
    for label in labels:
        rs = [r for r in runs if r["label"] == label]
        values = [r["cpu_s"] for r in rs]
        medians[label] = statistics.median(values)
        print("  %-12s median %6.2f s (%.0f%% of one core); runs %s; processes %s; picture "
              "moving in %d of %d; load %s"
              % (label, medians[label], 100 * medians[label] / PLAY_SECONDS,
                 " ".join("%.2f" % v for v in values),
                 " ".join("%d/%d" % tuple(r["processes"]) for r in rs),
                 sum(1 for r in rs if r["moving"]), len(rs),
                 "; ".join(" ".join(r["load_before"]) for r in rs)))
    if len(labels) > 1:
        ratio = medians[labels[0]] / medians[labels[1]]
        met = ratio <= TARGET_RATIO
        print("cpu target: %s / %s = %.2fx <= %.1fx  %s"
              % (labels[0], labels[1], ratio, TARGET_RATIO, "met" if met else "MISSED"))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    zapping.add_player_arguments(parser)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--height", type=int, choices=sorted(SIZES), default=720)
    args = parser.parse_args()
    work = args.work or tempfile.mkdtemp(prefix="kestro-cpu-")
    os.makedirs(work, exist_ok=True)
    clip_dir = os.path.join(os.path.abspath(args.clips or os.path.join(work, "clip-cache")),
                            "%dp" % args.height)
    make_clip(clip_dir, args.height)
    players = zapping.players_to_measure(args)
    runs = []
    for i in range(args.runs):
        for label, player in players:
            run_work = os.path.join(work, "%d-%s" % (i, "".join(
                c if c.isalnum() else "-" for c in label)))
            os.makedirs(run_work, exist_ok=True)
            if not os.path.exists(os.path.join(run_work, "clips")):
                os.symlink(clip_dir, os.path.join(run_work, "clips"))
            r = run_once(run_work, player, label)
            r["run"] = i
            runs.append(r)
            print("  cpu run %d %s: %.2f s in %.1f s, picture %s"
                  % (i + 1, label, r["cpu_s"], r["elapsed_s"],
                     "moving" if r["moving"] else "NOT MOVING"), file=sys.stderr, flush=True)
            if args.json:
                with open(args.json, "w") as f:
                    json.dump(runs, f, indent=1)
    report(runs, [label for label, _ in players], args.height)


if __name__ == "__main__":
    main()
