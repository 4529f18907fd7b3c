#!/usr/bin/python3
"""A local HTTPS server for the model download tests.

Usage: model_server.py CERT KEY [--ipv6-404] [--stalled ADDRESS]

Binds 127.0.0.1 on a free port and prints the port on the first line of its
standard output. With --ipv6-404 it also binds [::1] on the same port and
answers 404 to everything there, so a client that tries IPv6 first fails.
With --stalled it also listens on ADDRESS (another loopback IPv4 address)
at the same port without ever accepting, its queue kept full, so that a
connection to it neither succeeds nor is refused until the client gives up.

Paths (the last segment is the file name and is ignored):
  /bytes/N/...          200, N bytes of the pattern (byte i is i % 251)
  /slow/N/MS/...        the same, sleeping MS ms after each 64 KiB block
  /short/N/...          announces N bytes, sends N - 1000, closes
  /stall/N/...          announces N bytes, sends 100,000, then waits
  /status/CODE/...      that status with a short body
  /redirect/K/REST      302 to /redirect/K-1/REST, or to /REST when K is 1
  /endless-redirect/REST  302 to /REST with a body that never ends
  /host/NAME/REST       302 to https://NAME:PORT/REST
"""
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BLOCK = 65536
BASE = bytes(range(251)) * (BLOCK // 251 + 2)


def pattern(offset, length):
    start = offset % 251
    return BASE[start:start + length]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, announced, sent, pause=0.0, then_wait=False):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(announced))
        self.end_headers()
        offset = 0
        try:
            while offset < sent:
                n = min(BLOCK, sent - offset)
                self.wfile.write(pattern(offset, n))
                self.wfile.flush()
                offset += n
                if pause:
                    time.sleep(pause)
            if then_wait:
                time.sleep(600)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass
        self.close_connection = True

    def redirect(self, location):
        body = b"moved"
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def endless_redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            while True:
                self.wfile.write(BASE[:BLOCK])
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            pass
        self.close_connection = True

    def do_GET(self):
        parts = self.path.lstrip("/").split("/")
        kind = parts[0]
        try:
            if kind == "bytes":
                n = int(parts[1])
                self.send_body(n, n)
            elif kind == "slow":
                n = int(parts[1])
                self.send_body(n, n, pause=int(parts[2]) / 1000.0)
            elif kind == "short":
                n = int(parts[1])
                self.send_body(n, max(0, n - 1000))
            elif kind == "stall":
                n = int(parts[1])
                self.send_body(n, min(n, 100000), then_wait=True)
            elif kind == "status":
                body = b"no"
                self.send_response(int(parts[1]))
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
            elif kind == "redirect":
                k = int(parts[1])
                rest = "/".join(parts[2:])
                self.redirect("/" + rest if k <= 1 else "/redirect/%d/%s" % (k - 1, rest))
            elif kind == "endless-redirect":
                self.endless_redirect("/" + "/".join(parts[1:]))
            elif kind == "host":
                rest = "/".join(parts[2:])
                self.redirect("https://%s:%d/%s" % (parts[1], self.server.server_address[1], rest))
            else:
                self.send_error(404)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


class NotFound(Handler):
    def do_GET(self):
        self.send_error(404)


class V6Server(ThreadingHTTPServer):
    address_family = socket.AF_INET6


def serve(server, context):
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()


def stalled_listener(address, port):
    """A listener whose queue of one is full: later connections hang."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind((address, port))
    listener.listen(0)
    fillers = []
    for _ in range(3):
        filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        filler.setblocking(False)
        filler.connect_ex((address, port))
        fillers.append(filler)
    time.sleep(0.2)
    return listener, fillers


def main():
    cert, key = sys.argv[1], sys.argv[2]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    v4 = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    port = v4.server_address[1]
    serve(v4, context)
    options = sys.argv[3:]
    if "--ipv6-404" in options:
        serve(V6Server(("::1", port), NotFound), context)
    if "--stalled" in options:
        kept = stalled_listener(options[options.index("--stalled") + 1], port)  # held while we run
    print(port, flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
