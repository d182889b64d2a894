#!/usr/bin/env python3
"""Local playlist server for the tests: serves files and misbehaves on request, on 127.0.0.1 only.

Usage: http_server.py --root DIR [--port 0] [--cert FILE --key FILE] [--verbose]

The first line on standard output is the port it listens on (pass --port 0 for a free one).

GET /PATH serves the file DIR/PATH, shaped by query parameters:
  type=CT             Content-Type header (default: audio/x-mpegurl for .m3u, text/html for
                      .html, application/octet-stream otherwise); type=none sends no Content-Type
  status=N            response status (default 200)
  gzip=1              gzip the body and send Content-Encoding: gzip
  trickle=N           send the first N body bytes one at a time ...
  interval_ms=M       ... M ms apart (default 200), then the rest at once
  stall_after=N       send N body bytes, then stop sending and keep the connection open
  stall_headers=1     read the request and never answer
  require_user_agent=S / require_referrer=S
                      answer 403 unless the request's User-Agent / Referer header is exactly S
GET /generate?records=N serves an N-record playlist made up here (same query parameters apply);
  junk=N appends N bytes of 0xFF, made as they are sent (gzip, trickle and stall do not apply).
GET /headers answers with the request's headers, one a line.
GET /redirect?hops=N&to=URL answers 302 to /redirect?hops=N-1..., and at hops=0 to URL (any
scheme: the client must refuse what it should not follow); /redirect?loop=1 redirects to itself.
"""

import argparse
import gzip
import http.server
import os
import ssl
import sys
import time
import urllib.parse

from serving import serve

STALL_SECONDS = 120


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KestroTestServer/1"
    root = "."
    verbose = False

    def log_message(self, fmt, *args):  # quiet unless asked
        if self.verbose:
            sys.stderr.write("http_server: " + (fmt % args) + "\n")

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        if url.path == "/redirect":
            return self.redirect(query)
        if url.path == "/headers":
            return self.send_body(200, str(self.headers).encode("latin-1"), "text/plain", query)
        if query.get("stall_headers") == "1":
            time.sleep(STALL_SECONDS)
            return
        for header, key in (("User-Agent", "require_user_agent"), ("Referer", "require_referrer")):
            if key in query and self.headers.get(header) != query[key]:
                return self.send_body(403, b"forbidden\n", "text/plain", query)

        if url.path == "/generate":
            count = int(query.get("records", "10"))
            lines = ["#EXTM3U"]
            for i in range(count):
                lines.append('#EXTINF:-1 tvg-id="Gen%d.in",Generated %d' % (i, i))
                lines.append("http://127.0.0.1/stream/%d.m3u8" % i)
            body = ("\r\n".join(lines) + "\r\n").encode("utf-8")
            if "junk" in query:
                return self.send_junk(body, int(query["junk"]), query)
            return self.send_body(int(query.get("status", "200")), body, "audio/x-mpegurl", query)

        relative = urllib.parse.unquote(url.path).lstrip("/")
        path = os.path.realpath(os.path.join(self.root, relative))
        if not path.startswith(os.path.realpath(self.root) + os.sep) or not os.path.isfile(path):
            return self.send_body(404, b"<html><body>Not Found</body></html>\n", "text/html", query)
        with open(path, "rb") as f:
            body = f.read()
        default_type = "application/octet-stream"
        if path.endswith(".m3u"):
            default_type = "audio/x-mpegurl"
        elif path.endswith(".html"):
            default_type = "text/html"
        self.send_body(int(query.get("status", "200")), body, default_type, query)

    def redirect(self, query):
        if query.get("loop") == "1":
            location = self.path  # to itself, for ever
            self.send_response(302)
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        hops = int(query.get("hops", "1"))
        target = query.get("to", "/")
        if hops > 1:
            location = "/redirect?" + urllib.parse.urlencode({"hops": hops - 1, "to": target})
        else:
            location = target
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def send_junk(self, body, junk, query):
        self.send_response(int(query.get("status", "200")))
        self.send_header("Content-Type", query.get("type", "audio/x-mpegurl"))
        self.send_header("Content-Length", str(len(body) + junk))
        self.end_headers()
        step = b"\xff" * (1 << 20)
        try:
            self.wfile.write(body)
            while junk > 0:
                self.wfile.write(step[:junk])
                junk -= len(step)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def send_body(self, status, body, default_type, query):
        if query.get("gzip") == "1":
            body = gzip.compress(body)
        self.send_response(status)
        content_type = query.get("type", default_type)
        if content_type != "none":
            self.send_header("Content-Type", content_type)
        if query.get("gzip") == "1":
            self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            sent = 0
            trickle = int(query.get("trickle", "0"))
            interval = int(query.get("interval_ms", "200")) / 1000.0
            while sent < min(trickle, len(body)):
                self.wfile.write(body[sent:sent + 1])
                self.wfile.flush()
                sent += 1
                time.sleep(interval)
            if "stall_after" in query:
                stop = min(len(body), max(sent, int(query["stall_after"])))
                self.wfile.write(body[sent:stop])
                self.wfile.flush()
                time.sleep(STALL_SECONDS)
                return
            self.wfile.write(body[sent:])
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass  # the client gave up, which is what some tests want


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Clients that refuse our certificate or hang up early are part of the tests.
        if Handler.verbose:
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description="Local playlist server for the tests")
    parser.add_argument("--root", default=".")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()

    Handler.root = args.root
    Handler.verbose = args.verbose
    serve(Server(("127.0.0.1", args.port), Handler), args.cert, args.key)


if __name__ == "__main__":
    main()
