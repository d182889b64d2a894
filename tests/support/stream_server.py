#!/usr/bin/python3
"""A small HTTP stream server on 127.0.0.1 for the playback tests.

The first line on standard output is the chosen port (pass --port 0 for a free one). Every request
is then logged as one JSON object a line (method, path, user_agent, referer, status, and time, the
CLOCK_MONOTONIC seconds of its arrival, as Python's time.monotonic() in the test reads them), to the
file given by --log or else to standard output, flushed at once, so a test can check which headers
the engine really sent, and when.

Paths:
  /<file>              a file of --dir (default: the tests/data folder), with Content-Length and
                       single byte ranges; /clip.ts is the test clip
  /loop/<file>         the file sent again and again without a length, until the client goes away;
                       with --progress, the bytes sent so far are logged there as it goes
  /rounds/<n>/<file>   an MPEG-TS file as round n of an endless stream: its timestamps (PTS, DTS,
                       PCR) moved on by n times the file's duration and its continuity counters
                       carried on, so that rounds 0, 1, 2... play as one stream without a seam
  /protected/<file>    like /<file>, but 403 unless the request carries the User-Agent given by
                       --require-user-agent and the Referer given by --require-referer (each
                       check only when its flag is given)
  /protected/loop/<file>  both of the above
  /hang                accepts the request and never answers
  /html                answers 200 with a small text/html page
  /close               closes the connection at once without a byte
  /redirect?to=<url>   302 to the (percent-encoded) url, whatever its scheme
  /manifest.m3u8?segment=<url>  an HLS media playlist whose one 10 s segment is the url
  /live/<file>?window=<n>  a live HLS media playlist made from the VOD one in --dir: a window of
                       n segments (default 3) that slides on by one segment every target
                       duration from the first request for that path, without an end tag;
                       segment, key and map URIs become absolute paths of this server
  /xz/<file>           the file compressed with xz, as a compressed stream arrives
  /sdp?port=<n>        an SDP description of an RTP stream on UDP port n: whoever reads it as a
                       session listens there
  /dash-baseurl-only.mpd  a DASH manifest whose one Representation has only a BaseURL, which
                       libVLC 3.0.24's adaptive demuxer dereferences as NULL (SIGSEGV)
  /exec/<name>         answers 200; the stand-in programs of the sandbox tests report here
Anything else is 404. With --cert and --key the server speaks HTTPS. With --progress FILE, each
/loop/ answer appends {"path", "connection", "sent", "open"} lines to FILE whenever its count of
bytes sent has changed (looked at every 50 ms), and once more when the client has gone (open
false): once the socket buffers are full, the count grows only as fast as the client reads.

Standard library only.
"""

import argparse
import itertools
import json
import lzma
import os
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
import ssl
from urllib.parse import parse_qs, unquote, urlsplit

from serving import serve

CHUNK = 64 * 1024
TS_PACKET = 188
TS_CLOCK = 1 << 33  # PTS, DTS and the PCR base count 90 kHz ticks in 33 bits


class TsRounds:
    """One MPEG-TS file and how to make round n of it.

    The length of a round is what the video spans: the time from its first to its last frame,
    plus one frame. A clip whose audio lasts as long as its video (tools/make-clip.sh makes one)
    then joins itself exactly.
    """

    def __init__(self, data):
        if len(data) % TS_PACKET or not data or any(
                data[i] != 0x47 for i in range(0, len(data), TS_PACKET)):
            raise ValueError("not an MPEG-TS file of whole 188-byte packets")
        self.data = data
        self.payloads = {}  # pid -> packets with a payload: the continuity counter's step a round
        stamps = {}  # pid -> PTS of each PES start
        for pos in range(0, len(data), TS_PACKET):
            pid, afc, payload = self._header(data, pos)
            if afc & 1:
                self.payloads[pid] = self.payloads.get(pid, 0) + 1
            if payload is not None and data[pos + 1] & 0x40 and self._pes_flags(data, payload):
                stamps.setdefault(pid, []).append(read_stamp(data, payload + 9))
        # The stream with the most PES packets (the video: one a frame) sets the length.
        pts = max(stamps.values(), key=len, default=[])
        if len(pts) < 2:
            raise ValueError("no stream with timestamps in the file")
        self.duration = round((pts[-1] - pts[0]) % TS_CLOCK * len(pts) / (len(pts) - 1))

    @staticmethod
    def _header(data, pos):
        """(pid, adaptation field control, payload offset or None) of the packet at pos."""
        pid = ((data[pos + 1] & 0x1F) << 8) | data[pos + 2]
        afc = (data[pos + 3] >> 4) & 3
        start = pos + 4 + (1 + data[pos + 4] if afc & 2 else 0)
        return pid, afc, start if afc & 1 and start < pos + TS_PACKET else None

    @staticmethod
    def _pes_flags(data, payload):
        """PTS_DTS_flags of a PES header at payload, or 0 when it is none (a table section)."""
        if data[payload:payload + 3] != b"\x00\x00\x01" or payload + 14 > len(data):
            return 0
        return data[payload + 7] >> 6

    def round(self, n):
        out = bytearray(self.data)
        shift = n * self.duration
        for pos in range(0, len(out), TS_PACKET):
            pid, afc, payload = self._header(out, pos)
            step = n * self.payloads.get(pid, 0)
            out[pos + 3] = (out[pos + 3] & 0xF0) | ((out[pos + 3] + step) & 0x0F)
            if afc & 2 and out[pos + 4] and out[pos + 5] & 0x10:  # a PCR
                base = int.from_bytes(out[pos + 6:pos + 11], "big") >> 7
                base = (base + shift) % TS_CLOCK
                out[pos + 6:pos + 10] = (base >> 1).to_bytes(4, "big")
                out[pos + 10] = ((base & 1) << 7) | (out[pos + 10] & 0x7F)
            if payload is not None and out[pos + 1] & 0x40:
                flags = self._pes_flags(out, payload)
                if flags & 2:
                    write_stamp(out, payload + 9, read_stamp(out, payload + 9) + shift)
                if flags == 3:
                    write_stamp(out, payload + 14, read_stamp(out, payload + 14) + shift)
        return bytes(out)


def read_stamp(data, at):
    """A 33-bit PTS or DTS from its 5 bytes (marker bits in between)."""
    return (((data[at] >> 1) & 0x07) << 30 | data[at + 1] << 22 | (data[at + 2] >> 1) << 15
            | data[at + 3] << 7 | data[at + 4] >> 1)


def write_stamp(data, at, value):
    value %= TS_CLOCK
    data[at] = (data[at] & 0xF1) | ((value >> 29) & 0x0E)
    data[at + 1] = (value >> 22) & 0xFF
    data[at + 2] = ((value >> 14) & 0xFE) | 1
    data[at + 3] = (value >> 7) & 0xFF
    data[at + 4] = ((value << 1) & 0xFE) | 1


class Config:
    directory = ""
    user_agent = None
    referer = None
    log = None
    log_lock = threading.Lock()
    stopping = threading.Event()
    rounds = {}  # file path -> TsRounds
    rounds_lock = threading.Lock()
    progress = None
    connections = itertools.count()
    counters = {}  # connection -> (path, bytes sent, open) of each /loop/ answer
    live_started = {}  # /live/ path (query included) -> time of its first request
    live_lock = threading.Lock()
    compressed = {}  # file path -> its xz bytes


def log_progress():
    """Every 50 ms, the counts of the /loop/ answers that changed since the last time."""
    written = {}
    while not Config.stopping.wait(0.05):
        with Config.log_lock:
            changed = [(k, v) for k, v in Config.counters.items() if written.get(k) != v]
            for connection, (path, sent, still_open) in changed:
                Config.progress.write(json.dumps({"path": path, "connection": connection,
                                                  "sent": sent, "open": still_open}) + "\n")
                written[connection] = (path, sent, still_open)
            Config.progress.flush()


def absolute_uri(uri):
    """A playlist's relative URI as an absolute path of this server (files are at the top)."""
    return uri if "://" in uri or uri.startswith("/") else "/" + uri


def absolute_tag(line):
    """An EXT-X-KEY or EXT-X-MAP line with its URI attribute made absolute."""
    head, sep, rest = line.partition('URI="')
    if not sep:
        return line
    uri, _, tail = rest.partition('"')
    return '%sURI="%s"%s' % (head, absolute_uri(uri), tail)


def live_playlist(vod_text, elapsed, window):
    """The window of a VOD media playlist that is live `elapsed` seconds after its first request.

    It stops at the last segment (and stays there, still without an end tag)."""
    header, segments, pending, sticky = [], [], [], {}
    for raw in vod_text.splitlines():
        line = raw.strip()
        if not line or line in ("#EXTM3U", "#EXT-X-ENDLIST"):
            continue
        if line.startswith(("#EXT-X-MEDIA-SEQUENCE", "#EXT-X-PLAYLIST-TYPE")):
            continue
        if line.startswith(("#EXT-X-KEY", "#EXT-X-MAP")):
            line = absolute_tag(line)
            sticky[line.split(":", 1)[0]] = line
            pending.append(line)
        elif line.startswith("#EXTINF") or line.startswith("#EXT-X-DISCONTINUITY"):
            pending.append(line)
        elif line.startswith("#"):
            if not segments and not pending:
                header.append(line)
        else:
            segments.append((pending, absolute_uri(line), dict(sticky)))
            pending = []
    target = 10
    for line in header:
        if line.startswith("#EXT-X-TARGETDURATION:"):
            target = max(1, int(line.split(":", 1)[1]))
    window = max(1, min(window, len(segments)))
    first = min(int(elapsed / target), len(segments) - window)
    out = ["#EXTM3U"] + header + ["#EXT-X-MEDIA-SEQUENCE:%d" % first]
    for k in range(first, first + window):
        tags, uri, state = segments[k]
        if k == first:  # the key and map in force, wherever the VOD playlist set them
            out += [v for v in state.values() if v not in tags]
        out += tags + [uri]
    return ("\n".join(out) + "\n").encode()



# No SegmentBase, SegmentList or SegmentTemplate: libVLC 3.0.24 crashes on it.
DASH_BASEURL_ONLY = b"""<?xml version="1.0" encoding="UTF-8"?>
<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" mediaPresentationDuration="PT10S"
     minBufferTime="PT1S" profiles="urn:mpeg:dash:profile:isoff-on-demand:2011">
  <Period>
    <AdaptationSet mimeType="video/mp4">
      <Representation id="1" bandwidth="300000" codecs="avc1.42c01e" width="320" height="240">
        <BaseURL>clip.mp4</BaseURL>
      </Representation>
    </AdaptationSet>
  </Period>
</MPD>
"""


def sdp_for_port(port):
    """An SDP session of one RTP video stream (MPEG-TS, payload type 33) on a UDP port."""
    return ("v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=kestro test\r\nc=IN IP4 127.0.0.1\r\n"
            "t=0 0\r\nm=video %d RTP/AVP 33\r\n" % port).encode()


def log_request(entry):
    line = json.dumps(entry, ensure_ascii=False)
    with Config.log_lock:
        Config.log.write(line + "\n")
        Config.log.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KestroTestStream/1.0"

    def handle(self):
        try:
            super().handle()
        except (ConnectionResetError, BrokenPipeError, ConnectionAbortedError, ssl.SSLError):
            pass  # a player ended while its connection waited for the next request

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass  # our own JSON log replaces the default one on standard error

    def record(self, status):
        log_request({
            "method": self.command,
            "path": self.path,
            "user_agent": self.headers.get("User-Agent"),
            "referer": self.headers.get("Referer"),
            "range": self.headers.get("Range"),
            "status": status,
            "time": time.monotonic(),
        })

    def do_HEAD(self):
        self.handle_any(head=True)

    def do_GET(self):
        self.handle_any(head=False)

    def handle_any(self, head):
        path = unquote(urlsplit(self.path).path)
        try:
            if path == "/hang":
                self.record("hang")
                # Hold the connection open without a byte until the server stops.
                while not Config.stopping.wait(1.0):
                    pass
                return
            if path == "/close":
                self.record("close")
                self.close_connection = True
                try:
                    self.connection.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                return
            if path in ("/redirect", "/manifest.m3u8"):
                query = parse_qs(urlsplit(self.path).query)
                if path == "/redirect":
                    self.record(302)
                    self.send_response(302)
                    self.send_header("Location", query["to"][0])
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                body = ("#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n"
                        "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:10.0,\n%s\n#EXT-X-ENDLIST\n"
                        % query["segment"][0]).encode()
                self.send_body(200, "application/vnd.apple.mpegurl", body, head)
                return
            if path == "/sdp":
                port = int(parse_qs(urlsplit(self.path).query)["port"][0])
                self.send_body(200, "application/sdp", sdp_for_port(port), head)
                return
            if path == "/dash-baseurl-only.mpd":
                self.send_body(200, "application/dash+xml", DASH_BASEURL_ONLY, head)
                return
            if path.startswith("/exec/"):
                self.send_body(200, "text/plain", b"seen\n", head)
                return
            if path.startswith("/xz/"):
                file_path = self.resolve(path[len("/xz"):])
                if file_path is None:
                    self.send_body(404, "text/plain", b"not found\n", head)
                    return
                with Config.rounds_lock:
                    body = Config.compressed.get(file_path)
                    if body is None:
                        with open(file_path, "rb") as f:
                            body = Config.compressed[file_path] = lzma.compress(f.read())
                self.send_body(200, "application/x-xz", body, head)
                return
            if path == "/html":
                body = b"<!DOCTYPE html>\n<html><body><h1>Not a stream</h1></body></html>\n"
                self.send_body(200, "text/html; charset=utf-8", body, head)
                return

            if path.startswith("/live/"):
                self.send_live(path[len("/live"):], head)
                return
            if path.startswith("/rounds/"):
                self.send_round(path[len("/rounds/"):], head)
                return

            protected = False
            if path.startswith("/protected/"):
                protected = True
                path = path[len("/protected"):]
            loop = False
            if path.startswith("/loop/"):
                loop = True
                path = path[len("/loop"):]

            if protected and not self.headers_allowed():
                self.send_body(403, "text/plain", b"forbidden\n", head)
                return
            file_path = self.resolve(path)
            if file_path is None:
                self.send_body(404, "text/plain", b"not found\n", head)
                return
            if loop:
                self.send_loop(file_path, head)
            else:
                self.send_file(file_path, head)
        except (BrokenPipeError, ConnectionResetError, ConnectionAbortedError, ssl.SSLError):
            # The client went away (over TLS: an EOF in the middle of the stream).
            self.close_connection = True

    def headers_allowed(self):
        if Config.user_agent is not None and self.headers.get("User-Agent") != Config.user_agent:
            return False
        if Config.referer is not None and self.headers.get("Referer") != Config.referer:
            return False
        return True

    def resolve(self, path):
        name = path.lstrip("/")
        if not name or "/" in name or name in (".", ".."):
            return None
        full = os.path.join(Config.directory, name)
        return full if os.path.isfile(full) else None

    TYPES = {".ts": "video/mp2t", ".m3u8": "application/vnd.apple.mpegurl", ".mp4": "video/mp4",
             ".m4s": "video/iso.segment", ".aac": "audio/aac", ".mp3": "audio/mpeg"}

    def content_type(self, file_path):
        return self.TYPES.get(os.path.splitext(file_path)[1], "application/octet-stream")

    def send_body(self, status, content_type, body, head):
        self.record(status)
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not head:
            self.wfile.write(body)

    def send_file(self, file_path, head):
        size = os.path.getsize(file_path)
        start, end = 0, size - 1
        status = 200
        wanted = self.headers.get("Range")
        if wanted and wanted.startswith("bytes=") and "," not in wanted:
            first, _, last = wanted[len("bytes="):].partition("-")
            try:
                if first:
                    start = int(first)
                    end = min(int(last), size - 1) if last else size - 1
                elif last:  # a suffix: the last N bytes
                    start = max(0, size - int(last))
                status = 206
            except ValueError:
                start, end, status = 0, size - 1, 200
            if status == 206 and (start > end or start >= size):
                self.record(416)
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
        self.record(status)
        self.send_response(status)
        self.send_header("Content-Type", self.content_type(file_path))
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(end - start + 1))
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        self.end_headers()
        if head:
            return
        with open(file_path, "rb") as f:
            f.seek(start)
            left = end - start + 1
            while left > 0:
                data = f.read(min(CHUNK, left))
                if not data:
                    break
                self.wfile.write(data)
                left -= len(data)

    def send_round(self, rest, head):
        number, _, name = rest.partition("/")
        file_path = self.resolve("/" + name) if number.isdigit() else None
        if file_path is None:
            self.send_body(404, "text/plain", b"not found\n", head)
            return
        with Config.rounds_lock:
            rounds = Config.rounds.get(file_path)
            if rounds is None:
                with open(file_path, "rb") as f:
                    rounds = Config.rounds[file_path] = TsRounds(f.read())
        self.send_body(200, self.content_type(file_path), rounds.round(int(number)), head)

    def send_live(self, name, head):
        file_path = self.resolve(name)
        if file_path is None:
            self.send_body(404, "text/plain", b"not found\n", head)
            return
        query = parse_qs(urlsplit(self.path).query)
        window = int(query.get("window", ["3"])[0])
        with Config.live_lock:
            started = Config.live_started.setdefault(self.path, time.monotonic())
        with open(file_path, encoding="utf-8") as f:
            body = live_playlist(f.read(), time.monotonic() - started, window)
        self.send_body(200, "application/vnd.apple.mpegurl", body, head)

    def send_loop(self, file_path, head):
        with open(file_path, "rb") as f:
            data = f.read()
        self.record(200)
        self.send_response(200)
        self.send_header("Content-Type", self.content_type(file_path))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if head:
            return
        connection, sent = next(Config.connections), 0
        try:
            while not Config.stopping.is_set():
                for i in range(0, len(data), CHUNK):
                    self.wfile.write(data[i:i + CHUNK])
                    sent += len(data[i:i + CHUNK])
                    with Config.log_lock:
                        Config.counters[connection] = (self.path, sent, True)
        finally:
            with Config.log_lock:
                Config.counters[connection] = (self.path, sent, False)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: a free one)")
    parser.add_argument("--dir", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                      os.pardir, "data"),
                        help="folder whose files are served")
    parser.add_argument("--require-user-agent", default=None,
                        help="User-Agent that /protected/ paths require")
    parser.add_argument("--require-referer", default=None,
                        help="Referer that /protected/ paths require")
    parser.add_argument("--log", default=None, help="request log file (default: standard output)")
    parser.add_argument("--progress", default=None,
                        help="file for the bytes sent so far on /loop/ answers")
    parser.add_argument("--cert", default=None, help="certificate chain file: serve HTTPS")
    parser.add_argument("--key", default=None, help="private key of --cert")
    args = parser.parse_args()

    Config.directory = os.path.abspath(args.dir)
    Config.user_agent = args.require_user_agent
    Config.referer = args.require_referer
    Config.log = open(args.log, "a", encoding="utf-8") if args.log else sys.stdout
    if args.progress:
        Config.progress = open(args.progress, "a", encoding="utf-8")
        threading.Thread(target=log_progress, daemon=True).start()

    serve(Server(("127.0.0.1", args.port), Handler), args.cert, args.key, Config.stopping)


if __name__ == "__main__":
    main()
