#!/usr/bin/env python3
"""Loopback HTTPS servers for the HTTP client tests, one listener per behaviour, plus a CONNECT proxy.

Makes a test CA and a certificate for the site's name in --dir with openssl, prints one JSON line
{"ports": {behaviour: port}, "ca": path} and serves until its standard input closes. Every request is
appended to --dir/requests.jsonl as {"mode", "method", "path", "headers", "alpn"}.
"""
import argparse
import json
import os
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time

LOCK = threading.Lock()


# A second name in the certificate: the ASCII form of an internationalised host that redirects name.
IDN_HOST = "xn--bcher-kva.example"


def make_certs(d, host):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # RSA, not ECDSA: Wine's certificate check refuses an ECDSA signature whose r or s has a leading zero
    # byte (5 of 1,400 signatures tried), which failed every HTTPS test of a run under Wine now and then.
    key = ["-newkey", "rsa:2048", "-nodes"]
    run("req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Plink Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *key, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=" + host)
    with open(os.path.join(d, "server.ext"), "w") as f:
        f.write(f"subjectAltName=DNS:{host},DNS:{IDN_HOST}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
    lines = data.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
    method, path, _ = lines[0].split(" ", 2)
    headers = [[k.strip(), v.strip()] for k, v in (line.split(":", 1) for line in lines[1:])]
    return method, path, headers


def response(status, headers=(), body=b""):
    head = f"HTTP/1.1 {status} Status\r\n"
    for k, v in headers:
        head += f"{k}: {v}\r\n"
    head += f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n"
    return head.encode() + body


REDIRECT_CODES = [301, 302, 303, 307, 308]


def locations(host):
    """Location values, as raw bytes, that "location" sends for /to/<name>; other paths get no answer."""
    return {
        "raw-byte": b"/caf\xff",
        "upper-host": f"HTTPS://{host.upper()}:443/up".encode(),
        "backslash": b"\\back\\slash",
        "tab": b"/t\tab",
        "idn": "https://Bücher.example/idn".encode(),
    }


def answer(mode, path, host):
    """The bytes to send, or None to close without an answer; 'hang' and 'head-only' are handled by the caller."""
    if mode.startswith("status-"):
        code = int(mode.split("-")[1])
        return response(code, body=b"page")
    if mode.startswith("redirects-"):
        total = int(mode.split("-")[1])
        k = 0 if path == "/" else int(path.rsplit("/", 1)[1])
        if k >= total:
            return response(200, body=b"arrived")
        nxt = f"/hop/{k + 1}"
        # Alternate absolute and relative references across the five followed codes.
        location = f"https://{host}{nxt}" if k % 2 == 0 else nxt
        return response(REDIRECT_CODES[k % 5], [("Location", location)])
    if mode == "location":
        if not path.startswith("/to/"):
            return None
        head = b"HTTP/1.1 302 Found\r\nLocation: " + locations(host)[path[4:]] + b"\r\n"
        return head + b"Content-Length: 0\r\nConnection: close\r\n\r\n"
    if mode == "cookie":
        if path == "/":
            return response(302, [("Set-Cookie", "session=abc; Path=/"), ("Location", "/after")])
        return response(200)
    if mode == "chunks":
        return response(200, body=b"x" * 100000)
    raise ValueError(mode)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        srv = self.server
        conn = self.request
        if srv.tls_context is not None:
            try:
                conn = srv.tls_context.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError):
                return
        try:
            head = read_head(conn)
            if head is None:
                return
            method, path, headers = head
            alpn = conn.selected_alpn_protocol() if isinstance(conn, ssl.SSLSocket) else None
            with LOCK, open(srv.log_path, "a") as f:
                f.write(json.dumps({"mode": srv.mode, "method": method, "path": path, "headers": headers,
                                    "alpn": alpn}) + "\n")
            if srv.mode == "close":
                return
            if srv.mode == "hang":
                time.sleep(30)
                return
            if srv.mode == "head-only":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n")
                time.sleep(30)
                return
            reply = answer(srv.mode, path, srv.host)
            if reply is not None:
                conn.sendall(reply)
        except (OSError, ssl.SSLError):
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass


class ProxyHandler(socketserver.BaseRequestHandler):
    """A CONNECT proxy: logs each tunnel request and relays bytes, or refuses every tunnel."""

    def handle(self):
        srv = self.server
        head = read_head(self.request)
        if head is None:
            return
        method, target, _ = head
        with LOCK, open(srv.log_path, "a") as f:
            f.write(json.dumps({"mode": srv.mode, "method": method, "path": target, "headers": [], "alpn": None})
                    + "\n")
        if srv.mode == "proxy-refuse" or method != "CONNECT":
            self.request.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        h, p = target.rsplit(":", 1)
        try:
            upstream = socket.create_connection((h, int(p)))
        except OSError:
            self.request.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        self.request.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")

        def pump(src, dst):
            try:
                while True:
                    data = src.recv(65536)
                    if not data:
                        break
                    dst.sendall(data)
            except OSError:
                pass
            finally:
                try:
                    dst.shutdown(socket.SHUT_WR)
                except OSError:
                    pass

        t = threading.Thread(target=pump, args=(upstream, self.request), daemon=True)
        t.start()
        pump(self.request, upstream)
        t.join()
        upstream.close()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--host", default="vimbala.example")
    args = ap.parse_args()
    make_certs(args.dir, args.host)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(args.dir, "server.pem"), os.path.join(args.dir, "server.key"))
    # Offer h2 first: a client that proposed it would get it, so "http/1.1" shows what the client offered.
    ctx.set_alpn_protocols(["h2", "http/1.1"])
    log_path = os.path.join(args.dir, "requests.jsonl")
    modes = ["status-200", "status-399", "status-400", "status-404", "status-304", "status-302",
             "redirects-3", "redirects-10", "redirects-11", "location", "cookie", "hang", "close", "head-only", "chunks"]
    ports = {}
    for mode in modes + ["proxy", "proxy-refuse"]:
        is_proxy = mode.startswith("proxy")
        srv = Server(("127.0.0.1", 0), ProxyHandler if is_proxy else Handler)
        srv.mode, srv.host, srv.log_path = mode, args.host, log_path
        srv.tls_context = None if is_proxy else ctx
        ports[mode] = srv.server_address[1]
        threading.Thread(target=srv.serve_forever, daemon=True).start()
    print(json.dumps({"ports": ports, "ca": os.path.join(args.dir, "ca.pem")}), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
