#!/bin/sh
# Starts the Node adapter under the peers' Node, handed in by the test.
exec "$CONFORMANCE_NODE" "$(dirname "$0")/probe_adapter.mjs" "$@"
