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

// The usage of a collected answer whose stream reported none: model "unknown", no counts.
[[nodiscard]] ProviderUsage default_collected_usage();

// Drains the stream into one message: the first piece whole (id, role, metadata, items as
// they are), then each later piece's items joined to the last one collected: text to text
// of the same audience, thinking to thinking when the piece holds only that item and the
// signatures agree; every other item is appended. The last usage wins. A stream with
// neither message nor usage fails with "Stream yielded no message"; usage alone gives an
// empty assistant message.
Task<std::expected<CompletedMessage, ProviderError>> collect_stream(MessageStreamPtr stream);

}  // namespace tovan::provider
