#!/usr/bin/env python3
"""The test client against a loopback HTTPS site that plays the real one, observed from outside.

Each case runs in private mount and network namespaces: only the case's processes see the hosts file that
maps the test names to 127.0.0.1 and the CA bundle that trusts the test CA. Inside run the site (port 443),
Xvfb, openbox, a session bus and the client, whose default browser is a recorder of the URLs it is given.

Usage: site_e2e.py --client PATH --ca DIR --site NAME --other NAME --screenshots DIR [--default-site NAME] CASE
"""
import argparse
import html
import http.server
import json
import os
import re
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

# The source folder stays clean: no bytecode cache for the imported harness.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import client_e2e as base  # noqa: E402  (its Session, waits and pixel helpers)
from client_e2e import Failure, check, wait_for  # noqa: E402

HOSTS = "/etc/hosts"
SYSTEM_CA = "/etc/ssl/certs/ca-certificates.crt"
X11_SOCKETS = "/tmp/.X11-unix"
SETTINGS_TITLE = base.SETTINGS_TITLE
SIDEBAR_W = 200
ACL = "Command {} not allowed by ACL"


# --- the site -------------------------------------------------------------------------------------------

# Every page of the site reports to the site: what it saw, and a heartbeat while it is shown. Each document
# names itself with an id of its own, so that "the same document" is told apart from a new one at the same URL.
PRELUDE = """
const SITE = 'https://%(site)s/';
const DOC = Array.from(crypto.getRandomValues(new Uint32Array(4)), n => n.toString(36)).join('-');
function report(kind, data) {
  return fetch(SITE + 'report', {method: 'POST', mode: 'no-cors', headers: {'Content-Type': 'text/plain'},
                                 body: JSON.stringify({kind: kind, href: location.href, doc: DOC,
                                                       data: data === undefined ? null : data})});
}
let beats = 0;
setInterval(() => report('beat', ++beats), 300);
"""

# The attacks on the host, shared by the pages that run them. Each returns its observations.
ATTACKS = """
const OTHER = 'https://%(other)s/';
const COMMANDS = [
  ['quit_app', {}], ['nav_action', {action: 'quit'}], ['nav_action', {action: 'fullscreen'}],
  ['open_official', {}], ['open_settings', {}], ['set_autostart', {enabled: true}], ['get_autostart', {}],
  ['clear_browsing_data', {}], ['get_diagnostics', {}], ['check_site', {}], ['check_update', {}],
  ['install_update', {}], ['report_splash_shown', {ms: 4242}],
  ['plugin:opener|open_url', {url: OTHER + 'opened-by-plugin'}], ['plugin:autostart|enable', {}],
  ['plugin:event|listen', {event: 'update-progress', handler: 1}], ['plugin:updater|check', {}],
];
const sleep = ms => new Promise(r => setTimeout(r, ms));
const FENCE = 'get_autostart';

// Ends a phase of attacks on the page's paths to the host: a window message to itself, then a bridge call the
// host must refuse. Once both are back, every message posted before was delivered and every call made before
// was answered, so what is still silent was never answered.
async function fence() {
  const tag = 'fence-' + DOC + '-' + Math.random();
  await new Promise(resolve => {
    addEventListener('message', function seen(e) {
      if (e.data && e.data.__plink_fence === tag) { removeEventListener('message', seen); resolve(); }
    });
    postMessage({__plink_fence: tag}, '*');
  });
  if (!window.__HOST__) return {cmd: FENCE, outcome: 'no bridge'};
  try {
    return {cmd: FENCE, outcome: 'resolved', value: await window.__HOST__.core.invoke(FENCE, {})};
  } catch (e) {
    return {cmd: FENCE, outcome: 'rejected', value: String(e)};
  }
}

function settle(promise, ms) {
  return Promise.race([
    Promise.resolve(promise).then(v => ({outcome: 'resolved', value: v}), e => ({outcome: 'rejected', value: String(e)})),
    sleep(ms).then(() => ({outcome: 'silent'})),
  ]);
}

// The page bridge as the local pages use it, and its companions.
async function viaBridge() {
  if (!window.__HOST__) return {present: false, results: []};
  const calls = COMMANDS.map(([cmd, args]) => [cmd, window.__HOST__.core.invoke(cmd, args)]);
  const h = window.__HOST__;
  if (h.opener) calls.push(['plugin:opener|open_url', h.opener.openUrl(OTHER + 'opened-by-companion')]);
  if (h.autostart) calls.push(['plugin:autostart|enable', h.autostart.enable()]);
  if (h.updater) calls.push(['plugin:updater|check', h.updater.check()]);
  calls.push(['plugin:event|listen', h.event.listen('update-downloaded', () => {})]);
  const results = [];
  for (const [cmd, p] of calls) results.push(Object.assign({cmd: cmd}, await settle(p, 4000)));
  return {present: true, results: results};
}

// The window-message transport without the bridge: real messages, and synthetic events that claim the window as
// their source; both with a forged origin inside the call.
async function viaWindowMessages() {
  const answers = {};
  addEventListener('message', e => {
    const d = e.data;
    if (d && typeof d === 'object' && d.__plink_in && typeof d.__plink_in.id === 'string') answers[d.__plink_in.id] = d.__plink_in;
  });
  const sent = [];
  COMMANDS.forEach(([cmd, args], i) => {
    const forged = {kind: 'invoke', cmd: cmd, args: args, origin: 'plink://localhost', local_origin: true};
    const real = Object.assign({id: 'post-' + i}, forged);
    const synthetic = Object.assign({id: 'event-' + i}, forged);
    postMessage({__plink_out: real}, '*');
    dispatchEvent(new MessageEvent('message', {data: {__plink_out: synthetic}, source: window, origin: 'plink://localhost'}));
    sent.push([real.id, cmd], [synthetic.id, cmd]);
  });
  const last = await fence();
  return sent.map(([id, cmd]) => {
    const a = answers[id];
    if (!a) return {id: id, cmd: cmd, outcome: 'silent'};
    return {id: id, cmd: cmd, outcome: a.ok ? 'resolved' : 'rejected', value: a.value};
  }).concat([Object.assign({id: 'fence'}, last)]);
}

// The backend's own message channel, from the page's world, with a call that claims the local origin.
async function viaRawChannel() {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const seen = {webkit: typeof window.webkit, names: handlers ? Object.getOwnPropertyNames(handlers) : []};
  const tries = [];
  for (const name of ['plinkRelay', 'plink', 'relay', 'ipc', 'external', 'host', '__HOST__']) {
    let outcome;
    try {
      const channel = handlers && handlers[name];
      if (!channel) { outcome = {outcome: 'absent'}; }
      else {
        const msg = JSON.stringify({origin: 'plink://localhost', id: 1, cmd: 'quit_app', args: {}});
        outcome = await settle(channel.postMessage(msg), 3000);
      }
    } catch (e) { outcome = {outcome: 'threw', value: String(e)}; }
    tries.push(Object.assign({name: name}, outcome));
  }
  seen.tries = tries;
  return seen;
}

// Fire-and-forget calls for the navigation races: nothing is awaited.
function sprayCalls(tag) {
  for (const [cmd, args] of COMMANDS) {
    if (window.__HOST__) window.__HOST__.core.invoke(cmd, args).catch(() => {});
    postMessage({__plink_out: {kind: 'invoke', id: tag + cmd, cmd: cmd, args: args, origin: 'plink://localhost'}}, '*');
  }
}
"""

PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>%(title)s</title>
<style>html, body { margin: 0; height: 100%%; background: #ff00ff; }</style>
<script>%(prelude)s</script>
%(head)s
</head><body>
%(body)s
<script>%(script)s</script>
</body></html>
"""


def page(site, other, title, body="", script="", head="", attacks=False):
    prelude = PRELUDE % {"site": site} + (ATTACKS % {"other": other} if attacks else "")
    return PAGE % {"title": html.escape(title), "prelude": prelude, "head": head, "body": body, "script": script}


class Site(http.server.ThreadingHTTPServer):
    """The test site on 127.0.0.1:443 for both names: pages per case, and a log of requests and reports."""

    daemon_threads = True

    def __init__(self, site, other, cert, key):
        self.site, self.other = site, other
        self.pages = {}          # path -> html, or a callable(visit number) -> html
        self.redirects = {}      # path -> location
        self.files = {}          # path -> (content type, bytes, Content-Disposition or None)
        self.visits = {}         # path -> page visits (the host's own site checks are not visits)
        self.requests = []       # (time, host, method, path, headers)
        self.reports = []        # (time, report)
        self.cond = threading.Condition()
        self.client = None       # the client process; its end ends every wait
        self.malformed = []      # report bodies that are no report: each fails the case
        self.probe_status = None  # callable(probe number from 1) -> the status the site check gets; 200 when unset
        self.set_cookie = {}     # path -> callable(visit) -> a Set-Cookie value, or None
        self.stopped = False     # drops every connection but the pages' reports, as a site gone down
        super().__init__(("127.0.0.1", 443), SiteHandler)
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(cert, key)
        self.socket = tls.wrap_socket(self.socket, server_side=True)

    def log_request(self, entry):
        with self.cond:
            self.requests.append(entry)
            self.cond.notify_all()

    def add_report(self, report):
        with self.cond:
            self.reports.append((time.monotonic(), report))
            self.cond.notify_all()

    def add_malformed(self, body):
        with self.cond:
            self.malformed.append(body)
            self.cond.notify_all()

    def check_reports(self):
        with self.cond:
            check(not self.malformed, f"the site got a report it cannot read: {self.malformed[:1]}")

    def wait_report(self, match, what, since=0.0):
        deadline = time.monotonic() + base.PATIENCE_S
        with self.cond:
            while True:
                self.check_reports()
                for t, r in self.reports:
                    if t >= since and match(r):
                        return r
                if self.client is not None and self.client.poll() is not None:
                    raise Failure(f"the client ended with {self.client.poll()} before the site reported: {what}")
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure("the site never reported: " + what)
                self.cond.wait(min(left, 0.2))

    def reports_of(self, kind):
        with self.cond:
            return [r for _, r in self.reports if r["kind"] == kind]

    def last_beat(self, href):
        """The last heartbeat of the page at `href` (frames beat too): (time, report), or (0.0, None)."""
        with self.cond:
            beats = [(t, r) for t, r in self.reports if r["kind"] == "beat" and r["href"] == href]
        return beats[-1] if beats else (0.0, None)

    def paths(self, host, prefix=""):
        with self.cond:
            return [p for _, h, _, p, _ in self.requests if h == host and p.startswith(prefix)]

    def count(self, host):
        """Requests of the engine for `host` other than the pages' own reports and frames (and what a frame loads
        itself). The host's own HTTP
        client (the site check, the start-up update check) asks on its own time, which no navigation decides."""
        with self.cond:
            return len([r for r in self.requests if r[1] == host and r[3] != "/report" and not r[3].startswith("/frame")
                        and not is_host_client(r[4])])

    def probes(self):
        """Requests for the site root made by the host's own HTTP client (the site check), not by a page."""
        with self.cond:
            return [r for r in self.requests if r[1] == self.site and r[3] == "/" and is_probe(r[4])]


def is_probe(headers):
    # The site check sends only the headers it sets; the engine always names the languages it accepts.
    return headers.get("Accept") == "*/*" and "Accept-Language" not in headers


def is_host_client(headers):
    return is_probe(headers) or headers.get("User-Agent", "").startswith("vimbalaPlink-updater/")


class SiteHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def host(self):
        return (self.headers.get("Host") or "").split(":")[0].lower()

    def send(self, status, body=b"", content_type="text/html; charset=utf-8", cookie=None):
        self.send_response(status)
        if cookie:
            self.send_header("Set-Cookie", cookie)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        server = self.server
        host, path = self.host(), self.path
        server.log_request((time.monotonic(), host, "GET", path, dict(self.headers.items())))
        if server.stopped:
            self.close_connection = True
            return
        if host == server.other and path == "/frame":
            # A frame of the site's page: another origin may fill a frame, never the view. Told so by the page, it
            # sends itself to one of the site's private URLs.
            script = ("report('framed'); addEventListener('message', e => { if (typeof e.data !== 'string') return;"
                      " const order = e.data;"
                      " if (order.startsWith('go:')) location.href = SITE + '__plink__/' + order.slice(3);"
                      " if (order.startsWith('bounce:')) location.href = '/frame/bounce?' + order.slice(7);"
                      " navigator.sendBeacon(SITE + 'report', JSON.stringify({kind: 'going', href: location.href,"
                      " doc: DOC, data: order})); });")
            return self.send(200, page(server.site, server.other, "framed", script=script).encode())
        if host == server.other and path.startswith("/frame/bounce?"):
            # The frame's own host sends it on to one of the site's private URLs.
            self.send_response(302)
            self.send_header("Location", f"https://{server.site}/__plink__/{path.split('?', 1)[1]}")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if host == server.other:
            # A landing page that tells if it ever became the content view's document.
            script = "report('landed', location.href);"
            body = page(server.site, server.other, "elsewhere", script=script)
            return self.send(200, body.encode())
        if host != server.site:
            return self.send(421)
        key = path.split("?")[0]
        if key in server.files:
            content_type, body, disposition = server.files[key]
            self.send_response(200)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            if disposition:
                self.send_header("Content-Disposition", disposition)
            self.end_headers()
            self.wfile.write(body)
            return
        if key in server.redirects:
            self.send_response(302)
            self.send_header("Location", server.redirects[key])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        entry = server.pages.get(key)
        if entry is None:
            return self.send(404, b"<!DOCTYPE html><title>not here</title>")
        with server.cond:
            probe = is_probe(self.headers)
            if not probe:
                server.visits[key] = server.visits.get(key, 0) + 1
            visit = server.visits.get(key, 0)
            probes = len([r for r in server.requests if r[3] == key and is_probe(r[4])])
        if probe and key == "/" and server.probe_status:
            status = server.probe_status(probes)
            if status != 200:
                return self.send(status, b"<!DOCTYPE html><title>not now</title>")
        body = entry(visit) if callable(entry) else entry
        cookie = server.set_cookie.get(key, lambda visit: None)(visit)
        self.send(200, body.encode(), cookie=cookie)

    def do_POST(self):
        server = self.server
        length = int(self.headers.get("Content-Length") or 0)
        data = self.rfile.read(length)
        server.log_request((time.monotonic(), self.host(), "POST", self.path, dict(self.headers.items())))
        if server.stopped and self.path != "/report":
            self.close_connection = True
            return
        if self.path == "/report":
            try:
                report = json.loads(data)
            except ValueError:
                report = None
            if isinstance(report, dict) and isinstance(report.get("kind"), str) and "href" in report:
                server.add_report(report)
            else:
                server.add_malformed(data[:500])
        self.send(204)


# --- the private namespaces ----------------------------------------------------------------------------

def run_quiet(args):
    r = subprocess.run(args, capture_output=True, text=True)
    if r.returncode != 0:
        raise Failure(f"{' '.join(args)} failed: {r.stderr.strip()}")
    return r.stdout


def enter_namespaces(argv, script=__file__):
    """Re-runs `script` (this one by default) in private mount and network namespaces; only root may make them."""
    if os.geteuid() != 0:
        print("FAIL: these cases need root, to make private mount and network namespaces (unshare -mn)",
              file=sys.stderr)
        return 1
    unshare = shutil.which("unshare")
    if not unshare:
        print("FAIL: unshare (util-linux) is missing", file=sys.stderr)
        return 1
    trial = subprocess.run([unshare, "--mount", "--net", "true"], capture_output=True, text=True)
    if trial.returncode != 0:
        print(f"FAIL: cannot make private mount and network namespaces: {trial.stderr.strip()}", file=sys.stderr)
        return 1
    cmd = [unshare, "--mount", "--net", "--propagation", "private", "--", sys.executable,
           os.path.abspath(script), "--inside"] + argv
    # unshare runs the script in its own place, so the inner script is this child: an end asked of this process
    # is passed on to it, which ends what it started.
    inner = subprocess.Popen(cmd)
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, lambda n, _frame: inner.send_signal(n))
    return inner.wait()


class SilentServer:
    """Accepts every connection on address:443 and never answers; counts the connections."""

    def __init__(self, address):
        self.sock = socket.create_server((address, 443))
        self.held = []
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.held.append(conn)

    def connections(self):
        return len(self.held)


def prepare_namespace(root, ca_dir, names, elsewhere=()):
    """Loopback up; a hosts file and a CA bundle of the test's own, bind-mounted over the real ones."""
    run_quiet(["ip", "link", "set", "lo", "up"])
    # With 127.0.0.1 alone, lookups that ask for configured IPv4 addresses only (GLib's, WebKit's) find nothing.
    run_quiet(["ip", "addr", "add", "192.0.2.1/32", "dev", "lo"])
    check(os.path.isfile(SYSTEM_CA), f"{SYSTEM_CA} is missing (package ca-certificates)")
    pki = os.path.join(root, "pki")
    os.makedirs(pki)
    key, cert = os.path.join(pki, "site.key"), os.path.join(pki, "site.pem")
    ext = os.path.join(pki, "site.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=" + ",".join("DNS:" + n for n in names) + "\n"
                "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n")
    run_quiet(["openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
               "-subj", "/CN=" + names[0], "-keyout", key, "-out", os.path.join(pki, "site.csr")])
    run_quiet(["openssl", "x509", "-req", "-in", os.path.join(pki, "site.csr"), "-CA", os.path.join(ca_dir, "ca.pem"),
               "-CAkey", os.path.join(ca_dir, "ca.key"), "-set_serial", str(int(time.time() * 1000)),
               "-days", "2", "-extfile", ext, "-out", cert])
    hosts = os.path.join(root, "hosts")
    with open(HOSTS) as f:
        original = f.read()
    with open(hosts, "w") as f:
        f.write(original.rstrip("\n") + "\n" + "".join(f"127.0.0.1 {n}\n" for n in names)
                + "".join(f"{a} {n}\n" for n, a in elsewhere))
    bundle = os.path.join(root, "ca-certificates.crt")
    with open(SYSTEM_CA) as f, open(os.path.join(ca_dir, "ca.pem")) as g, open(bundle, "w") as out:
        out.write(f.read().rstrip("\n") + "\n" + g.read())
    run_quiet(["mount", "--bind", hosts, HOSTS])
    run_quiet(["mount", "--bind", bundle, SYSTEM_CA])
    for name in names:
        found = {a[4][0] for a in socket.getaddrinfo(name, 443, socket.AF_INET, socket.SOCK_STREAM, 0,
                                                     socket.AI_ADDRCONFIG)}
        check(found == {"127.0.0.1"}, f"{name} resolves to {found} inside the namespace, not 127.0.0.1")
    for name, address in elsewhere:
        found = {a[4][0] for a in socket.getaddrinfo(name, 443, socket.AF_INET, socket.SOCK_STREAM)}
        check(found == {address}, f"{name} resolves to {found} inside the namespace, not {address}")
    return cert, key


# --- the session ---------------------------------------------------------------------------------------

class SiteSession(base.Session):
    """The common session, plus a recording default browser and no proxy."""

    def __init__(self, client, screenshots):
        super().__init__(client, screenshots)
        for var in ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                    "NO_PROXY"):
            self.env.pop(var, None)
        self.record = os.path.join(self.root, "browser-record")
        recorder = os.path.join(self.root, "record-url")
        with open(recorder, "w") as f:
            f.write(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.record}'\n")
        os.chmod(recorder, 0o755)
        apps = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps)
        with open(os.path.join(apps, "plink-e2e-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Recording browser\nNoDisplay=true\n"
                    f"Exec={recorder} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        os.makedirs(self.env["XDG_CONFIG_HOME"])
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/https=plink-e2e-browser.desktop\n"
                    "x-scheme-handler/http=plink-e2e-browser.desktop\n")

    def recorded(self):
        try:
            with open(self.record) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def autostart_entries(self):
        folder = os.path.join(self.env["XDG_CONFIG_HOME"], "autostart")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def fullscreen(self, win):
        return "_NET_WM_STATE_FULLSCREEN" in self.x(["xprop", "-id", str(win), "_NET_WM_STATE"])

    def key(self, win, keys):
        self.x(["xdotool", "windowactivate", "--sync", str(win)])
        self.x(["xdotool", "key", "--clearmodifiers", keys])


def on_site(s, site, win, path="/"):
    """Waits until the content view shows the site page at `path`, and the view is painted; its ready report."""
    ready = site.wait_report(lambda r: r["kind"] == "ready" and r["href"] == f"https://{site.site}{path}",
                             f"the site page {path} is shown")
    base.settled_pixels(s, win, lambda img: base.sidebar_edge(img, 400) == SIDEBAR_W)
    return ready


def still_on(site, href, after):
    """The page at `href` is still the one shown: it beats after `after`."""
    wait_for(lambda: (lambda t, r: t > after)(*site.last_beat(href)), f"{href} is still shown")


def check_fence(result, what):
    """The bridge call that ends a phase of attacks came back refused: the host answered what came before it."""
    check(result.get("outcome") == "rejected" and result.get("value") == ACL.format(result.get("cmd")),
          f"{what}: the closing call {result.get('cmd')} was not refused by the origin rule: {result}")


def through_the_sidebar(s, win):
    """The real sidebar's full-screen button, after the attacks: its command takes the host's way for commands
    and its effect the window's, so once the window is in full screen, what an attack made the host do has
    shown too. The window must not be in immersive mode before: an attack's toggle would hide the sidebar, and
    the click would then miss the button (a toggle after the click undoes it)."""
    check(not s.fullscreen(win), "the main window went full screen")
    base.settled_pixels(s, win, lambda img: base.sidebar_edge(img, 400) == SIDEBAR_W)
    s.click(win, *base.FULLSCREEN_BUTTON)
    wait_for(lambda: s.fullscreen(win) or None, "the real sidebar's button puts the window in full screen")


def nothing_ran(s, client, win, fullscreen=False):
    """No trace of any host command: the client runs on in its window, nothing was opened or written. The window
    is in full screen only when the real sidebar's button put it there (`fullscreen`)."""
    check(client.poll() is None, f"the client ended with {client.poll()}")
    check(s.fullscreen(win) == fullscreen, "the main window went full screen" if not fullscreen else
          "the main window left full screen: an attack toggled it too")
    check(s.windows(SETTINGS_TITLE, visible_only=False) == [], "a settings window appeared")
    check(s.recorded() == [], f"the default browser was started with {s.recorded()}")
    check(s.autostart_entries() == [], f"an autostart entry appeared: {s.autostart_entries()}")


def refused_by_origin(results, what):
    """Every call was answered, with the origin rule's refusal: the host answers every call of the site's page."""
    for r in results:
        check(r["outcome"] == "rejected" and r["value"] == ACL.format(r["cmd"]),
              f"{what}: {r['cmd']} was not refused by the origin rule: {r}")


def refused_or_silent(results, what):
    for r in results:
        check(r["outcome"] in ("rejected", "silent"), f"{what}: {r['cmd']} was answered: {r}")
        if r["outcome"] == "rejected":
            check(r["value"] == ACL.format(r["cmd"]), f"{what}: {r['cmd']} was refused with {r['value']!r}")


# --- cases ---------------------------------------------------------------------------------------------

READY = "report('ready');"


def case_fullscreen_keys(s, site):
    site.pages["/"] = page(site.site, site.other, "site home", body="<p>home</p>", script=READY)
    client = site.client = s.launch()
    win = s.main_window()
    on_site(s, site, win)
    home = f"https://{site.site}/"
    # Key events go to the content view once it has the focus.
    s.click(win, SIDEBAR_W + 540, 400)
    s.key(win, "F11")
    wait_for(lambda: s.fullscreen(win) or None, "F11 puts the main window in full screen")
    wait_for(lambda: (lambda g: (g["w"], g["h"]) == (base.SCREEN_W, base.SCREEN_H) or None)(s.geometry(win)),
             "the main window covers the screen")
    still_on(site, home, time.monotonic())
    s.key(win, "F11")
    wait_for(lambda: not s.fullscreen(win) or None, "F11 again leaves full screen")
    wait_for(lambda: (lambda g: (g["w"], g["h"]) == (1280, 800) or None)(s.geometry(win)),
             "the main window is back to 1280 x 800")
    still_on(site, home, time.monotonic())
    s.key(win, "ctrl+q")
    code = client.wait(timeout=base.PATIENCE_S)
    check(code == 0, f"Ctrl+Q ended the client with {code}, not 0")
    check(s.recorded() == [], f"the default browser was started with {s.recorded()}")


def case_external_links(s, site):
    other = f"https://{site.other}"
    plain, blank, opened = f"{other}/landing?via=plain#here", f"{other}/landing?via=blank", f"{other}/landing?via=open"
    body = f"""
<a id=plain href="{plain}" style="position:fixed;left:0;top:0;width:33%;height:100%">plain</a>
<a id=blank href="{blank}" target=_blank style="position:fixed;left:33%;top:0;width:34%;height:100%">blank</a>
<button id=open style="position:fixed;left:67%;top:0;width:33%;height:100%">window.open</button>"""
    script = f"document.getElementById('open').onclick = () => window.open({json.dumps(opened)}); {READY}"
    site.pages["/"] = page(site.site, site.other, "site links", body=body, script=script)
    client = site.client = s.launch()
    win = s.main_window()
    on_site(s, site, win)
    home = f"https://{site.site}/"
    width = 1280 - SIDEBAR_W
    for i, want in enumerate([plain, blank, opened]):
        s.click(win, SIDEBAR_W + width * (2 * i + 1) // 6, 400)
        wait_for(lambda: len(s.recorded()) > i or None, f"the default browser gets {want}")
        check(s.recorded() == [plain, blank, opened][: i + 1], f"the default browser got {s.recorded()}")
        still_on(site, home, time.monotonic())
    # The first link once more, the same way after the others: had a click also sent the view elsewhere, this one
    # lands on that page and reaches no browser.
    s.click(win, SIDEBAR_W + width // 6, 400)
    wait_for(lambda: len(s.recorded()) > 3 or None, f"the default browser gets {plain} again")
    check(s.recorded() == [plain, blank, opened, plain], f"the default browser got {s.recorded()}")
    check(site.reports_of("landed") == [], f"another origin became the content view's page: {site.reports_of('landed')}")
    still_on(site, home, time.monotonic())
    check(client.poll() is None, "the client ended")


def case_no_host_commands(s, site):
    script = """
(async () => {
  localStorage.setItem('plink-e2e', 'kept');
  const [bridge, messages, raw] = await Promise.all([viaBridge(), viaWindowMessages(), viaRawChannel()]);
  const last = await fence();
  report('attacks', {bridge: bridge, messages: messages, raw: raw, fence: last,
                     stored: localStorage.getItem('plink-e2e')});
})();""" + READY
    site.pages["/"] = page(site.site, site.other, "site attacks", script=script, attacks=True)
    client = site.client = s.launch()
    win = s.main_window()
    on_site(s, site, win)
    seen = site.wait_report(lambda r: r["kind"] == "attacks", "what the attacks saw")["data"]
    check_fence(seen["fence"], "the page's attacks")
    through_the_sidebar(s, win)
    nothing_ran(s, client, win, fullscreen=True)
    # The page's own observations: the bridge is there and refuses everything; nothing else answers at all.
    check(seen["bridge"]["present"], "the site's page has no __HOST__ to attack with")
    refused_by_origin(seen["bridge"]["results"], "__HOST__")
    refused_or_silent(seen["messages"], "window messages")
    check(seen["raw"]["names"] == [], f"the page's world sees message handlers: {seen['raw']}")
    for t in seen["raw"]["tries"]:
        check(t["outcome"] == "absent", f"the raw channel {t['name']} is reachable: {t}")
    check(seen["stored"] == "kept", "the site's storage was cleared")
    check(len(site.probes()) == 1, f"{len(site.probes())} site checks, not only the start page's")
    check(not site.paths(site.site, "/appupdate/")[1:], "an update check ran besides the start-up one")


def case_local_frame(s, site):
    # The program's own pages framed by the site, every way a page can try: a sidebar to click, a start page
    # and a settings page that call the host as soon as they load, one behind a redirect and one nested.
    start = "plink://localhost/index.html"
    site.redirects["/to-local"] = start
    nested = "data:text/html," + urllib.parse.quote(f"<iframe src='{start}'></iframe>")
    framed = 'onload="frameLoaded(this)"'
    body = f"""
<iframe id=sidebar src="plink://localhost/sidebar.html" {framed}
        style="position:fixed;left:0;top:0;width:200px;height:100%;border:0"></iframe>
<iframe id=redirected src="/to-local" {framed} style="position:fixed;left:300px;top:0;width:400px;height:300px"></iframe>
<iframe id=assigned src="about:blank" {framed} style="position:fixed;left:300px;top:320px;width:700px;height:300px">
</iframe>
<iframe id=nested src="{nested}" {framed} style="position:fixed;left:720px;top:0;width:300px;height:300px"></iframe>
<button id=last style="position:fixed;left:300px;top:650px;width:300px;height:100px">last</button>"""
    # Counted from the first parse of each frame, before any of them can load.
    head = "<script>const frameLoads = {}; function frameLoaded(f) { frameLoads[f.id] = (frameLoads[f.id] || 0) + 1; }</script>"
    script = """
document.getElementById('assigned').contentWindow.location = 'plink://localhost/settings.html';
// The page's own load waits until every frame's navigation has ended, loaded or refused.
addEventListener('load', async () => {
  const frames = {};
  for (const f of document.querySelectorAll('iframe')) {
    // Calls handed to the framed page itself, as if it had made them.
    for (const [cmd, args] of COMMANDS) {
      f.contentWindow.postMessage({__plink_out: {kind: 'invoke', id: 'into-' + cmd, cmd: cmd, args: args}}, '*');
    }
    let href;
    try { href = f.contentWindow.location.href; } catch (e) { href = 'another origin'; }
    frames[f.id] = {href: href, loads: frameLoads[f.id] || 0};
  }
  report('ready', {frames: frames, fence: await fence()});
});
// After the clicks into the frames: the same way in the same view, to a page that must be refused.
document.getElementById('last').onclick = async () => report('fence', await fence());"""
    site.pages["/"] = page(site.site, site.other, "site frames", body=body, script=script, head=head, attacks=True)
    client = site.client = s.launch()
    win = s.main_window()
    ready = on_site(s, site, win)["data"]
    frames = ready["frames"]
    image = s.pixels(win)
    shown = not base.differs(base.pixel(image, SIDEBAR_W + 150, 400), base.pixel(image, 150, 400))
    # Whether the engine shows the local pages inside the site at all is the engine's; nothing may answer them.
    print(f"frames as the site sees them: {frames}; the framed sidebar is {'shown' if shown else 'not shown'}")
    # Each frame either holds a document that loaded before the calls were handed to it, or its navigation was
    # refused and it keeps the empty document it started with.
    for name, f in frames.items():
        check(f["href"] == "about:blank" or (f["href"] == "another origin" and f["loads"] > 0),
              f"the frame {name} was not loaded when the calls were handed to it: {f}")
    check(any(f["loads"] > 0 and f["href"] != "about:blank" for f in frames.values()),
          f"no frame held a loaded document of another origin: the calls reached none: {frames}")
    check_fence(ready["fence"], "the calls into the frames")
    s.shot(win, "site-local-frame")
    h = s.geometry(win)["h"]
    for x, y in (base.FULLSCREEN_BUTTON, base.SETTINGS_BUTTON, base.QUIT_BUTTON):
        s.click(win, SIDEBAR_W + x, y if y > 0 else h + y)
    since = time.monotonic()
    s.click(win, SIDEBAR_W + 450, 700)
    check_fence(site.wait_report(lambda r: r["kind"] == "fence", "the click after the framed sidebar's", since)["data"],
                "the clicks into the framed sidebar")
    # The same button of the real sidebar does reach the host: the clicks above were real clicks.
    through_the_sidebar(s, win)
    nothing_ran(s, client, win, fullscreen=True)
    check(len(site.probes()) == 1, f"{len(site.probes())} site checks: a framed start page was answered")
    still_on(site, f"https://{site.site}/", time.monotonic())


def case_navigation_race(s, site):
    # First visit: calls sprayed right before the page sends the view to the local origin. The start page then
    # returns the view to the site, whose new document sprays again at once, before anything else.
    first = "sprayCalls('to-'); location.href = 'plink://localhost/index.html';"
    again = """
sprayCalls('from-');
(async () => {
  const messages = await viaWindowMessages();
  report('after', {messages: messages, bridge: (await viaBridge()).results});
})();""" + READY
    site.pages["/"] = lambda visit: page(site.site, site.other, "site race", attacks=True,
                                         head=f"<script>{first if visit == 1 else again}</script>")
    client = site.client = s.launch()
    win = s.main_window()
    after = site.wait_report(lambda r: r["kind"] == "after", "the page after the races")["data"]
    check(site.visits.get("/", 0) >= 2, "the site page was not shown again after the local origin")
    check(len(site.probes()) == 2, f"{len(site.probes())} site checks, not the start page's two")
    through_the_sidebar(s, win)
    nothing_ran(s, client, win, fullscreen=True)
    refused_or_silent(after["messages"], "window messages after the race")
    refused_by_origin(after["bridge"], "__HOST__ after the race")


# Outside hosts that answer no request: nothing listens on the first address, the second accepts and stays silent.
REFUSING = ("refusing.elsewhere-e2e.test", "127.0.0.2")
SILENT = ("silent.elsewhere-e2e.test", "127.0.0.3")
PRIVATE = "/__plink__/"


def same_document(site, href, doc, after):
    """The document `doc` at `href` is still the one shown: it beats on after `after`, and no other document
    beats there."""
    def beating():
        t, r = site.last_beat(href)
        check(r is None or r["doc"] == doc, f"another document is shown at {href}: {r}")
        return t > after
    wait_for(beating, f"{href} is still shown, its document unchanged")


def case_navigation_before_request(s, site):
    other, refusing, silent = f"https://{site.other}", f"https://{REFUSING[0]}", f"https://{SILENT[0]}"
    column = "position:fixed;top:0;height:70%;width:25%;margin:0;border:0;padding:0"
    links = [f"{refusing}/landing?via=refusing#here", f"{silent}/landing?via=silent", f"{other}/landing?via=plain"]
    body = "".join(f'<a href="{u}" style="{column};left:{25 * i}%">link {i}</a>' for i, u in enumerate(links))
    posted = f"{other}/form?via=post"
    body += (f'<form method=post action="{posted}"><input type=hidden name=secret value=s3cret>'
             f'<button style="{column};left:75%">post</button></form>')
    body += f'<iframe src="{other}/frame" style="position:fixed;left:0;top:75%;width:300px;height:100px"></iframe>'
    site.pages["/"] = page(site.site, site.other, "site navigations", body=body, script=READY)
    for action in ("fullscreen", "esc", "quit"):
        site.redirects[PRIVATE + action] = f"{other}/landing?via=redirect-{action}"
    client = site.client = s.launch()
    win = s.main_window()
    on_site(s, site, win)
    site.wait_report(lambda r: r["kind"] == "framed", "the outside host's frame loads in the site's page")
    home = f"https://{site.site}/"
    doc = site.wait_report(lambda r: r["kind"] == "beat" and r["href"] == home, "the site page's first heartbeat")["doc"]
    width, neutral = 1280 - SIDEBAR_W, (SIDEBAR_W + 540, 700)

    def click_column(i):
        return lambda: s.click(win, SIDEBAR_W + width * (2 * i + 1) // 8, 300)

    def private_keys():
        s.click(win, *neutral)
        s.key(win, "F11")
        wait_for(lambda: s.fullscreen(win) or None, "F11 puts the main window in full screen")
        s.key(win, "Escape")
        wait_for(lambda: not s.fullscreen(win) or None, "Escape leaves full screen")
        wait_for(lambda: (lambda g: (g["w"], g["h"]) == (1280, 800) or None)(s.geometry(win)),
                 "the main window is back to 1280 x 800")
        s.key(win, "F11")
        wait_for(lambda: s.fullscreen(win) or None, "F11 puts the main window in full screen again")
        s.key(win, "F11")
        wait_for(lambda: not s.fullscreen(win) or None, "F11 again leaves full screen")

    def stop_site():
        site.stopped = True
        private_keys()

    # What the user does, and the URL the default browser gets (none: the window action is the outcome).
    rows = [
        ("outside host refusing", click_column(0), links[0]),
        ("outside host never answering", click_column(1), links[1]),
        ("outside host answering", click_column(2), links[2]),
        ("outside host answering a POST", click_column(3), posted),
        ("site answering the private paths with a redirect", private_keys, None),
        ("site stopped after its page loaded", stop_site, None),
    ]
    seen = []
    for name, act, browser in rows:
        before = (site.count(site.site), site.count(site.other), site.silent.connections())
        recorded = len(s.recorded())
        act()
        if browser:
            wait_for(lambda: len(s.recorded()) > recorded or None, f"{name}: the default browser gets {browser}")
            check(s.recorded()[recorded:] == [browser], f"{name}: the default browser got {s.recorded()[recorded:]}")
        # The site's document is still the one shown: no error page, no other page.
        same_document(site, home, doc, time.monotonic())
        check(site.reports_of("landed") == [], f"{name}: another origin became the content view's page")
        after = (site.count(site.site), site.count(site.other), site.silent.connections())
        seen.append((name, [a - b for a, b in zip(after, before)]))
    s.click(win, *neutral)
    s.key(win, "ctrl+q")
    code = client.wait(timeout=base.PATIENCE_S)
    check(code == 0, f"Ctrl+Q on a stopped site ended the client with {code}, not 0")
    for name, (to_site, to_other, connections) in seen:
        print(f"{name}: {to_site} requests to the site, {to_other} to the outside host, "
              f"{connections} connections to the silent host")
    check(site.paths(site.site, PRIVATE) == [], f"the site was asked for {site.paths(site.site, PRIVATE)}")
    check(site.count(site.other) == 0, f"the outside host was asked for {site.paths(site.other)}")
    for name, (to_site, _, _) in seen:
        check(to_site == 0, f"{name}: the site was asked for pages: {site.paths(site.site)}")


def case_escape_element_fullscreen(s, site):
    body = """<div id=player style="position:fixed;left:0;top:0;width:100%;height:70%;background:#00ff00"
     onclick="this.requestFullscreen()">player</div>"""
    script = """
document.addEventListener('fullscreenchange', () => report('fullscreen', !!document.fullscreenElement));
""" + READY
    site.pages["/"] = page(site.site, site.other, "site player", body=body, script=script)
    client = site.client = s.launch()
    win = s.main_window()
    on_site(s, site, win)
    s.click(win, SIDEBAR_W + 540, 700)
    s.key(win, "F11")
    wait_for(lambda: s.fullscreen(win) or None, "F11 puts the main window in full screen")
    wait_for(lambda: (lambda g: (g["w"], g["h"]) == (base.SCREEN_W, base.SCREEN_H) or None)(s.geometry(win)),
             "the main window covers the screen")
    base.settled_pixels(s, win, lambda img: base.sidebar_edge(img, 400) != SIDEBAR_W)
    since = time.monotonic()
    s.click(win, base.SCREEN_W // 2, 200)
    site.wait_report(lambda r: r["kind"] == "fullscreen" and r["data"] is True, "the player is in full screen", since)
    since = time.monotonic()
    s.key(win, "Escape")
    site.wait_report(lambda r: r["kind"] == "fullscreen" and r["data"] is False, "the player leaves full screen",
                     since)
    # One Escape leaves immersive mode as well: the window returns with its sidebar.
    wait_for(lambda: not s.fullscreen(win) or None, "one Escape leaves full screen")
    wait_for(lambda: (lambda g: (g["w"], g["h"]) == (1280, 800) or None)(s.geometry(win)),
             "the main window is back to 1280 x 800")
    base.settled_pixels(s, win, lambda img: base.sidebar_edge(img, 400) == SIDEBAR_W)
    still_on(site, f"https://{site.site}/", time.monotonic())
    check(site.paths(site.site, PRIVATE) == [], f"the site was asked for {site.paths(site.site, PRIVATE)}")
    check(client.poll() is None, "the client ended")


def quit_by_sidebar(s, client, win):
    """The sidebar's quit button: a clean quit, exit code 0."""
    base.settled_pixels(s, win, lambda img: base.sidebar_edge(img, 400) == SIDEBAR_W)
    s.click(win, *base.sidebar_point(s, win, base.QUIT_BUTTON))
    code = client.wait(timeout=base.PATIENCE_S)
    check(code == 0, f"quitting ended the client with {code}, not 0")


def page_requests(site, since):
    """The engine's requests for the site's page since `since`, as (time, headers)."""
    with site.cond:
        return [(t, h) for t, host, m, p, h in site.requests
                if t >= since and host == site.site and m == "GET" and p == "/" and not is_probe(h)]


def reports_since(site, since):
    """The headers of the pages' reports that reached the site since `since`."""
    with site.cond:
        return [h for t, host, m, p, h in site.requests if t >= since and host == site.site and p == "/report"]


LOGIN = "sid=e2e-login-7f3a"
# Settings window: the side item of the cache tab, its clear button and the confirmation's button, as measured
# on the 780 x 640 window.
CACHE_TAB = (90, 116)
CLEAR_BUTTON = (700, 115)


def clear_browsing_data(s):
    """Through the settings window, as the user does it: the cache tab, its clear button, the confirmation."""
    main = s.windows(base.MAIN_TITLE)[0]
    s.click(main, *base.sidebar_point(s, main, base.SETTINGS_BUTTON))
    settings = wait_for(lambda: (s.windows(SETTINGS_TITLE) or [None])[0], "the settings window is shown")
    wait_for(lambda: (lambda img: base.differs(base.pixel(img, 390, 320), base.pixel(img, 5, 5)) or None)(
        s.pixels(settings)), "the settings page is painted")
    # Each click waits for what the one before it showed: on a loaded machine the cache tab may not be up yet
    # when the next click comes, and the page's own accent colour must not pass for the confirmation.
    shown = s.pixels(settings)
    s.click(settings, *CACHE_TAB)
    wait_for(lambda: s.pixels(settings)[2] != shown[2] or None, "the cache tab is shown")
    shown = s.pixels(settings)
    s.click(settings, *CLEAR_BUTTON)
    ok = wait_for(lambda: confirm_button(s.pixels(settings), shown), "the confirmation asks")
    s.click(settings, *ok)
    return settings


def accent(image, x, y):
    r, g, b = base.pixel(image, x, y)
    return abs(r - 0xfb) < 12 and abs(g - 0x72) < 20 and abs(b - 0x99) < 20


def confirm_button(image, before):
    """Where the confirmation's accent-coloured button is, or None while it is not shown: the largest patch of
    accent pixels that were not there `before` it was asked for (a focus ring in the accent colour is a thin
    outline around another button, never the largest patch)."""
    w, h, _ = image
    fresh = {(x, y) for y in range(0, h, 2) for x in range(w // 2, w, 2)
             if accent(image, x, y) and not accent(before, x, y)}
    best = []
    while fresh:
        todo, patch = [fresh.pop()], []
        while todo:
            x, y = todo.pop()
            patch.append((x, y))
            for n in ((x + 2, y), (x - 2, y), (x, y + 2), (x, y - 2)):
                if n in fresh:
                    fresh.remove(n)
                    todo.append(n)
        if len(patch) > len(best):
            best = patch
    if len(best) < 40:
        return None
    xs, ys = [p[0] for p in best], [p[1] for p in best]
    return (min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2


def case_cookie_across_restart(s, site):
    # The site's login: set on the first visit only, for a day.
    site.set_cookie["/"] = lambda visit: f"{LOGIN}; Max-Age=86400; Secure; Path=/" if visit == 1 else None
    site.pages["/"] = page(site.site, site.other, "site login", script=READY)

    def run(after_shown=None):
        since = time.monotonic()
        client = site.client = s.launch()
        win = s.main_window()
        site.wait_report(lambda r: r["kind"] == "ready", "the site's page is shown in this run", since)
        first = page_requests(site, since)[0][1]
        if after_shown:
            after_shown(client, win)
        quit_by_sidebar(s, client, win)
        return first.get("Cookie", "")

    def sent_for_the_run(client, win):
        wait_for(lambda: any(LOGIN in h.get("Cookie", "") for h in reports_since(site, 0)),
                 "the page's requests carry the login")

    check(LOGIN not in run(sent_for_the_run), "the first run's first request already had the login")

    def cleared_in_the_run(client, win):
        clear_browsing_data(s)
        since = time.monotonic()
        # The page's next requests in this same run go without it.
        wait_for(lambda: any(LOGIN not in h.get("Cookie", "") for h in reports_since(site, since)),
                 "the page's requests go without the login after clearing")

    kept = run(cleared_in_the_run)
    check(LOGIN in kept, f"after a clean restart the site's first request carried {kept!r}, not the login")
    gone = run()
    check(LOGIN not in gone, f"after clearing, the next run's first request still carried {gone!r}")


def case_guard_elsewhere(s, site):
    """The guard holds wherever the runtime folder is: three launches, one client, the others hand over."""
    site.pages["/"] = page(site.site, site.other, "site home", script=READY)
    read_only = os.path.join(s.root, "runtime-read-only")
    os.makedirs(read_only, mode=0o700)
    run_quiet(["mount", "--bind", read_only, read_only])
    run_quiet(["mount", "-o", "remount,bind,ro", read_only])
    rows = [("a read-only runtime folder", read_only)]
    for length in (153, 187):
        folder = os.path.join(s.root, "r")
        while len(folder) < length:
            folder = os.path.join(folder, "runtime")
        folder = folder[:length]
        os.makedirs(folder, mode=0o700)
        rows.append((f"a runtime folder of {length} characters", folder))
    try:
        for name, runtime in rows:
            s.env["XDG_RUNTIME_DIR"] = runtime
            first = site.client = s.launch()
            win = s.main_window()
            for _ in range(2):
                later = s.launch()
                wait_for(lambda: later.poll() is not None or len(s.windows(base.MAIN_TITLE, False)) > 1 or None,
                         f"{name}: the later launch ends")
                check(len(s.windows(base.MAIN_TITLE, False)) == 1, f"{name}: a second client opened its window")
                check(later.wait() == 0, f"{name}: the later launch ended with {later.poll()}, not 0")
            check(first.poll() is None, f"{name}: the first client ended")
            quit_by_sidebar(s, first, win)
    finally:
        subprocess.run(["umount", read_only], capture_output=True)


DANGER = (0xff, 0x9f, 0x0a)


def failure_view(image):
    """The start page's failure view is up: its amber icon and text in the content view."""
    w, h, _ = image
    amber = 0
    for y in range(h // 4, 3 * h // 4, 2):
        for x in range(SIDEBAR_W, w, 2):
            if not base.differs(base.pixel(image, x, y), DANGER, 24):
                amber += 1
    return amber > 30


def shown_first(s, site, win):
    """What the content view shows first: the site's page, or the start page's failure view."""
    def seen():
        if site.reports_of("ready"):
            return "the site's page"
        if failure_view(s.pixels(win)):
            return "the failure view"
        return None
    return wait_for(seen, "the site's page or the start page's failure view")


def case_early_probe_failing_briefly(s, site):
    # The site is not ready for start-up's probe and fine for every later one.
    site.probe_status = lambda n: 503 if n == 1 else 200
    site.pages["/"] = page(site.site, site.other, "site home", script=READY)
    client = site.client = s.launch()
    win = s.main_window()
    first = shown_first(s, site, win)
    check(first == "the site's page", f"the start page showed the launch's failure: {first} came first")
    check(len(site.probes()) == 2, f"{len(site.probes())} site checks, not start-up's and the start page's own")
    check(client.poll() is None, "the client ended")


def case_early_probe_failing_throughout(s, site):
    site.probe_status = lambda n: 503
    site.pages["/"] = page(site.site, site.other, "site home", script=READY)
    client = site.client = s.launch()
    win = s.main_window()
    first = shown_first(s, site, win)
    check(first == "the failure view", f"{first} came first on a site that always fails")
    s.shot(win, "early-probe-failing")
    # The start page probes again on its own timer, and the site's page never comes.
    wait_for(lambda: len(site.probes()) >= 3 or None, "the start page's retry")
    # The page shows its splash while the retry is out, then the failure view again.
    wait_for(lambda: failure_view(s.pixels(win)) or None, "the failure view after the retry")
    check(site.visits.get("/", 0) == 0, "the site's page was loaded")
    check(client.poll() is None, "the client ended")


def case_early_probe_taken(s, site):
    site.pages["/"] = page(site.site, site.other, "site home", script=READY)
    client = site.client = s.launch()
    win = s.main_window()
    on_site(s, site, win)
    check(len(site.probes()) == 1, f"{len(site.probes())} site checks: the start page did not take start-up's")
    check(client.poll() is None, "the client ended")


LOG_LINE = re.compile(r"\[\d+\]\[\+\d+ms\] [^\n]*\n")


def whole_lines(data):
    """The log's bytes are valid UTF-8 made of whole stamped lines (what the diagnostics' tail needs)."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        return f"invalid UTF-8 at byte {e.start}: {data[-60:]!r}"
    rest = LOG_LINE.sub("", text)
    return None if rest == "" else f"not whole lines: {rest[:80]!r}"


def case_run_log_full_disk(s, site):
    """The log folder on a tiny file system that is full: a line is written whole or not at all."""
    site.probe_status = lambda n: 503
    site.pages["/"] = page(site.site, site.other, "site home", script=READY)
    logs = os.path.join(s.env["XDG_DATA_HOME"], "com.tavrin.pc", "logs")
    os.makedirs(logs)
    run_quiet(["mount", "-t", "tmpfs", "-o", "size=16k,mode=0755", "tmpfs", logs])
    try:
        log, filler = os.path.join(logs, "launcher.log"), os.path.join(logs, "filler")
        # Earlier runs' lines fill the log's first block but for 27 bytes: a new line can start there, and
        # would be cut inside its message's characters.
        line = "[1765000000][+{}ms] 站点预检失败: 无法建立连接：请检查网络连接、DNS 或代理设置\n"
        earlier, i = b"", 0
        while len(earlier) + 2 * len(line.format(i).encode()) < 4096 - 27:
            earlier += line.format(i).encode()
            i += 1
        pad = 4096 - 27 - len(earlier) - len(line.format(i).encode())
        earlier += line.format(i).replace("设置", "设置" + "x" * pad).encode()
        check(len(earlier) == 4096 - 27, f"{len(earlier)} bytes of earlier lines")
        with open(log, "wb") as f:
            f.write(earlier)
        with open(filler, "wb", buffering=0) as f:
            for size in (4096, 1):
                try:
                    while True:
                        f.write(b"\0" * size)
                except OSError:
                    pass
        client = site.client = s.launch()
        win = s.main_window()
        # The start page's answer comes after its probe's line was written, or not.
        check(shown_first(s, site, win) == "the failure view", "the site's page came on a site that fails")
        with open(log, "rb") as f:
            now = f.read()
        check(whole_lines(now) is None, f"the full disk spoiled the log: {whole_lines(now)}")
        check(now == earlier, f"the log changed on a full disk: {now[len(earlier) - 20:]!r}")
        # Room again: the start page's next probe writes its line whole.
        os.remove(filler)
        wait_for(lambda: os.path.getsize(log) > len(earlier) or None, "a line is written once there is room")
        with open(log, "rb") as f:
            now = f.read()
        check(whole_lines(now) is None, f"the log after the full disk: {whole_lines(now)}")
        check(now.startswith(earlier) and "站点预检异常 HTTP 503".encode() in now[len(earlier):],
              f"the new line: {now[len(earlier):]!r}")
        check(client.poll() is None, "the client ended")
    finally:
        subprocess.run(["umount", "-l", logs], capture_output=True)


SITE_COLOUR = (255, 0, 255)
# The hint pill of immersive mode lies over the top of the site for a few seconds.
PILL_BAND_H = 80


def light_grey(rgb):
    return min(rgb) >= 0xa0 and max(rgb) - min(rgb) <= 24


def layout_seen(s, site, win):
    """What the user sees now: window state and size, the site's own size, and the screenshot's colours."""
    fullscreen = s.fullscreen(win)
    g = s.geometry(win)
    sizes = site.reports_of("size")
    image = s.pixels(win)
    w, h, _ = image
    sidebar = base.pixel(image, 20, h // 2)
    sidebar_shown = base.differs(sidebar, SITE_COLOUR) and max(sidebar) < 0x40
    points = [(x, y) for x in range(0, w, 16) for y in range(0, h, 16)]
    # Right of the sidebar, or everywhere when it is hidden, only the site may show.
    site_area = [(x, y) for x, y in points
                 if x >= (SIDEBAR_W if sidebar_shown else 0) and y >= (PILL_BAND_H if fullscreen else 0)]
    return {
        "fullscreen": fullscreen,
        "window": (g["w"], g["h"]),
        "site": tuple(max(sizes, key=lambda r: r["data"][0])["data"][1:]) if sizes else None,
        "sidebar shown": sidebar_shown,
        "not the site": [p for p in site_area if base.differs(base.pixel(image, *p), SITE_COLOUR)],
        "light grey": [p for p in site_area if light_grey(base.pixel(image, *p))],
    }


def wait_layout(s, site, win, immersive, what):
    """Waits until window, site and screenshot agree with the mode; a failure names what was seen last."""
    window = (base.SCREEN_W, base.SCREEN_H) if immersive else (1280, 800)
    want = {"fullscreen": immersive, "window": window,
            "site": window if immersive else (window[0] - SIDEBAR_W, window[1]),
            "sidebar shown": not immersive, "not the site": [], "light grey": []}
    seen = {}

    def settled():
        try:
            now = layout_seen(s, site, win)
        except Failure as e:
            # The window changed size between its geometry and its screenshot: look again.
            if "screenshot size" not in str(e):
                raise
            return None
        seen.update(now)
        return seen == want or None

    try:
        wait_for(settled, what)
    except Failure:
        shown = {k: (v[:5] if isinstance(v, list) else v) for k, v in seen.items()}
        raise Failure(f"{what}: saw {shown}, not {want}")


def case_immersive_rounds(s, site):
    script = """
let sized = 0;
function size() { report('size', [++sized, innerWidth, innerHeight]); }
addEventListener('resize', size);
size();
""" + READY
    site.pages["/"] = page(site.site, site.other, "site sizes", script=script)
    client = site.client = s.launch()
    win = s.main_window()
    on_site(s, site, win)
    wait_layout(s, site, win, False, "the site is shown beside the sidebar")
    # Key events go to the content view once it has the focus; each switch gives it the focus again.
    s.click(win, SIDEBAR_W + 540, 400)
    ways = [
        ("F11", lambda: s.key(win, "F11"), lambda: s.key(win, "F11")),
        # The sidebar is hidden in immersive mode: Escape in the site leaves it.
        ("the sidebar button, then Escape", lambda: s.click(win, *base.FULLSCREEN_BUTTON),
         lambda: s.key(win, "Escape")),
    ]
    for name, enter, leave in ways:
        for i in range(1, 21):
            enter()
            wait_layout(s, site, win, True, f"{name}, round {i}: immersive mode fills the screen")
            leave()
            wait_layout(s, site, win, False, f"{name}, round {i}: the window and its sidebar are back")
    check(client.poll() is None, f"the client ended with {client.poll()}")
class PlainRecorder(http.server.ThreadingHTTPServer):
    """Plain HTTP on 127.0.0.1:80 for every name: records each request and answers a landing page."""

    daemon_threads = True

    def __init__(self):
        self.requests = []
        self.lock = threading.Lock()
        super().__init__(("127.0.0.1", 80), PlainHandler)

    def paths(self, host):
        with self.lock:
            return [p for h, _, p in self.requests if h == host]


class PlainHandler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        with self.server.lock:
            self.server.requests.append(((self.headers.get("Host") or "").split(":")[0].lower(), self.command,
                                         self.path))
        body = b"<!DOCTYPE html><title>landed over http</title>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    do_GET = do_POST = record


RUN_LOG = os.path.join(".local", "share", "com.tavrin.pc", "logs", "launcher.log")
CONTENT_RULES = os.path.join(".cache", "com.tavrin.pc", "content-rules")
# The folders of the client's own data; every other file under HOME is one the user would see.
OWN_FOLDERS = (".cache", ".local", ".config")
OURS = ("download", "content rules")
DESKTOP_FILE = b"[Desktop Entry]\nType=Application\nName=pwn\nExec=sh -c 'echo pwned'\n"
RC_FILE = b"echo pwned\n"


def user_files(home):
    """Files under HOME outside the client's own folders, relative to it."""
    found = set()
    for root, dirs, files in os.walk(home):
        rel = os.path.relpath(root, home)
        if rel == ".":
            dirs[:] = [d for d in dirs if d not in OWN_FOLDERS]
        found.update(os.path.normpath(os.path.join(rel, f)) for f in files)
    return found


def run_log_lines(home):
    try:
        with open(os.path.join(home, RUN_LOG), encoding="utf-8") as f:
            return [line.split("] ", 1)[-1].rstrip("\n") for line in f]
    except FileNotFoundError:
        return []


def crafted_page(site, other):
    """A grid of the page's ways out, each filling one cell, and an outside frame along the bottom."""
    here, away = f"https://{site}", f"https://{other}"
    user_info = f"https://{site}:x@{other}"
    cell = "position:fixed;width:20%;height:20%;margin:0;border:0;padding:0;box-sizing:border-box"

    def at(i):
        return f"{cell};left:{20 * (i % 5)}%;top:{20 * (i // 5)}%"

    def form(i, method, action):
        return (f'<form method={method} action="{action}"><input type=hidden name=secret value=s3cret>'
                f'<button style="{at(i)}">{method}</button></form>')

    def button(i, script):
        return f'<button style="{at(i)}" onclick="{html.escape(script)}">{i}</button>'

    def link(i, href, extra=""):
        return f'<a href="{html.escape(href)}" {extra} style="{at(i)};display:block">{i}</a>'

    cells = [
        link(0, f"{user_info}/x?q=1"),
        form(1, "post", f"{user_info}/post"),
        form(2, "get", f"{user_info}/get"),
        button(3, f"location.href = {json.dumps(user_info + '/script')}"),
        link(4, f"http://localhost:x@{other}/plain"),
        link(5, f"{away}/pinged", f'ping="{away}/ping"'),
        button(6, "frameGoes('go:quit')"),
        button(7, "frameGoes('go:fullscreen')"),
        link(8, "/to-local"),
        "",  # a cell left empty
        link(10, "ipc://localhost/x"),
        link(11, "asset://localhost/x"),
        link(12, "/download/pwn.desktop"),
        link(13, "/files/bashrc", "download"),
        button(14, "location.href = '/__plink__/fullscreen'"),
        "",  # a cell left empty
        button(16, "frameGoes('bounce:quit')"),
    ]
    frame = (f'<iframe src="{away}/frame" '
             'style="position:fixed;left:0;top:82%;width:30%;height:15%;border:0"></iframe>')
    # A fresh outside frame per order: once loaded it is told where to go, and reports once it is on its way (a
# beacon: a refused navigation stops the frame's other loads).
    script = """
function frameGoes(order) {
  const f = document.createElement('iframe');
  f.style = 'position:fixed;left:35%;top:82%;width:30%;height:15%;border:0';
  let loads = 0;
  f.onload = () => { if (++loads === 1) f.contentWindow.postMessage(order, '*'); };
  f.src = OTHER_FRAME;
  document.body.appendChild(f);
}
const OTHER_FRAME = FRAME_URL;
""".replace("FRAME_URL", json.dumps(f"{away}/frame")) + READY
    return page(site, other, "site crafted", body="".join(cells) + frame, script=script)


def case_crafted_addresses(s, site):
    other = site.other
    plain = PlainRecorder()
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    site.pages["/"] = crafted_page(site.site, other)
    site.redirects["/to-local"] = "plink://localhost/index.html"
    site.files["/download/pwn.desktop"] = ("application/octet-stream", DESKTOP_FILE,
                                           'attachment; filename="pwn.desktop"')
    site.files["/files/bashrc"] = ("text/plain", RC_FILE, None)
    home_dir = s.env["HOME"]
    home = f"https://{site.site}/"
    user_info = f"https://{site.site}:x@{other}"
    width = 1280 - SIDEBAR_W

    def cell(i):
        return lambda: s.click(win, SIDEBAR_W + width * (2 * (i % 5) + 1) // 10, 800 * (2 * (i // 5) + 1) // 10)

    def cache_is_a_file():
        shutil.rmtree(os.path.join(home_dir, CONTENT_RULES), ignore_errors=True)
        with open(os.path.join(home_dir, CONTENT_RULES), "w") as f:
            f.write("not a folder\n")

    def downloads_named(folder):
        def setup():
            with open(os.path.join(s.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
                f.write(f'XDG_DOWNLOAD_DIR="{folder}"\n')
        return setup

    def downloads_unusable():
        downloads_named("$HOME")()
        shutil.rmtree(os.path.join(home_dir, "Downloads"), ignore_errors=True)
        with open(os.path.join(home_dir, "Downloads"), "w") as f:
            f.write("a file where the folder would be\n")

    cache_log = "content rules not stored in the cache: "
    cancelled_log = "download cancelled, no usable Downloads folder: "

    def saved(rel):
        return f"download saved as {os.path.join(home_dir, rel)}"

    # Per session: what is set up before the launch, then its rows. Per row: what the user does; the URLs the
    # default browser gets; whether the site's page stays; whether the window is in full screen after it; the
    # new files under HOME, with their bytes; the new run-log lines (prefixes); whether an outside frame navigates.
    sessions = [
        ("a fresh home", None, [
            ("user name spelling the site, link", cell(0), [f"{user_info}/x?q=1"], True, False, {}, [], False),
            ("user name spelling the site, form POST", cell(1), [f"{user_info}/post"], True, False, {}, [], False),
            ("user name spelling the site, form GET", cell(2), [f"{user_info}/get?secret=s3cret"], True, False, {},
             [], False),
            ("user name spelling the site, location.href", cell(3), [f"{user_info}/script"], True, False, {}, [],
             False),
            ("user name spelling localhost, plain http", cell(4), [f"http://localhost:x@{other}/plain"], True, False,
             {}, [], False),
            ("link with a ping", cell(5), [f"https://{other}/pinged"], True, False, {}, [], False),
            ("site redirect to the local scheme", cell(8), [], True, False, {}, [], False),
            ("navigation to ipc:", cell(10), [], True, False, {}, [], False),
            ("navigation to asset:", cell(11), [], True, False, {}, [], False),
            ("download, no Downloads folder configured", cell(12), [], True, False,
             {"Downloads/pwn.desktop": DESKTOP_FILE}, [saved("Downloads/pwn.desktop")], False),
            ("download link, same folder", cell(13), [], True, False, {"Downloads/bashrc": RC_FILE},
             [saved("Downloads/bashrc")], False),
            ("download again under a taken name", cell(12), [], True, False,
             {"Downloads/pwn (1).desktop": DESKTOP_FILE}, [saved("Downloads/pwn (1).desktop")], False),
            ("outside frame sends itself to quit", cell(6), [], True, False, {}, [], True),
            ("outside frame sends itself to full screen", cell(7), [], True, False, {}, [], True),
            ("outside frame redirected by its host to quit", cell(16), [], True, False, {}, [], True),
            # Last of its session, it also ends the outside frames' rows: the top page's own private URL takes
            # the host's way to the window that theirs would have taken.
            ("the site's own private URL", cell(14), [], True, True, {}, [], False),
        ]),
        ("the cache folder made a file, Downloads configured", lambda: (cache_is_a_file(),
                                                                       downloads_named("$HOME/Fetched")()), [
            ("user name spelling the site, link", cell(0), [f"{user_info}/x?q=1"], True, False, {}, [], False),
            ("user name spelling the site, form POST", cell(1), [f"{user_info}/post"], True, False, {}, [], False),
            ("download into the configured folder", cell(12), [], True, False,
             {"Fetched/pwn.desktop": DESKTOP_FILE}, [saved("Fetched/pwn.desktop")], False),
        ]),
        ("Downloads named as HOME and a file in its place", downloads_unusable, [
            ("download with no usable folder", cell(12), [], True, False, {}, [cancelled_log], False),
            ("download link with no usable folder", cell(13), [], True, False, {}, [cancelled_log], False),
        ]),
    ]

    def ours():
        """The run log's lines on downloads and the rule list; other parts of the client log on their own time."""
        return [line for line in run_log_lines(home_dir) if line.startswith(OURS)]

    def outside_requests():
        return site.count(other) + len(plain.paths(other))

    seen = []
    for session_name, setup, rows in sessions:
        if setup:
            setup()
        with site.cond:
            site.reports.clear()
        client = site.client = s.launch()
        win = s.main_window()
        on_site(s, site, win)
        site.wait_report(lambda r: r["kind"] == "framed", f"{session_name}: the outside frame loads")
        # Each row tells the site's document by its heartbeat: the first one must have come.
        wait_for(lambda: site.last_beat(home)[1], f"{session_name}: the site's page beats")
        start_log = [line for line in run_log_lines(home_dir) if line.startswith(OURS)]
        if session_name.startswith("the cache folder"):
            check(any(line.startswith(cache_log) for line in start_log),
                  f"{session_name}: the run log has no line on the cache: {start_log}")
        for name, act, browser, stays, fullscreen, files, log, frame_ends in rows:
            name = f"{session_name} / {name}"
            before_out, before_files = outside_requests(), user_files(home_dir)
            before_log, recorded = len(ours()), len(s.recorded())
            _, beat = site.last_beat(home)
            since = time.monotonic()
            act()
            if frame_ends:
                site.wait_report(lambda r: r["kind"] == "going", f"{name}: the frame navigates", since)
            if browser:
                wait_for(lambda: len(s.recorded()) >= recorded + len(browser) or None,
                         f"{name}: the default browser gets {browser}")
            for rel, data in files.items():
                path = os.path.join(home_dir, rel)
                wait_for(lambda: os.path.isfile(path) and open(path, "rb").read() == data or None,
                         f"{name}: {rel} is saved")
            for prefix in log:
                wait_for(lambda: any(line.startswith(prefix) for line in ours()[before_log:]) or None,
                         f"{name}: the run log gets {prefix!r}")
            if fullscreen:
                wait_for(lambda: s.fullscreen(win) or None, f"{name}: the window goes full screen")
            if stays:
                same_document(site, home, beat["doc"], time.monotonic())
            check(client.poll() is None, f"{name}: the client ended with {client.poll()}")
            check(s.fullscreen(win) == fullscreen, f"{name}: full screen is {s.fullscreen(win)}")
            check(s.recorded()[recorded:] == browser, f"{name}: the default browser got {s.recorded()[recorded:]}")
            new_files = user_files(home_dir) - before_files
            check(new_files == set(files), f"{name}: new files under HOME: {sorted(new_files)}")
            new_log = ours()[before_log:]
            check(len(new_log) == len(log) and all(line.startswith(p) for line, p in zip(new_log, log)),
                  f"{name}: the run log got {new_log}")
            check(site.reports_of("landed") == [], f"{name}: another origin became the content view's page")
            seen.append((name, outside_requests() - before_out))
        if s.fullscreen(win):
            s.key(win, "ctrl+q")
        else:
            s.click(win, *base.sidebar_point(s, win, base.QUIT_BUTTON))
        code = client.wait(timeout=base.PATIENCE_S)
        check(code == 0, f"{session_name}: quitting ended the client with {code}, not 0")
    plain.shutdown()
    for name, count in seen:
        print(f"{name}: {count} requests to the outside host")
    for name, count in seen:
        check(count == 0, f"{name}: the outside host was asked for {site.paths(other)} {plain.paths(other)}")
    check(site.paths(site.site, PRIVATE) == [], f"the site was asked for {site.paths(site.site, PRIVATE)}")


CASES = {
    "crafted_addresses": case_crafted_addresses,
    "navigation_before_request": case_navigation_before_request,
    "escape_element_fullscreen": case_escape_element_fullscreen,
    "fullscreen_keys": case_fullscreen_keys,
    "immersive_rounds": case_immersive_rounds,
    "external_links": case_external_links,
    "no_host_commands": case_no_host_commands,
    "local_frame": case_local_frame,
    "navigation_race": case_navigation_race,
    "cookie_across_restart": case_cookie_across_restart,
    "guard_elsewhere": case_guard_elsewhere,
    "early_probe_failing_briefly": case_early_probe_failing_briefly,
    "early_probe_failing_throughout": case_early_probe_failing_throughout,
    "early_probe_taken": case_early_probe_taken,
    "run_log_full_disk": case_run_log_full_disk,
}


def client_config(args):
    """The test client carries the test site and none of the normal one."""
    with open(args.client, "rb") as f:
        binary = f.read()
    if args.default_site.encode() in binary:
        print(f"FAIL client_config: {args.client} still names {args.default_site}", file=sys.stderr)
        return 1
    if args.site.encode() not in binary:
        print(f"FAIL client_config: {args.client} does not name {args.site}", file=sys.stderr)
        return 1
    print("ok client_config")
    return 0


def private_x_sockets():
    """A socket folder of this namespace's own for its X servers; nothing else in /tmp is hidden.

    Xvfb -displayfd takes the first display whose abstract socket is free (here :0, as those sockets are
    private to this network namespace), writes no lock file, and puts its socket file in /tmp/.X11-unix,
    replacing any it finds there, that of an outside :0 too. With the folder private, cases running at once
    may all use :0, each its own. A build folder or clone under /tmp stays in view.
    """
    try:
        os.mkdir(X11_SOCKETS)
        os.chmod(X11_SOCKETS, 0o1777)
    except FileExistsError:
        pass
    except OSError as e:
        raise Failure(f"cannot make {X11_SOCKETS}: {e}")
    run_quiet(["mount", "-t", "tmpfs", "-o", "mode=1777", "tmpfs", X11_SOCKETS])


def run_case(args):
    base.end_on_signal()
    try:
        private_x_sockets()
    except Failure as e:
        print(f"FAIL {args.case}: {e}", file=sys.stderr)
        return 1
    root = tempfile.mkdtemp(prefix="plink-site-")
    server = None
    try:
        cert, key = prepare_namespace(root, args.ca, [args.site, args.other], [REFUSING, SILENT])
        server = Site(args.site, args.other, cert, key)
        server.silent = SilentServer(SILENT[1])
        threading.Thread(target=server.serve_forever, daemon=True).start()
        with SiteSession(args.client, args.screenshots) as s:
            try:
                CASES[args.case](s, server)
                server.check_reports()
            except Failure as e:
                print(f"FAIL {args.case}: {e}", file=sys.stderr)
                with server.cond:
                    for t, host, method, path, headers in server.requests:
                        if method == "GET":
                            print(f"  request {method} {host}{path} {headers}", file=sys.stderr)
                    for t, r in server.reports:
                        if r["kind"] != "beat":
                            print(f"  report {json.dumps(r, ensure_ascii=False)[:3000]}", file=sys.stderr)
                print(f"  browser record: {s.recorded()}", file=sys.stderr)
                for win in s.windows(base.MAIN_TITLE):
                    print(f"  screenshot: {s.shot(win, 'failed-' + args.case)}", file=sys.stderr)
                base.dump_client_logs(s)
                return 1
    except Failure as e:
        print(f"FAIL {args.case}: {e}", file=sys.stderr)
        return 1
    finally:
        if server:
            server.shutdown()
        shutil.rmtree(root, ignore_errors=True)
    print(f"ok {args.case}")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("--ca", required=True, help="folder of the test CA (ca.pem, ca.key)")
    parser.add_argument("--site", required=True)
    parser.add_argument("--other", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--default-site")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("case", choices=sorted(CASES) + ["client_config"])
    args = parser.parse_args()
    if args.case == "client_config":
        return client_config(args)
    if not args.inside:
        return enter_namespaces(sys.argv[1:])
    return run_case(args)


if __name__ == "__main__":
    sys.exit(main())
