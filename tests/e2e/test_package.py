"""The portable package, unpacked and run from its own folder.

The package is made by cpack from the build folder the suite runs in. To show that it plays with
its own copy of the engine's plug-ins, the program runs with copies of libvlc and libvlccore in a
folder of their own (LD_LIBRARY_PATH): libVLC then looks for its built-in plug-in folder beside
those copies, where there is none, so the only plug-ins it can find are the ones VLC_PLUGIN_PATH
names. The same set-up makes the build-tree program (no package, no VLC_PLUGIN_PATH) fail to
start its engine, which proves that the system's plug-ins are out of reach.
"""

import os
import re
import subprocess
import tarfile
import time

import harness
from harness import E2ETest, log, wait_for

FOLDER = "kestro-tv-%s-Linux" % harness.VERSION
GUARD = "access/libkestro_stream_guard_plugin.so"


def system_vlc_libs():
    """Paths of libvlc and libvlccore that the program loads."""
    out = subprocess.run(["ldd", harness.APP], capture_output=True, text=True, check=True).stdout
    libs = dict(re.findall(r"^\s*(libvlc(?:core)?\.so\.\d+) => (\S+)", out, re.M))
    if set(libs) != {"libvlc.so.5", "libvlccore.so.9"} and len(libs) != 2:
        raise AssertionError("cannot find libvlc and libvlccore in ldd's output:\n" + out)
    return libs


def player_pids(parent):
    """The player processes (kestro-tv-player) that the window's process `parent` started."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
            exe = os.readlink("/proc/%s/exe" % entry)
        except OSError:
            continue
        if int(stat[stat.rindex(")") + 2:].split()[1]) == parent and \
                os.path.basename(exe) == "kestro-tv-player":
            found.append(int(entry))
    return found


def loaded_plugins(pid):
    with open("/proc/%d/maps" % pid) as f:
        return sorted(set(re.findall(r"(/\S+_plugin\.so)$", f.read(), re.M)))


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Package(E2ETest):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.build_package()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def build_package(cls):
        if not harness.BUILD:
            raise RuntimeError("KESTRO_E2E_BUILD is not set")
        out_dir = os.path.join(harness.BUILD, "e2e-package")
        start = time.monotonic()
        done = subprocess.run([harness.CPACK, "-G", "TGZ", "-B", out_dir], cwd=harness.BUILD,
                              capture_output=True, text=True, timeout=250)
        if done.returncode != 0:
            raise AssertionError("cpack failed:\n" + done.stdout + done.stderr)
        archive = os.path.join(out_dir, FOLDER + ".tar.gz")
        log("cpack made %s (%.1f MB) in %.1f s" % (archive, os.path.getsize(archive) / 1e6,
                                                   time.monotonic() - start))
        cls.unpacked = os.path.join(cls.workdir, "unpacked")
        with tarfile.open(archive) as tar:
            cls.names = tar.getnames()
            tar.extractall(cls.unpacked)
        cls.pkg = os.path.join(cls.unpacked, FOLDER)
        # libvlc and libvlccore alone in a folder: no built-in plug-in folder beside them.
        cls.libs = os.path.join(cls.workdir, "vlc-libs-alone")
        os.makedirs(cls.libs)
        for name, path in system_vlc_libs().items():
            with open(path, "rb") as src, open(os.path.join(cls.libs, name), "wb") as dst:
                dst.write(src.read())

    def isolated_env(self):
        return {"LD_LIBRARY_PATH": self.libs}

    def test_1_contents(self):
        top = {n.split("/", 1)[0] for n in self.names}
        self.assertEqual(top, {FOLDER}, "the archive holds more than one folder")
        for name in ("kestro-tv", "bin/kestro-playlist", "libexec/kestro-playlist-full",
                     "logo.png", "splash.png", "icon.ico", "favorites.json", "kestro-tv.package",
                     "plugins/plugins.dat"):
            path = os.path.join(self.pkg, name)
            self.assertTrue(os.path.isfile(path), "%s is missing" % name)
        self.assertTrue(os.access(os.path.join(self.pkg, "kestro-tv"), os.X_OK))
        for name in ("share", "lib", "libexec/kestro-tv"):
            self.assertFalse(os.path.exists(os.path.join(self.pkg, name)),
                             "%s belongs to cmake --install and the .deb, not to the archive" % name)
        for name in ("logo.png", "splash.png", "icon.ico", "favorites.json"):
            with open(os.path.join(self.pkg, name), "rb") as a, \
                    open(os.path.join(harness.SOURCE, "resources", name), "rb") as b:
                self.assertEqual(a.read(), b.read(), "%s differs from resources/" % name)
        system = os.path.join(os.path.dirname(system_vlc_libs()["libvlccore.so.9"]), "vlc",
                              "plugins")
        ours = self.plugin_set(os.path.join(self.pkg, "plugins"))
        log("%d plug-ins in the package, %d in %s" % (len(ours), len(self.plugin_set(system)),
                                                     system))
        # The system's plug-ins and the program's own stream guard.
        self.assertEqual(ours, self.plugin_set(system) | {GUARD})

    @staticmethod
    def plugin_set(root):
        found = set()
        for folder, _, files in os.walk(root):
            found.update(os.path.relpath(os.path.join(folder, f), root) for f in files
                         if f.endswith(".so"))
        return found

    def test_2_without_package_the_engine_finds_no_plugins(self):
        app = self.start_app(extra_env=self.isolated_env())
        try:
            status = app.proc.wait(20)
        except subprocess.TimeoutExpired:
            status = None
        with open(app.stderr_path, encoding="utf-8", errors="replace") as f:
            err = f.read().strip()
        log("build-tree program with libVLC alone: status %s, %r" % (status, err[-160:]))
        self.assertIsNotNone(status, "the build-tree program ran although libVLC had no plug-ins")
        self.assertNotEqual(status, 0)

    def test_3_runs_plays_and_keeps_favourites_in_its_folder(self):
        x = self.x
        elsewhere = os.path.join(self.workdir, "elsewhere")
        os.makedirs(elsewhere)
        app = self.start_app(run_dir=elsewhere, exe=os.path.join(self.pkg, "kestro-tv"),
                             extra_env=dict(self.isolated_env(), VLC_PLUGIN_PATH="/nonexistent"))
        splash = wait_for(x.splash_window, 10, interval=0.05)
        self.assertTrue(splash, "no splash from the package")
        window, info, lay = self.layout(app)
        self.assertEqual(info["title"], harness.TITLE)
        log("from the package: splash %dx%d, then %r %dx%d" % (
            splash[1]["w"], splash[1]["h"], info["title"], info["w"], info["h"]))
        expected = len(self.fixture_names("in.m3u"))
        self.assertTrue(wait_for(lambda: len(lay.list_rows(self.shot("list"))) == expected, 8))
        rows = lay.list_rows(self.shots[-1])
        before = len(self.streams.paths())
        x.click(*lay.row_center(rows, 1))
        self.assertTrue(self.streams.wait_for_path(self.stream_path("in.m3u", 1), before))
        self.assert_picture(lay.video_rect(), "playing from the package")

        # The streams play in a player process from the package's libexec folder; the window's
        # process plays their sound with a libVLC of its own, whose plug-ins come from the package
        # as well.
        window_plugins = loaded_plugins(app.proc.pid)
        self.assertGreater(len(window_plugins), 0, "the window's process plays no sound")
        self.assertEqual(
            [p for p in window_plugins if not p.startswith(os.path.join(self.pkg, "plugins") + "/")],
            [], "plug-ins of the window's process from outside the package")
        # The channel's player and the spare for the next channel.
        players = player_pids(app.proc.pid)
        self.assertIn(len(players), (1, 2), "player processes: %s" % players)
        plugins = []
        for pid in players:
            self.assertEqual(os.readlink("/proc/%d/exe" % pid),
                             os.path.join(self.pkg, "libexec", "kestro-tv-player"))
            plugins = sorted(set(plugins + loaded_plugins(pid)))
        outside = [p for p in plugins if not p.startswith(os.path.join(self.pkg, "plugins") + "/")]
        log("%d plug-ins loaded, all from %s/plugins: %s" % (len(plugins), FOLDER, not outside))
        self.assertGreater(len(plugins), 5)
        self.assertEqual(outside, [], "plug-ins loaded from outside the package")
        for needed in ("demux/libts_plugin.so", "codec/libavcodec_plugin.so",
                       "video_output/libxcb_x11_plugin.so", GUARD):
            self.assertIn(os.path.join(self.pkg, "plugins", needed), plugins)

        x.click(*lay.center("favorite"))
        fav = os.path.join(self.pkg, "favorites.json")
        expected_bytes = ('{\n  "All Indian Channels": [\n    "%s"\n  ]\n}'
                          % self.expected_url("in.m3u", 1)).encode()
        self.assertTrue(wait_for(lambda: read(fav) == expected_bytes, 4),
                        "the package's favorites.json holds %r" % read(fav))
        log("favorites.json inside the package folder: %r" % read(fav))
        self.assertEqual(os.listdir(elsewhere), [], "the program wrote into its working directory")
        status, seconds = app.close()
        self.assertEqual(status, 0)
        log("closed: status 0 after %.2f s" % seconds)


    def test_4_install_puts_a_desktop_entry_and_icon(self):
        prefix = os.path.join(self.workdir, "installed prefix")
        done = subprocess.run([harness.CMAKE, "--install", harness.BUILD, "--prefix", prefix,
                               "--component", "desktop"], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(os.path.join(prefix, "share", "applications", "kestro-tv.desktop"),
                  encoding="utf-8") as f:
            entry = f.read()
        log("desktop entry:\n" + entry.strip())
        fields = dict(line.split("=", 1) for line in entry.splitlines() if "=" in line)
        self.assertTrue(entry.startswith("[Desktop Entry]\n"))
        self.assertEqual(fields["Type"], "Application")
        self.assertEqual(fields["Name"], "KESTRO TV")
        self.assertEqual(fields["Exec"], '"%s"' % os.path.join(prefix, "bin", "kestro-tv"))
        self.assertEqual(fields["TryExec"], os.path.join(prefix, "bin", "kestro-tv"))
        self.assertEqual(fields["Icon"], "kestro-tv")
        self.assertEqual(fields["Categories"].rstrip(";").split(";"),
                         ["AudioVideo", "Video", "Player", "TV"])
        icon = os.path.join(prefix, "share", "icons", "hicolor", "256x256", "apps",
                            "kestro-tv.png")
        self.assertEqual(harness.png_size(icon), (256, 256))
        log("icon %s: 256x256" % os.path.relpath(icon, prefix))


if __name__ == "__main__":
    harness.main()
