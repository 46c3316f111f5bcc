#pragma once
// The ordered messages of one session: accumulation of streamed parts, the views the
// model and the user may see, and the repair that runs before every provider request.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovan/conversation/message.hpp"

namespace tovan::conversation {

class Conversation {
public:
  Conversation() = default;
  explicit Conversation(std::vector<Message> messages) : messages_(std::move(messages)) {}

  // Appends a message, merging streamed parts that share an id and attaching
  // metadata-only updates to the message they belong to.
  void push(Message message);

  [[nodiscard]] std::vector<Message> agent_visible_messages() const;
  [[nodiscard]] std::vector<Message> user_visible_messages() const;

  [[nodiscard]] const std::vector<Message>& messages() const { return messages_; }
  [[nodiscard]] std::vector<Message>& messages() { return messages_; }
  [[nodiscard]] std::vector<Message> take_messages() && { return std::move(messages_); }
  [[nodiscard]] bool empty() const { return messages_.empty(); }
  [[nodiscard]] size_t size() const { return messages_.size(); }
  [[nodiscard]] const Message* last() const { return messages_.empty() ? nullptr : &messages_.back(); }

  friend bool operator==(const Conversation&, const Conversation&) = default;

private:
  std::vector<Message> messages_;
};

// The messages the agent sees, each as it sees it (`agent_visible_copy`), without those
// left with no content.
std::vector<Message> agent_visible_messages(const std::vector<Message>& messages);

// The item as seen by `role`: a copy, a reduced copy, or nothing.
std::optional<MessageContent> filter_by_audience(const MessageContent& item, Role role);
Message agent_visible_copy(const Message& message);
Message user_visible_copy(const Message& message);

struct MergeResult {
  std::vector<Message> messages;
  std::vector<std::string> issues;
};

// Merges runs of consecutive messages of one kind ("user", "assistant", "tool"); with
// `compare_metadata` only when user visibility and turn context agree as well.
MergeResult merge_consecutive_messages(std::vector<Message> messages, bool compare_metadata);
std::vector<Message> merge_adjacent_messages(std::vector<Message> messages);

struct FixResult {
  Conversation conversation;
  std::vector<std::string> issues;
};

// A repaired copy a provider accepts, and one issue text per change made; the second
// repairs the messages it is given.
FixResult fix_conversation(const Conversation& conversation);
FixResult fix_conversation(Conversation&& conversation);

// The hidden per-turn context: the text of a turn-context message, which a request may
// carry merged into the user's message it follows.
[[nodiscard]] bool is_turn_context_text(std::string_view text);

}  // namespace tovan::conversation
