#!/usr/bin/env python3
"""The real client under Xvfb, observed from outside: window geometry, views, hide on close,
hand-over of a second launch, the settings window and quitting.

Each case starts its own X server, window manager and session bus, and the client with a fresh
HOME and XDG folders. Usage: client_e2e.py --client PATH --screenshots DIR CASE
"""
import argparse
import json
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

SCREEN_W, SCREEN_H = 1920, 1080
MAIN_TITLE = "vimbalaPlink"
SETTINGS_TITLE = "设置 - vimbalaPlink"
# Waits guard against a hang; they bound nothing the client promises.
PATIENCE_S = 180


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(predicate, what, alive=()):
    """The first true value of `predicate`; `alive` lists (name, process) pairs the state needs running, whose
    end fails the wait at once."""
    deadline = time.monotonic() + PATIENCE_S
    while time.monotonic() < deadline:
        for name, proc in alive:
            code = proc.poll()
            if code is not None:
                raise Failure(f"{name} ended with {code} before: {what}")
        value = predicate()
        if value:
            return value
        time.sleep(0.1)
    raise Failure("never happened: " + what)


def end_on_signal():
    """SIGTERM and SIGHUP end the harness through its normal way out, so every `with` still ends what it started
    (by default they end Python at once and its X server, bus and client live on)."""
    def leave(signum, _frame):
        raise SystemExit(128 + signum)
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, leave)


class Session:
    """Xvfb + openbox + a private session bus, and a fresh home for the client."""

    def __init__(self, client, screenshots):
        self.client = os.path.abspath(client)
        self.screenshots = screenshots
        self.procs = []
        self.root = tempfile.mkdtemp(prefix="plink-e2e-")
        self.env = dict(os.environ)
        home = os.path.join(self.root, "home")
        runtime = os.path.join(self.root, "runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        self.env.update({
            "HOME": home,
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "XDG_RUNTIME_DIR": runtime,
        })
        self.env.pop("WAYLAND_DISPLAY", None)

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            # A failed start is still a session: what it started ends here, not with the machine.
            self.__exit__(*sys.exc_info())
            raise
        return self

    def start(self):
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24", "-nolisten", "tcp"],
            pass_fds=[write_fd], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(xvfb)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            display = f.readline().strip()
        check(display, "Xvfb did not report a display")
        self.env["DISPLAY"] = ":" + display
        # For the harness's own test, which must tell this server from a later one on the same display number.
        self.env["PLINK_E2E_XSERVER_PID"] = str(xvfb.pid)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        wm_log = os.path.join(self.root, "openbox.log")
        with open(wm_log, "w") as log:
            wm = subprocess.Popen(["openbox"], env=self.env, stdout=log, stderr=subprocess.STDOUT)
        self.procs.append(wm)
        try:
            wait_for(lambda: self.x(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).find("window id") >= 0,
                     "openbox running", alive=[("openbox", wm), ("Xvfb", xvfb), ("the session bus", bus)])
        except Failure as e:
            with open(wm_log) as log:
                raise Failure(f"{e}; openbox said: {log.read()[-1000:].strip()!r}") from None

    def __exit__(self, *exc):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(self.root, ignore_errors=True)

    def x(self, args):
        """Runs an X tool on the session's display; its failure fails the case, so no key, click or query that
        never happened passes for one that did."""
        r = subprocess.run(args, env=self.env, capture_output=True, text=True)
        if r.returncode != 0:
            raise Failure(f"{' '.join(args)} failed with {r.returncode}: {r.stderr.strip()}")
        return r.stdout

    def x_lookup(self, args):
        """A look-up whose failure means the thing is not there (no matching window, a window gone meanwhile)."""
        r = subprocess.run(args, env=self.env, capture_output=True, text=True)
        return r.stdout if r.returncode == 0 else ""

    def launch(self, without=()):
        """Starts the client; `without` names variables of the session left out of its environment."""
        env = {k: v for k, v in self.env.items() if k not in without}
        log = open(os.path.join(self.root, f"client-{len(self.procs)}.log"), "w")
        p = subprocess.Popen([self.client], env=env, cwd=self.root, stdout=log, stderr=subprocess.STDOUT)
        self.procs.append(p)
        return p

    def windows(self, title, visible_only=True):
        ids = self.x_lookup(["xdotool", "search", "--name", "^" + title + "$"]).split()
        found = [int(i) for i in ids]
        if visible_only:
            found = [w for w in found if self.geometry(w, gone_ok=True).get("map") == "IsViewable"]
        return found

    def geometry(self, window, gone_ok=False):
        info = {}
        query = ["xwininfo", "-id", str(window)]
        for line in (self.x_lookup(query) if gone_ok else self.x(query)).splitlines():
            key, _, value = line.strip().partition(":")
            value = value.strip()
            if key == "Absolute upper-left X":
                info["x"] = int(value)
            elif key == "Absolute upper-left Y":
                info["y"] = int(value)
            elif key == "Width":
                info["w"] = int(value)
            elif key == "Height":
                info["h"] = int(value)
            elif key == "Map State":
                info["map"] = value
        return info

    def main_window(self):
        return wait_for(lambda: (self.windows(MAIN_TITLE) or [None])[0], "the main window is shown")

    def shot(self, window, name):
        os.makedirs(self.screenshots, exist_ok=True)
        path = os.path.join(self.screenshots, name + ".png")
        subprocess.run(["import", "-window", str(window), path], env=self.env, check=True)
        return path

    def pixels(self, window):
        """The window's client area as (width, height, rgb bytes)."""
        g = self.geometry(window)
        raw = subprocess.run(["import", "-window", str(window), "-depth", "8", "rgb:-"], env=self.env,
                             capture_output=True, check=True).stdout
        check(len(raw) == g["w"] * g["h"] * 3, "screenshot size does not match the window")
        return g["w"], g["h"], raw

    def click(self, window, x, y, repeat=1):
        self.x(["xdotool", "windowactivate", "--sync", str(window)])
        self.x(["xdotool", "mousemove", "--window", str(window), str(x), str(y)])
        self.x(["xdotool", "click", "--repeat", str(repeat), "--delay", "60", "1"])


def pixel(image, x, y):
    w, _, raw = image
    i = (y * w + x) * 3
    return raw[i], raw[i + 1], raw[i + 2]


def differs(a, b, threshold=6):
    return max(abs(p - q) for p, q in zip(a, b)) > threshold


def sidebar_edge(image, y):
    """The first column where the colour leaves the sidebar's, scanning right along row y."""
    base = pixel(image, 150, y)
    for x in range(150, image[0]):
        if differs(pixel(image, x, y), base):
            return x
    return None


def settled_pixels(session, window, ready):
    """Pixels once `ready(image)` holds: repaint lags the layout by a few hundred ms."""
    return wait_for(lambda: (lambda img: img if ready(img) else None)(session.pixels(window)),
                    "the views are painted as laid out")


def brand_centre(image, x0):
    """Middle of the start page's bright centred block (logo, name, status) right of x0, or None."""
    w, h, _ = image
    xs = [x for y in range(h // 4, 3 * h // 4, 2) for x in range(x0, w, 2) if max(pixel(image, x, y)) > 150]
    return (min(xs) + max(xs)) / 2 if len(xs) > 20 else None


def content_fills_rest(image):
    """The start page is centred in the strip right of the 200-wide sidebar, down to the bottom."""
    w, h, _ = image
    centre = brand_centre(image, 200)
    return (sidebar_edge(image, 400) == 200 and sidebar_edge(image, h - 120) == 200 and centre is not None
            and abs(centre - (200 + w) / 2) <= 12)


def case_main_window(s):
    client = s.launch()
    win = s.main_window()
    g = s.geometry(win)
    check((g["w"], g["h"]) == (1280, 800), f"inner size {g['w']}x{g['h']}, not 1280x800")
    # Centred on the screen; the window manager's frame may shift it by its title bar.
    cx, cy = g["x"] + g["w"] / 2, g["y"] + g["h"] / 2
    check(abs(cx - SCREEN_W / 2) <= 8 and abs(cy - SCREEN_H / 2) <= 40, f"not centred: client area at {g}")
    settled_pixels(s, win, content_fills_rest)
    s.shot(win, "main-window")
    check(client.poll() is None, "the client ended")


def case_resize(s):
    s.launch()
    win = s.main_window()
    settled_pixels(s, win, content_fills_rest)
    s.x(["xdotool", "windowsize", str(win), "1500", "950"])
    wait_for(lambda: (lambda g: (g["w"], g["h"]) == (1500, 950))(s.geometry(win)), "the window is 1500 x 950")
    # Repaint lags the layout: wait until the start page is centred in the new strip.
    settled_pixels(s, win, content_fills_rest)
    s.shot(win, "main-window-resized")


def case_close_hides(s):
    client = s.launch()
    win = s.main_window()
    s.x(["xdotool", "windowactivate", "--sync", str(win)])
    s.x(["xdotool", "key", "--clearmodifiers", "alt+F4"])
    wait_for(lambda: s.geometry(win).get("map") == "IsUnMapped", "the main window is hidden")
    check(client.poll() is None, "closing the main window ended the client")
    check(win in s.windows(MAIN_TITLE, visible_only=False), "the main window was destroyed")


def case_second_instance(s, without=()):
    first = s.launch()
    win = s.main_window()
    s.x(["xdotool", "windowactivate", "--sync", str(win)])
    s.x(["xdotool", "key", "--clearmodifiers", "alt+F4"])
    wait_for(lambda: s.geometry(win).get("map") == "IsUnMapped", "the main window is hidden")
    second = s.launch(without)
    code = second.wait(timeout=PATIENCE_S)
    check(code == 0, f"the second launch ended with {code}, not 0")
    wait_for(lambda: s.geometry(win).get("map") == "IsViewable", "the first instance's window is shown again")
    check(s.windows(MAIN_TITLE) == [win], "a second main window appeared")
    check(first.poll() is None, "the first instance ended")


def case_second_instance_no_display(s):
    """A later launch that could open no display still hands over: the guard comes before the display."""
    case_second_instance(s, without=("DISPLAY", "WAYLAND_DISPLAY"))


# The sidebar's bottom buttons, from the bottom edge of its 200-wide strip.
SETTINGS_BUTTON = (60, -75)
QUIT_BUTTON = (60, -33)
# The fifth button of the top group, from the top edge.
FULLSCREEN_BUTTON = (60, 257)


def sidebar_point(s, win, button):
    g = s.geometry(win)
    return button[0], g["h"] + button[1]


def case_settings_once(s):
    s.launch()
    win = s.main_window()
    settled_pixels(s, win, lambda img: sidebar_edge(img, 400) == 200)
    x, y = sidebar_point(s, win, SETTINGS_BUTTON)
    s.click(win, x, y, repeat=2)
    settings = wait_for(lambda: (s.windows(SETTINGS_TITLE) or [None])[0], "the settings window is shown")
    # A further request after it exists brings it forward, never a second window.
    s.click(win, x, y)
    wait_for(lambda: s.x_lookup(["xdotool", "getactivewindow"]).strip() == str(settings),
             "the settings window is in front")
    check(len(s.windows(SETTINGS_TITLE, visible_only=False)) == 1, "more than one settings window")
    g = s.geometry(settings)
    check((g["w"], g["h"]) == (780, 640), f"settings window {g['w']}x{g['h']}, not 780x640")
    cx, cy = g["x"] + g["w"] / 2, g["y"] + g["h"] / 2
    check(abs(cx - SCREEN_W / 2) <= 8 and abs(cy - SCREEN_H / 2) <= 40, f"settings not centred: {g}")
    wait_for(lambda: (lambda img: differs(pixel(img, 390, 320), pixel(img, 5, 5)) or None)(s.pixels(settings)),
             "the settings page is painted")
    s.shot(settings, "settings-window")


def case_quit(s):
    client = s.launch()
    win = s.main_window()
    settled_pixels(s, win, lambda img: sidebar_edge(img, 400) == 200)
    x, y = sidebar_point(s, win, QUIT_BUTTON)
    s.click(win, x, y)
    code = client.wait(timeout=PATIENCE_S)
    check(code == 0, f"quit ended the client with {code}, not 0")


def case_immersive(s):
    s.launch()
    win = s.main_window()
    settled_pixels(s, win, lambda img: sidebar_edge(img, 400) == 200)
    s.click(win, *FULLSCREEN_BUTTON)
    wait_for(lambda: "_NET_WM_STATE_FULLSCREEN" in s.x(["xprop", "-id", str(win), "_NET_WM_STATE"]) or None,
             "the main window goes full screen")
    wait_for(lambda: (lambda g: (g["w"], g["h"]) == (SCREEN_W, SCREEN_H) or None)(s.geometry(win)),
             "the main window covers the screen")
    # The sidebar is hidden and the start page is centred across the whole window.
    image = settled_pixels(s, win, lambda img: (lambda c: c is not None and abs(c - img[0] / 2) <= 12)(
        brand_centre(img, 0)))
    s.shot(win, "immersive")
    check(sidebar_edge(image, 400) != 200, "the sidebar is still shown in immersive mode")


class TrayHost:
    """The tests' own tray host (tray_host.cpp) on the session's bus: the watcher an indicator registers with,
    and the D-Bus calls a tray host makes on the item and its menu."""

    def __init__(self, session, path):
        self.proc = subprocess.Popen([path], env=session.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, text=True)
        session.procs.append(self.proc)
        self.lines = []
        self.cond = threading.Condition()
        threading.Thread(target=self.read, daemon=True).start()
        self.take("ready", "the tray host owns the watcher name")

    def read(self):
        for line in self.proc.stdout:
            try:
                parsed = json.loads(line)
            except ValueError:
                parsed = {"error": "a line that is no JSON: " + line}
            with self.cond:
                self.lines.append(parsed)
                self.cond.notify_all()
        with self.cond:
            self.lines.append({"error": f"the tray host ended with {self.proc.wait()}"})
            self.cond.notify_all()

    def take(self, kind, what):
        """The next line of `kind`, in order; an error line fails the case."""
        deadline = time.monotonic() + PATIENCE_S
        with self.cond:
            while True:
                for i, line in enumerate(self.lines):
                    if "error" in line:
                        raise Failure(f"{what}: {line['error']}")
                    if kind in line:
                        del self.lines[i]
                        return line[kind]
                left = deadline - time.monotonic()
                if left <= 0:
                    raise Failure("never happened: " + what)
                self.cond.wait(min(left, 0.2))

    def call(self, service, path, interface, method, args, ends_recipient=False):
        """The call's reply. With `ends_recipient` the call ends the recipient, which may be gone before its reply
        is sent: no reply (None) is then an answer too, and the caller checks that the recipient ended."""
        self.proc.stdin.write(f"{service} {path} {interface} {method} {args}\n")
        self.proc.stdin.flush()
        try:
            return self.take("reply", f"{interface}.{method} on {service}{path}")
        except Failure as e:
            if not ends_recipient or "org.freedesktop.DBus.Error.NoReply" not in str(e):
                raise
            with self.cond:
                self.lines = [line for line in self.lines if "NoReply" not in line.get("error", "")]
            return None


def png_rgba(path):
    """(width, height, RGBA bytes) of an 8-bit RGBA PNG without interlace."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    check(header is not None and header[2:5] == (8, 6, 0) and header[6] == 0, f"{path}: not 8-bit RGBA: {header}")
    w, h = header[0], header[1]
    raw, stride, out = zlib.decompress(idat), w * 4, bytearray()
    prev = bytearray(stride)
    for y in range(h):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - 4] if x >= 4 else 0
            b = prev[x]
            c = prev[x - 4] if x >= 4 else 0
            if kind == 1:
                line[x] = (line[x] + a) & 255
            elif kind == 2:
                line[x] = (line[x] + b) & 255
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        out += line
        prev = line
    return w, h, bytes(out)


def window_icon(s, win):
    """The main window's icon as the window manager gets it: (width, height, RGBA bytes) of its first size."""
    text = s.x(["xprop", "-id", str(win), "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON"])
    values = [int(v) for v in text.partition("=")[2].replace(",", " ").split()]
    check(len(values) > 2, f"the main window has no icon: {text!r}")
    w, h = values[0], values[1]
    out = bytearray()
    for argb in values[2:2 + w * h]:
        out += bytes(((argb >> 16) & 255, (argb >> 8) & 255, argb & 255, (argb >> 24) & 255))
    return w, h, bytes(out)


SNI = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"
TRAY_ITEMS = ["显示主界面", "设置", "退出"]


def case_tray_indicator(s):
    """On a desktop with a tray host the tray is an indicator: registered, with its icon, title and menu."""
    host = TrayHost(s, s.tray_host)
    client = s.launch()
    win = s.main_window()
    item = host.take("item", "the client's tray item registers with the tray host")
    service, path = item["service"], item["path"]
    props = host.call(service, path, "org.freedesktop.DBus.Properties", "GetAll", f"('{SNI}',)")[0]
    check(props.get("Title") == MAIN_TITLE, f"the item's title is {props.get('Title')!r}")
    check(props.get("Status") == "Active", f"the item's status is {props.get('Status')!r}")
    name, themes = props.get("IconName", ""), props.get("IconThemePath", "")
    icon = name if os.path.isabs(name) else os.path.join(themes, name + ".png")
    check(os.path.isfile(icon), f"the item's icon {name!r} (theme path {themes!r}) is no file")
    check(png_rgba(icon) == window_icon(s, win), f"the item's icon {icon} is not the window's icon")

    layout = host.call(service, props["Menu"], MENU, "GetLayout", "(0, -1, @as [])")[1]
    entries = [(child[0], child[1]) for child in layout[2]]
    labels = [p.get("label") for _, p in entries if p.get("type") != "separator"]
    check(labels == TRAY_ITEMS, f"the tray menu holds {labels}, not {TRAY_ITEMS}")
    ids = {p.get("label"): i for i, p in entries}

    def click(label, ends_client=False):
        host.call(service, props["Menu"], MENU, "Event", f"({ids[label]}, 'clicked', <0>, uint32 0)", ends_client)

    s.x(["xdotool", "windowactivate", "--sync", str(win)])
    s.x(["xdotool", "key", "--clearmodifiers", "alt+F4"])
    wait_for(lambda: s.geometry(win).get("map") == "IsUnMapped", "the main window is hidden")
    click("显示主界面")
    wait_for(lambda: s.geometry(win).get("map") == "IsViewable", "the tray's show item shows the main window")
    click("设置")
    wait_for(lambda: s.windows(SETTINGS_TITLE), "the tray's settings item opens the settings window")
    click("退出", ends_client=True)
    code = client.wait(timeout=PATIENCE_S)
    check(code == 0, f"the tray's quit item ended the client with {code}, not 0")


CASES = {
    "main_window": case_main_window,
    "resize": case_resize,
    "close_hides": case_close_hides,
    "second_instance": case_second_instance,
    "second_instance_no_display": case_second_instance_no_display,
    "settings_once": case_settings_once,
    "quit": case_quit,
    "immersive": case_immersive,
    "tray_indicator": case_tray_indicator,
}


def dump_client_logs(session):
    """The end of each client's output, for a failed case."""
    for name in sorted(os.listdir(session.root)):
        if name.startswith("client-"):
            with open(os.path.join(session.root, name)) as f:
                sys.stderr.write(f"--- {name}\n{f.read()[-4000:]}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("--screenshots", required=True)
    parser.add_argument("--tray-host", help="the tests' own tray host (tray_indicator)")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    end_on_signal()
    try:
        with Session(args.client, args.screenshots) as s:
            s.tray_host = args.tray_host
            try:
                CASES[args.case](s)
            except Failure:
                dump_client_logs(s)
                raise
    except Failure as e:
        print(f"FAIL {args.case}: {e}", file=sys.stderr)
        return 1
    print(f"ok {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
