# Sourced by the scripts that run one `run -t` turn of the program against the stand-in
# provider (bench/startup.sh, scripts/symbol_order.sh).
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

turn_teardown() {
  if [ -n "${server_pid:-}" ]; then
    kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    server_pid=""
  fi
  return 0
}
