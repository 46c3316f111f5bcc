#!/usr/bin/env bash
# One headless turn of the program against one of Codex CLI's `exec`, an independent peer
# pinned at one version and installed from npm into a temporary folder, both on the same
# stand-in provider (bench/startup_loopback: chat completions for this program, the
# Responses format for the peer). Prints each one's median wall time (hyperfine) and
# median peak resident memory (GNU time), and the ratios.
# Goals: the turn at most 24 MiB peak and at most an eighth of the peer's wall time.
#
# The peer is run as installed (the npm command, a Node launcher, and its platform
# binary alone, the faster of the two being the one compared), in a throwaway home, with
# what would reach outside this machine turned off: plugins, apps, analytics and the
# update check. Its own work on each start (a shell snapshot, state databases) stays.
#
#   bench/codex_compare.sh [BUILD_DIR]     # default: build-rel (a Release build)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$here/build-rel}" && pwd)"
codex_version="${CODEX_VERSION:-0.169.0}"
for tool in hyperfine npm; do
  command -v "$tool" >/dev/null || { echo "codex_compare: $tool is missing (scripts/setup.sh)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "codex_compare: /usr/bin/time is missing (scripts/setup.sh)" >&2; exit 1; }
. "$here/bench/turn_setup.sh"

turn_bench "$build"
url="$(head -1 "$work/url")"

echo "codex_compare: installing @openai/codex@$codex_version" >&2
npm install --prefix "$work/codex" --no-audit --no-fund --no-save --loglevel=error \
  "@openai/codex@$codex_version" >&2
codex="$work/codex/node_modules/.bin/codex"
native="$(find "$work/codex/node_modules/@openai" -path '*/bin/codex' -type f -perm -u+x | head -1)"
[ -x "$codex" ] && [ -n "$native" ] || { echo "codex_compare: the peer did not install" >&2; exit 1; }

home="$work/codex-home"
mkdir -p "$home" "$work/codex-work"
cat >"$home/config.toml" <<EOF
model = "gpt-4o"
model_provider = "standin"
check_for_update_on_startup = false

[analytics]
enabled = false

[features]
plugins = false
remote_plugin = false
apps = false

[model_providers.standin]
name = "stand-in"
base_url = "$url/v1"
env_key = "STANDIN_API_KEY"
wire_api = "responses"
EOF
export STANDIN_API_KEY=sk-bench
peer_env=(env "HOME=$home" "CODEX_HOME=$home")
peer_args=(exec --skip-git-repo-check -C "$work/codex-work" hi)

# Both must really answer before they are measured.
for peer in "$codex" "$native"; do
  out="$("${peer_env[@]}" "$peer" "${peer_args[@]}" </dev/null 2>"$work/codex-err")" ||
    { cat "$work/codex-err" >&2; echo "codex_compare: the peer's turn failed" >&2; exit 1; }
  case "$out" in *Hello.*) ;; *) echo "codex_compare: unexpected answer from the peer: $out" >&2; exit 1 ;; esac
done

quote() { printf '%q ' "$@"; }
# The install leaves some hundred megabytes to write back: not inside the timed runs.
quiet_disk "$work"
hyperfine -N --warmup 3 --runs "${RUNS:-20}" --export-json "$work/times.json" \
  -n tovan "$exe run -t hi" \
  -n codex "$(quote "${peer_env[@]}" "$codex" "${peer_args[@]}")" \
  -n codex-native "$(quote "${peer_env[@]}" "$native" "${peer_args[@]}")" >&2

tovan_kib="$(peaks_kib "${PEAK_RUNS:-9}" "$exe" run -t hi)"
codex_kib="$(peaks_kib "${PEAK_RUNS:-9}" "${peer_env[@]}" "$codex" "${peer_args[@]}")"
native_kib="$(peaks_kib "${PEAK_RUNS:-9}" "${peer_env[@]}" "$native" "${peer_args[@]}")"

load="$(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$work/times.json" "$tovan_kib" "$codex_kib" "$native_kib" "$load" "$(nproc)" "$codex_version" <<'PY'
import json, statistics, sys
times = {r["command"]: r["median"] * 1000 for r in json.load(open(sys.argv[1]))["results"]}
user = {r["command"]: (r["user"] + r["system"]) * 1000 for r in json.load(open(sys.argv[1]))["results"]}
peaks = {name: statistics.median(int(k) for k in arg.split(",")) / 1024
         for name, arg in zip(("tovan", "codex", "codex-native"), sys.argv[2:5])}
print(f"load average {sys.argv[5]} on {sys.argv[6]} processors; peer Codex CLI {sys.argv[7]}")
for name in ("tovan", "codex", "codex-native"):
    print(f"{name:13} median {times[name]:7.1f} ms  cpu {user[name]:7.1f} ms  peak median {peaks[name]:6.1f} MiB")
peer = min(("codex", "codex-native"), key=lambda n: times[n])
ratio = times[peer] / times["tovan"]
verdict = "ok" if ratio >= 8 else "OVER GOAL"
print(f"wall time: the peer ({peer}) takes {ratio:.1f} times as long ({verdict}: at least 8)")
print(f"cpu time: the peer ({peer}) takes {user[peer] / user['tovan']:.1f} times as much")
verdict = "ok" if peaks["tovan"] <= 24 else "OVER GOAL"
print(f"peak memory: the peer ({peer}) holds {peaks[peer] / peaks['tovan']:.1f} times as much; "
      f"tovan {peaks['tovan']:.1f} MiB ({verdict}: at most 24)")
PY
