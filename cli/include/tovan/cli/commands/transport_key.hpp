#pragma once
// The key `tovan serve` hands its transport when none is configured: never stored, made
// afresh on every start, so the app proxy's secret stays unguessable without a key.

#include <string>

namespace tovan::cli {

// "tovan-acp-" and 32 characters drawn uniformly from A-Z, a-z and 0-9.
[[nodiscard]] std::string generate_transport_key();

}  // namespace tovan::cli
