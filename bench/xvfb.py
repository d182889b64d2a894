"""An Xvfb of the benchmarks' own, on the first free display."""

import os
import subprocess


def start_xvfb(size, stderr=subprocess.DEVNULL):
    """Starts Xvfb with one screen of `size` ("1280x720"); returns the process and its display."""
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", size + "x24",
                             "-nolisten", "tcp"], pass_fds=(write_fd,), stderr=stderr)
    os.close(write_fd)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_fd, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read_fd)
    return xvfb, ":" + number.decode().strip()
