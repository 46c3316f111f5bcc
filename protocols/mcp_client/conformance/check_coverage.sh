#!/bin/sh
# Fails when the suite has a client scenario that we neither run nor skip on purpose, so
# that a newer suite cannot add one unnoticed. Skipped by name: the client-credentials,
# cross-app-access and offline-access grants, which the sign-in does not offer. A missing
# suite fails.
node="$1"; cli="$2"; shift 2
[ -x "$node" ] && [ -f "$cli" ] || { echo "the conformance suite is not installed (npm ci in tests/peers)" >&2; exit 1; }
listed=$("$node" "$cli" list --client | sed -n 's/^  - \([^ ]*\).*/\1/p')
[ -n "$listed" ] || { echo "the suite listed no client scenarios"; exit 1; }
status=0
for scenario in $listed; do
  case "$scenario" in
    auth/offline-access-scope|auth/offline-access-not-supported|auth/client-credentials-jwt|\
    auth/client-credentials-basic|auth/cross-app-access-complete-flow) continue ;;
  esac
  run=no
  for ours in "$@"; do
    [ "$ours" = "$scenario" ] && run=yes
  done
  if [ "$run" = no ]; then
    echo "client scenario neither run nor skipped: $scenario"
    status=1
  fi
done
exit $status
