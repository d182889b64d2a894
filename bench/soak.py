#!/usr/bin/python3
"""Soak benchmark: the real player under Xvfb changing channels for minutes, and what it holds.

The stream and playlist server of bench/zapping.py (1,000 channels, each a looped 320x240 clip)
in one of two modes: "fast" sends the stream as fast as loopback allows, "paced" at its byte rate,
as a live stream arrives. For each mode, one player run:

  1. Right starts row 0; 5 s later the first sample is the window's baseline.
  2. 600 Right presses 0.5 s apart (2 switches a second), real X key presses (XTest).
  3. 300 Right presses 0.1 s apart (10 a second).
  4. 60 s idle; then the window is closed.

Sampled every 5 s from the baseline on, and once 10 s after the last press: the window process's
RSS, threads and open descriptors; the player processes alive (the window's descendants named
kestro-tv-player*); the RSS of the whole process tree (the window and every descendant; shared
pages count once per process, so this is an upper bound) and its PSS (shared pages split).

Targets (MB = 10^6 bytes):
  - the window's RSS stays within 30 MB of its baseline at every sample;
  - at most 3 player processes are alive at any sample;
  - the tree's RSS is under 400 MB at every sample, and under 250 MB 10 s after the last press.

  bench/soak.py --player PATH [--baseline PATH] [--modes fast,paced] [--json OUT] [--csv OUT]
                [--work DIR] [--clips DIR]

--baseline runs the same soak against a second build (another commit's kestro-tv) and prints it
beside the first. Standard library, python3-xlib, Xvfb and ffmpeg.
"""

import argparse
import csv
import json
import os
import sys
import tempfile
import threading
import time

import zapping

ROWS = 1000
SLOW_SWITCHES, SLOW_GAP = 600, 0.5
FAST_SWITCHES, FAST_GAP = 300, 0.1
IDLE_SECONDS = 60
SAMPLE_EVERY = 5.0
AFTER_LAST = 10.0
MB = 1e6
PLAYER_NAME = "kestro-tv-playe"  # a process's comm keeps 15 characters

TARGET_WINDOW_GROWTH_MB = 30
TARGET_PLAYERS = 3
TARGET_TREE_MB = 400
TARGET_TREE_AFTER_MB = 250


# ---------------------------------------------------------------------------------------------
# /proc

def read_status(pid):
    """VmRSS (bytes), Threads and PPid of a process, or None once it is gone."""
    fields = {}
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
    except OSError:
        return None
    rss = fields.get("VmRSS", "0 kB").split()[0]
    return {"rss": int(rss) * 1024, "threads": int(fields.get("Threads", "0")),
            "ppid": int(fields.get("PPid", "0")), "name": fields.get("Name", "")}


def read_pss(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return 0


def count_fds(pid):
    try:
        return len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return 0


def process_tree(root):
    """The root's pid and every descendant's, from one pass over /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        status = read_status(int(entry))
        if status is not None:
            children.setdefault(status["ppid"], []).append((int(entry), status))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        for child, status in children.get(pid, []):
            tree.append((child, status))
            todo.append(child)
    return tree


def sample(window_pid, t, phase):
    window = read_status(window_pid)
    if window is None:
        return None
    tree = process_tree(window_pid)
    players = [pid for pid, status in tree if status["name"].startswith(PLAYER_NAME)]
    return {
        "t": round(t, 3), "phase": phase,
        "window_rss": window["rss"], "window_threads": window["threads"],
        "window_fds": count_fds(window_pid),
        "players": len(players), "tree_processes": 1 + len(tree),
        "tree_rss": window["rss"] + sum(status["rss"] for _, status in tree),
        "tree_pss": read_pss(window_pid) + sum(read_pss(pid) for pid, _ in tree),
        "tree_threads": window["threads"] + sum(status["threads"] for _, status in tree),
    }


# ---------------------------------------------------------------------------------------------
# One run

def run_once(work, player, mode, label):
    session = zapping.Session(work, player, mode, rows=ROWS)
    result = {"label": label, "mode": mode, "player": player,
              "load_before": open("/proc/loadavg").read().split()[:3]}
    try:
        session.start_player()
        window, geo = session.main_window()
        session.wait_for_playlist()
        session.aim(window, geo)
        press = session.press_right
        pid = session.app.pid
        samples = []
        phase = ["first"]
        stop = threading.Event()
        press()
        t0 = time.monotonic()
        time.sleep(SAMPLE_EVERY)
        base = sample(pid, time.monotonic() - t0, "baseline")
        if base is None:
            raise RuntimeError("the player ended after its first channel")
        samples.append(base)

        def sampler():
            nxt = t0 + 2 * SAMPLE_EVERY
            while not stop.wait(max(0.0, nxt - time.monotonic())):
                s = sample(pid, time.monotonic() - t0, phase[0])
                if s is not None:
                    samples.append(s)
                nxt += SAMPLE_EVERY

        thread = threading.Thread(target=sampler, daemon=True)
        thread.start()
        presses = 0
        late = 0.0  # how far behind its schedule the latest press went out
        due = time.monotonic()
        # A phase's first press comes the previous phase's gap after its last one.
        for count, gap, name in ((SLOW_SWITCHES, SLOW_GAP, "2/s"),
                                 (FAST_SWITCHES, FAST_GAP, "10/s")):
            phase[0] = name
            for _ in range(count):
                rest = due - time.monotonic()
                if rest > 0:
                    time.sleep(rest)
                late = max(late, time.monotonic() - due)
                press()
                presses += 1
                due += gap
        last_press = time.monotonic()
        phase[0] = "idle"
        time.sleep(max(0.0, last_press + AFTER_LAST - time.monotonic()))
        after = sample(pid, time.monotonic() - t0, "last+10s")
        time.sleep(max(0.0, last_press + IDLE_SECONDS - time.monotonic()))
        stop.set()
        thread.join()
        if after is not None:
            samples.append(after)
        samples.sort(key=lambda s: s["t"])
        requested = {int(r["path"].split("?")[0].rsplit("/", 1)[-1].split(".")[0])
                     for r in session.requests if r["path"].startswith("/%s/" % mode)}
        result.update({
            "samples": samples, "presses": 1 + presses, "last_press_t": last_press - t0,
            "latest_press_ms": late * 1000,
            "alive_at_end": session.app.poll() is None,
            "rows_requested": len(requested),
            "rows_missing": sorted(set(range(1 + presses)) - requested)[:20],
            "load_after": open("/proc/loadavg").read().split()[:3],
        })
    finally:
        session.stop()
    return result


# ---------------------------------------------------------------------------------------------
# Report

def verdicts(run):
    """(label, value text, target text, met) for one run."""
    samples = run["samples"]
    base = samples[0]["window_rss"]
    growth = max(s["window_rss"] for s in samples) - base
    players = max(s["players"] for s in samples)
    tree = max(s["tree_rss"] for s in samples)
    after = [s for s in samples if s["phase"] == "last+10s"]
    rows = [
        ("window RSS growth over its baseline (max)", "%.0f MB" % (growth / MB),
         "<= %d MB" % TARGET_WINDOW_GROWTH_MB, growth / MB <= TARGET_WINDOW_GROWTH_MB),
        ("player processes alive (max)", "%d" % players, "<= %d" % TARGET_PLAYERS,
         players <= TARGET_PLAYERS),
        ("process tree RSS (max)", "%.0f MB" % (tree / MB), "< %d MB" % TARGET_TREE_MB,
         tree / MB < TARGET_TREE_MB),
    ]
    if after:
        value = after[0]["tree_rss"] / MB
        rows.append(("process tree RSS 10 s after the last switch", "%.0f MB" % value,
                     "< %d MB" % TARGET_TREE_AFTER_MB, value < TARGET_TREE_AFTER_MB))
    else:
        rows.append(("process tree RSS 10 s after the last switch", "n/a (window gone)",
                     "< %d MB" % TARGET_TREE_AFTER_MB, False))
    return rows


def figures(run):
    """Informational figures, not targets."""
    samples = run["samples"]

    def at_end_of(phase):
        inside = [s for s in samples if s["phase"] == phase]
        return inside[-1] if inside else None

    out = {
        "window RSS, baseline": samples[0]["window_rss"] / MB,
        "window RSS, max": max(s["window_rss"] for s in samples) / MB,
        "window threads, max": max(s["window_threads"] for s in samples),
        "window fds, max": max(s["window_fds"] for s in samples),
        "tree PSS, max": max(s["tree_pss"] for s in samples) / MB,
        "tree threads, max": max(s["tree_threads"] for s in samples),
    }
    for phase in ("2/s", "10/s", "idle"):
        s = at_end_of(phase)
        if s is not None:
            out["tree RSS, end of %s" % phase] = s["tree_rss"] / MB
    return out


def report(runs):
    labels = []
    for r in runs:
        if r["label"] not in labels:
            labels.append(r["label"])
    missed = []
    for mode in ("fast", "paced"):
        by_label = {r["label"]: r for r in runs if r["mode"] == mode}
        if not by_label:
            continue
        print()
        print("soak, %s server: %d switches at 2/s, %d at 10/s, %d s idle; load average "
              "before/after:" % (mode, SLOW_SWITCHES, FAST_SWITCHES, IDLE_SECONDS))
        for label in labels:
            r = by_label.get(label)
            if r:
                print("  %-10s %s / %s; %d of %d rows requested; latest press %.0f ms behind; "
                      "window %s at the end" % (label, " ".join(r["load_before"]),
                                                " ".join(r["load_after"]), r["rows_requested"],
                                                r["presses"], r["latest_press_ms"],
                                                "alive" if r["alive_at_end"] else "GONE"))
        header = "%-46s" % "target" + "".join("%18s" % label for label in labels) + "  target"
        print(header)
        print("-" * len(header) + "-" * 20)
        rows = {label: verdicts(by_label[label]) for label in by_label}
        for i, (name, _, target, _) in enumerate(rows[labels[0]]):
            cells = ""
            for label in labels:
                if label in rows:
                    _, value, _, met = rows[label][i]
                    cells += "%18s" % ("%s %s" % (value, "met" if met else "MISSED"))
            print("%-46s%s  %s" % (name, cells, target))
            # The first label is the build under test; the others are for comparison.
            if not rows[labels[0]][i][3]:
                missed.append("%s: %s" % (mode, name))
        info = {label: figures(by_label[label]) for label in by_label}
        for key in info[labels[0]]:
            cells = "".join("%18s" % (("%.0f" % info[l][key]) if key in info[l] else "n/a")
                            for l in labels if l in info)
            unit = "" if "threads" in key or "fds" in key else " (MB)"
            print("%-46s%s" % ("  " + key + unit, cells))
    print()
    total = sum(len(verdicts(r)) for r in runs if r["label"] == labels[0])
    print("soak targets met (%s): %d of %d" % (labels[0], total - len(missed), total))
    for label in missed:
        print("  MISSED: " + label)


def write_csv(path, runs):
    keys = ["label", "mode", "t", "phase", "window_rss", "window_threads", "window_fds",
            "players", "tree_processes", "tree_rss", "tree_pss", "tree_threads"]
    with open(path, "w", newline="") as f:
        out = csv.writer(f)
        out.writerow(keys)
        for r in runs:
            for s in r["samples"]:
                out.writerow([r["label"], r["mode"]] + [s[k] for k in keys[2:]])


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    zapping.add_player_arguments(parser)
    parser.add_argument("--modes", default="fast,paced")
    parser.add_argument("--csv")
    parser.add_argument("--quick", action="store_true",
                        help="a short trial of the machinery: 30 + 30 switches, 15 s idle")
    args = parser.parse_args()
    if args.quick:
        global SLOW_SWITCHES, FAST_SWITCHES, IDLE_SECONDS
        SLOW_SWITCHES, FAST_SWITCHES, IDLE_SECONDS = 30, 30, 15
    work = args.work or tempfile.mkdtemp(prefix="kestro-soak-")
    os.makedirs(work, exist_ok=True)
    clips = args.clips or os.path.join(work, "clip-cache")
    zapping.make_clips(clips)
    players = zapping.players_to_measure(args)
    runs = []
    for mode in args.modes.split(","):
        for label, player in players:
            run_work = os.path.join(work, "%s-%s" % (mode, "".join(
                c if c.isalnum() else "-" for c in label)))
            os.makedirs(run_work, exist_ok=True)
            if not os.path.exists(os.path.join(run_work, "clips")):
                os.symlink(os.path.abspath(clips), os.path.join(run_work, "clips"))
            print("  soak %s, %s server ..." % (label, mode), file=sys.stderr, flush=True)
            r = run_once(run_work, player, mode, label)
            runs.append(r)
            peak = max(s["tree_rss"] for s in r["samples"]) / MB
            print("  soak %s, %s server: tree RSS peak %.0f MB, %d samples"
                  % (label, mode, peak, len(r["samples"])), file=sys.stderr, flush=True)
            # Written after every run, so that a later failure keeps what was measured.
            if args.json:
                with open(args.json, "w") as f:
                    json.dump(runs, f, indent=1)
            if args.csv:
                write_csv(args.csv, runs)
    report(runs)


if __name__ == "__main__":
    main()
