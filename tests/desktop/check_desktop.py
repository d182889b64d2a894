"""The files a Linux desktop reads of the installed player, checked as the desktop's own tools do.

    check_desktop.py --source DIR --prefix DIR --version V install --cmake CMAKE --build DIR
    check_desktop.py ... entry --validator desktop-file-validate
    check_desktop.py ... metainfo --validator appstreamcli
    check_desktop.py ... icons --convert convert

`install` installs the "desktop" component into the prefix (ctest runs it first, as a fixture);
the others check what it put there. Each prints what it saw and exits non-zero on a fault.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

NAME = "kestro-tv"


def fail(message):
    sys.exit("FAILED: " + message)


def run(command):
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    output = (done.stdout + done.stderr).strip()
    print("$ %s\n%s" % (" ".join(command), output or "(no output)"))
    return done.returncode, output


def tool(path, package):
    if not path or not os.path.exists(path):
        fail("%s is missing (Debian: %s)" % (os.path.basename(path or package), package))
    return path


def data_dir(args):
    return os.path.join(args.prefix, "share")


def check_install(args):
    shutil.rmtree(args.prefix, ignore_errors=True)
    status, _ = run([args.cmake, "--install", args.build, "--prefix", args.prefix,
                     "--component", "desktop"])
    if status != 0:
        fail("cmake --install failed")
    for part in ("applications/%s.desktop" % NAME, "metainfo/%s.metainfo.xml" % NAME):
        if not os.path.isfile(os.path.join(data_dir(args), part)):
            fail("share/%s was not installed" % part)


def check_entry(args):
    validator = tool(args.validator, "desktop-file-utils")
    installed = os.path.join(data_dir(args), "applications", NAME + ".desktop")
    # The installed entry has the absolute, quoted Exec; the source one is what it is made from.
    for entry in (installed, os.path.join(args.source, "resources", NAME + ".desktop")):
        status, output = run([validator, entry])
        if status != 0 or output:
            fail("desktop-file-validate does not pass %s" % entry)
    with open(installed, encoding="utf-8") as f:
        fields = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
    wanted = '"%s"' % os.path.join(args.prefix, "bin", NAME)
    if fields.get("Exec") != wanted or fields.get("Icon") != NAME:
        fail("Exec=%r Icon=%r; expected Exec=%r Icon=%r"
             % (fields.get("Exec"), fields.get("Icon"), wanted, NAME))
    print("desktop entry valid, Exec=%s" % fields["Exec"])


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        fail(path + " is not a PNG file")
    return struct.unpack(">II", head[16:24])


def check_metainfo(args):
    validator = tool(args.validator, "appstream")
    metainfo = os.path.join(data_dir(args), "metainfo", NAME + ".metainfo.xml")
    status, _ = run([validator, "validate", "--no-net", metainfo])
    if status != 0:
        fail("appstreamcli validate --no-net does not pass " + metainfo)
    root = ET.parse(metainfo).getroot()
    # What the validator cannot know: that the data matches this build and its entry.
    launchable = root.findtext("launchable")
    if not os.path.isfile(os.path.join(data_dir(args), "applications", launchable or "")):
        fail("the launchable %r is not an installed desktop entry" % launchable)
    releases = [r.get("version") for r in root.iter("release")]
    if not releases or releases[0] != args.version:
        fail("the newest release is %r, the program is %s" % (releases[:1], args.version))
    image = root.find("screenshots/screenshot/image")
    shown = png_size(os.path.join(args.source, "docs", "screenshot.png"))
    if image is None or (int(image.get("width")), int(image.get("height"))) != shown:
        fail("the screenshot's size is not that of docs/screenshot.png %s" % (shown,))
    print("AppStream data valid: id %s, release %s, launchable %s"
          % (root.findtext("id"), releases[0], launchable))


def ico_sizes(path):
    with open(path, "rb") as f:
        data = f.read()
    _, _, count = struct.unpack_from("<HHH", data, 0)
    return [tuple(v or 256 for v in struct.unpack_from("<BB", data, 6 + 16 * i))
            for i in range(count)]


def pixels(convert, source):
    return subprocess.run([convert, source, "-depth", "8", "rgba:-"], capture_output=True,
                          check=True, timeout=60).stdout


def check_icons(args):
    convert = tool(args.convert, "imagemagick")
    icon = os.path.join(args.source, "resources", "icon.ico")
    hicolor = os.path.join(data_dir(args), "icons", "hicolor")
    sizes = ico_sizes(icon)
    installed = sorted(os.listdir(hicolor))
    expected = sorted("%dx%d" % s for s in sizes)
    if installed != expected:
        fail("hicolor sizes %s; icon.ico holds %s" % (installed, expected))
    for index, (w, h) in enumerate(sizes):
        png = os.path.join(hicolor, "%dx%d" % (w, h), "apps", NAME + ".png")
        if png_size(png) != (w, h):
            fail("%s is %s" % (png, png_size(png)))
        if pixels(convert, png) != pixels(convert, "%s[%d]" % (icon, index)):
            fail("%s differs from picture %d of icon.ico" % (png, index))
        print("%dx%d: same pixels as icon.ico[%d]" % (w, h, index))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--version", required=True)
    sub = parser.add_subparsers(dest="check", required=True)
    install = sub.add_parser("install")
    install.add_argument("--cmake", required=True)
    install.add_argument("--build", required=True)
    for name in ("entry", "metainfo"):
        sub.add_parser(name).add_argument("--validator", default="")
    sub.add_parser("icons").add_argument("--convert", default="")
    args = parser.parse_args()
    {"install": check_install, "entry": check_entry, "metainfo": check_metainfo,
     "icons": check_icons}[args.check](args)


if __name__ == "__main__":
    main()
