"""`make run` and `make demo` as a newcomer meets them, from a clean copy of the tree.

The copy holds the tracked files only, as a fresh clone does (no build folder, nothing left over
by earlier runs). The Makefile's `run` recipe builds the release build and ends in
`tools/run-player build/release`; this test checks that and runs that very line in the copy, with
the copy's build/release pointing at this suite's own build of the player (building the copy
anew would take minutes). It must bring up the main window, keep the
player running, keep favorites.json in the run folder and write nothing into the tree; a second
start must find the favourites of the first. Without a usable display the player, the recipe's
script and tools/demo each say so in one line on standard error and end with a failure status,
not with the toolkit's abort. In a shared run folder the script writes through no link that
another user planted there, and in a read-only one it still starts the player.
"""

import hashlib
import os
import shutil
import subprocess

import harness
from harness import E2ETest, log, wait_for

RUN_RECIPE = "tools/run-player build/release"
NOBODY = 65534
DEMO_RECIPE = "tools/demo build/release"


def tree_state(root):
    """Every file under root with a digest of its bytes: what a run must leave as it was."""
    state = {}
    for folder, dirs, files in os.walk(root):
        dirs.sort()
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                state[os.path.relpath(path, root)] = hashlib.sha256(f.read()).hexdigest()
    return state


def clean_copy(source, target):
    """The files of the source tree that git keeps or would keep (tracked, or new and not
    ignored), with their modes: what a fresh clone has once they are committed."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True,
                            check=True).stdout
    count = 0
    for rel in filter(None, listed.decode().split("\0")):
        src = os.path.join(source, rel)
        if not os.path.isfile(src):
            continue  # deleted in the working tree, not yet committed
        dst = os.path.join(target, rel)
        os.makedirs(os.path.dirname(dst), exist_ok=True)
        shutil.copy2(src, dst)
        count += 1
    return count


class Recipe(E2ETest):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        try:
            cls.tree = os.path.join(cls.workdir, "clone")
            log("clean copy: %d tracked files" % clean_copy(harness.SOURCE, cls.tree))
            cls.player_run_dir = os.path.join(cls.workdir, "run-folder")
            cls.runtime = os.path.join(cls.workdir, "xdg-runtime")
            os.makedirs(cls.runtime, mode=0o700)
        except BaseException:
            cls.tearDownClass()
            raise

    def recipe(self, target):
        """The commands `make TARGET` would run in the copy, without running them."""
        out = subprocess.run(["make", "-n", "--no-print-directory", "-C", self.tree, target],
                             capture_output=True, text=True, check=True, timeout=60).stdout
        return [line.strip() for line in out.splitlines() if line.strip()]

    def start_recipe(self, line):
        """The recipe's own command line, run by the shell in the copy as make runs it."""
        return self.start_app(run_dir=self.tree, command=["/bin/sh", "-c", line],
                              extra_env={"KESTRO_RUN_DIR": self.player_run_dir})

    def without_display(self, command, display, cwd=None, run_dir=None):
        """Runs command with DISPLAY set to display (None: unset); returns (status, stderr)."""
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE")}
        env.update({"KESTRO_RUN_DIR": run_dir or os.path.join(self.workdir, "headless-run"),
                    "XDG_RUNTIME_DIR": self.runtime})
        if display is not None:
            env["DISPLAY"] = display
        done = subprocess.run(command, cwd=cwd or self.tree, env=env, capture_output=True,
                              text=True, timeout=60, stdin=subprocess.DEVNULL)
        return done.returncode, done.stderr

    def test_1_run_recipe_shows_the_window_keeps_running_and_keeps_favourites(self):
        recipe = self.recipe("run")
        log("make -n run ends with: %r" % recipe[-1])
        self.assertEqual(recipe[-1], RUN_RECIPE,
                         "the Makefile's run recipe no longer ends in the script this test runs")
        # The copy's build/release is this suite's build, so the recipe's line runs as it stands.
        os.makedirs(os.path.join(self.tree, "build"), exist_ok=True)
        os.symlink(harness.BUILD, os.path.join(self.tree, "build", "release"))
        before = tree_state(self.tree)

        app = self.start_recipe(recipe[-1])
        window, info, lay = self.layout(app)
        self.assertEqual(self.x.window_info(window)["title"], harness.TITLE)
        rows = wait_for(lambda: (lambda r: r if len(r) >= 2 else None)(
            lay.list_rows(self.shot("list"))), 8)
        self.assertIsNotNone(rows, "the list did not fill")
        plain_row = self.shots[-1].crop(*lay.row_band(rows, 1))
        self.assertFalse(wait_for(lambda: app.proc.poll() is not None, 3),
                         "the player ended on its own (status %s)" % app.proc.poll())
        log("main window %r up, the player keeps running" % harness.TITLE)

        fav = os.path.join(self.player_run_dir, "favorites.json")

        def read_fav():
            with open(fav, "rb") as f:
                return f.read()

        first = read_fav()
        self.x.click(*lay.row_center(rows, 1))
        self.x.click(*lay.center("favorite"))

        changed = wait_for(lambda: read_fav() != first and read_fav(), 4)
        self.assertTrue(changed, "favorites.json in the run folder did not change on the star")
        starred = wait_for(lambda: (lambda s: s if s.crop(*lay.row_band(rows, 1)) != plain_row
                                    else None)(self.shot("starred")), 3)
        self.assertIsNotNone(starred, "row 2 shows no star")
        starred_row = starred.crop(*lay.row_band(lay.list_rows(starred), 1))
        status, _ = app.close()
        self.assertEqual(status, 0)
        app.stop()
        log("favorites.json in the run folder: %r" % changed)

        # A second start (as after a pull and a rebuild) finds the same favourites.
        app = self.start_recipe(recipe[-1])
        _, _, lay = self.layout(app)  # the window manager may place it elsewhere this time

        def shows_star():
            s = self.shot("second-start")
            found = lay.list_rows(s)
            return len(found) >= 2 and s.crop(*lay.row_band(found, 1)) == starred_row

        again = wait_for(shows_star, 8)
        self.assertIsNotNone(again, "the second start does not show the starred row")
        self.assertEqual(read_fav(), changed, "the second start rewrote favorites.json")
        status, _ = app.close()
        self.assertEqual(status, 0)
        app.stop()

        after = tree_state(self.tree)
        self.assertEqual(after, before, "the runs changed the source tree: %s" % sorted(
            set(after.items()) ^ set(before.items())))
        self.assertEqual(sorted(os.listdir(self.player_run_dir)),
                         ["favorites.json", "icon.ico", "logo.png", "splash.png"])
        log("the second start shows the star; the tree is unchanged")

    def test_2_without_a_display_one_line_and_a_failure_status(self):
        for target, recipe in (("run", RUN_RECIPE), ("demo", DEMO_RECIPE)):
            self.assertEqual(self.recipe(target)[-1], recipe)
        player = harness.APP
        commands = {
            "player": [player],
            "run-player": [os.path.join(self.tree, "tools", "run-player"), harness.BUILD],
            "demo": [os.path.join(self.tree, "tools", "demo"), harness.BUILD],
        }
        # A display number nobody serves: its socket is absent.
        free = next(n for n in range(900, 1000)
                    if not os.path.exists("/tmp/.X11-unix/X%d" % n))
        for name, command in commands.items():
            for display in (None, ":%d" % free):
                with self.subTest(command=name, display=display):
                    status, err = self.without_display(command, display, cwd=self.workdir)
                    lines = err.splitlines()
                    log("%s with DISPLAY=%s: status %d, %r" % (name, display, status, err))
                    self.assertEqual(len(lines), 1, "standard error: %r" % err)
                    self.assertIn("desktop session", lines[0])
                    self.assertIn("X server", lines[0])
                    self.assertIn("DISPLAY", lines[0])
                    self.assertGreater(status, 0, "not a plain failure status (a signal?)")

    def test_3_a_wayland_session_gets_the_x11_window(self):
        # No Wayland compositor listens here. Left to itself the toolkit would try its Wayland
        # plug-in first, fail, say so on standard error and fall back to X11; the player must not
        # even try it (on a real Wayland desktop that try succeeds and the video has no window).
        app = self.start_app(run_dir=self.player_run_dir, command=[
            "env", "-u", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE=wayland",
            "WAYLAND_DISPLAY=kestro-no-such-wayland", harness.APP])
        window, info = app.wait_shown()
        self.assertEqual(info["title"], harness.TITLE)
        log("XDG_SESSION_TYPE=wayland, no QT_QPA_PLATFORM: the main window is on the X server")
        status, _ = app.close()
        self.assertEqual(status, 0)
        with open(app.stderr_path, encoding="utf-8", errors="replace") as f:
            err = f.read()
        self.assertNotIn("wayland", err.lower(), "the toolkit tried Wayland:\n" + err)

    def test_4_links_planted_in_a_shared_run_folder_are_not_written_through(self):
        # A sticky world-writable run folder (as under /tmp) where another user has planted
        # links: at the script's former temporary names, at the names it replaces, and a
        # dangling one where favorites.json would be made.
        shared = os.path.join(self.workdir, "shared-run")
        victims = os.path.join(self.workdir, "victims")
        os.makedirs(shared)
        os.chmod(shared, 0o1777)
        os.makedirs(os.path.join(victims, "folder"))
        planted = {}
        for name, victim in ((".logo.png.new", "a"), (".splash.png.new", "b"),
                             (".icon.ico.new", "c"), ("logo.png", "d")):
            planted[name] = os.path.join(victims, victim)
            with open(planted[name], "w") as f:
                f.write("precious " + victim)
        planted["icon.ico"] = os.path.join(victims, "folder")
        planted["favorites.json"] = os.path.join(victims, "made.json")
        for name, target in planted.items():
            os.symlink(target, os.path.join(shared, name))
            if os.geteuid() == 0:
                os.lchown(os.path.join(shared, name), NOBODY, NOBODY)
        victims_before = tree_state(victims)

        # Without a display the player ends at once, after the script's copies.
        status, err = self.without_display(
            [os.path.join(self.tree, "tools", "run-player"), harness.BUILD], None,
            run_dir=shared)
        log("run-player in a shared folder with planted links: status %d, %r" % (status, err))
        self.assertEqual(tree_state(victims), victims_before, "a planted link was written through")
        self.assertFalse(os.path.lexists(planted["favorites.json"]),
                         "favorites.json was made through the dangling link")
        # GNU cp refuses a dangling link itself, but that stopped the script before the player.
        self.assertEqual(len(err.splitlines()), 1, "standard error: %r" % err)
        self.assertIn("desktop session", err, "the player was not started")
        self.assertEqual(sorted(os.listdir(shared)), sorted(list(planted) + ["splash.png"]),
                         "files left behind or links removed")
        for name in ("logo.png", "splash.png", "icon.ico"):
            path = os.path.join(shared, name)
            self.assertFalse(os.path.islink(path), name + " is still a link")
            with open(path, "rb") as got, \
                    open(os.path.join(self.tree, "resources", name), "rb") as want:
                self.assertEqual(got.read(), want.read(), name)
        for name in (".logo.png.new", ".splash.png.new", ".icon.ico.new", "favorites.json"):
            self.assertEqual(os.readlink(os.path.join(shared, name)), planted[name])

    def test_5_a_read_only_run_folder_starts_the_player(self):
        # The run folder of an earlier start, now read-only to the user: root ignores a folder's
        # mode, so as root the script runs as "nobody", with a home and runtime folder of its own.
        read_only = os.path.join(self.workdir, "read-only-run")
        os.makedirs(read_only)
        for name in ("logo.png", "splash.png", "icon.ico", "favorites.json"):
            shutil.copy(os.path.join(self.tree, "resources", name), read_only)
        os.chmod(read_only, 0o555)
        script = [os.path.join(self.tree, "tools", "run-player"), harness.BUILD]
        env = {"KESTRO_RUN_DIR": read_only}
        if os.geteuid() == 0:
            os.chmod(self.workdir, 0o711)  # the copy of the tree and the folders below
            for name in ("nobody-home", "nobody-runtime"):
                path = os.path.join(self.workdir, name)
                os.makedirs(path, mode=0o700)
                os.chown(path, NOBODY, NOBODY)
                env["HOME" if name == "nobody-home" else "XDG_RUNTIME_DIR"] = path
            script = ["setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY, "--clear-groups",
                      "--pdeathsig", "KILL", "--"] + script
        before = tree_state(read_only)

        app = self.start_app(run_dir=self.workdir, command=script, extra_env=env)
        window, info = app.wait_shown()
        self.assertEqual(info["title"], harness.TITLE)
        self.assertFalse(wait_for(lambda: app.proc.poll() is not None, 2),
                         "the player ended on its own (status %s)" % app.proc.poll())
        status, _ = app.close()
        self.assertEqual(status, 0)
        with open(app.stderr_path, encoding="utf-8", errors="replace") as f:
            err = f.read()
        log("run-player in a read-only run folder: the main window is up; %r"
            % err.splitlines()[:1])
        self.assertTrue(err.startswith("tools/run-player: could not copy into the run folder "
                                       + read_only), err)
        self.assertEqual(tree_state(read_only), before)


if __name__ == "__main__":
    harness.main()
