#!/bin/sh
# Runs one client scenario of the conformance suite against our adapter; a missing suite
# or Node binary fails.
node="$1"; cli="$2"; client="$3"; scenario="$4"
[ -x "$node" ] && [ -f "$cli" ] || { echo "the conformance suite is not installed (npm ci in tests/peers)" >&2; exit 1; }
out=$(mktemp -d)
cd "$out" || exit 1
# The runner reads a client killed by a signal as a clean exit; through a shell it is
# the shell's status 128+n, which fails the scenario.
printf '#!/bin/sh\n"%s" "$@"\n' "$client" > client.sh
chmod +x client.sh
"$node" "$cli" client --command "$out/client.sh" --scenario "$scenario" -o results > log.txt 2>&1
status=$?
cat log.txt
# Any failed check fails the test, also when the runner's own status does not say so.
if grep -q '"status": *"FAILURE"' results/*/checks.json 2>/dev/null; then
  status=1
fi
rm -rf "$out"
exit $status
