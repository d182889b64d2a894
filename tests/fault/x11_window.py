#!/usr/bin/python3
"""Finds, focuses and closes a program's top-level window on the X server in $DISPLAY.

Usage:
  x11_window.py wait-mapped --pid PID --title TITLE [--timeout SECONDS]
      waits until a window of process PID titled TITLE is shown; prints its id, exits 0
      (1 when none shows up in time)
  x11_window.py focus WINDOW     gives WINDOW the keyboard focus
  x11_window.py close WINDOW     asks WINDOW to close, as a window manager's close button does
                                 (a WM_DELETE_WINDOW client message)

For servers without a window manager (plain Xvfb), where xdotool can neither activate nor close.
"""

import argparse
import sys
import time

from Xlib import X, display, protocol


def windows_of(d, pid, title):
    net_wm_pid = d.intern_atom("_NET_WM_PID")
    net_wm_name = d.intern_atom("_NET_WM_NAME")
    utf8 = d.intern_atom("UTF8_STRING")
    found = []
    for w in d.screen().root.query_tree().children:
        try:
            prop = w.get_full_property(net_wm_pid, X.AnyPropertyType)
            if prop is None or pid not in prop.value:
                continue
            name = w.get_full_property(net_wm_name, utf8)
            text = name.value.decode("utf-8", "replace") if name is not None else w.get_wm_name()
            if text != title:
                continue
            if w.get_attributes().map_state != X.IsViewable:
                continue
            found.append(w)
        except Exception:  # the window went away while we looked
            continue
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    wait = sub.add_parser("wait-mapped")
    wait.add_argument("--pid", type=int, required=True)
    wait.add_argument("--title", required=True)
    wait.add_argument("--timeout", type=float, default=10.0)
    for name in ("focus", "close"):
        sub.add_parser(name).add_argument("window", type=lambda s: int(s, 0))
    args = parser.parse_args()

    d = display.Display()
    if args.command == "wait-mapped":
        deadline = time.monotonic() + args.timeout
        while time.monotonic() < deadline:
            found = windows_of(d, args.pid, args.title)
            if found:
                print(found[0].id, flush=True)
                return 0
            time.sleep(0.05)
        return 1

    window = d.create_resource_object("window", args.window)
    if args.command == "focus":
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
    else:
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(event, event_mask=X.NoEventMask)
    d.sync()
    return 0


if __name__ == "__main__":
    sys.exit(main())
