#!/usr/bin/env bash
# Installs the Debian packages needed to build, run and test the client. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates ccache
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libcurl4-openssl-dev nlohmann-json3-dev libsodium-dev libbrotli-dev libicu-dev icu-devtools libarchive-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libgl1-mesa-dri libegl-mesa0 fonts-dejavu-core fonts-noto-cjk dbus dbus-x11 xvfb xauth openbox imagemagick librsvg2-bin xdotool x11-utils
  gstreamer1.0-libav gstreamer1.0-plugins-bad
  openssl minisign curl python3 chromium iproute2 surf
)
# The Windows build and its tests under Wine, for the test command only.
if [ "${1:-}" = "--with-windows" ]; then
  # The cross-built libraries come from Debian's source packages (scripts/windows-deps.sh).
  packages+=(g++-mingw-w64-x86-64-posix wine wine64 libz-mingw-w64-dev autoconf automake libtool dpkg-dev)
fi

# Node.js may come from elsewhere on the machine; take Debian's only when there is none.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  # Another apt run on the machine (a second clone's, unattended upgrades) is waited for instead of failing:
  # the install waits for the dpkg lock itself; the package lists' lock is not covered by that timeout.
  for ((try = 1; ; try++)); do
    if out=$("${sudo_cmd[@]}" apt-get update -q 2>&1); then break; fi
    if ((try == 60)) || ! grep -q "Unable to lock" <<<"$out"; then
      printf '%s\n' "$out" >&2
      exit 1
    fi
    sleep 10
  done
  printf '%s\n' "$out" | tail -n 1
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
fi
