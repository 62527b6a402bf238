#!/usr/bin/env bash
# Cross-builds the third-party libraries the Windows build links and Debian packages for Linux only:
# libcurl (Schannel), libsodium, brotli (the tests compress fixtures too), libarchive and ICU's common library, from Debian's source
# packages (with Debian's patches), as static MinGW-w64 libraries installed under <build>/deps.
# The builds are kept per machine, outside the clone, under a key over this recipe, the cross compiler
# and the exact source versions fetched: a clone whose key is there copies it instead of building.
# Usage: scripts/windows-deps.sh [build folder, default build-win]
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$root/build-win}")"
dest="$build/deps"
work="$build/deps-build"
toolchain="$root/cmake/toolchain-mingw64.cmake"
jobs="$(nproc)"
cache="${XDG_CACHE_HOME:-$HOME/.cache}/com.tavrin.pc/windows-deps"
keep=3
# shellcheck source=build-cache.sh
. "$root/scripts/build-cache.sh"
cache_lock "$cache"
# The libraries are cached whole: a compile cache would only add its cost to every configure check.
unset CMAKE_C_COMPILER_LAUNCHER CMAKE_CXX_COMPILER_LAUNCHER
rm -rf "$work"
mkdir -p "$work/logs"

# A private apt configuration with deb-src entries made from the machine's own deb entries, so the
# machine's sources stay as they are; its indexes and downloads are kept in the cache.
apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$cache/sources"
eval "$(apt-config shell machine_list Dir::Etc::sourcelist/f machine_parts Dir::Etc::sourceparts/d)"
python3 "$root/scripts/deb-src-entries.py" "$apt_dir" "$machine_list" "$machine_parts"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
          -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
          -o APT::Sandbox::User=root -q)
apt-get "${apt_opts[@]}" update >"$work/logs/apt.log" 2>&1 || { cat "$work/logs/apt.log"; exit 1; }

# Downloads a source package into the cache (files already there are not fetched again) and prints
# its version; a version missing from the mirror falls back to the next older one the indexes list.
# Files of the package's other versions are removed.
fetch() {
  local pkg="$1" versions v dsc keep_files
  versions="$(apt-cache "${apt_opts[@]}" showsrc "$pkg" | sed -n 's/^Version: //p' | sort -urV)"
  mkdir -p "$cache/sources/$pkg"
  for v in $versions; do
    if (cd "$cache/sources/$pkg" && apt-get "${apt_opts[@]}" source --download-only "$pkg=$v") >>"$work/logs/apt.log" 2>&1; then
      dsc="${pkg}_${v#*:}.dsc"
      keep_files="$(printf '%s\n' "$dsc"; sed -n '/^Files:/,/^[^ ]/s/^ [^ ]* [^ ]* //p' "$cache/sources/$pkg/$dsc")"
      find "$cache/sources/$pkg" -maxdepth 1 -type f | while IFS= read -r f; do
        grep -qxF "$(basename "$f")" <<<"$keep_files" || rm -f "$f"
      done
      echo "$pkg=$v"
      return 0
    fi
  done
  echo "cannot fetch the source package $pkg" >&2
  cat "$work/logs/apt.log" >&2
  return 1
}
echo "Windows libraries: fetching Debian's sources"
packages=(curl libsodium brotli libarchive icu)
fetched=()
for pkg in "${packages[@]}"; do
  fetched+=("$(fetch "$pkg")")
  echo "  ${fetched[-1]}"
done

key="$( (cat "$root/scripts/windows-deps.sh" "$root/scripts/build-cache.sh" "$toolchain" "$root/cmake/deps/icu/CMakeLists.txt"
         printf '%s\n' "${fetched[@]}"
         x86_64-w64-mingw32-gcc-posix --version
         dpkg-query -W -f='${Version}\n' libz-mingw-w64-dev) | sha256sum | cut -c1-16)"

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

# build_all <prefix>: unpacks the sources and builds every library into <prefix>. The configure steps
# are mostly single-threaded: the builds run side by side.
build_all() {
  prefix="$1"
  mkdir -p "$prefix/include" "$prefix/lib" "$work/src"
  cmake_cross=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
               -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_CROSSCOMPILING_EMULATOR= -DBUILD_SHARED_LIBS=OFF)
  local entry
  for entry in "${fetched[@]}"; do
    local pkg="${entry%%=*}" v="${entry#*=}"
    dpkg-source -x --no-check "$cache/sources/$pkg/${pkg}_${v#*:}.dsc" "$work/src/$pkg" >"$work/logs/unpack.log" 2>&1 ||
      { cat "$work/logs/unpack.log" >&2; return 1; }
  done
  echo "Windows libraries: building (logs in $work/logs)"
  local pids=() failed=0 lib started="$SECONDS"
  for lib in brotli sodium curl archive icu; do
    ( set -x; "build_$lib"; echo "$SECONDS" >"$work/logs/$lib.done" ) >"$work/logs/$lib.log" 2>&1 &
    pids+=("$!:$lib")
  done
  for entry in "${pids[@]}"; do
    if wait "${entry%%:*}"; then
      echo "  ${entry#*:} built (done $(( $(cat "$work/logs/${entry#*:}.done") - started )) s after the start)"
    else
      echo "  ${entry#*:} FAILED:" >&2
      tail -n 40 "$work/logs/${entry#*:}.log" >&2
      failed=1
    fi
  done
  ((failed == 0)) || return 1
  echo "$key" >"$prefix/.recipe"
}

# Whether the build folder already holds this key's libraries.
dest_current() { [ -f "$dest/.recipe" ] && [ "$(cat "$dest/.recipe")" = "$key" ]; }

if dest_current; then
  echo "Windows libraries: up to date in $dest"
elif [ -d "$cache/$key" ]; then
  echo "Windows libraries: taken from $cache/$key"
else
  echo "Windows libraries: none built for this recipe and these sources yet ($key)"
fi
cache_fill "$cache" "$key" "$keep" build_all
dest_current || cache_copy "$cache" "$key" "$dest"
rm -rf "$work"
echo "Windows libraries: ready in $SECONDS s"
