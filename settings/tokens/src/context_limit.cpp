/*
 * Reads the override from the configuration, rejects an unusable one before the provider is asked,
 * and lets the provider give the limit; the shorter overload awaits the longer one with the global
 * configuration.
 */
#include "tovan/tokens/context_limit.hpp"

#include <optional>

#include "tovan/async/task.hpp"
#include "tovan/config/config.hpp"

namespace tovan::tokens {

// provider and config are held by reference across the suspension, so they must outlive the task;
// model, taken by value, lives in the coroutine.
async::Task<Result<std::uint64_t>> configured_context_limit(provider::Provider& provider, std::string model,
                                                               const config::Config& config) {
  std::optional<std::uint64_t> override_limit;
  auto read = config.get_param<std::uint64_t>("TOVAN_CONTEXT_LIMIT");
  if (read) {
    if (*read == 0) co_return fail("TOVAN_CONTEXT_LIMIT must be greater than 0");
    override_limit = *read;
  } else if (read.error().kind() != config::ConfigError::Kind::NotFound) {
    co_return std::unexpected(to_error(read.error()));
  }
  co_return co_await provider.fetch_context_limit(std::move(model), override_limit);
}

async::Task<Result<std::uint64_t>> configured_context_limit(provider::Provider& provider, std::string model) {
  co_return co_await configured_context_limit(provider, std::move(model), config::Config::global());
}

}  // namespace tovan::tokens
