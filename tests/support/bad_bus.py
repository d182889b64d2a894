#!/usr/bin/python3
"""Session buses that misbehave, on a unix socket of their own, for the program's start-up:

  bad_bus.py refusing PATH          accepts each connection and closes it at once
  bad_bus.py silent PATH            accepts each connection, reads it and never answers (a wedged
                                    bus daemon)
  bad_bus.py slow PATH ADDRESS S    passes each connection on to the real bus at ADDRESS
                                    (unix:path= or unix:abstract=), holding everything the bus sends back for the
                                    connection's first S seconds

Prints "ready" on standard output once PATH listens; runs until it is killed.
"""

import os
import socket
import sys
import threading
import time


def pump(source, target, hold_until=None):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            if hold_until is not None:
                delay = hold_until - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
            target.sendall(data)
    except OSError:
        pass
    finally:
        for s in (source, target):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def drain(conn):
    try:
        while conn.recv(65536):
            pass
    except OSError:
        pass


def socket_name(address):
    """The socket of a unix:path= or unix:abstract= address, as socket.connect takes it."""
    for param in address[len("unix:"):].split(","):
        key, _, value = param.partition("=")
        if key == "path":
            return value
        if key == "abstract":
            return "\0" + value
    raise SystemExit("not a unix socket address: " + address)


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if os.path.exists(path):
        os.unlink(path)
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    server.listen(64)
    print("ready", flush=True)
    held = []
    while True:
        conn, _ = server.accept()
        if mode == "refusing":
            conn.close()
        elif mode == "silent":
            held.append(conn)
            threading.Thread(target=drain, args=(conn,), daemon=True).start()
        elif mode == "slow":
            address, seconds = sys.argv[3], float(sys.argv[4])
            hold_until = time.monotonic() + seconds
            bus = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            bus.connect(socket_name(address))
            threading.Thread(target=pump, args=(conn, bus), daemon=True).start()
            threading.Thread(target=pump, args=(bus, conn, hold_until), daemon=True).start()
        else:
            raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()
