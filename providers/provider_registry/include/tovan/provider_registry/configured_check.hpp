#pragma once
// A kind's configured check may read files or run a program: it runs off the runtime's
// workers, on a few threads of its own, so that many sessions set up at once queue for
// those threads instead of each starting one of the blocking pool's.

#include "tovan/provider_registry/provider_registry.hpp"

namespace tovan::provider_registry {

// The check's answer; an exception it throws reaches the caller.
Task<bool> run_configured_check(SharedConfiguredCheck check);

}  // namespace tovan::provider_registry
