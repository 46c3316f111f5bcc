#pragma once
// Every item of a message stream, read to its end; one more item after the end is added
// as the error "polled past end", since a finished stream stays finished.

#include <expected>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/provider/message_stream.hpp"

namespace tovan::openai_compatible::testing {

inline std::vector<std::expected<provider::StreamItem, provider::ProviderError>> drain(provider::MessageStreamPtr s) {
  using Item = std::expected<provider::StreamItem, provider::ProviderError>;
  return loopback::run_task([](provider::MessageStreamPtr st) -> async::Task<std::vector<Item>> {
    std::vector<Item> out;
    while (auto i = co_await st->next()) out.push_back(std::move(*i));
    if (co_await st->next()) out.push_back(std::unexpected(provider::ProviderError::execution_error("polled past end")));
    co_return out;
  }(std::move(s)));
}

}  // namespace tovan::openai_compatible::testing
