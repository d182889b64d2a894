#!/usr/bin/python3
"""Finds, focuses and closes a program's top-level window on the X server in $DISPLAY.

Usage:
  x11_window.py wait-mapped --pid PID --title TITLE [--timeout SECONDS]
      waits until a window of process PID titled TITLE is shown; prints its id, exits 0
      (1 when none shows up in time)
  x11_window.py popup --pid PID --state shown|gone [--timeout SECONDS]
      waits until process PID shows a pop-up (an override-redirect top-level window, such as a
      drop-down's list), or until it shows none; exits 0, or 1 when that does not come in time
  x11_window.py focus WINDOW     gives WINDOW the keyboard focus
  x11_window.py close WINDOW     asks WINDOW to close, as a window manager's close button does
                                 (a WM_DELETE_WINDOW client message)
  x11_window.py ping WINDOW [--timeout SECONDS]
                                 sends WINDOW a _NET_WM_PING, as a window manager does, and waits
                                 for the answer its ui thread sends to the root window; exits 0,
                                 or 1 when none comes in time: an event that the program's loop
                                 has run since the ping was sent
  x11_window.py chooser WINDOW [--timeout SECONDS]
                                 prints "X Y", the centre of the category chooser in WINDOW's
                                 coordinates, found in its picture: the light rows just above the
                                 search field, the first pure black widget of the control panel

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


def popups_of(d, pid):
    """The viewable override-redirect top-level windows of process PID."""
    net_wm_pid = d.intern_atom("_NET_WM_PID")
    found = []
    for w in d.screen().root.query_tree().children:
        try:
            attributes = w.get_attributes()
            if not attributes.override_redirect or attributes.map_state != X.IsViewable:
                continue
            prop = w.get_full_property(net_wm_pid, X.AnyPropertyType)
            if prop is not None and pid in prop.value:
                found.append(w)
        except Exception:  # the window went away while we looked
            continue
    return found


def find_chooser(window):
    """The chooser's centre, or None while the panel is not painted yet."""
    geometry = window.get_geometry()
    w, h = geometry.width, geometry.height
    data = window.get_image(0, 0, w, h, X.ZPixmap, 0xFFFFFFFF).data  # B, G, R, unused

    def px(x, y):
        i = (y * w + x) * 4
        return data[i + 2], data[i + 1], data[i]

    right = next((x for x in range(20, min(w, 600)) if px(x, h // 2) == (0x00, 0xE5, 0xFF)), None)
    if right is None:
        return None
    inner_x, inner_w = 4, right - 4
    search_top = None
    run = 0
    for y in range(h):
        black = sum(1 for x in range(inner_x, inner_x + inner_w) if px(x, y) == (0, 0, 0))
        run = run + 1 if black >= 20 else 0
        if run == 5:
            search_top = y - 4
            break
    if search_top is None:
        return None
    light = [y for y in range(max(0, search_top - 40), search_top)
             if sum(px(inner_x + 10, y)) > 450]
    if not light:
        return None
    return inner_x + inner_w // 2, (light[0] + light[-1]) // 2


def ping_answered(d, window, timeout):
    """Whether WINDOW answers a _NET_WM_PING within timeout seconds. The answer goes to the root
    window with StructureNotify among its masks, which any client may select."""
    protocols = d.intern_atom("WM_PROTOCOLS")
    net_wm_ping = d.intern_atom("_NET_WM_PING")
    root = d.screen().root
    root.change_attributes(event_mask=X.StructureNotifyMask)
    stamp = int(time.monotonic() * 1000) & 0xFFFFFFFF  # tells our answer from any other
    event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                         data=(32, [net_wm_ping, stamp, window.id, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    d.flush()
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        while d.pending_events():
            e = d.next_event()
            if (e.type == X.ClientMessage and e.client_type == protocols
                    and list(e.data[1][:2]) == [net_wm_ping, stamp]):
                return True
        time.sleep(0.02)
    return False


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    wait = sub.add_parser("wait-mapped")
    wait.add_argument("--pid", type=int, required=True)
    wait.add_argument("--title", required=True)
    wait.add_argument("--timeout", type=float, default=10.0)
    popup = sub.add_parser("popup")
    popup.add_argument("--pid", type=int, required=True)
    popup.add_argument("--state", choices=("shown", "gone"), required=True)
    popup.add_argument("--timeout", type=float, default=20.0)
    for name in ("focus", "close"):
        sub.add_parser(name).add_argument("window", type=lambda s: int(s, 0))
    ping = sub.add_parser("ping")
    ping.add_argument("window", type=lambda s: int(s, 0))
    ping.add_argument("--timeout", type=float, default=20.0)
    chooser = sub.add_parser("chooser")
    chooser.add_argument("window", type=lambda s: int(s, 0))
    chooser.add_argument("--timeout", type=float, default=10.0)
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

    if args.command == "popup":
        deadline = time.monotonic() + args.timeout
        while time.monotonic() < deadline:
            if bool(popups_of(d, args.pid)) == (args.state == "shown"):
                return 0
            time.sleep(0.05)
        return 1

    window = d.create_resource_object("window", args.window)
    if args.command == "chooser":
        deadline = time.monotonic() + args.timeout
        while time.monotonic() < deadline:
            found = find_chooser(window)
            if found:
                print("%d %d" % found, flush=True)
                return 0
            time.sleep(0.1)
        return 1
    if args.command == "ping":
        return 0 if ping_answered(d, window, args.timeout) else 1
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
