#!/usr/bin/env bash
# Cross-builds the third-party libraries the Windows build links and Debian packages for Linux only:
# libcurl (Schannel), libsodium, brotli (the tests compress fixtures too), libarchive and ICU's common library, from Debian's source
# packages (with Debian's patches), as static MinGW-w64 libraries installed under <build>/deps.
# The result is kept in the build folder; it is rebuilt only when this recipe changes.
# Usage: scripts/windows-deps.sh [build folder, default build-win]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$root/build-win}")"
prefix="$build/deps"
work="$build/deps-build"
toolchain="$root/cmake/toolchain-mingw64.cmake"
jobs="$(nproc)"

key="$(cat "$0" "$toolchain" "$root/cmake/deps/icu/CMakeLists.txt" | sha256sum | cut -c1-16)"
if [ -f "$prefix/.recipe" ] && [ "$(cat "$prefix/.recipe")" = "$key" ]; then
  echo "Windows libraries: up to date in $prefix"
  exit 0
fi
rm -rf "$prefix" "$work"
mkdir -p "$prefix/include" "$prefix/lib" "$work/src" "$work/logs"

# A private apt configuration with deb-src lines, so the machine's own sources stay as they are.
apt_dir="$work/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
cat >"$apt_dir/sources.list" <<EOF
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename main
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $codename-security main
EOF
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o APT::Sandbox::User=root -q)
apt-get "${apt_opts[@]}" update >"$work/logs/apt.log" 2>&1 || { cat "$work/logs/apt.log"; exit 1; }

# Fetches and unpacks a source package; a version missing from the mirror falls back to the next
# older one the indexes list.
fetch() {
  local pkg="$1" versions v
  versions="$(apt-cache "${apt_opts[@]}" showsrc "$pkg" | sed -n 's/^Version: //p' | sort -urV)"
  for v in $versions; do
    if (cd "$work/src" && apt-get "${apt_opts[@]}" source --download-only "$pkg=$v") >>"$work/logs/apt.log" 2>&1; then
      (cd "$work/src" && dpkg-source -x --no-check "${pkg}_${v#*:}.dsc" "$pkg") >>"$work/logs/apt.log" 2>&1
      echo "  $pkg $v"
      return 0
    fi
  done
  echo "cannot fetch the source package $pkg" >&2
  cat "$work/logs/apt.log" >&2
  return 1
}
echo "Windows libraries: fetching Debian's sources"
for pkg in curl libsodium brotli libarchive icu; do
  fetch "$pkg"
done

cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
             -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_CROSSCOMPILING_EMULATOR= -DBUILD_SHARED_LIBS=OFF)

build_brotli() {
  cmake -S "$work/src/brotli" -B "$work/brotli" "${cmake_cross[@]}" -DBROTLI_DISABLE_TESTS=ON
  cmake --build "$work/brotli" -j "$jobs" --target brotlidec-static brotlienc-static brotlicommon-static
  cp "$work/brotli/libbrotlidec-static.a" "$prefix/lib/libbrotlidec.a"
  cp "$work/brotli/libbrotlienc-static.a" "$prefix/lib/libbrotlienc.a"
  cp "$work/brotli/libbrotlicommon-static.a" "$prefix/lib/libbrotlicommon.a"
  cp -r "$work/src/brotli/c/include/brotli" "$prefix/include/"
}

build_sodium() {
  cd "$work/src/libsodium"
  ./autogen.sh -s
  ./configure --host=x86_64-w64-mingw32 --prefix="$prefix" --disable-shared --enable-static --disable-pie \
    CC=x86_64-w64-mingw32-gcc-posix
  make -j "$jobs"
  make install
}

build_curl() {
  cmake -S "$work/src/curl" -B "$work/curl" "${cmake_cross[@]}" -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF \
    -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DUSE_NGHTTP2=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_DISABLE_LDAP=ON -DENABLE_MANUAL=OFF -DHTTP_ONLY=ON -DENABLE_UNIX_SOCKETS=OFF
  cmake --build "$work/curl" -j "$jobs" --target install
}

build_archive() {
  local off=()
  for f in TAR CPIO CAT TEST OPENSSL LZMA ZSTD LZ4 BZip2 LIBXML2 EXPAT LIBB2 ICONV CNG ACL XATTR MBEDTLS NETTLE PCREPOSIX; do
    off+=("-DENABLE_$f=OFF")
  done
  # The static zlib, so the library is built without dllimport of it.
  cmake -S "$work/src/libarchive" -B "$work/archive" "${cmake_cross[@]}" "${off[@]}" -DENABLE_ZLIB=ON \
    -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include
  cmake --build "$work/archive" -j "$jobs" --target archive_static
  cp "$work/archive/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
  cp "$work/src/libarchive/libarchive/archive.h" "$work/src/libarchive/libarchive/archive_entry.h" "$prefix/include/"
}

build_icu() {
  local src="$work/src/icu/source" data="$work/icu-data"
  mkdir -p "$data"
  # Items are named after the package file (icudt72l/...), the C symbol after the file genccode reads
  # (icudt72_dat, the one ICU links).
  local major
  major="$(sed -n 's/^#define U_ICU_VERSION_MAJOR_NUM \([0-9]*\).*/\1/p' "$src/common/unicode/uvernum.h")"
  echo uts46.nrm >"$data/items.txt"
  icupkg -tl -s "$src/data/in" -a "$data/items.txt" new "$data/icudt${major}l.dat"
  cp "$data/icudt${major}l.dat" "$data/icudt${major}.dat"
  genccode --skip-dll-export -d "$data" "$data/icudt${major}.dat"
  cmake -S "$root/cmake/deps/icu" -B "$work/icu" "${cmake_cross[@]}" -DICU_SOURCE_DIR="$src" \
    -DICU_DATA_SOURCE="$data/icudt${major}_dat.c"
  cmake --build "$work/icu" -j "$jobs" --target install
}

# The configure steps are mostly single-threaded: run the builds side by side.
echo "Windows libraries: building (logs in $work/logs)"
pids=()
for lib in brotli sodium curl archive icu; do
  ( set -x; "build_$lib" ) >"$work/logs/$lib.log" 2>&1 &
  pids+=("$!:$lib")
done
failed=0
for entry in "${pids[@]}"; do
  if wait "${entry%%:*}"; then
    echo "  ${entry#*:} built"
  else
    echo "  ${entry#*:} FAILED:" >&2
    tail -n 40 "$work/logs/${entry#*:}.log" >&2
    failed=1
  fi
done
((failed == 0)) || exit 1
echo "$key" >"$prefix/.recipe"
