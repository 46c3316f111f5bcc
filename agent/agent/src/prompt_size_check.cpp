/*
 * Rejects a single user message that could not fit the model's context even on its own. A cheap
 * upper bound is compared first, and the token counter is created only when that bound exceeds the
 * limit. With a limit of 1000, a bound of 900 returns at once, while a bound of 1500 leads to a
 * real count.
 */
#include <tovan/agent/prompt_size_check.hpp>

#include <span>

#include <fmt/format.h>

#include <tovan/provider/provider.hpp>
#include <tovan/tokens/context_limit.hpp>
#include <tovan/tokens/token_counter.hpp>

namespace tovan::agent {

async::Task<std::optional<Error>> prompt_over_context_limit(provider::Provider& provider, std::string model_name,
                                                            const conversation::Message& user) {
  const std::span<const conversation::Message> alone(&user, 1);
  const std::uint64_t bound = tokens::chat_tokens_at_most({}, alone);
  std::string asked = model_name;
  auto limit = co_await tokens::configured_context_limit(provider, std::move(asked));
  if (!limit || bound <= *limit) {
    co_return std::nullopt;
  }
  auto counter = tokens::TokenCounter::create();
  if (!counter) {
    // An error from here means the size could not be determined, not that the message is too long.
    co_return Error(fmt::format("Failed to create token counter: {}", counter.error().message()));
  }
  const std::uint64_t estimate = counter->count_chat_tokens({}, alone);
  if (estimate <= *limit) {
    co_return std::nullopt;
  }
  co_return Error(fmt::format(
      "Failed to send the message: it is about {} tokens, more than the context limit of {} tokens of {}. Shorten "
      "it or choose a model with a larger context window",
      estimate, *limit, model_name));
}

}  // namespace tovan::agent
