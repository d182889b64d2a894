"""The player on a private session bus, as the desktop sees it: its MPRIS 2 interface, driven with
playerctl and plain D-Bus calls, and the screen saver it asks to stay off while a channel plays
(a stand-in org.freedesktop.ScreenSaver). Effects are checked on what the window shows and on
what the stream server was asked for. Then a program that plays a channel whose name is 100 MB,
the same program without any session bus, and its start on a bus that is missing, refusing,
silent or slow."""

import json
import os
import re
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ElementTree

import dbus

import harness
from harness import E2ETest, SessionBus, holds, log, stop_process, wait_for

SERVICE = "org.mpris.MediaPlayer2.kestro_tv"
PATH = "/org/mpris/MediaPlayer2"
ROOT = "org.mpris.MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"
PROPS = "org.freedesktop.DBus.Properties"
REACTION = 8  # seconds a command may take to show on a loaded machine
INVALID_ARGS = "org.freedesktop.DBus.Error.InvalidArgs"
PING_LIMIT = 0.1  # seconds a property Get may take while the desktop floods the player
DISPLAY_NAME_LIMIT = 2000  # characters of a name a row shows (app/channel_model.h)


def process_status(pid):
    """The Threads and VmRSS (kB) lines of /proc/<pid>/status."""
    with open("/proc/%d/status" % pid, encoding="ascii") as f:
        fields = dict(line.split(":", 1) for line in f if ":" in line)
    return int(fields["Threads"]), int(fields["VmRSS"].split()[0])


def most_in_a_window(times, seconds):
    """The largest number of the sorted times that fall within any span of `seconds`."""
    most, first = 0, 0
    for last, t in enumerate(times):
        while t - times[first] >= seconds:
            first += 1
        most = max(most, last - first + 1)
    return most


class DesktopBus(E2ETest):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.bus = cls.monitor = cls.screensaver = None
        try:
            cls.bus = SessionBus()
            cls.conn = dbus.bus.BusConnection(cls.bus.address)
            cls.inhibit_log = os.path.join(cls.workdir, "screensaver-calls.log")
            cls.screensaver = subprocess.Popen(
                harness.orphan_proof([sys.executable,
                                      os.path.join(harness.SUPPORT, "screensaver_service.py"),
                                      "--log", cls.inhibit_log]),
                env=cls.bus.env, stdout=subprocess.PIPE, text=True)
            if cls.screensaver.stdout.readline().strip() != "ready":
                raise RuntimeError("the stand-in screen saver did not start")
            cls.signals_log = os.path.join(cls.workdir, "properties-changed.log")
            cls.monitor_out = open(cls.signals_log, "w")
            cls.monitor = subprocess.Popen(
                harness.orphan_proof([harness.tool("dbus-monitor"), "--address", cls.bus.address,
                                      "type='signal',member='PropertiesChanged',path='%s'" % PATH]),
                stdout=cls.monitor_out, stderr=subprocess.DEVNULL)
            cls.app = cls.start_app(extra_env={"DBUS_SESSION_BUS_ADDRESS": cls.bus.address})
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for proc in (cls.monitor, cls.screensaver):
            stop_process(proc)
        if getattr(cls, "monitor_out", None):
            cls.monitor_out.close()
        if cls.screensaver is not None:
            cls.screensaver.stdout.close()
        super().tearDownClass()
        if cls.bus is not None:
            cls.bus.stop()

    # -- the bus, from outside --

    def playerctl(self, *args):
        done = subprocess.run([harness.tool("playerctl"), "--player=kestro_tv"] + list(args),
                              env=self.bus.env, capture_output=True, text=True, timeout=20)
        self.assertEqual(done.returncode, 0, "playerctl %s: %s" % (" ".join(args), done.stderr))
        return done.stdout.strip()

    def names(self):
        return [str(n) for n in self.conn.list_names()]

    def props(self, interface, service=SERVICE):
        return self.conn.get_object(service, PATH).GetAll(interface, dbus_interface=PROPS)

    def get(self, interface, name):
        return self.conn.get_object(SERVICE, PATH).Get(interface, name, dbus_interface=PROPS)

    def set(self, interface, name, value):
        self.conn.get_object(SERVICE, PATH).Set(interface, name, value, dbus_interface=PROPS)

    def call(self, interface, method, service=SERVICE):
        getattr(self.conn.get_object(service, PATH), method)(dbus_interface=interface)

    def signals(self):
        with open(self.signals_log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def start_announcements(self):
        """The times (dbus-monitor's, as time.time() reads them) of the Metadata announcements:
        the player makes one at each channel start."""
        return [float(re.search(r"time=([0-9.]+)", block).group(1))
                for block in re.split(r"\n(?=signal )", self.signals())
                if block.startswith("signal ") and 'string "Metadata"' in block]

    def status_becomes(self, status):
        return wait_for(lambda: self.get(PLAYER, "PlaybackStatus") == status, REACTION)

    def inhibit_calls(self):
        if not os.path.exists(self.inhibit_log):
            return []
        with open(self.inhibit_log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def setUp(self):
        super().setUp()
        self.shared_layout()

    # -- the checks, in order on one program --

    def test_1_registers_with_its_identity(self):
        self.assertTrue(wait_for(lambda: SERVICE in self.names(), 10),
                        "%s is not on the bus: %s" % (SERVICE, self.names()))
        root = self.props(ROOT)
        log("root interface: %s" % dict(root))
        self.assertEqual(root["Identity"], "KESTRO TV")
        self.assertEqual(root["DesktopEntry"], "kestro-tv")
        for name, value in (("CanRaise", True), ("CanQuit", True), ("CanSetFullscreen", True),
                            ("Fullscreen", False), ("HasTrackList", False)):
            self.assertIs(bool(root[name]), value, name)
            self.assertIsInstance(root[name], dbus.Boolean, name)
        player = self.props(PLAYER)
        for name in ("CanGoNext", "CanGoPrevious", "CanPause", "CanPlay", "CanControl"):
            self.assertIs(bool(player[name]), True, name)
        self.assertIs(bool(player["CanSeek"]), False)
        self.assertEqual(player["PlaybackStatus"], "Stopped")
        self.assertEqual(player["Metadata"]["mpris:trackid"],
                         dbus.ObjectPath("/org/mpris/MediaPlayer2/TrackList/NoTrack"))
        self.assertIsInstance(player["Volume"], dbus.Double)
        self.assertAlmostEqual(float(player["Volume"]), 0.75)
        self.assertIn("kestro_tv", self.playerctl_list())

    def playerctl_list(self):
        done = subprocess.run([harness.tool("playerctl"), "--list-all"], env=self.bus.env,
                              capture_output=True, text=True, timeout=20)
        log("playerctl --list-all: %r" % done.stdout.strip())
        return done.stdout.split()

    def test_2_next_starts_the_first_channel_and_the_screen_saver_is_held(self):
        names = self.fixture_names("in.m3u")
        self.assertTrue(wait_for(lambda: len(self.lay.list_rows(self.shot("list"))) == len(names),
                                 8), "the list did not fill")
        before = len(self.streams.paths())
        self.playerctl("next")
        wanted = self.stream_path("in.m3u", 0)
        self.assertTrue(self.streams.wait_for_path(wanted, before),
                        "Next did not open %s: %s" % (wanted, self.streams.paths()[before:]))
        self.assert_picture(self.lay.video_rect(), "after playerctl next")
        self.assertTrue(self.status_becomes("Playing"), self.get(PLAYER, "PlaybackStatus"))
        self.assertEqual(self.playerctl("metadata", "xesam:title"), names[0])
        metadata = self.get(PLAYER, "Metadata")
        log("Metadata: %s" % dict(metadata))
        self.assertEqual(metadata["xesam:title"], names[0])
        self.assertEqual(metadata["xesam:album"], "All Indian Channels")
        self.assertIsInstance(metadata["mpris:trackid"], dbus.ObjectPath)
        self.assertNotEqual(metadata["mpris:trackid"], "/org/mpris/MediaPlayer2/TrackList/NoTrack")
        self.assertTrue(wait_for(lambda: names[0] in self.signals() and '"Playing"' in
                                 self.signals(), REACTION),
                        "no PropertiesChanged with the title and Playing:\n" + self.signals())

        inhibits = wait_for(lambda: [c for c in self.inhibit_calls() if c["member"] == "Inhibit"],
                            REACTION)
        self.assertTrue(inhibits, "the screen saver saw no Inhibit: %s" % self.inhibit_calls())
        log("screen saver: %s" % inhibits[0])
        self.assertEqual(inhibits[0]["args"][0], "vlc", "the application name libVLC gives")

        # Next again: the second channel, a new track id; the stream requests keep their agent.
        before = len(self.streams.paths())
        self.call(PLAYER, "Next")
        wanted = self.stream_path("in.m3u", 1)
        self.assertTrue(self.streams.wait_for_path(wanted, before), "Next did not open " + wanted)
        self.assertTrue(wait_for(lambda: self.get(PLAYER, "Metadata")["xesam:title"] == names[1],
                                 REACTION))
        self.assertNotEqual(self.get(PLAYER, "Metadata")["mpris:trackid"], metadata["mpris:trackid"])
        # Previous: back to the first; there it does nothing (no clamp: there is no row -1).
        before = len(self.streams.paths())
        self.playerctl("previous")
        self.assertTrue(self.streams.wait_for_path(self.stream_path("in.m3u", 0), before),
                        "Previous did not open the first channel")
        self.assertTrue(wait_for(lambda: self.get(PLAYER, "Metadata")["xesam:title"] == names[0],
                                 REACTION))
        first = self.get(PLAYER, "Metadata")["mpris:trackid"]
        before = len(self.streams.paths())
        self.call(PLAYER, "Previous")  # answered once handled: the watch starts after it
        self.assertTrue(holds(lambda: self.streams.paths()[before:] == [], 2.0),
                        "Previous at the first row: %s" % self.streams.paths()[before:])
        self.assertEqual(self.get(PLAYER, "Metadata")["mpris:trackid"], first)
        log("Previous: the first channel again, then nothing")
        # A search changes the rows on show, not the channel that plays.
        self.x.click(*self.lay.center("search"))
        self.x.type(names[2][:6])
        self.assertTrue(wait_for(lambda: len(self.lay.list_rows(self.shot("found"))) == 1, REACTION),
                        "the search did not narrow the list")
        self.assertEqual(self.get(PLAYER, "Metadata")["xesam:title"], names[0])
        for _ in names[2][:6]:
            self.x.key("BackSpace")
        self.assertTrue(wait_for(lambda: len(self.lay.list_rows(self.shot("all"))) == len(names),
                                 REACTION), "the list did not come back")
        agents = {r["user_agent"] for r in self.streams.requests() if r.get("method") == "GET"}
        log("stream requests' User-Agent: %s" % agents)
        self.assertTrue(all(a and a.startswith("VLC/") for a in agents), agents)

    def test_3_play_pause_and_the_one_way_calls(self):
        self.assertTrue(wait_for(self.picture_moves, 6), "the picture does not move")
        self.playerctl("play")  # playing already: nothing changes
        self.assertTrue(holds(lambda: self.get(PLAYER, "PlaybackStatus") == "Playing", 1.0),
                        "Play paused a playing channel")
        self.assertTrue(wait_for(self.picture_moves, 4), "Play stopped the picture")
        self.playerctl("play-pause")
        self.assertTrue(self.status_becomes("Paused"), self.get(PLAYER, "PlaybackStatus"))
        self.assertTrue(self.picture_stops(REACTION), "the picture still moves after PlayPause")
        self.assertFalse(self.picture_moves(1.2), "the picture moves again after PlayPause")
        log("PlayPause: Paused, the picture stands still")
        # The window's process holds the screen saver off only while a channel plays.
        held = [c for c in self.inhibit_calls() if c["member"] == "Inhibit"]
        released = wait_for(lambda: [c for c in self.inhibit_calls() if c["member"] == "UnInhibit"],
                            REACTION)
        self.assertTrue(released, "paused, but no UnInhibit: %s" % self.inhibit_calls())
        self.assertEqual(released[-1]["args"][0], len(held), "UnInhibit of another cookie")
        for call in ("Pause", "Stop"):  # paused already: neither resumes
            self.call(PLAYER, call)
            self.assertTrue(holds(lambda: self.get(PLAYER, "PlaybackStatus") == "Paused", 1.0),
                            "%s: %s" % (call, self.get(PLAYER, "PlaybackStatus")))
            self.assertFalse(self.picture_moves(1.0), "%s resumed a paused channel" % call)
        self.assertIn('"Paused"', self.signals())
        self.playerctl("play")
        self.assertTrue(self.status_becomes("Playing"))
        self.assertTrue(wait_for(self.picture_moves, 4), "Play did not resume")
        self.assertTrue(wait_for(lambda: len([c for c in self.inhibit_calls()
                                              if c["member"] == "Inhibit"]) > len(held), REACTION),
                        "playing again, but no new Inhibit: %s" % self.inhibit_calls())
        self.call(PLAYER, "Stop")  # stopping is pausing
        self.assertTrue(self.status_becomes("Paused"), self.get(PLAYER, "PlaybackStatus"))
        self.assertTrue(self.picture_stops(REACTION), "the picture moves after Stop")
        self.assertFalse(self.picture_moves(1.0), "the picture moves again after Stop")
        self.call(PLAYER, "PlayPause")
        self.assertTrue(self.status_becomes("Playing"))
        log("Play, Pause and Stop act only when they change the state; Stop pauses")

    def test_4_volume_goes_the_slider_s_way(self):
        band = self.lay.volume_band
        time.sleep(0.5)
        v75 = self.shot("v75").crop(*band)
        self.playerctl("volume", "0.8")
        v80 = wait_for(lambda: (lambda c: c if c != v75 else None)(self.shot("v80").crop(*band)),
                       REACTION)
        self.assertIsNotNone(v80, "Volume 0.8 changed nothing in the volume area")
        self.assertAlmostEqual(float(self.get(PLAYER, "Volume")), 0.8)
        self.assertTrue(wait_for(lambda: "0.8" in self.signals(), REACTION),
                        "no PropertiesChanged for the volume")
        # The keys step from what the slider shows: minus gives 75, plus gives 80 again, and the
        # label and slider look exactly as after the Volume call.
        self.x.focus(self.window)
        self.x.key("minus")
        self.assertTrue(wait_for(lambda: self.shot("back75").crop(*band) == v75, REACTION),
                        "minus after Volume 0.8 does not show 75 %")
        self.x.key("plus")
        self.assertTrue(wait_for(lambda: self.shot("again80").crop(*band) == v80, REACTION),
                        "plus after that does not show what Volume 0.8 showed")
        self.assertAlmostEqual(float(self.get(PLAYER, "Volume")), 0.8)
        # Out of range: clamped to the slider's ends.
        self.set(PLAYER, "Volume", dbus.Double(1.7))
        self.assertTrue(wait_for(lambda: float(self.get(PLAYER, "Volume")) == 1.0, REACTION))
        self.set(PLAYER, "Volume", dbus.Double(0.8))
        self.assertTrue(wait_for(lambda: self.shot("v80-3").crop(*band) == v80, REACTION))
        log("Volume: slider and label follow; 1.7 gives 1.0")

    def test_5_fullscreen_and_raise(self):
        def geometry():
            found = self.x.main_window()
            return found and (found[1]["w"], found[1]["h"])

        self.set(ROOT, "Fullscreen", True)
        self.assertTrue(wait_for(lambda: geometry() == (harness.SCREEN_W, harness.SCREEN_H), 6),
                        "Fullscreen true: the window is %s" % (geometry(),))
        self.assertIs(bool(self.get(ROOT, "Fullscreen")), True)
        self.set(ROOT, "Fullscreen", True)  # already: nothing changes
        self.assertTrue(holds(lambda: geometry() == (harness.SCREEN_W, harness.SCREEN_H), 0.5),
                        geometry())
        self.set(ROOT, "Fullscreen", False)
        self.assertTrue(wait_for(lambda: geometry() == (1200, 700), 6), geometry())
        self.assertIs(bool(self.get(ROOT, "Fullscreen")), False)
        self.assertIn('"Fullscreen"', self.signals())
        self.call(ROOT, "Raise")
        self.assertTrue(self.app.proc.poll() is None)
        self.assertEqual(geometry(), (1200, 700))
        log("Fullscreen set true and false; Raise leaves the window as it is")

    def test_5a_a_property_set_of_the_wrong_type_is_refused(self):
        """Fullscreen is a boolean, Volume and Rate are doubles: any other type is refused with
        InvalidArgs and changes nothing. (Qt alone converts "yes" or 1 to true.)"""
        def geometry():
            found = self.x.main_window()
            return found and (found[1]["w"], found[1]["h"])

        band = self.lay.volume_band
        volume = float(self.get(PLAYER, "Volume"))
        shown = self.shot("volume-before").crop(*band)
        self.assertEqual((bool(self.get(ROOT, "Fullscreen")), geometry()), (False, (1200, 700)))
        signalled = len(self.signals())
        for interface, name, value in (
                (ROOT, "Fullscreen", dbus.String("yes")), (ROOT, "Fullscreen", dbus.String("")),
                (ROOT, "Fullscreen", dbus.Int32(1)), (ROOT, "Fullscreen", dbus.Byte(1)),
                (ROOT, "Fullscreen", dbus.Double(1.0)),
                (ROOT, "Fullscreen", dbus.Array([True], signature="b")),
                (PLAYER, "Volume", dbus.String("0.2")), (PLAYER, "Volume", dbus.Int32(0)),
                (PLAYER, "Volume", dbus.Boolean(True)),
                (PLAYER, "Volume", dbus.Struct((0.2,), signature="d")),
                (PLAYER, "Rate", dbus.String("2"))):
            with self.subTest(name=name, value=repr(value)):
                with self.assertRaises(dbus.exceptions.DBusException) as refused:
                    self.set(interface, name, value)
                self.assertEqual(refused.exception.get_dbus_name(), INVALID_ARGS,
                                 refused.exception.get_dbus_message())
        # Each refusal was the answer to its set: from there, what a wrongly taken set would
        # have needed to show.
        self.assertTrue(holds(lambda: (bool(self.get(ROOT, "Fullscreen")), geometry(),
                                       float(self.get(PLAYER, "Volume")))
                              == (False, (1200, 700), volume), 1.0),
                        "a refused set changed the state")
        self.assertEqual((bool(self.get(ROOT, "Fullscreen")), geometry()), (False, (1200, 700)))
        self.assertEqual(float(self.get(PLAYER, "Volume")), volume)
        self.assertEqual(self.shot("volume-after").crop(*band), shown, "the volume area changed")
        self.assertNotIn('"Fullscreen"', self.signals()[signalled:],
                         "a refused set was announced")
        # The other refusals stay as Qt gave them; the right type is taken as before.
        for interface, name, value, error in (
                (ROOT, "Identity", dbus.String("x"), "PropertyReadOnly"),
                (PLAYER, "CanSeek", dbus.Boolean(True), "PropertyReadOnly"),
                (PLAYER, "Loudness", dbus.Double(1.0), "UnknownProperty"),
                ("org.example.Nothing", "Volume", dbus.Double(1.0), "UnknownInterface")):
            with self.subTest(name=name, error=error):
                with self.assertRaises(dbus.exceptions.DBusException) as refused:
                    self.set(interface, name, value)
                self.assertEqual(refused.exception.get_dbus_name(),
                                 "org.freedesktop.DBus.Error." + error)
        self.set(PLAYER, "Volume", dbus.Double(volume))
        self.set(PLAYER, "Rate", dbus.Double(1.0))
        # The introspection still names each property's own type, and Properties once.
        xml = self.conn.get_object(SERVICE, PATH).Introspect(
            dbus_interface="org.freedesktop.DBus.Introspectable")
        tree = ElementTree.fromstring(str(xml))
        interfaces = [i.get("name") for i in tree.findall("interface")]
        self.assertEqual(interfaces.count(PROPS), 1, interfaces)
        types = {(i.get("name"), p.get("name")): (p.get("type"), p.get("access"))
                 for i in tree.findall("interface") for p in i.findall("property")}
        self.assertEqual(types[(ROOT, "Fullscreen")], ("b", "readwrite"))
        self.assertEqual(types[(PLAYER, "Volume")], ("d", "readwrite"))
        self.assertEqual(types[(PLAYER, "Metadata")], ("a{sv}", "read"))
        log("wrong types refused with %s; the state as it was" % INVALID_ARGS)

    def test_5b_a_flood_of_next_and_previous_is_coalesced(self):
        """2,000 alternating Next and Previous calls, sent without waiting for the player, in 20
        rounds of 100 over two seconds: a property Get sent every 50 ms meanwhile comes back
        within 100 ms each time, the player starts at most one channel per 100 ms, the channel
        the calls add up to plays at the end, and no threads or memory are left over."""
        names = self.fixture_names("in.m3u")
        # The volume keys of test_4 went into the search field, which had the focus: empty it.
        self.x.click(*self.lay.center("search"))
        self.x.key("ctrl+a", "BackSpace")
        self.assertTrue(wait_for(lambda: len(self.lay.list_rows(self.shot("all"))) == len(names),
                                 REACTION), "the list did not come back")
        # From the second channel, so that the calls alternate between the second and the third.
        before = len(self.streams.paths())
        self.call(PLAYER, "Next")
        self.assertTrue(self.streams.wait_for_path(self.stream_path("in.m3u", 1), before))
        self.assertTrue(wait_for(lambda: self.get(PLAYER, "Metadata")["xesam:title"] == names[1],
                                 REACTION))
        time.sleep(1.0)
        pid = self.app.proc.pid
        threads_before, rss_before = process_status(pid)

        flooder = dbus.bus.BusConnection(self.bus.address)
        pinger = dbus.bus.BusConnection(self.bus.address)
        target = flooder.get_object(SERVICE, PATH, introspect=False)
        pings = []  # (sent, seconds until the answer)
        done = threading.Event()

        def ping():
            peer = pinger.get_object(SERVICE, PATH, introspect=False)
            while not done.is_set():
                sent = time.monotonic()
                peer.Get(ROOT, "Identity", dbus_interface=PROPS, timeout=120)
                pings.append((sent, time.monotonic() - sent))
                done.wait(0.05)

        requests_before = len(self.streams.requests())
        watch = threading.Thread(target=ping)
        watch.start()
        try:
            start, wall_start = time.monotonic(), time.time()
            for _ in range(20):
                for k in range(100):
                    getattr(target, "Next" if k % 2 == 0 else "Previous")(
                        dbus_interface=PLAYER, ignore_reply=True)
                time.sleep(0.1)
            sent = time.monotonic()
            # The answer to a call comes after every call sent before it on the same connection.
            target.Get(ROOT, "Identity", dbus_interface=PROPS, timeout=120)
            handled = time.monotonic()
            # The last held start: the channel they started from, opened last.
            wait_for(lambda: [r["path"] for r in self.streams.requests()[requests_before:]
                              if r.get("method") == "GET"][-1:] == [self.stream_path("in.m3u", 1)]
                     and self.get(PLAYER, "Metadata")["xesam:title"] == names[1], REACTION)
            time.sleep(1.0)  # a watch for any start after it, which the counts below must show
            wall_end = time.time()
        finally:
            done.set()
            watch.join(130)
        log("flood: sent in %.2f s, handled %.2f s later" % (sent - start, handled - sent))

        # Everything measured is told first: on a failure, all of it shows what went wrong.
        during = [rtt for t, rtt in pings if start <= t <= handled]
        log("pings during the flood: %d, slowest %.1f ms" % (
            len(during), 1000 * max(during, default=0)))
        # The starts, where the window makes them; the stream server sees fewer, since a player
        # replaced within milliseconds of its start never opens its stream.
        announced = [t for t in self.start_announcements() if wall_start <= t <= wall_end]
        log("starts during the flood: %d, at most %d within 100 ms" % (
            len(announced), most_in_a_window(announced, 0.1)))
        opened = [r for r in self.streams.requests()[requests_before:] if r.get("method") == "GET"]
        times = [r["time"] for r in opened]
        log("streams opened: %d, at most %d within 100 ms" % (
            len(opened), most_in_a_window(times, 0.1)))
        threads, rss = process_status(pid)
        log("window process: %d threads and %d MB before, %d and %d MB after" % (
            threads_before, rss_before // 1024, threads, rss // 1024))

        self.assertLessEqual(max(during, default=0), PING_LIMIT,
                             "the window kept a Get waiting: %s" % sorted(during)[-5:])
        self.assertGreaterEqual(len(during), 10, "too few pings to tell")
        self.assertLessEqual(most_in_a_window(announced, 0.1), 1, "starts: %s" % announced)
        self.assertLessEqual(most_in_a_window(times, 0.1), 1, [r["path"] for r in opened])
        self.assertTrue(opened, "the flood started nothing")
        self.assertEqual(opened[-1]["path"], self.stream_path("in.m3u", 1),
                         "1,000 Next and 1,000 Previous end on the channel they started from")
        self.assertEqual(self.get(PLAYER, "Metadata")["xesam:title"], names[1])
        self.assert_picture(self.lay.video_rect(), "after the flood")
        self.assertLessEqual(threads, threads_before + 4, "threads piled up")
        self.assertLessEqual(rss, rss_before + 64 * 1024, "memory piled up")
        flooder.close()
        pinger.close()

    def test_5c_a_burst_of_a_few_calls_a_second_moves_one_channel_each(self):
        """A person at the media keys, four presses a second: Next, Next, Next, Previous from the
        second channel end on the third, each start in the order asked."""
        names = self.fixture_names("in.m3u")
        self.assertEqual(self.get(PLAYER, "Metadata")["xesam:title"], names[1])
        requests_before = len(self.streams.requests())
        for call in ("Next", "Next", "Next", "Previous"):
            self.call(PLAYER, call)
            time.sleep(0.25)
        wanted = self.stream_path("in.m3u", 3)
        self.assertTrue(wait_for(lambda: self.get(PLAYER, "Metadata")["xesam:title"] == names[3],
                                 REACTION), self.get(PLAYER, "Metadata")["xesam:title"])

        def started_paths():
            return [r["path"] for r in self.streams.requests()[requests_before:]
                    if r.get("method") == "GET"]

        # The title is told at the start; the stream's request follows it.
        wait_for(lambda: started_paths()[-1:] == [wanted], REACTION)
        started = started_paths()
        log("burst started: %s" % started)
        self.assertTrue(started and started[-1] == wanted, started)
        # Each call moves one row: rows 2, 3, 4 and 3 in turn; on a loaded machine a call that
        # comes within a start's settling time is folded into the next start, never reordered.
        index = {self.stream_path("in.m3u", i): i for i in range(len(names))}
        rows = [index.get(p) for p in started]
        asked = iter([2, 3, 4, 3])
        self.assertTrue(all(row in asked for row in rows), "not in the order asked: %s" % rows)
        self.assert_picture(self.lay.video_rect(), "after the burst")

    def test_6_a_second_instance_takes_its_own_name_and_quits(self):
        second = self.start_app(run_dir=self.make_run_dir("second"),
                                extra_env={"DBUS_SESSION_BUS_ADDRESS": self.bus.address})
        name = "%s.instance%d" % (SERVICE, second.proc.pid)
        self.assertTrue(wait_for(lambda: name in self.names(), 15),
                        "no %s on the bus: %s" % (name, self.names()))
        self.assertEqual(self.props(ROOT, service=name)["Identity"], "KESTRO TV")
        # Quit once its window is shown: two main windows on the screen.
        self.assertTrue(wait_for(lambda: len(
            [i for _, i in self.x.program_windows()
             if i["title"] == harness.TITLE and not i["override_redirect"]]) == 2, 15),
            "the second instance's window did not show")
        self.call(ROOT, "Quit", service=name)
        try:
            status = second.proc.wait(10)
        except subprocess.TimeoutExpired:
            status = None
        self.assertEqual(status, 0, "Quit did not close the second instance")
        self.assertIn(SERVICE, self.names())
        self.assertIsNone(self.app.proc.poll(), "the first instance ended too")
        log("second instance: %s, closed by Quit with status 0" % name)

    def test_7_quit_closes_the_window(self):
        self.call(ROOT, "Quit")
        try:
            status = self.app.proc.wait(10)
        except subprocess.TimeoutExpired:
            status = None
        self.assertEqual(status, 0, "Quit did not end the program")
        self.assertTrue(wait_for(lambda: SERVICE not in self.names(), 5), "the name outlived it")
        log("Quit: status 0, the name is gone")


class LargeName(E2ETest):
    """A channel whose name is 100 MB (of three-byte characters): the title the desktop is told is
    the row's own cut, so that no message grows past what the bus takes; the bus would otherwise
    drop the player's connection, and its name with it."""

    served = {"/iptv/countries/in.m3u": "in.m3u"}
    SMALL = "Sagar Kinare"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.bus = None
        try:
            cls.bus = SessionBus()
            cls.conn = dbus.bus.BusConnection(cls.bus.address)
            cls.name = "चैनल " * (100 * 1000 * 1000 // len("चैनल ".encode()))
            origin = cls.streams.origin
            cls.playlists.bodies["/iptv/countries/in.m3u"] = (
                "#EXTM3U\n#EXTINF:-1,%s\n%s/loop/e2e.ts?ch=large\n#EXTINF:-1,%s\n"
                "%s/loop/e2e.ts?ch=small\n" % (cls.name, origin, cls.SMALL, origin)).encode()
            cls.app = cls.start_app(extra_env={"DBUS_SESSION_BUS_ADDRESS": cls.bus.address})
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        if cls.bus is not None:
            cls.bus.stop()

    def on_bus(self):
        return SERVICE in [str(n) for n in self.conn.list_names()]

    def title(self):
        """The title the player tells, or None when it is not on the bus to tell it."""
        try:
            metadata = self.conn.get_object(SERVICE, PATH, introspect=False).Get(
                PLAYER, "Metadata", dbus_interface=PROPS)
        except dbus.exceptions.DBusException as e:
            log("Metadata: %s" % e.get_dbus_name())
            return None
        return str(metadata.get("xesam:title", ""))

    def next(self):
        try:
            self.conn.get_object(SERVICE, PATH, introspect=False).Next(dbus_interface=PLAYER)
        except dbus.exceptions.DBusException as e:
            self.fail("Next: %s (%s)" % (e.get_dbus_name(), e.get_dbus_message()))

    def test_a_100_mb_name_keeps_the_bus_name_and_is_cut(self):
        self.assertTrue(wait_for(self.on_bus, 10), "the player is not on the bus")
        lay = self.shared_layout()
        self.assertTrue(wait_for(lambda: len(lay.list_rows(self.shot("list"))) == 2, 60),
                        "the list of the 100 MB name did not fill")
        before = len(self.streams.paths())
        self.next()
        self.assertTrue(self.streams.wait_for_path("/loop/e2e.ts?ch=large", before),
                        "Next did not start the channel of the 100 MB name")
        cut = self.name[:DISPLAY_NAME_LIMIT] + "…"
        self.assertTrue(wait_for(lambda: self.title() == cut, REACTION),
                        "the title told is not the name's first %d characters and an ellipsis"
                        % DISPLAY_NAME_LIMIT)
        # The announcement of the new title, and the state's re-reads, must not lose the name.
        self.assertTrue(holds(self.on_bus, 1.0), "the player lost its name on the bus")
        log("100 MB name: the title told has %d characters; the name is kept" % len(cut))
        # The media keys still reach it.
        before = len(self.streams.paths())
        self.next()
        self.assertTrue(self.streams.wait_for_path("/loop/e2e.ts?ch=small", before))
        self.assertTrue(wait_for(lambda: self.title() == self.SMALL, REACTION), self.title())


class WithoutBus(E2ETest):
    """No session bus at all (the address leads nowhere): the program says nothing of it."""

    def test_plays_and_says_nothing_about_the_bus(self):
        app = self.start_app()
        window, info, lay = self.layout(app)
        names = self.fixture_names("in.m3u")
        self.assertTrue(wait_for(lambda: len(lay.list_rows(self.shot("list"))) == len(names), 8))
        rows = lay.list_rows(self.shots[-1])
        before = len(self.streams.paths())
        self.x.click(*lay.row_center(rows, 0))
        self.assertTrue(self.streams.wait_for_path(self.stream_path("in.m3u", 0), before))
        self.assert_picture(lay.video_rect(), "without a session bus")
        status, said = close_and_read_lines_about_the_bus(app)
        self.assertEqual(status, 0)
        log("standard output: %r; lines about the bus: %r" % (app.output(), said))
        self.assertEqual(said, [])


def close_and_read_lines_about_the_bus(app):
    """Closes the program: its exit status, and the lines of its output and errors that speak of
    the bus or the player controls."""
    status, _ = app.close()
    with open(app.stderr_path, encoding="utf-8", errors="replace") as f:
        err = f.read()
    return status, [line for line in app.output() + err.splitlines()
                    if "bus" in line.lower() or "mpris" in line.lower()]


class MisbehavingBus(E2ETest):
    """A session bus that is missing, refusing (it hangs up at once), silent (it accepts and never
    answers, like a wedged bus daemon) or slow (a real bus behind a proxy that holds its answers
    for 3 s): the main window appears as usual each time, long before libdbus's 25 s time-out
    would have let it, and a slow bus gets the player controls' name once it answers. Nothing is
    said about any of them."""

    SHOWN_WITHIN = 20.0  # seconds from the start: the reveal at 2 s, on a loaded machine too

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.stand_ins = []

    @classmethod
    def tearDownClass(cls):
        for proc in cls.stand_ins:
            stop_process(proc)
            proc.stdout.close()
        super().tearDownClass()

    def stand_in(self, mode, *args):
        """A misbehaving bus of tests/support/bad_bus.py; its address."""
        path = os.path.join(self.workdir, "%s-bus" % mode)
        proc = subprocess.Popen(
            harness.orphan_proof([sys.executable, os.path.join(harness.SUPPORT, "bad_bus.py"),
                                  mode, path] + list(args)),
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.stand_ins.append(proc)
        self.assertEqual(proc.stdout.readline().strip(), "ready", "bad_bus.py %s" % mode)
        return "unix:path=" + path

    def start_shown(self, kind, address):
        """The program on that bus, once its main window is mapped; and the seconds it took."""
        app = self.start_app(run_dir=self.make_run_dir(kind),
                             extra_env={"DBUS_SESSION_BUS_ADDRESS": address})
        app.wait_shown(timeout=self.SHOWN_WITHIN)
        seconds = time.monotonic() - app.started
        log("%s bus: the main window appeared %.2f s after the start" % (kind, seconds))
        return app

    def assert_said_nothing_about_the_bus(self, app):
        status, said = close_and_read_lines_about_the_bus(app)
        self.assertEqual(status, 0)
        self.assertEqual(said, [], "lines about the bus")

    def test_a_missing_bus(self):
        address = "unix:path=" + os.path.join(self.workdir, "no-such-bus")
        self.assert_said_nothing_about_the_bus(self.start_shown("missing", address))

    def test_b_refusing_bus(self):
        self.assert_said_nothing_about_the_bus(
            self.start_shown("refusing", self.stand_in("refusing")))

    def test_c_silent_bus(self):
        self.assert_said_nothing_about_the_bus(self.start_shown("silent", self.stand_in("silent")))

    def test_d_slow_bus_gets_the_name_once_it_answers(self):
        bus = SessionBus()
        try:
            conn = dbus.bus.BusConnection(bus.address)
            app = self.start_shown("slow", self.stand_in("slow", bus.address, "3"))
            named = wait_for(lambda: SERVICE in [str(n) for n in conn.list_names()], 30)
            self.assertTrue(named, "%s never came on the slow bus" % SERVICE)
            log("slow bus: %s on the bus %.2f s after the start" % (
                SERVICE, time.monotonic() - app.started))
            identity = conn.get_object(SERVICE, PATH).Get(ROOT, "Identity", dbus_interface=PROPS)
            self.assertEqual(identity, "KESTRO TV")
            self.assert_said_nothing_about_the_bus(app)
            conn.close()
        finally:
            bus.stop()


if __name__ == "__main__":
    harness.main()
