#!/usr/bin/python3
"""A misbehaving playlist and stream server on 127.0.0.1 for the fault tests.

Usage: fault_server.py [--port 0] [--dir DIR] [--log FILE] [--cert FILE --key FILE]
                       [--default trickle|file:NAME]

The first line on standard output is the chosen port (pass --port 0 for a free one). Every request
is logged to --log as one JSON object a line ({"path": ..., "user_agent": ...}), flushed at once.

Paths:
  /reset              Content-Length 200000, 4096 bytes of a valid playlist, then a TCP reset
  /cut                the same, but the connection is closed normally (FIN) instead
  /redirect-loop      302 to itself, for ever
  /ping /pong         302 to each other
  /bomb?mib=N         N MiB of zeros (default 1024) gzip-compressed (about N KiB on the wire),
                      sent with Content-Encoding: gzip; made once per size, on first use
  /big?bytes=N        N bytes of playlist; length=0 sends no Content-Length (closes at the end)
  /hang               reads the request and never answers
  /trickle            a valid playlist, one line every interval_ms (default 200), for ever
  /stall?file=NAME&after=N  the first N bytes of DIR/NAME, then silence with the connection open
  /garbage?bytes=N    N random bytes as video/mp2t
  /file/NAME?type=CT  DIR/NAME as it is (Content-Type CT, default audio/x-mpegurl)
Any other path: --default (trickle, or file:NAME for DIR/NAME), else 404.

Standard library only.
"""

import argparse
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from serving import serve  # noqa: E402 - tests/support is not a package

PLAYLIST_RECORD = '#EXTINF:-1 tvg-id="Fault.in",Fault Channel %d\r\nhttp://127.0.0.1/fault/%d.m3u8\r\n'


def playlist_bytes(size):
    out = bytearray(b"#EXTM3U\r\n")
    i = 0
    while len(out) < size:
        out += (PLAYLIST_RECORD % (i, i)).encode()
        i += 1
    return bytes(out[:size])


class Config:
    directory = "."
    default = None
    log = None
    log_lock = threading.Lock()
    stopping = threading.Event()
    bombs = {}
    bombs_lock = threading.Lock()


def gzip_bomb(mib):
    with Config.bombs_lock:
        if mib not in Config.bombs:
            # After a full flush the compressor starts afresh, so every further MiB of zeros
            # compresses to the very same bytes: one is made and repeated, which takes well under
            # a second instead of compressing the whole GiB.
            zeros = bytes(1 << 20)
            compressor = zlib.compressobj(9, zlib.DEFLATED, -15)  # raw deflate, framed below
            first = compressor.compress(zeros) + compressor.flush(zlib.Z_FULL_FLUSH)
            repeat = compressor.compress(zeros) + compressor.flush(zlib.Z_FULL_FLUSH)
            end = compressor.flush(zlib.Z_FINISH)
            crc = 0
            for _ in range(mib):
                crc = zlib.crc32(zeros, crc)
            header = b"\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff"
            trailer = struct.pack("<II", crc, (mib << 20) & 0xFFFFFFFF)
            Config.bombs[mib] = header + first + repeat * (mib - 1) + end + trailer
        return Config.bombs[mib]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KestroFaultServer/1"

    def log_message(self, fmt, *args):  # noqa: A002 - the base class's name
        pass

    def record(self):
        if Config.log is None:
            return
        entry = {"path": self.path, "user_agent": self.headers.get("User-Agent"),
                 "time": time.time()}
        with Config.log_lock:
            Config.log.write(json.dumps(entry) + "\n")
            Config.log.flush()

    def do_GET(self):
        self.record()
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        try:
            self.route(url.path, query)
        except (BrokenPipeError, ConnectionResetError, ConnectionAbortedError, ssl.SSLError,
                socket.timeout):
            self.close_connection = True

    def route(self, path, query):
        if path in ("/reset", "/cut"):
            return self.cut_short(reset=(path == "/reset"))
        if path == "/redirect-loop":
            return self.redirect("/redirect-loop")
        if path == "/ping":
            return self.redirect("/pong")
        if path == "/pong":
            return self.redirect("/ping")
        if path == "/bomb":
            body = gzip_bomb(int(query.get("mib", "1024")))
            return self.send_body(200, body, "audio/x-mpegurl", {"Content-Encoding": "gzip"})
        if path == "/big":
            body = playlist_bytes(int(query.get("bytes", "1048576")))
            if query.get("length") == "0":
                return self.send_unsized(body)
            return self.send_body(200, body, "audio/x-mpegurl")
        if path == "/hang":
            return self.hang()
        if path == "/trickle":
            return self.trickle(int(query.get("interval_ms", "200")))
        if path == "/stall":
            full = self.resolve(query.get("file", "clip.ts"))
            if full is None:
                return self.send_body(404, b"not found\n", "text/plain")
            with open(full, "rb") as f:
                data = f.read(int(query.get("after", "65536")))
            self.send_response(200)
            self.send_header("Content-Type", "video/mp2t")
            self.send_header("Content-Length", str(os.path.getsize(full)))
            self.end_headers()
            self.wfile.write(data)
            self.wfile.flush()
            return self.hang()
        if path == "/garbage":
            return self.send_body(200, os.urandom(int(query.get("bytes", "1048576"))), "video/mp2t")
        if path.startswith("/file/"):
            return self.send_file(urllib.parse.unquote(path[len("/file/"):]), query)
        if Config.default == "trickle":
            return self.trickle(int(query.get("interval_ms", "200")))
        if Config.default and Config.default.startswith("file:"):
            return self.send_file(Config.default[len("file:"):], query)
        return self.send_body(404, b"<html><body>Not Found</body></html>\n", "text/html")

    def resolve(self, name):
        if not name or "/" in name or name in (".", ".."):
            return None
        full = os.path.join(Config.directory, name)
        return full if os.path.isfile(full) else None

    def send_file(self, name, query):
        full = self.resolve(name)
        if full is None:
            return self.send_body(404, b"<html><body>Not Found</body></html>\n", "text/html")
        with open(full, "rb") as f:
            body = f.read()
        self.send_body(200, body, query.get("type", "audio/x-mpegurl"))

    def send_body(self, status, body, content_type, extra=None):
        self.send_response(status)
        if content_type != "none":
            self.send_header("Content-Type", content_type)
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def send_unsized(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "audio/x-mpegurl")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        for i in range(0, len(body), 1 << 16):
            self.wfile.write(body[i:i + (1 << 16)])
        self.wfile.flush()

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def cut_short(self, reset):
        self.send_response(200)
        self.send_header("Content-Type", "audio/x-mpegurl")
        self.send_header("Content-Length", "200000")
        self.end_headers()
        self.wfile.write(playlist_bytes(4096))
        self.wfile.flush()
        time.sleep(0.05)
        self.close_connection = True
        if reset:
            # SO_LINGER with a zero time-out turns close() into a reset.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
            self.connection.close()
        else:
            self.connection.shutdown(socket.SHUT_RDWR)

    def hang(self):
        self.close_connection = True
        while not Config.stopping.wait(0.5):
            pass

    def trickle(self, interval_ms):
        self.send_response(200)
        self.send_header("Content-Type", "audio/x-mpegurl")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        self.wfile.write(b"#EXTM3U\r\n")
        self.wfile.flush()
        i = 0
        while not Config.stopping.wait(interval_ms / 1000.0):
            self.wfile.write((PLAYLIST_RECORD % (i, i)).encode())
            self.wfile.flush()
            i += 1


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # clients that give up, refuse our certificate or reset are what the tests do


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--dir", default=".")
    parser.add_argument("--log", default=None)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--default", default=None)
    args = parser.parse_args()

    Config.directory = os.path.abspath(args.dir)
    Config.default = args.default
    Config.log = open(args.log, "a", encoding="utf-8") if args.log else None
    serve(Server(("127.0.0.1", args.port), Handler), args.cert, args.key, Config.stopping)


if __name__ == "__main__":
    main()
