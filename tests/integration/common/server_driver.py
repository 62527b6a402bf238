#!/usr/bin/env python3
"""Runs a test binary of the Windows build (under Wine) against loopback servers started here, on the Linux side.

usage: server_driver.py --server NAME=SCRIPT [--server ...] -- COMMAND...

Each SCRIPT is started as `python3 SCRIPT --dir DIR` with a fresh DIR and prints one JSON line when it is
ready. The line goes to the test in the variable PLINK_SERVER_<NAME> (upper case, "-" as "_"), with "dir"
added and every path inside DIR given as the Windows program sees it (Wine's drive Z: is the root folder).
The servers stop when their standard input closes, after the test; the exit status is the test's.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def with_windows_paths(value, folder):
    if isinstance(value, dict):
        return {k: with_windows_paths(v, folder) for k, v in value.items()}
    if isinstance(value, str) and value.startswith(folder + "/"):
        return windows_path(value)
    return value


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--server", action="append", default=[], metavar="NAME=SCRIPT")
    ap.add_argument("command", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    servers = []
    env = dict(os.environ)
    try:
        for spec in args.server:
            name, script = spec.split("=", 1)
            folder = tempfile.mkdtemp(prefix=f"plink-{name}-")
            proc = subprocess.Popen([sys.executable, script, "--dir", folder], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, text=True)
            servers.append((proc, folder))
            line = proc.stdout.readline()
            if not line:
                print(f"server_driver: {name} did not start", file=sys.stderr)
                return 1
            info = with_windows_paths(json.loads(line), folder)
            info["dir"] = windows_path(folder)
            env["PLINK_SERVER_" + name.upper().replace("-", "_")] = json.dumps(info)
        return subprocess.call(command, env=env)
    finally:
        for proc, folder in servers:
            proc.stdin.close()
            try:
                proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
