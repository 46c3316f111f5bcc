/*
 * Serves ready-made items as a message stream, and drains a stream into one completed message.
 * collect_stream pulls items until the stream ends or an error comes, joins later pieces onto the
 * first through append_merged, and keeps the last usage reported.
 */
#include "tovan/provider/message_stream.hpp"

#include <deque>

namespace tovan::provider {

namespace {

class VectorStream final : public MessageStream {
public:
  explicit VectorStream(std::vector<std::expected<StreamItem, ProviderError>> items)
      : items_(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end())) {}

  Task<std::optional<std::expected<StreamItem, ProviderError>>> next() override {
    if (items_.empty()) {
      co_return std::nullopt;
    }
    auto item = std::move(items_.front());
    items_.pop_front();
    co_return item;
  }

private:
  std::deque<std::expected<StreamItem, ProviderError>> items_;
};

// One item of a later piece joined to what was collected so far.
void append_merged(conversation::Message& into, conversation::MessageContent item, bool single_item) {
  using conversation::TextContent;
  using conversation::ThinkingContent;
  // Only the last collected item can absorb the new one, which keeps the order: text, thinking,
  // text stays three items.
  if (!into.content.empty()) {
    auto& last = into.content.back();
    auto* lt = std::get_if<TextContent>(&last);
    auto* it = std::get_if<TextContent>(&item);
    // Texts for different audiences stay apart, since the joined item keeps only the annotations
    // of the first.
    if (lt != nullptr && it != nullptr &&
        conversation::same_audience(conversation::audience_of(lt->annotations),
                                    conversation::audience_of(it->annotations))) {
      lt->text += it->text;
      return;
    }
    auto* lk = std::get_if<ThinkingContent>(&last);
    auto* ik = std::get_if<ThinkingContent>(&item);
    // Thinking is joined only when it came alone in its piece and the block so far is unsigned or
    // has the same signature. Unsigned "a" followed by "b" signed S becomes "ab" signed S; an
    // unsigned piece after that starts a new block.
    if (lk != nullptr && ik != nullptr && single_item && (lk->signature.empty() || lk->signature == ik->signature)) {
      lk->thinking += ik->thinking;
      if (!ik->signature.empty()) {
        lk->signature = std::move(ik->signature);
      }
      return;
    }
  }
  into.content.push_back(std::move(item));
}

}  // namespace

MessageStreamPtr stream_of(std::vector<std::expected<StreamItem, ProviderError>> items) {
  return std::make_unique<VectorStream>(std::move(items));
}

ProviderUsage default_collected_usage() {
  ProviderUsage usage;
  usage.model = "unknown";
  return usage;
}

Task<std::expected<CompletedMessage, ProviderError>> collect_stream(MessageStreamPtr stream) {
  std::optional<conversation::Message> message;
  std::optional<ProviderUsage> usage;
  while (auto item = co_await stream->next()) {
    // An error discards whatever was collected before it.
    if (!*item) {
      co_return std::unexpected(std::move(item->error()));
    }
    if (item->value().message) {
      auto& part = *item->value().message;
      if (!message) {
        // The first piece is taken whole, so its own items are not merged with each other.
        message = std::move(part);
      } else {
        const bool single_item = part.content.size() == 1;
        for (auto& c : part.content) {
          append_merged(*message, std::move(c), single_item);
        }
      }
    }
    if (item->value().usage) {
      usage = std::move(*item->value().usage);
    }
  }
  if (message) {
    co_return CompletedMessage{std::move(*message), usage ? std::move(*usage) : default_collected_usage()};
  }
  // Usage without a message still counts as an answer; only a stream that gave neither is an
  // error.
  if (usage) {
    co_return CompletedMessage{conversation::Message::assistant(), std::move(*usage)};
  }
  co_return std::unexpected(ProviderError::execution_error("Stream yielded no message"));
}

}  // namespace tovan::provider
