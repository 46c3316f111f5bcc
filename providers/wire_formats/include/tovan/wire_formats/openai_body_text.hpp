#pragma once
// The chat-completions request body written as text straight from the conversation: the
// messages' texts are read in place, never built into a value first, so a long history
// or a large prompt is held by the messages and the body's text only.

#include <cstddef>
#include <string>
#include <vector>

#include "tovan/conversation/message.hpp"
#include "tovan/provider/json.hpp"
#include "tovan/wire_formats/openai.hpp"

namespace tovan::provider {
class PiecedJson;
class PiecedJsonCount;
}

namespace tovan::wire_formats::openai {

struct PlannedMessage;

// The "messages" list after the system message as JSON text: the items `format_messages`
// gives, comma-separated, byte for byte as `compact` writes them. It reads the messages'
// texts where they are, so the messages must outlive it. With `join_runs`, each run of
// one kind (`conversation::run_kind`) is taken as one message, as the request's merge of
// runs would join it.
class MessagesText {
public:
  MessagesText(const std::vector<conversation::Message>& messages, const FormatOptions& options,
               bool join_runs = false);
  MessagesText(MessagesText&&) noexcept;
  MessagesText& operator=(MessagesText&&) noexcept;
  ~MessagesText();

  // At least the length `append_to` writes.
  [[nodiscard]] std::size_t bound() const;
  [[nodiscard]] std::size_t item_count() const;
  // Item `k` alone, its long texts left in place.
  void append_item(provider::PiecedJson& out, std::size_t k) const;
  // Only the length of item `k`, as read from a PiecedJson.
  void append_item(provider::PiecedJsonCount& out, std::size_t k) const;
  // The items joined by commas; nothing when there are none.
  void append_to(std::string& out) const;

private:
  std::vector<PlannedMessage> items_;
};

// The text of `head` (a body of `build_request_body` made without messages, adjusted as
// the provider needs) with `messages` written at the end of its "messages" list: the
// bytes of the body built from those messages, and `head` is given up.
[[nodiscard]] std::string body_text(Json&& head, const std::vector<conversation::Message>& messages,
                                    const FormatOptions& options, bool join_runs = false);

}  // namespace tovan::wire_formats::openai
