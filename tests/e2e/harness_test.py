#!/usr/bin/env python3
"""The end-to-end harness itself: a case that fails, however it fails, ends every process it started, and a
failing tool or window manager fails the case in its own words.

Each row runs client_e2e.py with stand-ins for some of its tools first on PATH. The stand-ins note the display
and bus they were given, so the row can tell afterwards whether the X server and the bus are still up.
Usage: harness_test.py --client PATH
"""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PATIENCE_S = 180

# Notes the session it was started in, with its X server's process id (another case's X server may take the same
# display number once this one has gone), then behaves as the row says.
NOTE = """#!/bin/sh
echo "$DISPLAY" > "{notes}/display"
echo "$PLINK_E2E_XSERVER_PID" > "{notes}/xserver.pid"
echo "$DBUS_SESSION_BUS_ADDRESS" > "{notes}/bus"
"""
WM_DIES = NOTE + "exit 3\n"
WM_HANGS = NOTE + "echo $$ > \"{notes}/wm.pid.new\"; mv \"{notes}/wm.pid.new\" \"{notes}/wm.pid\"; exec sleep 100000\n"
# Real xdotool, except that keys fail as on a display that refuses them.
XDOTOOL_NO_KEYS = """#!/bin/sh
if [ "$1" = key ]; then echo "planted: no key sent" >&2; exit 1; fi
exec {real} "$@"
"""


def wait_for(predicate, what):
    deadline = time.monotonic() + PATIENCE_S
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("never happened: " + what)


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ")[-1][0] != "Z"
    except OSError:
        return False


def display_up(notes):
    """Whether the row's own X server is still running: the process its session noted."""
    try:
        pid = int(open(os.path.join(notes, "xserver.pid")).read())
    except (OSError, ValueError):
        return False
    return alive(pid)


def bus_up(address):
    env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address)
    return subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                           "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"],
                          env=env, capture_output=True).returncode == 0


def run_row(client, name, tools, case, expect, terminate=False):
    root = tempfile.mkdtemp(prefix="plink-harness-")
    try:
        bin_dir, notes = os.path.join(root, "bin"), os.path.join(root, "notes")
        os.makedirs(bin_dir)
        os.makedirs(notes)
        for tool, text in tools.items():
            path = os.path.join(bin_dir, tool)
            with open(path, "w") as f:
                f.write(text.format(notes=notes, real=shutil.which(tool) or "false"))
            os.chmod(path, 0o755)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
        harness = subprocess.Popen([sys.executable, os.path.join(HERE, "client_e2e.py"), "--client", client,
                                    "--screenshots", os.path.join(root, "shots"), case],
                                   env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if terminate:
            wait_for(lambda: os.path.exists(os.path.join(notes, "wm.pid")) or harness.poll() is not None,
                     f"{name}: the window manager starts")
            harness.send_signal(signal.SIGTERM)
        output, _ = harness.communicate()
        problems = []
        if harness.returncode == 0:
            problems.append("the harness passed")
        if expect not in output:
            problems.append(f"its output does not say {expect!r}")
        display = open(os.path.join(notes, "display")).read().strip() if os.path.exists(
            os.path.join(notes, "display")) else None
        bus = open(os.path.join(notes, "bus")).read().strip() if os.path.exists(os.path.join(notes, "bus")) else None
        if display is None or bus is None:
            problems.append("the stand-in window manager never ran")
        else:
            if display_up(notes):
                problems.append(f"its X server {display} is still up")
            if bus_up(bus):
                problems.append(f"its session bus {bus} is still up")
        pid_file = os.path.join(notes, "wm.pid")
        if os.path.exists(pid_file):
            pid = int(open(pid_file).read())
            if alive(pid):
                problems.append(f"its window manager {pid} is still running")
                os.kill(pid, signal.SIGKILL)
        if problems:
            print(f"FAIL {name}: {'; '.join(problems)}\n--- harness output\n{output}", file=sys.stderr)
            return False
        print(f"ok {name}")
        return True
    finally:
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    args = parser.parse_args()
    # What goes wrong, the stand-ins that make it, the case run, what the harness must say; whether the harness
    # itself is then told to end (as a test runner ends a case it gave up on).
    rows = [
        ("a window manager that dies at start", {"openbox": WM_DIES}, "main_window", "openbox ended with 3", False),
        ("the harness ended while it waits for the window manager", {"openbox": WM_HANGS}, "main_window", "",
         True),
        ("a key that is never sent", {"xdotool": XDOTOOL_NO_KEYS, "openbox": NOTE + "exec {real} \"$@\"\n"},
         "close_hides", "xdotool key --clearmodifiers alt+F4 failed with 1: planted: no key sent", False),
    ]
    results = [run_row(args.client, *row) for row in rows]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
