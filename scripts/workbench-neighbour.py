#!/usr/bin/env python3
"""A stand-in for a developer's open workbench beside the test suite.

Listens on the fixed ports of the program's local services (a port already
taken is left to its owner), accepts every connection and closes it at once,
and, when scripts/test-under-load made /tmp/azurite for it, appends Azurite
debug-log lines there as a running Azurite would. A test that reaches any of
these instead of its own private peers and folders sees foreign answers.
Runs until killed.
"""
import os
import selectors
import socket
import time

PORTS = [7071, 7072, 10000, 10001, 10002, 5672, 1433, 8081]
AZURITE_DIR = "/tmp/azurite"


def listen(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        s.close()
        return None
    s.listen(64)
    s.setblocking(False)
    return s


def main():
    sel = selectors.DefaultSelector()
    for port in PORTS:
        s = listen(port)
        if s:
            sel.register(s, selectors.EVENT_READ)
    log = None
    if os.path.exists(os.path.join(AZURITE_DIR, "marker")):
        log = open(os.path.join(AZURITE_DIR, "debug.log"), "a", buffering=1)
    n = 0
    next_line = time.monotonic()
    while True:
        for key, _ in sel.select(timeout=0.5):
            try:
                conn, _ = key.fileobj.accept()
                conn.close()
            except OSError:
                pass
        if log and time.monotonic() >= next_line:
            n += 1
            stamp = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime())
            log.write(f"{stamp}\tinfo: neighbour{n:06d} RequestMethod=PUT "
                      f"RequestURL=http://127.0.0.1:10000/devstoreaccount1/neighbour/blob{n}\n")
            next_line = time.monotonic() + 0.5


if __name__ == "__main__":
    main()
