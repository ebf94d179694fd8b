"""Local HTTP(S) servers for the native HTTP integration tests.

Usage: http_server.py CERT_DIR
Serves on 127.0.0.1 only: plain HTTP, HTTPS with a self-signed certificate,
HTTPS with a certificate of the test CA, and HTTPS requiring a client
certificate of that CA. Prints "pid http self ca mtls" (ports) on one line,
then serves until killed or for at most 300 seconds.
"""
import base64
import gzip
import json
import os
import signal
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", content_type="text/plain; charset=utf-8", extra=()):
        self.send_response(status)
        if content_type is not None:
            self.send_header("Content-Type", content_type)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        # A request sent through this server as a proxy names its target in
        # absolute form ("http://shop.example.com/..."): the tests reach made-up
        # host names that way and are answered as if by those hosts.
        url = urlparse(self.path)
        if url.scheme:
            url = urlparse(url.path + ("?" + url.query if url.query else ""))
        query = parse_qs(url.query)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if "set-cookie" in query:
            # Any path answers with the Set-Cookie line it is given.
            self.reply(200, b"", extra=[("Set-Cookie", query["set-cookie"][0])])
        elif url.path.endswith("/echo"):  # under any folder, for the cookie paths
            data = {
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": base64.b64encode(body).decode(),
            }
            self.reply(200, json.dumps(data).encode(), "application/json",
                       [("X-Mixed-Case", "yes"), ("Set-Cookie", "fromserver=1; Path=/")])
        elif url.path == "/bytes":
            ct = query.get("ct", [None])[0]
            self.reply(int(query.get("status", ["200"])[0]), bytes.fromhex(query.get("hex", [""])[0]), ct)
        elif url.path == "/redirect-to":
            location = query.get("to", ["/echo"])[0]
            self.reply(int(query.get("status", ["302"])[0]), b"", extra=[("Location", location)])
        elif url.path == "/redirect":
            self.reply(302, b"", extra=[("Location", "/echo")])
        elif url.path == "/to-file":
            self.reply(302, b"", extra=[("Location", "file:///etc/hostname")])
        elif url.path == "/trickle":
            # Five pieces of the body, `gap` seconds apart.
            gap = float(query.get("gap", ["0.2"])[0])
            self.send_response(200)
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Content-Length", "5")
            self.end_headers()
            for piece in b"abcde":
                self.wfile.write(bytes([piece]))
                self.wfile.flush()
                time.sleep(gap)
        elif url.path == "/stall":
            # The head and part of the body, then nothing for `s` seconds.
            self.send_response(200)
            self.send_header("Content-Type", "text/plain; charset=utf-8")
            self.send_header("Content-Length", "100")
            self.end_headers()
            self.wfile.write(b"partial")
            self.wfile.flush()
            time.sleep(float(query.get("s", ["3"])[0]))
            self.close_connection = True  # the rest of the body never comes
        elif url.path == "/gzip":
            self.reply(200, gzip.compress("zipped ü".encode()), extra=[("Content-Encoding", "gzip")])
        elif url.path == "/moved":
            self.reply(302, b"the body of the redirect", extra=[("Location", "/bytes?hex=414243")])
        elif url.path == "/slow":
            time.sleep(float(query.get("s", ["3"])[0]))
            self.close_connection = True  # the rest of the body never comes
            self.reply(200, b"late")
        elif url.path == "/big":
            size = int(query.get("n", ["1024"])[0])
            self.reply(200, b"x" * size, "application/octet-stream")
        else:
            self.reply(404, b"nothing here")

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = handle_any


def serve(context=None):
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if context is not None:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def tls(cert_dir, name, client_ca=None):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(cert_dir, name + ".crt"), os.path.join(cert_dir, name + ".key"))
    if client_ca:
        context.verify_mode = ssl.CERT_REQUIRED
        context.load_verify_locations(os.path.join(cert_dir, client_ca))
    return context


def main():
    cert_dir = sys.argv[1]
    ports = [
        serve(),
        serve(tls(cert_dir, "self")),
        serve(tls(cert_dir, "server")),
        serve(tls(cert_dir, "server", client_ca="ca.crt")),
    ]
    print(os.getpid(), *ports, flush=True)
    signal.signal(signal.SIGTERM, lambda *a: os._exit(0))
    time.sleep(300)


if __name__ == "__main__":
    main()
