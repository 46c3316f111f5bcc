#!/bin/sh
# Fails when the suite has a client scenario that we neither run nor skip on purpose, so
# that a newer suite cannot add one unnoticed. Skipped by name: the OAuth flows, which
# our client does not sign in with yet. A missing suite fails.
node="$1"; cli="$2"; shift 2
[ -x "$node" ] && [ -f "$cli" ] || { echo "the conformance suite is not installed (npm ci in tests/peers)" >&2; exit 1; }
listed=$("$node" "$cli" list --client | sed -n 's/^  - \([^ ]*\).*/\1/p')
[ -n "$listed" ] || { echo "the suite listed no client scenarios"; exit 1; }
status=0
for scenario in $listed; do
  case "$scenario" in
    auth/metadata-default|auth/metadata-var1|auth/metadata-var2|auth/metadata-var3|\
    auth/basic-cimd|auth/scope-from-www-authenticate|auth/scope-from-scopes-supported|\
    auth/scope-omitted-when-undefined|auth/scope-step-up|auth/scope-retry-limit|\
    auth/token-endpoint-auth-basic|auth/token-endpoint-auth-post|auth/token-endpoint-auth-none|\
    auth/pre-registration|auth/2025-03-26-oauth-metadata-backcompat|\
    auth/2025-03-26-oauth-endpoint-fallback|auth/resource-mismatch|auth/offline-access-scope|\
    auth/offline-access-not-supported|auth/client-credentials-jwt|auth/client-credentials-basic|\
    auth/cross-app-access-complete-flow) continue ;;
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
