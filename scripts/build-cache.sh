# A per-machine folder of finished builds, one folder per key, shared by every clone (sourced by the
# scripts that build something slow). The caller holds the folder's lock (cache_lock) while using it.

# cache_lock <cache>: waits for any other user of the folder, then holds its lock on fd 9 until the
# calling shell exits.
cache_lock() {
  mkdir -p "$1"
  exec 9>"$1/.lock"
  if ! flock -n 9; then
    echo "waiting for another build using $1"
    flock 9
  fi
  # Left by a build that was interrupted: never complete, so never taken.
  rm -rf "$1"/.tmp.*
}

# cache_fill <cache> <key> <keep> <command...>: makes sure <cache>/<key> holds a complete build. When
# it is missing, <command> runs with an empty temporary folder as its last argument, and that folder
# becomes the key's only once the command succeeded. Then only the <keep> most recently used keys stay.
cache_fill() {
  local cache="$1" key="$2" keep="$3" tmp
  shift 3
  if [ ! -d "$cache/$key" ]; then
    tmp="$(mktemp -d "$cache/.tmp.XXXXXX")"
    mkdir "$tmp/out"
    # In a subshell with errexit of its own: a condition (if, ||) would switch it off inside the command.
    local errexit=0 status
    [[ $- == *e* ]] && errexit=1
    set +e
    (set -e; "$@" "$tmp/out")
    status=$?
    ((errexit)) && set -e
    if ((status != 0)); then
      rm -rf "$tmp"
      return "$status"
    fi
    mv -T "$tmp/out" "$cache/$key"
    rm -rf "$tmp"
  fi
  touch "$cache/$key"
  local old
  old="$(find "$cache" -mindepth 1 -maxdepth 1 -type d -regextype posix-extended -regex '.*/[0-9a-f]{16}' \
           -printf '%T@ %p\n' | sort -rn | tail -n +"$((keep + 1))" | cut -d' ' -f2-)"
  if [ -n "$old" ]; then
    while IFS= read -r dir; do rm -rf "$dir"; done <<<"$old"
  fi
}

# cache_copy <cache> <key> <dest>: replaces <dest> with a copy of the key's build.
cache_copy() {
  rm -rf "$3.new"
  cp -a "$1/$2" "$3.new"
  rm -rf "$3"
  mv -T "$3.new" "$3"
}
