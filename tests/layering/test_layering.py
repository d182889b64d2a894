"""The layering check (cmake/check_layering.cmake over the table of cmake/layers.cmake) on a copy of
src/: it passes on the tree as it is, and fails, naming the file and the edge, once a forbidden
include is planted, in src/-rooted, ../ and <> form alike. With UNUSED_EDGES it also fails on an
allowed edge that no include uses, so the table stays equal to the includes."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ["KESTRO_LAYERING_SOURCE"]
CMAKE = os.environ.get("KESTRO_LAYERING_CMAKE", "cmake")

# (file under the copy, text appended to it, complaints the check must give). A file that does not
# exist yet is made. "layers" edits the table instead: (old row, new row).
PLANTS = [
    ("src/catalogue/m3u/m3u.cpp", '#include "catalogue/channel_list.h"\n',
     ["src/catalogue/m3u/m3u.cpp: catalogue/m3u may not include catalogue"]),
    ("src/playback/audio.cpp", '#include "../widgets/main_window.h"\n',
     ["src/playback/audio.cpp: write the include from src/ (\"widgets/main_window.h\")",
      "src/playback/audio.cpp: playback may not include widgets"]),
    ("src/catalogue/m3u/utf8.h", '#include "../channel_list.h"\n',
     ["src/catalogue/m3u/utf8.h: write the include from src/ (\"catalogue/channel_list.h\")",
      "src/catalogue/m3u/utf8.h: catalogue/m3u may not include catalogue"]),
    ("src/core/channel.h", "#include <rules/keys.h>\n",
     ["src/core/channel.h: core may not include rules"]),
    ("src/image/resample.cpp", '  #  include "widgets/qt_image.h"  // a comment; with [ and ;\n',
     ["src/image/resample.cpp: image may not include widgets"]),
    ("src/favorites/favorites.cpp", '#include "../../tests/support/lcg.h"\n',
     ["src/favorites/favorites.cpp: includes a file outside src/"]),
    ("src/extra/extra.cpp", '#include "core/channel.h"\n',
     ["src/extra/extra.cpp: its folder has no row"]),
    # Allowed edges: only the way the include is written is wrong.
    ("src/widgets/main_window.cpp", '#include "../playback/engine.h"\n',
     ["src/widgets/main_window.cpp: write the include from src/ (\"playback/engine.h\")"]),
    ("src/rules/keys.cpp", '#include "fullscreen.h"\n',
     ["src/rules/keys.cpp: write the include from src/ (\"rules/fullscreen.h\")"]),
    # An allowed include written from src/ passes.
    ("src/player/main.cpp", '#include "playback/engine.h"\n', []),
    # A row that lets a lower layer include a higher one.
    ("layers", ('"core:"', '"core: widgets"'),
     ["cmake/layers.cmake: core -> widgets runs upward",
      "cmake/layers.cmake: core -> widgets is allowed but no include uses it"]),
    # An allowed edge that no include uses.
    ("layers", ('"favorites:"', '"favorites: core"'),
     ["cmake/layers.cmake: favorites -> core is allowed but no include uses it"]),
    ("layers", ('"cli:                   core', '"cli:                   core shell'),
     ["cmake/layers.cmake: cli -> shell is allowed but no include uses it"]),
]


def run_check(root, unused_edges=True):
    return subprocess.run(
        [CMAKE, "-DSOURCE_DIR=" + os.path.join(root, "src"),
         "-DUNUSED_EDGES=" + ("ON" if unused_edges else "OFF"), "-P",
         os.path.join(root, "cmake", "check_layering.cmake")],
        capture_output=True, text=True)


def complaints(result):
    """The complaint lines of a failed check, without CMake's own framing."""
    lines = [line.strip() for line in result.stderr.splitlines()]
    return [line for line in lines if line.startswith(("src/", "cmake/layers.cmake:"))]


def table_of_cmake(path):
    """{folder: [folders it may include]} from the rows of cmake/layers.cmake."""
    with open(path, encoding="utf-8") as f:
        block = re.search(r"set\(KESTRO_LAYERS\s([^)]*)\)", f.read()).group(1)
    rows = re.findall(r'"([a-z0-9_/]+):([^"]*)"', block)
    return {folder: allowed.split() for folder, allowed in rows}


def table_of_page(path):
    """The same from the "may include" table of docs/architecture.md."""
    table = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^\| `([a-z0-9_/]+)` \| [^|]* \| ([^|]*) \|$", line.rstrip("\n"))
            if m:
                allowed = m.group(2).strip()
                table[m.group(1)] = [] if allowed == "nothing of ours" else allowed.split(", ")
    return table


class Layering(unittest.TestCase):
    def copy_tree(self):
        root = tempfile.mkdtemp(prefix="kestro-layering-")
        self.addCleanup(shutil.rmtree, root)
        shutil.copytree(os.path.join(SOURCE, "src"), os.path.join(root, "src"))
        os.mkdir(os.path.join(root, "cmake"))
        for name in ("check_layering.cmake", "layers.cmake"):
            shutil.copy(os.path.join(SOURCE, "cmake", name), os.path.join(root, "cmake"))
        return root

    def test_the_tree_as_it_is_passes(self):
        root = self.copy_tree()
        for unused_edges in (False, True):
            with self.subTest(unused_edges=unused_edges):
                result = run_check(root, unused_edges)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(complaints(result), [])

    def test_every_edge_of_the_table_is_used(self):
        # Each edge is taken out in turn: the check must then name an include that used it, else
        # the edge was unused (the check with UNUSED_EDGES says so too).
        table = table_of_cmake(os.path.join(SOURCE, "cmake", "layers.cmake"))
        root = self.copy_tree()
        path = os.path.join(root, "cmake", "layers.cmake")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for folder, allowed in table.items():
            for to in allowed:
                with self.subTest(edge=folder + " -> " + to):
                    row = re.search(r'"%s:[^"]*"' % re.escape(folder), text).group(0)
                    cut = '"%s: %s"' % (folder, " ".join(t for t in allowed if t != to))
                    with open(path, "w", encoding="utf-8") as f:
                        f.write(text.replace(row, cut, 1))
                    got = complaints(run_check(root, unused_edges=False))
                    self.assertTrue(any(": %s may not include %s: " % (folder, to) in line
                                        for line in got), got)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)

    def test_the_architecture_page_shows_the_same_table(self):
        cmake = table_of_cmake(os.path.join(SOURCE, "cmake", "layers.cmake"))
        page = table_of_page(os.path.join(SOURCE, "docs", "architecture.md"))
        self.assertIn("core", cmake)
        self.assertIn("widgets", cmake)
        self.assertEqual({k: sorted(v) for k, v in page.items()},
                         {k: sorted(v) for k, v in cmake.items()})

    def test_a_planted_include_fails_naming_the_file_and_the_edge(self):
        for path, plant, expected in PLANTS:
            with self.subTest(path=path, plant=plant):
                root = self.copy_tree()
                if path == "layers":
                    table = os.path.join(root, "cmake", "layers.cmake")
                    with open(table, encoding="utf-8") as f:
                        text = f.read()
                    self.assertIn(plant[0], text)
                    with open(table, "w", encoding="utf-8") as f:
                        f.write(text.replace(plant[0], plant[1], 1))
                else:
                    target = os.path.join(root, path)
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    with open(target, "a", encoding="utf-8") as f:
                        f.write("\n" + plant)
                result = run_check(root)
                got = complaints(result)
                if not expected:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(got, [])
                    continue
                self.assertNotEqual(result.returncode, 0, "the check passed")
                self.assertEqual(len(got), len(expected), result.stderr)
                for want, line in zip(expected, got):
                    self.assertTrue(line.startswith(want), "%r does not start with %r" % (line, want))


if __name__ == "__main__":
    unittest.main(verbosity=2, argv=[sys.argv[0]])
