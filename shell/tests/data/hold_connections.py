#!/usr/bin/python3
"""Holds many unfinished HTTP requests open against a local server.

Usage: hold_connections.py PORT COUNT

Waits for a first line on its standard input, then opens up to COUNT
connections to 127.0.0.1:PORT, a few at a time, as fast as the server
takes them, and sends on each the start of a request that never ends
("GET / HTTP/1.1" and part of a Host header). Once COUNT are made, or none
more was made for two seconds, it prints "held N" (N: the connections made)
and waits for a second line on its standard input (or its end); then it
closes them all, prints "closed" and ends.
"""
import errno
import resource
import select
import socket
import sys
import time

UNFINISHED = b"GET / HTTP/1.1\r\nHost: 127.0"
AT_ONCE = 32
PATIENCE = 2.0


def main():
    port, count = int(sys.argv[1]), int(sys.argv[2])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < count + AT_ONCE + 64:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + AT_ONCE + 64), hard))
    sys.stdin.readline()
    pending = {}
    made = []
    last = time.monotonic()
    while len(made) < count and time.monotonic() - last < PATIENCE:
        while len(pending) < AT_ONCE and len(made) + len(pending) < count:
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setblocking(False)
            if s.connect_ex(("127.0.0.1", port)) not in (0, errno.EINPROGRESS):
                s.close()
                continue
            pending[s.fileno()] = s
        poller = select.poll()
        for fd in pending:
            poller.register(fd, select.POLLOUT)
        for fd, _ in poller.poll(100):
            s = pending.pop(fd)
            if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                try:
                    s.send(UNFINISHED)
                except OSError:
                    pass
                made.append(s)
                last = time.monotonic()
            else:
                s.close()
    print("held %d" % len(made), flush=True)
    sys.stdin.readline()
    for s in made + list(pending.values()):
        s.close()
    print("closed", flush=True)


if __name__ == "__main__":
    main()
