#!/usr/bin/env python3
"""The player's playlist rule written plainly in Python, as a yardstick for kestro-playlist.

Usage: playlist_reference.py FILE

Prints NAME<TAB>URL for every stream line, in playlist order, as `kestro-playlist FILE` does for a
UTF-8 file: str.splitlines() breaks lines at exactly the player's breaks; a line starting with
"#EXTINF" names the streams after it (the text after the first comma outside a double-quoted
attribute value, or after the first comma at all when a quote never closes; "Unknown" when there is
none or it ends the line); a line starting with "http" is a stream. Everything else is ignored.
A TAB or backslash in a field prints as \\t or \\\\ (CR and LF end lines, so no field holds one).
"""

import sys


def extinf_name(line):
    comma = -1
    i = 0
    while i < len(line):
        c = line[i]
        if c == ",":
            comma = i
            break
        if c == '"':
            close = line.find('"', i + 1)
            if close < 0:  # a quote that never closes: the first comma at all
                comma = line.find(",")
                break
            i = close
        i += 1
    if comma < 0 or comma + 1 >= len(line):
        return "Unknown"
    return line[comma + 1:]


def field(text):
    return text.replace("\\", "\\\\").replace("\t", "\\t")


def main():
    with open(sys.argv[1], "rb") as f:
        text = f.read().decode("utf-8", errors="replace")
    name = "Unknown"
    out = []
    for line in text.splitlines():
        if line.startswith("#EXTINF"):
            name = extinf_name(line)
        elif line.startswith("http"):
            out.append(field(name) + "\t" + field(line) + "\n")
    sys.stdout.write("".join(out))


if __name__ == "__main__":
    main()
