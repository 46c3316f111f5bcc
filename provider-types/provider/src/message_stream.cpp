/*
 * Makes a stream from a ready list of items and, the other way round, drains a stream into one
 * completed message. While collecting, neighbouring fragments of text or of thinking are joined,
 * so that a reply streamed in small pieces ends up as whole content blocks.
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

// Compares only with the last block, which keeps the order: text before and after another kind of
// content stays apart, while "hel" and "lo" become "hello". Annotated text gets a block of its
// own, since joining carries over the text alone.
void append_merged(conversation::Message& into, conversation::MessageContent item) {
  using conversation::TextContent;
  using conversation::ThinkingContent;
  if (!into.content.empty()) {
    auto& last = into.content.back();
    auto* lt = std::get_if<TextContent>(&last);
    auto* it = std::get_if<TextContent>(&item);
    if (lt != nullptr && it != nullptr && !lt->annotations && !it->annotations) {
      lt->text += it->text;
      return;
    }
    auto* lk = std::get_if<ThinkingContent>(&last);
    auto* ik = std::get_if<ThinkingContent>(&item);
    if (lk != nullptr && ik != nullptr) {
      lk->thinking += ik->thinking;
      // A signature split over several pieces is put together in the same way.
      lk->signature += ik->signature;
      return;
    }
  }
  into.content.push_back(std::move(item));
}

}  // namespace

MessageStreamPtr stream_of(std::vector<std::expected<StreamItem, ProviderError>> items) {
  return std::make_unique<VectorStream>(std::move(items));
}

// The first error ends the collection, and what was gathered so far is discarded.
Task<std::expected<CompletedMessage, ProviderError>> collect_stream(MessageStreamPtr stream) {
  CompletedMessage out{conversation::Message::assistant(), {}};
  bool first = true;
  while (auto item = co_await stream->next()) {
    if (!*item) {
      co_return std::unexpected(std::move(item->error()));
    }
    if (item->value().message) {
      auto& part = *item->value().message;
      // The first part gives the message its id, time and metadata. Later parts can only raise the
      // token limit flag, never clear it.
      if (first) {
        out.message.id = part.id;
        out.message.created = part.created;
        out.message.metadata = part.metadata;
        first = false;
      } else if (part.metadata.output_token_limit_reached) {
        out.message.metadata.output_token_limit_reached = true;
      }
      for (auto& c : part.content) {
        append_merged(out.message, std::move(c));
      }
    }
    // A later usage replaces the earlier one and is not added: reports of 10 and then 25 output
    // tokens leave 25.
    if (item->value().usage) {
      out.usage = std::move(*item->value().usage);
    }
  }
  co_return out;
}

}  // namespace tovan::provider
