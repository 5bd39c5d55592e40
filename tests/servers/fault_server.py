#!/usr/bin/env python3
"""Scripted HTTP(S) server for what nginx cannot do on cue: bodies cut off or dripped, redirect
chains and loops, statuses without a body, gzip that is always (or wrongly) applied, huge bodies.

With --static-dir, first writes the files that nginx serves (the same bytes as here).
Listens on four loopback ports picked by the system and writes them to --port-file as
"https=N untrusted=N http=N slowtls=N" once every socket is listening:
  https      TLS with the test CA's server certificate
  untrusted  TLS with a certificate from a CA that the test bundle does not hold
  http       plain HTTP (for the HTTP_PROXY tests)
  slowtls    accepts TCP, then never finishes a TLS handshake: it dribbles the start of a
             handshake record, one byte every 3 s, so that no per-read time-out ever runs out
The first three serve the same paths (see Handler.routes); /slow-file sends a file from
nginx's web root (the parent of --static-dir) at a set pace, and /stale-cache/ serves that
root as an edge cache would that kept some files of an earlier release.
"""

import argparse
import gzip
import http.server
import os
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import zlib

LINES = b"".join(b"line %06d of the gzip sample\n" % i for i in range(4000))


def huge_block(index, base=[]):
    """1 MiB block `index` of the huge body: a fixed pattern rotated by index % 251."""
    if not base:
        base.append(bytes(((j * 131) + (j >> 8)) & 0xFF for j in range(1 << 20)))
    shift = index % 251
    return base[0][shift:] + base[0][:shift]


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fault"
    sys_version = ""

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("fault_server: " + (fmt % args) + "\n")

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        self.query = urllib.parse.parse_qs(url.query)
        route = self.routes.get(url.path)
        if route is None and url.path.startswith("/stale-cache/"):
            route = Handler.stale_cache
        try:
            if route is None:
                self.send_body(404, b"not found\n")
            else:
                route(self)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, TimeoutError):
            self.close_connection = True

    def arg(self, name, default):
        return int(self.query.get(name, [default])[0])

    def send_body(self, status, body, headers=()):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def hello(self):
        self.send_body(200, b"hello from the fault server\n", [("Content-Type", "text/plain")])

    def headers_echo(self):
        self.send_body(200, bytes(self.headers), [("Content-Type", "text/plain")])

    def hops(self):
        # A chain of n redirects, cycling through every status we follow and every form of
        # Location reference, so that one chain exercises all of them.
        n = self.arg("n", 0)
        if n <= 0:
            self.send_body(200, b"arrived after hops\n")
            return
        host = self.headers.get("Host")
        scheme = "http" if self.server.plain else "https"
        forms = [
            "%s://%s/hops?n=%d" % (scheme, host, n - 1),  # absolute
            "//%s/hops?n=%d" % (host, n - 1),  # scheme-relative
            "/hops?n=%d" % (n - 1),  # absolute path
            "hops?n=%d" % (n - 1),  # relative path
            "?n=%d" % (n - 1),  # query only
            "./sub/../hops?n=%d" % (n - 1),  # dot segments
        ]
        statuses = [301, 302, 303, 307, 308]
        self.send_body(statuses[n % len(statuses)], b"", [("Location", forms[n % len(forms)])])

    def loop(self):
        self.send_body(302, b"round and round\n", [("Location", "/loop")])

    def redirect_to(self):
        self.send_body(302, b"", [("Location", self.query["url"][0])])

    def no_location(self):
        self.send_body(302, b"moved, but not saying where\n")

    def status(self):
        code = self.arg("code", 200)
        self.send_response(code)
        if code not in (204, 304):
            self.send_header("Content-Length", "0")
        self.end_headers()

    def not_found_here(self):
        self.send_body(404, b"not here\n")

    def cut(self):
        # Promises twice what it sends, then closes.
        n = self.arg("len", 5000)
        self.send_response(200)
        self.send_header("Content-Length", str(2 * n))
        self.end_headers()
        self.wfile.write(b"x" * n)
        self.wfile.flush()
        self.close_connection = True

    def cut_chunked(self):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for _ in range(3):
            self.wfile.write(b"400\r\n" + b"y" * 0x400 + b"\r\n")
        self.wfile.flush()
        self.close_connection = True  # no terminal chunk

    def drip(self):
        n = self.arg("bytes", 100)
        pause = self.arg("ms", 50) / 1000.0
        self.send_response(200)
        self.send_header("Content-Length", str(n))
        self.end_headers()
        self.wfile.flush()
        for _ in range(n):
            self.wfile.write(b"d")
            self.wfile.flush()
            time.sleep(pause)

    def slow_file(self):
        # A file that the tests published under nginx's web root, sent at a steady pace (kib
        # KiB every ms milliseconds), so that a download lasts long enough to be watched.
        root = self.server.www_root
        name = self.query.get("path", [""])[0]
        path = os.path.realpath(os.path.join(root or "/nonexistent", name))
        if not root or not path.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(path):
            self.send_body(404, b"no such published file\n")
            return
        with open(path, "rb") as f:
            data = f.read()
        step = self.arg("kib", 64) * 1024
        pause = self.arg("ms", 50) / 1000.0
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        for at in range(0, len(data), step):
            self.wfile.write(data[at:at + step])
            self.wfile.flush()
            time.sleep(pause)

    def stale_cache(self):
        # An edge cache in front of nginx's web root that kept some files of an earlier release:
        # /stale-cache/SITE/PATH answers with SITE/stale-edge/PATH when that file exists, else
        # with SITE/PATH, the origin's. A request that asks past caches (a "vh-fresh" query or
        # Cache-Control: no-cache) always gets the origin's, as a cache keyed on the whole URL
        # or honouring no-cache does.
        root = os.path.realpath(self.server.www_root or "/nonexistent")
        site, _, rest = urllib.parse.urlsplit(self.path).path[len("/stale-cache/"):].partition("/")
        fresh = "vh-fresh" in self.query or "no-cache" in (self.headers.get("Cache-Control") or "")
        candidates = [os.path.join(root, site, rest)]
        if not fresh:
            candidates.insert(0, os.path.join(root, site, "stale-edge", rest))
        for candidate in candidates:
            path = os.path.realpath(candidate)
            if path.startswith(root + os.sep) and os.path.isfile(path):
                with open(path, "rb") as f:
                    self.send_body(200, f.read())
                return
        self.send_body(404, b"not found\n")

    def stall(self):
        self.send_response(200)
        self.send_header("Content-Length", "10")
        self.end_headers()
        self.wfile.flush()
        time.sleep(self.arg("s", 5))

    def head_drip(self):
        # The status line and part of a header at once, then one byte of that header every
        # `ms` (3 s): a client whose time-outs restart on every byte never gives up.
        pause = self.arg("ms", 3000) / 1000.0
        self.wfile.write(b"HTTP/1.1 200 OK\r\nX-Slow: ")
        self.wfile.flush()
        for _ in range(self.arg("bytes", 40)):
            time.sleep(pause)
            self.wfile.write(b"z")
            self.wfile.flush()
        self.close_connection = True

    def reset(self):
        # Nothing, then a TCP reset after `ms`: a transport failure of its own, not a time-out.
        time.sleep(self.arg("ms", 1000) / 1000.0)
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True

    def slow_head(self):
        time.sleep(self.arg("s", 5))
        self.send_body(200, b"too late\n")

    def gzip_always(self):
        # Compressed whatever the request asked for: proves the client really decodes.
        self.send_body(200, gzip.compress(LINES), [("Content-Encoding", "gzip")])

    def gzip_corrupt(self):
        body = bytearray(gzip.compress(LINES))
        body[len(body) // 2] ^= 0xFF
        body[len(body) // 2 + 1] ^= 0x55
        self.send_body(200, bytes(body), [("Content-Encoding", "gzip")])

    def gzip_truncated(self):
        body = gzip.compress(LINES)
        self.send_body(200, body[: len(body) // 2], [("Content-Encoding", "gzip")])

    def gzip_bomb(self, cache={}):
        # `mib` MiB of zeros, gzip-compressed (about 1 KiB per MiB): a small download that
        # inflates past any sane limit.
        mib = self.arg("mib", 300)
        if mib not in cache:
            packer = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
            zeros = bytes(1 << 20)
            cache[mib] = b"".join(packer.compress(zeros) for _ in range(mib)) + packer.flush()
        self.send_body(200, cache[mib], [("Content-Encoding", "gzip")])

    def brotli(self):
        self.send_body(200, b"\x0b\x02\x80hello\x03", [("Content-Encoding", "br")])

    def huge(self):
        mib = self.arg("mib", 16)
        self.send_response(200)
        self.send_header("Content-Length", str(mib << 20))
        self.end_headers()
        for i in range(mib):
            self.wfile.write(huge_block(i))

    routes = {
        "/hello": hello,
        "/headers": headers_echo,
        "/hops": hops,
        "/loop": loop,
        "/redirect-to": redirect_to,
        "/no-location": no_location,
        "/status": status,
        "/not-here": not_found_here,
        "/cut": cut,
        "/cut-chunked": cut_chunked,
        "/drip": drip,
        "/slow-file": slow_file,
        "/stall": stall,
        "/slow-head": slow_head,
        "/head-drip": head_drip,
        "/reset": reset,
        "/gzip": gzip_always,
        "/gzip-corrupt": gzip_corrupt,
        "/gzip-truncated": gzip_truncated,
        "/gzip-bomb": gzip_bomb,
        "/brotli": brotli,
        "/huge": huge,
    }


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    www_root = None  # nginx's web root, the parent of --static-dir

    def __init__(self, context, verbose):
        self.context = context
        self.plain = context is None
        self.verbose = verbose
        super().__init__(("127.0.0.1", 0), Handler)

    def finish_request(self, request, client_address):
        # The TLS handshake runs here, in the connection's own thread, so a client that
        # refuses our certificate never holds up the accept loop.
        try:
            if self.context is not None:
                request.settimeout(30)
                request = self.context.wrap_socket(request, server_side=True)
            super().finish_request(request, client_address)
        except (ssl.SSLError, OSError):
            pass

    def handle_error(self, request, client_address):
        if self.verbose:
            super().handle_error(request, client_address)


class SlowTlsServer(socketserver.ThreadingMixIn, socketserver.TCPServer):
    """Answers every ClientHello with the first bytes of a handshake record (a 16 KiB record
    announced), one byte every 3 s, for two minutes at most."""

    daemon_threads = True
    allow_reuse_address = True

    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            record = b"\x16\x03\x03\x40\x00" + b"\x02" + b"\x00" * 39
            try:
                for byte in record:
                    time.sleep(3)
                    self.request.sendall(bytes([byte]))
            except OSError:
                pass

    def __init__(self):
        super().__init__(("127.0.0.1", 0), SlowTlsServer.Handler)


def write_static(folder):
    files = {
        "hello.txt": b"hello from nginx\n",
        "lines.txt": LINES,
        "pattern.bin": huge_block(0) + huge_block(1),
    }
    for name, content in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)


def tls_context(cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    context.set_alpn_protocols(["http/1.1"])
    return context


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert-dir", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--static-dir", help="where to write the files that nginx serves")
    parser.add_argument("--verbose", action="store_true")
    args = parser.parse_args()
    if args.static_dir:
        write_static(args.static_dir)
        Server.www_root = os.path.dirname(os.path.abspath(args.static_dir))
    certs = args.cert_dir
    servers = {
        "https": Server(tls_context(os.path.join(certs, "server.pem"), os.path.join(certs, "server.key")), args.verbose),
        "untrusted": Server(tls_context(os.path.join(certs, "untrusted.pem"), os.path.join(certs, "untrusted.key")), args.verbose),
        "http": Server(None, args.verbose),
        "slowtls": SlowTlsServer(),
    }
    for server in servers.values():
        threading.Thread(target=server.serve_forever, daemon=True).start()
    ports = " ".join("%s=%d" % (name, s.server_address[1]) for name, s in servers.items())
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(ports + "\n")
    os.replace(tmp, args.port_file)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
