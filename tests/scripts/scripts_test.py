#!/usr/bin/env python3
"""The build scripts' own logic: deb-src entries from the machine's apt sources, and the per-machine
build cache (a key built once, an interrupted build never taken, a bounded number of keys)."""

import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.environ.get("PLINK_SOURCE_DIR") or os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
DEB_SRC = os.path.join(ROOT, "scripts", "deb-src-entries.py")
CACHE_SH = os.path.join(ROOT, "scripts", "build-cache.sh")
KEY_A, KEY_B, KEY_C, KEY_D = ("%016x" % n for n in (0xA, 0xB, 0xC, 0xD))


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def wait_for(predicate, what, limit=60):
    deadline = time.monotonic() + limit
    while not predicate():
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(0.02)


KEY_BLOCK = """Signed-By:
 -----BEGIN PGP PUBLIC KEY BLOCK-----
 .
 mDMEZabc
 -----END PGP PUBLIC KEY BLOCK-----"""


class DebSrcEntries(unittest.TestCase):
    def derive(self, files, source_list="sources.list"):
        with tempfile.TemporaryDirectory() as tmp:
            etc, out = os.path.join(tmp, "etc"), os.path.join(tmp, "out")
            os.makedirs(os.path.join(etc, "parts"))
            for name, text in files.items():
                write(os.path.join(etc, name), text)
            run = subprocess.run([sys.executable, DEB_SRC, out, os.path.join(etc, source_list),
                                  os.path.join(etc, "parts")], capture_output=True, text=True)
            result = {"rc": run.returncode, "stderr": run.stderr}
            for name in ("sources.list", "sources.list.d/machine.sources"):
                path = os.path.join(out, name)
                result[name] = read(path) if os.path.exists(path) else None
            return result

    def test_one_line_entries(self):
        cases = [
            ("plain", "deb http://m.test/debian bookworm main\n",
             "deb-src http://m.test/debian bookworm main\n"),
            ("options and several components kept",
             "deb [arch=amd64 signed-by=/k.gpg] http://m.test/d bookworm main contrib\n",
             "deb-src [arch=amd64 signed-by=/k.gpg] http://m.test/d bookworm main contrib\n"),
            ("comments, blanks and deb-src lines left out",
             "# deb http://old.test/d buster main\n\n  deb   http://m.test/d bookworm main # mirror\n"
             "deb-src http://m.test/d bookworm main\n",
             "deb-src http://m.test/d bookworm main\n"),
            ("a mirror listed twice once", "deb http://m.test/d a main\ndeb http://m.test/d a main\n",
             "deb-src http://m.test/d a main\n"),
        ]
        for name, given, wanted in cases:
            with self.subTest(name):
                got = self.derive({"sources.list": given})
                self.assertEqual(got["rc"], 0, got["stderr"])
                self.assertEqual(got["sources.list"], wanted)
                self.assertIsNone(got["sources.list.d/machine.sources"])

    def test_deb822_stanzas(self):
        cases = [
            ("every field but Types kept",
             "Types: deb\n# a comment\nURIs: http://m.test/debian\nSuites: bookworm bookworm-updates\n"
             "Components: main\nSigned-By: /usr/share/keyrings/k.gpg\n",
             "Types: deb-src\nURIs: http://m.test/debian\nSuites: bookworm bookworm-updates\n"
             "Components: main\nSigned-By: /usr/share/keyrings/k.gpg\n"),
            ("both types, an embedded key, a disabled and a source-only stanza",
             "types: deb deb-src\nURIs: http://m.test/d\nSuites: a\nComponents: main\n" + KEY_BLOCK + "\n\n"
             "Types: deb\nURIs: http://off.test/d\nSuites: a\nComponents: main\nEnabled: no\n\n"
             "Types: deb-src\nURIs: http://src.test/d\nSuites: a\nComponents: main\n",
             "Types: deb-src\nURIs: http://m.test/d\nSuites: a\nComponents: main\n" + KEY_BLOCK + "\n"),
            ("two stanzas, folded Types",
             "Types:\n deb\nURIs: http://a.test/d\nSuites: a\nComponents: main\n\n\n"
             "Types: deb\nURIs: http://b.test/d\nSuites: b\nComponents: main\n",
             "Types: deb-src\nURIs: http://a.test/d\nSuites: a\nComponents: main\n\n"
             "Types: deb-src\nURIs: http://b.test/d\nSuites: b\nComponents: main\n"),
        ]
        for name, given, wanted in cases:
            with self.subTest(name):
                got = self.derive({"parts/debian.sources": given}, source_list="missing.list")
                self.assertEqual(got["rc"], 0, got["stderr"])
                self.assertEqual(got["sources.list.d/machine.sources"], wanted)
                self.assertEqual(got["sources.list"], "")

    def test_parts_folder_read_as_apt_reads_it(self):
        got = self.derive({
            "sources.list": "deb http://main.test/d a main\n",
            "parts/extra.list": "deb http://extra.test/d a main\n",
            "parts/off.list.disabled": "deb http://off.test/d a main\n",
            "parts/other.sources.bak": "Types: deb\nURIs: http://off.test/d\nSuites: a\nComponents: main\n",
            "parts/debian.sources": "Types: deb\nURIs: http://deb822.test/d\nSuites: a\nComponents: main\n",
        })
        self.assertEqual(got["rc"], 0, got["stderr"])
        self.assertEqual(got["sources.list"], "deb-src http://main.test/d a main\ndeb-src http://extra.test/d a main\n")
        self.assertEqual(got["sources.list.d/machine.sources"],
                         "Types: deb-src\nURIs: http://deb822.test/d\nSuites: a\nComponents: main\n")

    def test_no_deb_entry_fails(self):
        got = self.derive({"sources.list": "deb-src http://m.test/d a main\n# deb http://m.test/d a main\n",
                           "parts/x.sources": "Types: deb\nURIs: http://m.test/d\nSuites: a\nComponents: main\n"
                                              "Enabled: no\n"})
        self.assertEqual(got["rc"], 1)
        self.assertIn("no deb entry", got["stderr"])


class BuildCache(unittest.TestCase):
    """Each case drives scripts/build-cache.sh from bash, with a build command that records its runs."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.cache = os.path.join(self.tmp.name, "cache")
        self.runs = os.path.join(self.tmp.name, "runs")

    def tearDown(self):
        self.tmp.cleanup()

    def script(self, body):
        return f"""set -euo pipefail
. {CACHE_SH}
build() {{ echo "$KEY" >>{self.runs}; echo "lib of $KEY" >"$1/lib.a"; }}
cache_lock {self.cache}
{body}
"""

    def bash(self, body, **env):
        return subprocess.run(["bash", "-c", self.script(body)], capture_output=True, text=True,
                              env={**os.environ, **env})

    def take(self, key, dest="dest"):
        run = self.bash(f"cache_fill {self.cache} {key} 3 build; cache_copy {self.cache} {key} "
                        f"{self.tmp.name}/{dest}", KEY=key)
        self.assertEqual(run.returncode, 0, run.stderr)
        return read(os.path.join(self.tmp.name, dest, "lib.a"))

    def keys(self):
        return sorted(n for n in os.listdir(self.cache) if not n.startswith("."))

    def build_runs(self):
        return read(self.runs).split() if os.path.exists(self.runs) else []

    def test_a_key_is_built_once_and_copied_to_every_clone(self):
        self.assertEqual(self.take(KEY_A, "clone1"), f"lib of {KEY_A}\n")
        self.assertEqual(self.take(KEY_A, "clone2"), f"lib of {KEY_A}\n")
        self.assertEqual(self.take(KEY_B, "clone2"), f"lib of {KEY_B}\n")
        self.assertEqual(self.build_runs(), [KEY_A, KEY_B])
        self.assertEqual(self.keys(), [KEY_A, KEY_B])

    def test_a_failed_build_leaves_no_key(self):
        # The step after the failing one must not run: errexit holds inside the build command.
        run = self.bash(f"broken() {{ echo part >\"$1/lib.a\"; false; echo after >>{self.runs}; }}\n"
                        f"cache_fill {self.cache} {KEY_A} 3 broken")
        self.assertNotEqual(run.returncode, 0)
        self.assertEqual(self.build_runs(), [])
        self.assertEqual(os.listdir(self.cache), [".lock"])
        self.assertEqual(self.take(KEY_A), f"lib of {KEY_A}\n")

    def test_an_interrupted_build_is_never_taken(self):
        started = os.path.join(self.tmp.name, "started")
        proc = subprocess.Popen(["bash", "-c", self.script(
            f"slow() {{ echo part >\"$1/lib.a\"; touch {started}; while :; do sleep 1; done; }}\n"
            f"cache_fill {self.cache} {KEY_A} 3 slow")], start_new_session=True)
        try:
            wait_for(lambda: os.path.exists(started), "the build to start")
        finally:
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
        self.assertEqual(self.keys(), [])
        self.assertEqual(self.take(KEY_A), f"lib of {KEY_A}\n")
        self.assertEqual(self.build_runs(), [KEY_A])
        self.assertEqual(sorted(os.listdir(self.cache)), [".lock", KEY_A])

    def test_only_the_most_recently_used_keys_stay(self):
        for key in (KEY_A, KEY_B, KEY_C):
            self.take(key)
        self.take(KEY_A)  # used again: now the newest
        self.take(KEY_D)
        self.assertEqual(self.keys(), [KEY_A, KEY_C, KEY_D])
        self.assertEqual(self.build_runs(), [KEY_A, KEY_B, KEY_C, KEY_D])

    def test_a_second_user_waits_for_the_first(self):
        release = os.path.join(self.tmp.name, "release")
        holding = os.path.join(self.tmp.name, "holding")
        first = subprocess.Popen(["bash", "-c", self.script(
            f"touch {holding}; while [ ! -e {release} ]; do sleep 0.05; done\n"
            f"cache_fill {self.cache} {KEY_A} 3 build")], env={**os.environ, "KEY": KEY_A})
        wait_for(lambda: os.path.exists(holding), "the first user to hold the lock")
        second = subprocess.Popen(["bash", "-c", self.script(
            f"cache_fill {self.cache} {KEY_A} 3 build")], env={**os.environ, "KEY": KEY_A},
            stdout=subprocess.PIPE, text=True)
        line = second.stdout.readline()
        self.assertIn("waiting for another build", line)
        self.assertEqual(self.build_runs(), [])
        write(release, "")
        self.assertEqual(first.wait(), 0)
        second.stdout.close()
        self.assertEqual(second.wait(), 0)
        self.assertEqual(self.build_runs(), [KEY_A])


if __name__ == "__main__":
    unittest.main()
