# Sourced by the scripts that run one `run -t` turn of the program against the stand-in
# provider (the benchmarks of bench/, scripts/symbol_order.sh, scripts/test).
#
#   turn_bench BUILD_DIR
# What each benchmark starts with: a scratch folder in $work, removed on exit with the
# stand-in provider stopped; the program read from disk as an installed one is; then
# turn_setup on them.
#
#   peaks_kib RUNS COMMAND...
# Runs COMMAND (standard input empty, output dropped) RUNS times and prints the peak
# resident memory of each run in KiB, joined by commas (GNU time, which reports the
# largest process of the run); under pipefail a failed run fails it. Its files go to a
# temporary folder of its own.
#
#   quiet_disk DIR
# Flushes pending writes and waits until DIR's disk is idle, before the timed runs.
#
#   resumed_root BASE_ROOT COUNT NAME
# Exports a fresh TOVAN_PATH_ROOT under $work holding BASE_ROOT's config with compaction and
# the summaries of old tool calls off (each turn sends the whole history, as a model with a
# context that large would be sent it), and imports a session NAME of COUNT messages
# (bench/session_file.py) through `session import`.
#
#   turn_setup BUILD_DIR WORK_DIR
# Starts the stand-in provider (its pid in $server_pid; stop it with turn_teardown),
# exports the turn's environment with a fresh TOVAN_PATH_ROOT under WORK_DIR, sets $exe,
# and checks that one turn answers.
turn_setup() {
  local build="$1" work="$2" provider out
  exe="$build/cli/tovan"
  provider="$build/bench/startup_loopback"
  for f in "$exe" "$provider"; do
    [ -x "$f" ] || { echo "turn: $f is missing (configure with -DTOVAN_BENCH=ON and build it)" >&2; return 1; }
  done
  "$provider" >"$work/url" &
  server_pid=$!
  for _ in $(seq 100); do
    [ -s "$work/url" ] && break
    sleep 0.05
  done
  local url
  url="$(head -1 "$work/url")"
  [ -n "$url" ] || { echo "turn: the stand-in provider did not start" >&2; return 1; }

  export TOVAN_PATH_ROOT="$work/root" OPENAI_HOST="$url" OPENAI_API_KEY=sk-bench \
    TOVAN_PROVIDER=openai TOVAN_MODEL=gpt-4o TOVAN_DISABLE_SESSION_NAMING=true NO_COLOR=1
  unset TOVAN_LOG TOVAN_MODE
  mkdir -p "$TOVAN_PATH_ROOT/config"
  printf 'TOVAN_PROVIDER: openai\nTOVAN_MODEL: gpt-4o\n' >"$TOVAN_PATH_ROOT/config/config.yaml"

  # The turn must really answer before it is measured.
  out="$("$exe" run -t hi)" || { echo "turn: the turn failed: $out" >&2; return 1; }
  case "$out" in *Hello.*) ;; *) echo "turn: unexpected answer: $out" >&2; return 1 ;; esac
}

# quiet_disk DIR: flushes what is waiting to be written and waits (up to a minute) until
# the disk holding DIR has done nothing for a second. A turn syncs the session database
# several times; write-back or discards left by whatever ran before (an install, a removed
# folder) would stretch each of those syncs.
quiet_disk() {
  sync
  local dev stat before after
  dev="$(basename "$(df --output=source "$1" | tail -1)")"
  stat="/sys/class/block/$dev/stat"
  [ -r "$stat" ] || return 0
  for _ in $(seq 60); do
    before="$(awk '{print $10}' "$stat")"
    sleep 1
    after="$(awk '{print $10}' "$stat")"
    [ "$before" = "$after" ] && return 0
  done
  echo "turn: the disk did not go quiet within a minute; measuring anyway" >&2
}

resumed_root() {
  local base_root="$1" count="$2" name="$3"
  export TOVAN_PATH_ROOT="$work/root-$count"
  mkdir -p "$TOVAN_PATH_ROOT/config"
  cp "$base_root/config/config.yaml" "$TOVAN_PATH_ROOT/config/config.yaml"
  printf 'TOVAN_AUTO_COMPACT_THRESHOLD: 1.0\nTOVAN_TOOL_CALL_CUTOFF: 1000000000\n' >>"$TOVAN_PATH_ROOT/config/config.yaml"
  python3 "$here/bench/session_file.py" "$count" "$name" "$work/$name.json"
  "$exe" session import "$work/$name.json" >/dev/null
}

turn_teardown() {
  if [ -n "${server_pid:-}" ]; then
    kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    server_pid=""
  fi
  return 0
}

turn_bench() {
  local build
  build="$(cd "$1" && pwd)"
  work="$(mktemp -d)"
  server_pid=""
  trap 'turn_teardown; rm -rf "$work"' EXIT
  # The turns run in an empty folder: the recipes of the working folder are read at every
  # turn, so whatever the caller's folder holds would be measured too.
  mkdir "$work/cwd"
  cd "$work/cwd"
  # The kernel maps a program's pages in blocks whose size depends on how its file came
  # into the page cache: one just written by the linker maps in other blocks than one read
  # from disk, as an installed program is. Evicting it first measures the latter.
  python3 -c 'import os, sys; fd = os.open(sys.argv[1], os.O_RDONLY); os.fsync(fd); os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)' \
    "$build/cli/tovan"
  turn_setup "$build" "$work"
}

peaks_kib() {
  local runs="$1" scratch status=0
  shift
  # Its own scratch folder: the figures never land in the caller's folder, whatever it has set.
  scratch="$(mktemp -d)"
  for _ in $(seq "$runs"); do
    /usr/bin/time -f %M -o "$scratch/kib" "$@" </dev/null >/dev/null 2>"$scratch/peak-err" ||
      { cat "$scratch/peak-err" >&2; echo "turn: $* failed" >&2; exit 1; }
    tail -1 "$scratch/kib"
  done | paste -sd, || status=$?
  rm -rf "$scratch"
  return "$status"
}
