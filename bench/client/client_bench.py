#!/usr/bin/env python3
"""The whole client against a bare two-view program and surf (a minimal WebKitGTK browser), in interleaved rounds;
prints ratios.

  start-up: exec -> the site's page loaded (its onload reaches the site), fresh HOME each run;
  peers:    plink_bare_two_view (bench/client/bare_two_view.cpp: the client's window and two views with the same
            engine set-up and nothing else, the design's floor); the same program showing the client's own start
            page, its host calls answered at once by a plain handler ("bare+start page": what drawing that page
            first costs on its own); and surf (one view);
  memory:   PSS of the whole process tree 3 s after that;
  bridge:   one page -> host -> page call (sequential get_autostart from a local page) against a plain
            WebKitGTK script message handler with reply, and against a bare relay of the same design
            (plink_bridge_bench).

The site is the end-to-end tests' loopback HTTPS copy in private namespaces (tests/e2e/site_e2e.py), played for
the test client and for surf alike. Machines are shared: the sides alternate A B A B and medians are printed.
The script fails only when it cannot measure, never on a ratio.

Usage: client_bench.py --client PATH --ca DIR --site NAME --other NAME --bridge-bench PATH --bare PATH
                       [--runs N] [--rounds N]
                       [--also NAME=PATH ...] [--also-bridge NAME=PATH ...] [--timeline] [--settings]
(--also and --also-bridge put further builds, e.g. the one before a change, into the same rounds. A test client
trusts only the test CA of its own build: copy this build's tests/e2e/pki/ca.pem and ca.key into the other build's
tests/e2e/pki and rebuild it first. --timeline also prints each process's PSS and USS; --settings opens the
settings window from the sidebar in every client run and measures the tree again; --timeline prints, for every
program, when each process appeared, when its window was first mapped and when each request reached the site,
all in ms after exec.)
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
import client_e2e as base  # noqa: E402
import site_e2e as e2e  # noqa: E402
from client_e2e import Failure  # noqa: E402

SETTLE_S = 3
# The page both programs open: it tells the site when its load event fired, nothing else.
PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>site home</title></head>
<body><p>home</p>
<script>
addEventListener('load', () => {
  fetch('https://%(site)s/report', {method: 'POST', mode: 'no-cors', headers: {'Content-Type': 'text/plain'},
                                    body: JSON.stringify({kind: 'loaded', href: location.href, data: null})});
});
</script></body></html>
"""
# Against the bare two-view program; the other peers' ratios are printed beside them for reference.
GOALS = {"startup": 1.05, "pss": 1.02, "bridge": 1.3}
PEERS = ("bare", "bare+start page", "surf")


def descendants(root):
    """The process and all its descendants, by the parent links in /proc."""
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(name))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def memory_kib(pid):
    """PSS and USS (private pages) of one process. PSS shares each library page among every process on the
    machine that maps it, so other programs' WebKit processes lower it; USS does not depend on them."""
    pss = uss = 0
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    pss = int(line.split()[1])
                elif line.startswith(("Private_Clean:", "Private_Dirty:")):
                    uss += int(line.split()[1])
    except OSError:
        pass
    return pss, uss


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


class Bench(base.Session):
    """One X server, window manager and bus for every run; each run gets a fresh home."""

    def fresh_env(self):
        root = tempfile.mkdtemp(prefix="run-", dir=self.root)
        home = os.path.join(root, "home")
        runtime = os.path.join(root, "runtime")
        os.makedirs(home)
        os.makedirs(runtime, mode=0o700)
        env = dict(self.env)
        env.update({"HOME": home, "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
                    "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_CACHE_HOME": os.path.join(home, ".cache"),
                    "XDG_RUNTIME_DIR": runtime})
        for var in ("http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                    "NO_PROXY"):
            env.pop(var, None)
        return root, env


def one_start(bench, site, argv, name, timeline=False, settings=False):
    """exec -> onload at the site (ms), and the tree's PSS and USS (KiB) and process names SETTLE_S later;
    with `settings`, also the tree's PSS and USS SETTLE_S after the sidebar opened the settings window."""
    root, env = bench.fresh_env()
    log = open(os.path.join(root, "output.log"), "w")
    with site.cond:
        site.reports.clear()
        site.requests.clear()
    t0 = time.monotonic()
    proc = subprocess.Popen(argv, env=env, cwd=root, stdout=log, stderr=subprocess.STDOUT)
    site.client = proc
    started = {}  # pid -> (ms after exec, name), sampled while the page loads
    sampling = threading.Event()

    mapped = []  # ms after exec when the program's first window was seen mapped

    def sample():
        while not sampling.is_set():
            for pid in descendants(proc.pid):
                started.setdefault(pid, ((time.monotonic() - t0) * 1000, process_name(pid)))
            if not mapped:
                found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(proc.pid)], env=env,
                                       capture_output=True, text=True)
                if found.stdout.split():
                    mapped.append((time.monotonic() - t0) * 1000)
            time.sleep(0.02)

    sampler = threading.Thread(target=sample, daemon=True)
    if timeline:
        sampler.start()
    try:
        site.wait_report(lambda r: r["kind"] == "loaded", f"{name}: the site's page loaded")
        sampling.set()
        with site.cond:
            loaded = next(t for t, r in site.reports if r["kind"] == "loaded")
        time.sleep(SETTLE_S)
        if timeline:
            with site.cond:
                seen = [f"{(t - t0) * 1000:.0f} {m} {p}{' (probe)' if e2e.is_probe(h) else ''}"
                        for t, _, m, p, h in site.requests]
            print(f"  {name} requests: {'; '.join(seen)}; loaded {(loaded - t0) * 1000:.0f}")
            print(f"  {name} processes seen: " + "; ".join(f"{ms:.0f} {n}" for ms, n in sorted(started.values()))
                  + (f"; window mapped {mapped[0]:.0f}" if mapped else "; window not seen mapped"))
        tree = descendants(proc.pid)
        memory = [memory_kib(p) for p in tree]
        names = sorted(process_name(p) for p in tree)
        if timeline:
            print(f"  {name} memory (PSS/USS MiB): " +
                  "; ".join(f"{process_name(p)} {m[0] / 1024:.0f}/{m[1] / 1024:.0f}" for p, m in zip(tree, memory)))
        with_settings = None
        if settings:
            win = bench.main_window()
            bench.click(win, *base.sidebar_point(bench, win, base.SETTINGS_BUTTON))
            base.wait_for(lambda: bench.windows(base.SETTINGS_TITLE), f"{name}: the settings window is shown")
            time.sleep(SETTLE_S)
            opened = [memory_kib(p) for p in descendants(proc.pid)]
            with_settings = sum(m[0] for m in opened), sum(m[1] for m in opened)
            if timeline:
                print(f"  {name} with settings (PSS/USS MiB): " + "; ".join(
                    f"{process_name(p)} {m[0] / 1024:.0f}/{m[1] / 1024:.0f}"
                    for p, m in zip(descendants(proc.pid), opened)))
        return (loaded - t0) * 1000, sum(m[0] for m in memory), sum(m[1] for m in memory), names, with_settings
    except Failure:
        sampling.set()
        log.flush()
        with open(os.path.join(root, "output.log")) as f:
            sys.stderr.write(f"--- {name} output\n{f.read()[-3000:]}")
        raise
    finally:
        stop_tree(proc)
        log.close()
        shutil.rmtree(root, ignore_errors=True)


def stop_tree(proc):
    """Ends the program and every process it started, each by its id."""
    tree = descendants(proc.pid)
    for pid in tree:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    deadline = time.monotonic() + 10
    for pid in tree[1:]:
        while os.path.exists(f"/proc/{pid}") and time.monotonic() < deadline:
            time.sleep(0.05)
        if os.path.exists(f"/proc/{pid}"):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def bridge_rounds(bench, binary, rounds):
    root, env = bench.fresh_env()
    try:
        r = subprocess.run([binary, str(rounds), "1000"], env=env, cwd=root, capture_output=True, text=True,
                           timeout=600)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    if r.returncode != 0:
        raise Failure(f"{binary} failed ({r.returncode}): {r.stderr.strip()[-2000:]}")
    sides = {"client": [], "peer": [], "relay": []}
    for line in r.stdout.splitlines():
        side, value = line.split()
        sides[side].append(float(value))
    # An older build has no relay side; the client and the plain handler are always there.
    if not sides["client"] or len(sides["peer"]) != len(sides["client"]) or \
            len(sides["relay"]) not in (0, len(sides["client"])):
        raise Failure(f"{binary} printed no pairs: {r.stdout!r}")
    return sides


def ratio_line(what, ours, peer, unit, goal, peer_name, ours_name="client"):
    a, b = statistics.median(ours), statistics.median(peer)
    # The median of the pairs' own ratios as well: a pair shares the machine's load of its moment.
    paired = statistics.median(x / y for x, y in zip(ours, peer))
    print(f"{what}: {ours_name} median {a:.1f} {unit}, {peer_name} median {b:.1f} {unit}, ratio {a / b:.2f}, "
          f"median of pair ratios {paired:.2f} ({f'goal <= {goal}; ' if goal else ''}{len(ours)} pairs; "
          f"{ours_name} {', '.join(f'{x:.0f}' for x in ours)}; {peer_name} {', '.join(f'{x:.0f}' for x in peer)})")


def measure(args):
    extra = [spec.split("=", 1) for spec in args.also]
    extra_bridges = [spec.split("=", 1) if "=" in spec else ("other", spec) for spec in args.also_bridge]
    e2e.private_x_sockets()
    root = tempfile.mkdtemp(prefix="plink-bench-")
    server = None
    try:
        cert, key = e2e.prepare_namespace(root, args.ca, [args.site, args.other])
        server = e2e.Site(args.site, args.other, cert, key)
        server.pages["/"] = PAGE % {"site": args.site}
        threading.Thread(target=server.serve_forever, daemon=True).start()
        surf = shutil.which("surf")
        if not surf:
            raise Failure("surf is not installed (apt-get install surf)")
        url = f"https://{args.site}/"
        # Further builds of the client, if any, take their turn in the same rounds.
        sides = {"client": ([args.client], [], [], [])}
        for name, path in extra:
            sides[name] = ([path], [], [], [])
        sides["bare"] = ([args.bare, url], [], [], [])
        sides["bare+start page"] = ([args.bare, "--client-start-page", url], [], [], [])
        sides["surf"] = ([surf, url], [], [], [])
        opened = {side: ([], []) for side in sides if side not in PEERS}  # PSS, USS with the settings window
        with Bench(args.client, root) as bench:
            names = {}
            for run in range(args.runs):
                for side, (argv, times, pss, uss) in sides.items():
                    ms, pss_kib, uss_kib, names[side], with_settings = one_start(
                        bench, server, argv, side, args.timeline, args.settings and side not in PEERS)
                    times.append(ms)
                    pss.append(pss_kib / 1024)
                    uss.append(uss_kib / 1024)
                    shown = ""
                    if with_settings:
                        opened[side][0].append(with_settings[0] / 1024)
                        opened[side][1].append(with_settings[1] / 1024)
                        shown = f"; with settings {with_settings[0] / 1024:.0f} PSS, {with_settings[1] / 1024:.0f} USS"
                    print(f"run {run + 1} {side}: {ms:.0f} ms, {pss_kib / 1024:.0f} MiB PSS, "
                          f"{uss_kib / 1024:.0f} MiB USS{shown}", flush=True)
            for side in sides:
                if side in PEERS:
                    continue
                label = "" if side == "client" else f" [{side}]"
                for peer in PEERS:
                    goals = GOALS if peer == "bare" else {}
                    ratio_line("exec -> site page loaded" + label, sides[side][1], sides[peer][1], "ms",
                               goals.get("startup"), peer)
                    ratio_line(f"PSS {SETTLE_S} s later (MiB)" + label, sides[side][2], sides[peer][2], "MiB",
                               goals.get("pss"), peer)
                    ratio_line(f"USS {SETTLE_S} s later (MiB)" + label, sides[side][3], sides[peer][3], "MiB",
                               goals.get("pss"), peer)
                    if args.settings:
                        ratio_line("PSS with the settings window open (MiB)" + label, opened[side][0],
                                   sides[peer][2], "MiB", None, peer)
                        ratio_line("USS with the settings window open (MiB)" + label, opened[side][1],
                                   sides[peer][3], "MiB", None, peer)
            for side in sides:
                print(f"  {side} processes: {' '.join(names[side])}")
            if args.rounds > 0 and not extra_bridges:
                bridge = bridge_rounds(bench, args.bridge_bench, args.rounds)
                ratio_line("page -> host -> page call (us)", bridge["client"], bridge["peer"], "us", GOALS["bridge"],
                           "plain handler")
                # The share of the relay's design itself, and what the client adds to it.
                if bridge["relay"]:
                    ratio_line("page -> host -> page call (us)", bridge["relay"], bridge["peer"], "us", None,
                               "plain handler", "bare relay")
                    ratio_line("page -> host -> page call (us)", bridge["client"], bridge["relay"], "us", None,
                               "bare relay")
            elif args.rounds > 0:
                # Several builds of the bridge: one round of each in turn.
                bridges = [("client", args.bridge_bench)] + extra_bridges
                runs = {side: ([], []) for side, _ in bridges}
                for _ in range(args.rounds):
                    for side, binary in bridges:
                        bridge = bridge_rounds(bench, binary, 1)
                        runs[side][0].extend(bridge["client"])
                        runs[side][1].extend(bridge["peer"])
                for side in runs:
                    ratio_line(f"page -> host -> page call (us) [{side}]", *runs[side], "us", GOALS["bridge"],
                               "plain handler")
    finally:
        if server:
            server.shutdown()
        shutil.rmtree(root, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True, help="the test client (vimbalaplink_e2e)")
    parser.add_argument("--ca", required=True, help="folder of the end-to-end test CA (ca.pem, ca.key)")
    parser.add_argument("--site", required=True)
    parser.add_argument("--other", required=True)
    parser.add_argument("--bridge-bench", required=True, help="plink_bridge_bench")
    parser.add_argument("--bare", required=True, help="plink_bare_two_view, the start-up and memory peer")
    parser.add_argument("--runs", type=int, default=9, help="start-up pairs")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=PATH",
                        help="another build of the test client, measured in the same rounds (before and after)")
    parser.add_argument("--rounds", type=int, default=9, help="bridge pairs of 1000 calls; 0 skips them")
    parser.add_argument("--also-bridge", action="append", default=[], metavar="NAME=PATH",
                        help="another build of plink_bridge_bench, in the same rounds")
    parser.add_argument("--timeline", action="store_true", help="print when each request reached the site")
    parser.add_argument("--settings", action="store_true",
                        help="each client run also opens the settings window and measures the tree again")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if not args.inside:
        return e2e.enter_namespaces(sys.argv[1:], script=__file__)
    base.end_on_signal()
    try:
        measure(args)
    except Failure as e:
        print(f"FAIL: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
