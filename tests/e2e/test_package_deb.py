"""The .deb, installed as a Debian user installs it, and the program run from there by a user.

cpack makes the .deb from the build folder the suite runs in, as `make package` makes it from the
release build. lintian checks it: no error, and every warning it still gives is one
docs/development.md explains. Then:

- as root (CI, a fresh Debian 12): `apt-get install` puts it on this machine, and a user made for
  the test (useradd, an empty HOME of its own) starts /usr/bin/kestro-tv under the test's Xvfb,
  which has no -auth, so any local user may connect. At the end `apt-get purge` removes it: every
  file `dpkg -L` named is gone, the user's favourites stay. The user is deleted afterwards.
- as any other user: `dpkg -x` into a throwaway root, the package's own checks (its Depends are
  installed here, its files are those of its list), and the program started from that root by
  this user, with an empty HOME made for the test.

The test says which of the two it did. The program must find its pictures in its shared data
folder, play through the stream guard of its own plug-in folder, keep a star in the user's
~/.local/share/kestro-tv/favorites.json (XDG_DATA_HOME unset), show it again on a second start,
and write nothing anywhere else.
"""

import fcntl
import os
import pwd
import re
import shutil
import stat
import subprocess
import tempfile

import harness
from harness import E2ETest, log, wait_for

PACKAGE = "kestro-tv"
DEB = "kestro-tv_%s_amd64.deb" % harness.VERSION
AS_ROOT = os.geteuid() == 0
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
# apt-get waits for dpkg's lock, which another apt-get on the machine may hold for a while (an
# unattended upgrade, a package being installed), instead of failing at once.
APT_GET = ["apt-get", "-o", "DPkg::Lock::Timeout=600"]
# The package is installed on the whole machine: a second run of this test at the same time (from
# another clone) would purge it under this one. Runs as root take this lock in turn.
MACHINE_LOCK = "/run/lock/kestro-tv-e2e-package-deb.lock"
# What the engine and the texts need at run time without linking it; dpkg-shlibdeps adds the rest.
RUN_TIME_DEPENDS = {"vlc-plugin-base", "vlc-plugin-video-output", "fonts-dejavu-core",
                    "fonts-noto-color-emoji", "fonts-noto-core", "ca-certificates"}
LINKED_DEPENDS = {"libvlc5", "libqt6widgets6", "libqt6gui6", "libcurl4", "libicu72"}


def run(command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, timeout=240, **kwargs)
    return done.returncode, done.stdout + done.stderr


def installed_status(package):
    done = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True,
                          text=True)
    return done.stdout if done.returncode == 0 else ""


def descendants(pid):
    """pid and every process below it (the program may play in a child process of its own)."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def mapped_plugins(pid):
    plugins = set()
    for p in descendants(pid):
        try:
            with open("/proc/%d/maps" % p) as f:
                plugins.update(re.findall(r"(/\S+_plugin\.so)$", f.read(), re.M))
        except OSError:
            pass
    return plugins


class PackageDeb(E2ETest):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.user = None
        cls.installed = False
        cls.machine_lock = None
        try:
            if AS_ROOT:
                cls.machine_lock = open(MACHINE_LOCK, "w")
                fcntl.flock(cls.machine_lock, fcntl.LOCK_EX)  # until the other run has ended
            cls.build_deb()
            cls.prepare_user()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            if cls.installed:
                status, out = run(APT_GET + ["purge", "-y", "-q", PACKAGE], env=APT_ENV)
                log("clean-up: apt-get purge %s: status %d" % (PACKAGE, status))
            if cls.user:
                run(["userdel", cls.user])
        finally:
            if getattr(cls, "userside", None):
                shutil.rmtree(cls.userside, ignore_errors=True)
            if cls.machine_lock:
                cls.machine_lock.close()  # releases the lock
            super().tearDownClass()

    @classmethod
    def build_deb(cls):
        if not harness.BUILD:
            raise RuntimeError("KESTRO_E2E_BUILD is not set")
        out_dir = os.path.join(harness.BUILD, "e2e-package-deb")
        shutil.rmtree(out_dir, ignore_errors=True)
        status, out = run([harness.CPACK, "-G", "DEB", "-B", out_dir], cwd=harness.BUILD)
        if status != 0:
            raise AssertionError("cpack -G DEB failed:\n" + out)
        cls.deb = os.path.join(out_dir, DEB)
        log("cpack made %s (%.1f MB)" % (cls.deb, os.path.getsize(cls.deb) / 1e6))
        fields = subprocess.run(["dpkg-deb", "-f", cls.deb, "Package", "Version", "Depends"],
                                capture_output=True, text=True, check=True).stdout
        cls.fields = dict(line.split(": ", 1) for line in fields.splitlines() if ": " in line)
        listing = subprocess.run(["dpkg-deb", "--fsys-tarfile", cls.deb], capture_output=True,
                                 check=True).stdout
        names = subprocess.run(["tar", "-t"], input=listing, capture_output=True,
                               check=True).stdout.decode().split()
        cls.files = sorted("/" + os.path.normpath(n) for n in names if not n.endswith("/"))

    @classmethod
    def prepare_user(cls):
        """Folders the program's user may use, outside the test's root-only work folder."""
        cls.userside = tempfile.mkdtemp(prefix="kestro-e2e-deb-")
        os.chmod(cls.userside, 0o755)
        cls.home = os.path.join(cls.userside, "home")
        if AS_ROOT:
            if installed_status(PACKAGE):
                raise AssertionError("%s is already installed on this machine (%s): the test "
                                     "would replace and then remove it" % (
                                         PACKAGE, installed_status(PACKAGE)))
            cls.user = "kestro-e2e-%d" % os.getpid()
            skel = os.path.join(cls.userside, "empty-skel")
            os.makedirs(skel)
            status, out = run(["useradd", "--create-home", "--home-dir", cls.home, "--skel", skel,
                               "--shell", "/usr/sbin/nologin", "--user-group", cls.user])
            if status != 0:
                cls.user = None
                raise AssertionError("useradd failed: " + out)
            entry = pwd.getpwnam(cls.user)
            cls.uid, cls.gid = entry.pw_uid, entry.pw_gid
        else:
            os.makedirs(cls.home)
            cls.uid, cls.gid = os.getuid(), os.getgid()
        cls.exe = "/usr/bin/kestro-tv"
        cls.root = "/"
        cls.run_folder = cls.user_folder("run")
        cls.runtime = cls.user_folder("runtime", 0o700)
        # The ALSA null output, where the user can read it.
        cls.alsa = os.path.join(cls.userside, "alsa-null.conf")
        shutil.copy(os.path.join(harness.SUPPORT, "alsa-null.conf"), cls.alsa)
        os.chmod(cls.alsa, 0o644)
        cls.favorites = os.path.join(cls.home, ".local", "share", "kestro-tv", "favorites.json")

    @classmethod
    def user_folder(cls, name, mode=0o755):
        path = os.path.join(cls.userside, name)
        os.makedirs(path)
        os.chown(path, cls.uid, cls.gid)
        os.chmod(path, mode)
        return path

    def start_as_user(self):
        env = {"HOME": self.home, "XDG_RUNTIME_DIR": self.runtime, "ALSA_CONFIG_PATH": self.alsa,
               "USER": self.user or pwd.getpwuid(self.uid).pw_name,
               "LOGNAME": self.user or pwd.getpwuid(self.uid).pw_name}
        command = [self.exe]
        if AS_ROOT:
            # setpriv again inside: a change of user clears the parent-death signal.
            command = ["setpriv", "--reuid", str(self.uid), "--regid", str(self.gid),
                       "--clear-groups", "--", "setpriv", "--pdeathsig", "KILL", "--"] + command
        command = ["env", "-u", "XDG_DATA_HOME"] + command
        return self.start_app(run_dir=self.run_folder, command=command, extra_env=env)

    def read_favorites(self):
        try:
            with open(self.favorites, "rb") as f:
                return f.read()
        except OSError:
            return None

    # ---- the tests, in order ----

    def test_1_lintian_finds_no_error_and_the_docs_explain_each_warning(self):
        status, out = run(["lintian", "--display-info", "--pedantic", "--tag-display-limit", "0",
                           self.deb])
        lines = [line for line in out.splitlines() if re.match(r"^[EWIPX]: ", line)]
        log("lintian (status %d):\n%s" % (status, "\n".join(lines) or "(nothing)"))
        errors = [line for line in lines if line.startswith("E: ")]
        self.assertEqual(errors, [], "lintian reports errors")
        self.assertEqual(status, 0, out)
        with open(os.path.join(harness.SOURCE, "docs", "development.md"), encoding="utf-8") as f:
            notes = f.read()
        for line in lines:
            if line.startswith("W: "):
                tag = line.split()[2]
                self.assertIn("`%s`" % tag, notes, "docs/development.md does not explain " + line)

    def test_2_the_package_installs_under_usr_with_the_dependencies_it_needs(self):
        self.assertEqual(self.fields["Package"], PACKAGE)
        self.assertEqual(self.fields["Version"], harness.VERSION)
        depends = {d.split()[0] for d in self.fields["Depends"].split(", ")}
        log("Depends: " + self.fields["Depends"])
        self.assertLessEqual(RUN_TIME_DEPENDS | LINKED_DEPENDS, depends)
        for name in ("/usr/bin/kestro-tv", "/usr/bin/kestro-playlist",
                     "/usr/libexec/kestro-tv/kestro-playlist-full",
                     "/usr/lib/kestro-tv/plugins/libkestro_stream_guard_plugin.so",
                     "/usr/share/kestro-tv/logo.png", "/usr/share/kestro-tv/splash.png",
                     "/usr/share/kestro-tv/icon.ico", "/usr/share/kestro-tv/kestro-tv.installed",
                     "/usr/share/applications/kestro-tv.desktop",
                     "/usr/share/metainfo/kestro-tv.metainfo.xml",
                     "/usr/share/icons/hicolor/256x256/apps/kestro-tv.png",
                     "/usr/share/doc/kestro-tv/copyright", "/usr/share/doc/kestro-tv/changelog.gz",
                     "/usr/share/man/man1/kestro-tv.1.gz"):
            self.assertIn(name, self.files)
        outside = [f for f in self.files if not f.startswith("/usr/")]
        self.assertEqual(outside, [], "files outside /usr")
        self.assertNotIn("/usr/share/kestro-tv/favorites.json", self.files)

        if AS_ROOT:
            status, out = run(APT_GET + ["install", "-y", "-q", "--no-install-recommends", self.deb],
                              env=APT_ENV)
            type(self).installed = bool(installed_status(PACKAGE))
            self.assertEqual(status, 0, "apt-get install failed:\n" + out)
            self.assertEqual(installed_status(PACKAGE), "install ok installed")
            listed = subprocess.run(["dpkg", "-L", PACKAGE], capture_output=True, text=True,
                                    check=True).stdout.split("\n")
            type(self).listed = sorted(p for p in listed if p and os.path.isfile(p))
            self.assertEqual(self.listed, self.files, "dpkg -L does not name the package's files")
            log("installed for real: apt-get install %s; dpkg -L names its %d files"
                % (os.path.basename(self.deb), len(self.listed)))
        else:
            # No root: the files in a throwaway root, and what dpkg would check before installing.
            type(self).root = os.path.join(self.userside, "root")
            subprocess.run(["dpkg", "-x", self.deb, self.root], check=True)
            type(self).exe = os.path.join(self.root, "usr", "bin", "kestro-tv")
            missing = [d for d in depends if installed_status(d) != "install ok installed"]
            self.assertEqual(missing, [], "Depends not installed here")
            extracted = sorted("/" + os.path.relpath(os.path.join(folder, f), self.root)
                               for folder, _, files in os.walk(self.root) for f in files)
            self.assertEqual(extracted, self.files)
            log("not root: dpkg -x into %s (every Depends installed here); no apt-get"
                % self.root)
        self.assertTrue(os.access(self.exe, os.X_OK))

    def test_3_a_user_stars_a_channel_and_finds_it_at_the_next_start(self):
        if AS_ROOT and not self.installed:
            self.skipTest("not installed")
        log("%s started as %s (uid %d), HOME %s, XDG_DATA_HOME unset"
            % (self.exe, self.user or "this user", self.uid, self.home))
        self.assertEqual(os.listdir(self.home), [], "the new user's HOME is not empty")
        app = self.start_as_user()
        window, info, lay = self.layout(app)
        self.assertEqual(info["title"], harness.TITLE)
        expected = len(self.fixture_names("in.m3u"))
        rows = wait_for(lambda: (lambda r: r if len(r) == expected else None)(
            lay.list_rows(self.shot("list"))), 8)
        self.assertIsNotNone(rows, "the list did not fill")
        plain_row = self.shots[-1].crop(*lay.row_band(rows, 1))

        before = len(self.streams.paths())
        self.x.click(*lay.row_center(rows, 1))
        self.assertTrue(self.streams.wait_for_path(self.stream_path("in.m3u", 1), before))
        self.assert_picture(lay.video_rect(), "playing from the installed package")
        guard = os.path.join(self.root, "usr/lib/kestro-tv/plugins/libkestro_stream_guard_plugin.so")
        plugins = mapped_plugins(app.proc.pid)
        self.assertIn(guard, plugins, "the installed stream guard is not loaded")
        self.assertEqual([p for p in plugins if "stream_guard" in p], [guard])

        self.assertIsNone(self.read_favorites())
        self.x.click(*lay.center("favorite"))
        expected_bytes = ('{\n  "All Indian Channels": [\n    "%s"\n  ]\n}'
                          % self.expected_url("in.m3u", 1)).encode()
        self.assertTrue(wait_for(lambda: self.read_favorites() == expected_bytes, 4),
                        "the user's favorites.json holds %r" % self.read_favorites())
        starred = wait_for(lambda: (lambda s: s if s.crop(*lay.row_band(rows, 1)) != plain_row
                                    else None)(self.shot("starred")), 3)
        self.assertIsNotNone(starred, "row 2 shows no star")
        starred_row = starred.crop(*lay.row_band(lay.list_rows(starred), 1))
        folder = os.path.dirname(self.favorites)
        st = os.stat(folder)
        self.assertEqual((st.st_uid, stat.S_IMODE(st.st_mode)), (self.uid, 0o700))
        self.assertEqual(os.stat(self.favorites).st_uid, self.uid)
        log("star saved in %s: %r" % (self.favorites, self.read_favorites()))
        status, _ = app.close()
        self.assertEqual(status, 0)
        app.stop()

        app = self.start_as_user()
        _, _, lay = self.layout(app)

        def shows_star():
            s = self.shot("second-start")
            found = lay.list_rows(s)
            return len(found) >= 2 and s.crop(*lay.row_band(found, 1)) == starred_row

        self.assertIsNotNone(wait_for(shows_star, 8), "the second start does not show the star")
        self.assertEqual(self.read_favorites(), expected_bytes)
        status, _ = app.close()
        self.assertEqual(status, 0)
        app.stop()
        log("the second start shows the star")

        # Nothing written anywhere else: not the run folder, not the data folder, not HOME.
        self.assertEqual(os.listdir(self.run_folder), [])
        data = os.path.join(self.root, "usr/share/kestro-tv")
        self.assertEqual(sorted(os.listdir(data)),
                         ["icon.ico", "kestro-tv.installed", "logo.png", "splash.png"])
        # (Libraries may keep caches in ~/.cache, which is theirs to write.)
        home_files = sorted(os.path.relpath(os.path.join(d, f), self.home)
                            for d, _, files in os.walk(self.home) for f in files)
        log("files in the user's HOME: %s" % home_files)
        self.assertEqual([f for f in home_files if not f.startswith(".cache/")],
                         [".local/share/kestro-tv/favorites.json"],
                         "files in HOME besides the favourites")

    def test_4_removing_the_package_keeps_the_users_favourites(self):
        kept = self.read_favorites()
        self.assertIsNotNone(kept, "no favourites to keep (the run above failed)")
        if AS_ROOT:
            if not self.installed:
                self.skipTest("not installed")
            status, out = run(APT_GET + ["purge", "-y", "-q", PACKAGE], env=APT_ENV)
            self.assertEqual(status, 0, "apt-get purge failed:\n" + out)
            type(self).installed = bool(installed_status(PACKAGE))
            self.assertFalse(self.installed, installed_status(PACKAGE))
            left = [p for p in self.listed if os.path.lexists(p)]
            self.assertEqual(left, [], "files of the package left after apt-get purge")
            for folder in ("/usr/share/kestro-tv", "/usr/lib/kestro-tv", "/usr/libexec/kestro-tv",
                           "/usr/share/doc/kestro-tv"):
                self.assertFalse(os.path.exists(folder), folder + " is left")
            log("apt-get purge: the %d files of dpkg -L are gone" % len(self.listed))
        else:
            shutil.rmtree(self.root)
            log("not root: the throwaway root removed")
        self.assertEqual(self.read_favorites(), kept, "the user's favourites did not stay")
        log("the user's favourites stay: %s" % self.favorites)


if __name__ == "__main__":
    harness.main()
