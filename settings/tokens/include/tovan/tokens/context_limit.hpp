#pragma once
// The context window of the model in use: TOVAN_CONTEXT_LIMIT when set (it must be
// greater than 0), handed to the provider, whose answer is the limit.

#include <cstdint>
#include <string>

#include "tovan/async/task.hpp"
#include "tovan/base/error.hpp"
#include "tovan/provider/provider.hpp"
#include "tovan/provider/task.hpp"

namespace tovan::config {
class Config;
}

namespace tovan::tokens {

// Fails with "TOVAN_CONTEXT_LIMIT must be greater than 0" for 0, and with the
// configuration store's error when the setting cannot be read as an unsigned integer;
// an absent setting is no override.
[[nodiscard]] async::Task<Result<std::uint64_t>> configured_context_limit(provider::Provider& provider,
                                                                            std::string model,
                                                                            const config::Config& config);
// The same with the process-wide configuration.
[[nodiscard]] async::Task<Result<std::uint64_t>> configured_context_limit(provider::Provider& provider,
                                                                            std::string model);

}  // namespace tovan::tokens
