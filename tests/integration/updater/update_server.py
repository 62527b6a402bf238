#!/usr/bin/env python3
"""A loopback HTTPS update server for the updater tests.

Makes a test CA and a certificate for 127.0.0.1 in --dir with openssl, prints one JSON line
{"port": port, "ca": path} and serves until its standard input closes. GET /<name> answers the file
--dir/www/<name>; a file <name>.status holding a number sets the status (the body is <name> when it exists).
The query "chunked" sends the body in chunks without Content-Length; "endless" sends the body over and
over in chunks until the client goes away (or 1 GiB went out, so that a client without a bound cannot
hold a test for long); "announce=N" announces N bytes, sends the body and closes. Every request is appended to
--dir/requests.jsonl as {"path", "headers"}.
"""
import argparse
import http.server
import json
import os
import ssl
import subprocess
import sys
import threading
import urllib.parse

LOCK = threading.Lock()


def make_certs(d):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # RSA, not ECDSA: Wine's certificate check refuses an ECDSA signature whose r or s has a leading zero
    # byte (5 of 1,400 signatures tried), which failed every HTTPS test of a run under Wine now and then.
    key = ["-newkey", "rsa:2048", "-nodes"]
    run("req", "-x509", *key, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Plink Update Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *key, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(d, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        with LOCK, open(self.server.log_path, "a") as f:
            f.write(json.dumps({"path": url.path, "headers": [[k, v] for k, v in self.headers.items()]}) + "\n")
        name = os.path.join(self.server.www, url.path.lstrip("/"))
        status = 200
        if os.path.exists(name + ".status"):
            with open(name + ".status") as f:
                status = int(f.read().strip())
        body = b""
        if os.path.isfile(name):
            with open(name, "rb") as f:
                body = f.read()
        elif status == 200:
            status = 404
        self.send_response(status)
        if status in (204, 304):
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if url.query == "endless":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            piece = b"%x\r\n" % len(body) + body + b"\r\n"
            try:
                for _ in range((1 << 30) // max(len(body), 1)):
                    self.wfile.write(piece)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
            self.close_connection = True
            return
        if url.query.startswith("announce="):
            self.send_header("Content-Length", url.query[len("announce="):])
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True
            return
        if url.query == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            for at in range(0, len(body), 40000):
                piece = body[at:at + 40000]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
            return
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    args = ap.parse_args()
    make_certs(args.dir)
    www = os.path.join(args.dir, "www")
    os.makedirs(www, exist_ok=True)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(args.dir, "server.pem"), os.path.join(args.dir, "server.key"))
    srv = Server(("127.0.0.1", 0), Handler)
    srv.socket = ctx.wrap_socket(srv.socket, server_side=True)
    srv.www, srv.log_path = www, os.path.join(args.dir, "requests.jsonl")
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    print(json.dumps({"port": srv.server_address[1], "ca": os.path.join(args.dir, "ca.pem")}), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
