#pragma once
// The answer of a provider as a pull stream of partial assistant messages; the usage
// record comes once, with the closing item. An error is the last item.

#include <expected>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "tovan/conversation/message.hpp"
#include "tovan/provider/provider_error.hpp"
#include "tovan/provider/task.hpp"
#include "tovan/provider/usage.hpp"

namespace tovan::provider {

struct StreamItem {
  std::optional<conversation::Message> message;
  std::optional<ProviderUsage> usage;
};

class MessageStream {
public:
  virtual ~MessageStream() = default;
  // The next item, an error (the last item), or nothing at the end.
  virtual Task<std::optional<std::expected<StreamItem, ProviderError>>> next() = 0;
};

using MessageStreamPtr = std::unique_ptr<MessageStream>;

// A stream over items known in advance (tests, providers that read the whole answer).
MessageStreamPtr stream_of(std::vector<std::expected<StreamItem, ProviderError>> items);

struct CompletedMessage {
  conversation::Message message;
  ProviderUsage usage;
};

// Drains the stream into one assistant message: adjacent text pieces are joined, adjacent
// thinking pieces too, every other item is appended in order; the last usage wins.
Task<std::expected<CompletedMessage, ProviderError>> collect_stream(MessageStreamPtr stream);

}  // namespace tovan::provider
