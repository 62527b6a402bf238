#!/usr/bin/env bash
# Installs what the tests need, builds everything with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
# Each stage's start, in seconds since this script began, so a slow run shows where its time went.
stage() { echo "== $1 ($SECONDS s)"; }
stage "packages"
bash scripts/install-deps.sh --with-windows

# The folders of host/ are its layers: every include runs downwards, with no cycle.
python3 scripts/check-layers.py

if [ -f tests/pages/package-lock.json ]; then
  npm ci --prefix tests/pages --no-audit --no-fund
fi

# Compiles are kept per machine, so a later clone (in any folder) compiles only what changed.
if command -v ccache >/dev/null 2>&1; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$PWD"
  # The debug builds' objects would otherwise carry, and be keyed on, the clone's folder. A miss takes the
  # compiler's own dependency list instead of a second preprocessor run.
  export CCACHE_NOHASHDIR=true CCACHE_DEPEND=true
fi

stage "Linux build"
cmake --preset ci
cmake --build --preset ci -j "$(nproc)"
# GUI tests need a display, a window manager (full screen) and a session bus (tray). Each may run twice:
# window-manager timing under a loaded virtual display is not the product's; a real fault fails both runs.
stage "Linux tests"
dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --preset ci -j "$(nproc)" --repeat until-pass:2
# The short benchmark run's start-up, memory and bridge ratios, for the log (ctest keeps a passing test's output).
grep -h -e '^exec -> site page loaded' -e '^PSS ' -e '^USS ' -e '^page -> host -> page call' \
  build-ci/Testing/Temporary/LastTest.log || true

# Parsers of outside input, each fuzzed for a bounded time.
stage "fuzz build and runs"
cmake --preset fuzz
cmake --build --preset fuzz -j "$(nproc)"
ctest --preset fuzz -j "$(nproc)"

# The Windows build (MinGW-w64) with its third-party libraries cross-built from Debian's sources (built
# once per machine, see scripts/windows-deps.sh), its test binaries run one at a time under a fresh, quiet
# Wine prefix in the build folder (many Wine processes starting at once sometimes fail to start).
stage "Windows"
export WINEPREFIX="$PWD/build-win/wineprefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p build-win
wineboot -i >/dev/null 2>&1 || true
wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 || true
wineserver -p || true
status=0
bash scripts/windows-deps.sh build-win &&
  cmake --preset windows && cmake --build --preset windows -j "$(nproc)" &&
  xvfb-run -a ctest --preset windows --repeat until-pass:2 || status=$?
wineserver -k || true
stage "end"
exit "$status"
