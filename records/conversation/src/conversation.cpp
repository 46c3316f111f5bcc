/*
 * Collects message pieces into a history, cuts that history down to what the agent or the user may
 * see, and repairs it in a fixed chain of passes. The views build copies and leave the stored
 * messages alone. The repair moves its messages from pass to pass and notes changes in a list of
 * issues; messages hidden from the agent sit out the passes and are put back between the repaired
 * ones. needs_no_repair tests conditions of the same passes without changing anything, so a change
 * to a pass usually needs a matching change there.
 */
#include "tovan/conversation/conversation.hpp"

#include <tovan/base/text.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <unordered_set>

#include "tovan/conversation/request_ready.hpp"
#include "tovan/conversation/sanitize.hpp"

namespace tovan::conversation {

// ---- accumulation --------------------------------------------------------------------

void Conversation::push(Message message) {
  // An empty piece with neither inference data nor the limit flag is not caught here. It goes on
  // below, where it adds nothing if its id equals that of the last message and is stored as an
  // empty message otherwise.
  const bool metadata_only =
      message.content.empty() && (message.metadata.inference || message.metadata.output_token_limit_reached);
  if (metadata_only) {
    const bool limit = message.metadata.output_token_limit_reached;
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
      if (it->role != message.role || !it->metadata.user_visible) {
        continue;
      }
      // The limit flag may only land on the message with the same id, and both ids must be
      // present. Inference data without the flag goes to the latest user-visible message of the
      // role, whatever its id.
      if (limit && !(it->id && message.id && *it->id == *message.id)) {
        continue;
      }
      if (message.metadata.inference) {
        it->metadata.inference = std::move(message.metadata.inference);
      }
      if (limit) {
        it->metadata.output_token_limit_reached = true;
      }
      return;
    }
    // With no message to update, a limit piece is stored without content so that the flag
    // survives. Inference data alone is dropped.
    if (limit) {
      messages_.push_back(std::move(message));
    }
    return;
  }

  // Only the last message is compared, so a piece whose id matches an older one starts a new
  // message. Two missing ids do not count as equal.
  if (!messages_.empty() && messages_.back().id && message.id && *messages_.back().id == *message.id) {
    Message& last = messages_.back();
    if (message.metadata.inference) {
      last.metadata.inference = std::move(message.metadata.inference);
    }
    if (message.metadata.output_token_limit_reached) {
      last.metadata.output_token_limit_reached = true;
    }
    // A piece joins the last item only if it carries exactly one item. Larger pieces are appended
    // item by item, even when they begin with text.
    if (!last.content.empty() && message.content.size() == 1) {
      MessageContent& tail = last.content.back();
      MessageContent& item = message.content.front();
      auto* a = std::get_if<ThinkingContent>(&tail);
      auto* b = std::get_if<ThinkingContent>(&item);
      // An unsigned tail accepts further thinking and takes over its signature: "ab" unsigned,
      // then "c" signed S, becomes "abc" signed S. Once the tail is signed, only a piece with the
      // same signature joins it, and an unsigned one becomes a new item.
      if (a && b && (a->signature.empty() || a->signature == b->signature)) {
        a->thinking += b->thinking;
        if (!b->signature.empty()) {
          a->signature = std::move(b->signature);
        }
        return;
      }
      auto* ta = std::get_if<TextContent>(&tail);
      auto* tb = std::get_if<TextContent>(&item);
      // Texts for different audiences must stay apart, or the views could no longer filter them
      // separately. The joined text keeps the annotations of the first piece.
      if (ta && tb && same_audience(audience_of(ta->annotations), audience_of(tb->annotations))) {
        ta->text += tb->text;
        return;
      }
    }
    for (auto& item : message.content) {
      last.content.push_back(std::move(item));
    }
    return;
  }
  messages_.push_back(std::move(message));
}

// ---- views ---------------------------------------------------------------------------

namespace {

// A null audience means no restriction. A list that is present but empty admits no role.
bool audience_admits(const std::vector<Role>* audience, Role role) {
  return audience == nullptr || std::find(audience->begin(), audience->end(), role) != audience->end();
}

}  // namespace

// Returns a copy of what the role may see, or nullopt if the whole item is withheld. A tool
// response is never withheld as a whole, only the contents inside it are filtered.
std::optional<MessageContent> filter_by_audience(const MessageContent& item, Role role) {
  if (std::holds_alternative<TextContent>(item) || std::holds_alternative<ImageContent>(item)) {
    if (audience_admits(audience_of(item), role)) {
      return item;
    }
    return std::nullopt;
  }
  if (const auto* response = std::get_if<ToolResponse>(&item)) {
    // A failed call has no content list to filter, so the error passes to either role.
    if (!response->tool_result) {
      return item;
    }
    // The result is rebuilt field by field to avoid copying contents that are then thrown away. A
    // field added to CallToolResult has to be copied here too, or it disappears from the views.
    ToolResponse copy{response->id, CallToolResult{}, response->metadata};
    const CallToolResult& source = *response->tool_result;
    CallToolResult& target = *copy.tool_result;
    target.result_type = source.result_type;
    target.structured_content = source.structured_content;
    target.is_error = source.is_error;
    target.meta = source.meta;
    for (const auto& c : source.content) {
      if (audience_admits(audience_of(annotations_of(c)), role)) {
        target.content.push_back(c);
      }
    }
    // The response is kept even if no content is left, because its id still answers a tool
    // request.
    return copy;
  }
  if (std::holds_alternative<ThinkingContent>(item) || std::holds_alternative<RedactedThinkingContent>(item)) {
    if (role == Role::Assistant) {
      return item;
    }
    return std::nullopt;
  }
  return item;
}

Message agent_visible_copy(const Message& message) {
  Message copy{message.id, message.role, message.created, {}, message.metadata};
  copy.content.reserve(message.content.size());
  for (const auto& item : message.content) {
    if (auto kept = filter_by_audience(item, Role::Assistant)) {
      copy.content.push_back(std::move(*kept));
    }
  }
  return copy;
}

// The qualified name is needed: inside the class, the member of the same name hides the free
// function.
std::vector<Message> Conversation::agent_visible_messages() const { return conversation::agent_visible_messages(messages_); }

std::vector<Message> agent_visible_messages(const std::vector<Message>& messages) {
  std::vector<Message> out;
  out.reserve(messages.size());
  for (const auto& m : messages) {
    if (!m.metadata.agent_visible) {
      continue;
    }
    Message copy = agent_visible_copy(m);
    // A message whose items were all withheld is left out, as is one that was stored without
    // content.
    if (!copy.content.empty()) {
      out.push_back(std::move(copy));
    }
  }
  return out;
}

Message user_visible_copy(const Message& message) {
  Message copy{message.id, message.role, message.created, {}, message.metadata};
  for (const auto& item : message.content) {
    std::optional<MessageContent> kept;
    // Only these kinds go through the filter. Thinking must bypass it, since filter_by_audience
    // withholds thinking from the user role and it would vanish from this view.
    if (std::holds_alternative<TextContent>(item) || std::holds_alternative<ImageContent>(item) ||
        std::holds_alternative<ToolResponse>(item)) {
      kept = filter_by_audience(item, Role::User);
    } else {
      kept = item;
    }
    if (!kept) {
      continue;
    }
    // Joining happens after filtering, so texts that were separated only by a withheld item also
    // merge: "a", an assistant-only text and "b" become "ab".
    if (auto* text = std::get_if<TextContent>(&*kept); text && !copy.content.empty()) {
      if (auto* prev = std::get_if<TextContent>(&copy.content.back());
          prev && same_audience(audience_of(prev->annotations), audience_of(text->annotations))) {
        prev->text += text->text;
        continue;
      }
    }
    copy.content.push_back(std::move(*kept));
  }
  return copy;
}

std::vector<Message> Conversation::user_visible_messages() const {
  std::vector<Message> out;
  for (const auto& m : messages_) {
    if (!m.metadata.user_visible) {
      continue;
    }
    Message copy = user_visible_copy(m);
    if (!copy.content.empty()) {
      out.push_back(std::move(copy));
    }
  }
  return out;
}

// ---- repair --------------------------------------------------------------------------

namespace {

using Messages = std::vector<Message>;
using Issues = std::vector<std::string>;

// A user message counts as "tool" as soon as one of its items is a tool response, whatever else it
// holds. The strings also appear in the issue texts of merge_consecutive_messages.
const char* message_kind(const Message& m) {
  if (m.role == Role::Assistant) {
    return "assistant";
  }
  for (const auto& item : m.content) {
    if (std::holds_alternative<ToolResponse>(item)) {
      return "tool";
    }
  }
  return "user";
}

// Joins neighbouring texts of one audience in assistant messages. A text after any other kind of
// item starts anew, and a message yields one issue however many texts were joined.
Messages merge_text_content(Messages messages, Issues& issues) {
  for (auto& m : messages) {
    if (m.role != Role::Assistant) {
      continue;
    }
    const size_t before = m.content.size();
    std::vector<MessageContent> kept;
    kept.reserve(before);
    for (auto& item : m.content) {
      auto* text = std::get_if<TextContent>(&item);
      if (text && !kept.empty()) {
        auto* prev = std::get_if<TextContent>(&kept.back());
        if (prev && same_audience(audience_of(prev->annotations), audience_of(text->annotations))) {
          prev->text += text->text;
          continue;
        }
      }
      kept.push_back(std::move(item));
    }
    m.content = std::move(kept);
    if (m.content.size() < before) {
      issues.emplace_back("Merged text content");
    }
  }
  return messages;
}

// Length of the text without its trailing White_Space characters.
size_t trimmed_length(const std::string& text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  auto end = static_cast<int32_t>(text.size());
  while (end > 0) {
    int32_t i = end;
    UChar32 c = 0;
    // U8_PREV steps i back over one whole code point, so end never stops inside a multi-byte
    // character. "hi" followed by a no-break space and a newline is 5 bytes long and gives 2.
    U8_PREV(s, 0, i, c);
    // A negative value marks malformed UTF-8. Such bytes count as text and end the trimming.
    if (c < 0 || !base::is_unicode_whitespace(static_cast<char32_t>(c))) {
      break;
    }
    end = i;
  }
  return static_cast<size_t>(end);
}

// Trims every text item of an assistant message, not just the last. A text of white space alone
// becomes empty, which remove_empty_messages can then act on.
Messages trim_assistant_text_whitespace(Messages messages, Issues& issues) {
  for (auto& m : messages) {
    if (m.role != Role::Assistant) {
      continue;
    }
    for (auto& item : m.content) {
      if (auto* text = std::get_if<TextContent>(&item)) {
        const size_t length = trimmed_length(text->text);
        if (length != text->text.size()) {
          text->text.resize(length);
          issues.emplace_back("Trimmed trailing whitespace from assistant message");
        }
      }
    }
  }
  return messages;
}

// True for a message without items and for one whose items are all empty texts. A single item of
// another kind makes it non-empty.
bool is_empty_message(const Message& m) {
  for (const auto& item : m.content) {
    const auto* text = std::get_if<TextContent>(&item);
    if (text == nullptr || !text->text.empty()) {
      return false;
    }
  }
  return true;
}

Messages remove_empty_messages(Messages messages, Issues& issues) {
  Messages out;
  out.reserve(messages.size());
  for (auto& m : messages) {
    if (is_empty_message(m)) {
      issues.emplace_back("Removed empty message");
      continue;
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Decides whether a tool result needs the placeholder. Audio and resource links do not count, so a
// result made up of only these gets one as well.
bool is_substantial(const McpContent& c) {
  if (const auto* t = std::get_if<TextContent>(&c)) {
    return !t->text.empty();
  }
  if (std::holds_alternative<ImageContent>(c)) {
    return true;
  }
  if (const auto* r = std::get_if<EmbeddedResource>(&c)) {
    return !resource_to_text(*r).empty();
  }
  return false;
}

Messages add_placeholder_to_empty_tool_results(Messages messages, Issues& issues) {
  for (auto& m : messages) {
    for (auto& item : m.content) {
      auto* response = std::get_if<ToolResponse>(&item);
      if (response == nullptr || !response->tool_result) {
        continue;
      }
      auto& content = response->tool_result->content;
      // none_of is true for an empty list, which covers a result without contents. Existing items
      // stay and the placeholder is added behind them; failed calls were skipped above.
      if (std::none_of(content.begin(), content.end(), is_substantial)) {
        content.emplace_back(TextContent{"(empty result)", std::nullopt, std::nullopt});
        issues.push_back("Added placeholder to empty tool result '" + response->id + "'");
      }
    }
  }
  return messages;
}

// Removes the items at the given (ascending) positions.
void erase_positions(std::vector<MessageContent>& content, const std::vector<size_t>& positions) {
  if (positions.empty()) {
    return;
  }
  std::vector<MessageContent> kept;
  // Positions must be distinct and inside the content, otherwise this size would be wrong. For
  // four items and positions 1 and 3, items 0 and 2 remain.
  kept.reserve(content.size() - positions.size());
  size_t next = 0;
  for (size_t i = 0; i < content.size(); ++i) {
    if (next < positions.size() && positions[next] == i) {
      ++next;
      continue;
    }
    kept.push_back(std::move(content[i]));
  }
  content = std::move(kept);
}

// Walks the messages in order with the set of request ids still waiting for a response. A response
// is therefore valid only after its request. Positions are collected first and erased after the
// inner loop, which keeps the indices stable while it runs.
Messages fix_tool_calling(Messages messages, Issues& issues) {
  std::unordered_set<std::string> pending;
  for (auto& m : messages) {
    std::vector<size_t> remove;
    for (size_t i = 0; i < m.content.size(); ++i) {
      auto& item = m.content[i];
      if (m.role == Role::Assistant) {
        if (const auto* request = std::get_if<ToolRequest>(&item)) {
          pending.insert(request->id);
        } else if (const auto* response = std::get_if<ToolResponse>(&item)) {
          remove.push_back(i);
          issues.push_back("Removed tool response '" + response->id + "' from assistant message");
        }
        continue;
      }
      if (const auto* request = std::get_if<ToolRequest>(&item)) {
        remove.push_back(i);
        issues.push_back("Removed tool request '" + request->id + "' from user message");
      } else if (const auto* response = std::get_if<ToolResponse>(&item)) {
        if (auto it = pending.find(response->id); it != pending.end()) {
          // Taking the id out makes a second response to the same request an orphan.
          pending.erase(it);
        } else {
          remove.push_back(i);
          issues.push_back("Removed orphaned tool response '" + response->id + "'");
        }
      } else if (const auto* confirmation = std::get_if<ToolConfirmationRequest>(&item)) {
        remove.push_back(i);
        issues.push_back("Removed tool confirmation request '" + confirmation->id + "' from user message");
      } else if (std::holds_alternative<ThinkingContent>(item) ||
                 std::holds_alternative<RedactedThinkingContent>(item)) {
        remove.push_back(i);
        issues.emplace_back("Removed thinking content from user message");
      }
    }
    erase_positions(m.content, remove);
  }
  // Whether a request goes unanswered is known only once all messages have been seen, hence the
  // second pass over the assistant messages.
  if (!pending.empty()) {
    for (auto& m : messages) {
      if (m.role != Role::Assistant) {
        continue;
      }
      std::vector<size_t> remove;
      for (size_t i = 0; i < m.content.size(); ++i) {
        if (const auto* request = std::get_if<ToolRequest>(&m.content[i]); request && pending.contains(request->id)) {
          remove.push_back(i);
          issues.push_back("Removed orphaned tool request '" + request->id + "'");
        }
      }
      erase_positions(m.content, remove);
    }
  }
  // Removing items can leave a message with nothing in it, so empty messages are cleared once
  // more.
  return remove_empty_messages(std::move(messages), issues);
}

// Kind and fields of a signed thinking item, as one text. Lengths are part of the key so
// that two different field splits never collide.
std::optional<std::string> thinking_key(const MessageContent& item) {
  // Thinking "ab" signed "c" gives T2:abc, while "a" signed "bc" gives T1:abc. Unsigned thinking
  // has no key and is never treated as a duplicate.
  if (const auto* t = std::get_if<ThinkingContent>(&item); t && !t->signature.empty()) {
    return "T" + std::to_string(t->thinking.size()) + ":" + t->thinking + t->signature;
  }
  if (const auto* r = std::get_if<RedactedThinkingContent>(&item)) {
    return "R" + r->data;
  }
  return std::nullopt;
}

Messages remove_duplicate_signed_thinking(Messages messages, Issues& issues) {
  // Seen items are hashed rather than searched in a list so that the pass stays linear.
  std::unordered_set<std::string> seen;
  for (auto& m : messages) {
    if (m.role != Role::Assistant) {
      continue;
    }
    std::vector<size_t> remove;
    for (size_t i = 0; i < m.content.size(); ++i) {
      // insert reports false for a key already present, so the first occurrence stays and later
      // ones go, also across messages.
      if (auto key = thinking_key(m.content[i]); key && !seen.insert(std::move(*key)).second) {
        remove.push_back(i);
      }
    }
    if (!remove.empty()) {
      erase_positions(m.content, remove);
      issues.emplace_back("Removed duplicate signed thinking block");
    }
  }
  return messages;
}

// Takes at most one message from each end. Several assistant messages in a row go together only if
// the merge pass has joined them before.
Messages remove_leading_and_trailing_assistant(Messages messages, Issues& issues) {
  if (!messages.empty() && messages.front().role == Role::Assistant) {
    messages.erase(messages.begin());
    issues.emplace_back("Removed leading assistant message");
  }
  if (!messages.empty() && messages.back().role == Role::Assistant) {
    messages.pop_back();
    issues.emplace_back("Removed trailing assistant message");
  }
  return messages;
}

Messages ensure_user_message(Messages messages, Issues& issues) {
  if (messages.empty()) {
    messages.push_back(Message::user().with_text("Hello"));
    issues.emplace_back("Added placeholder user message to empty conversation");
  }
  return messages;
}

}  // namespace

// Joins each message to the one before it if both are of the same kind. The first keeps its id,
// time and metadata; those of the later ones are dropped. With compare_metadata, messages that
// differ in user visibility or turn context stay apart.
MergeResult merge_consecutive_messages(std::vector<Message> messages, bool compare_metadata) {
  MergeResult result;
  result.messages.reserve(messages.size());
  for (auto& m : messages) {
    if (!result.messages.empty()) {
      Message& last = result.messages.back();
      const char* kind = message_kind(m);
      // The string_view makes this a comparison of characters; two const char pointers would be
      // compared by address.
      const bool same_kind = std::string_view(kind) == message_kind(last);
      const bool same_meta = !compare_metadata || (last.metadata.user_visible == m.metadata.user_visible &&
                                                   last.metadata.turn_context == m.metadata.turn_context);
      if (same_kind && same_meta) {
        for (auto& item : m.content) {
          last.content.push_back(std::move(item));
        }
        result.issues.push_back(std::string("Merged consecutive ") + kind + " messages");
        continue;
      }
    }
    result.messages.push_back(std::move(m));
  }
  return result;
}

// Ignores metadata differences and discards the issues.
std::vector<Message> merge_adjacent_messages(std::vector<Message> messages) {
  return merge_consecutive_messages(std::move(messages), false).messages;
}

// Works on a copy, so the caller's conversation stays as it was. The temporary selects the
// overload below.
FixResult fix_conversation(const Conversation& conversation) { return fix_conversation(Conversation(conversation)); }

FixResult fix_conversation(Conversation&& conversation) {
  // The messages are moved through the steps: a long history is never held twice here.
  Messages working = std::move(conversation).take_messages();
  // Records which places belonged to agent-visible messages, since the split below loses that
  // order.
  std::vector<bool> visible;
  visible.reserve(working.size());
  Messages hidden;
  for (const auto& m : working) {
    visible.push_back(m.metadata.agent_visible);
  }
  if (std::find(visible.begin(), visible.end(), false) != visible.end()) {
    Messages shown;
    shown.reserve(working.size());
    for (auto& m : working) {
      (m.metadata.agent_visible ? shown : hidden).push_back(std::move(m));
    }
    working = std::move(shown);
  }

  Issues issues;
  // Texts are joined before trimming: "foo " and "bar" become "foo bar", whereas trimming first
  // would give "foobar".
  working = merge_text_content(std::move(working), issues);
  working = trim_assistant_text_whitespace(std::move(working), issues);
  // Has to follow the trimming, which can turn a text into an empty one.
  working = remove_empty_messages(std::move(working), issues);
  working = add_placeholder_to_empty_tool_results(std::move(working), issues);
  working = fix_tool_calling(std::move(working), issues);
  {
    // Runs after the tool pass because dropping messages there can bring two of the same kind
    // together, for instance two user messages around an assistant message that held only an
    // unanswered request.
    MergeResult merged = merge_consecutive_messages(std::move(working), true);
    working = std::move(merged.messages);
    issues.insert(issues.end(), std::make_move_iterator(merged.issues.begin()),
                  std::make_move_iterator(merged.issues.end()));
  }
  working = remove_duplicate_signed_thinking(std::move(working), issues);
  working = remove_leading_and_trailing_assistant(std::move(working), issues);
  // Comes last, as the passes before it can remove every message. It is the only one that adds a
  // message.
  working = ensure_user_message(std::move(working), issues);
  if (hidden.empty()) {
    return FixResult{Conversation(std::move(working)), std::move(issues)};
  }

  // Agent-visible slots are refilled in order; the others keep their places.
  Messages out;
  out.reserve(visible.size() + 1);
  size_t slot = 0;
  size_t next_hidden = 0;
  // With places shown, hidden, shown, shown and two repaired messages left, the result is first
  // repaired, hidden, second repaired; the last place is dropped.
  for (const bool shown : visible) {
    if (!shown) {
      out.push_back(std::move(hidden[next_hidden++]));
    } else if (slot < working.size()) {
      out.push_back(std::move(working[slot++]));
    } else {
      ++slot;
    }
  }
  // Reached with a message left only if no message was agent-visible: the placeholder then has no
  // place to fill and goes to the end, which is what the extra reserved element is for.
  for (; slot < working.size(); ++slot) {
    out.push_back(std::move(working[slot]));
  }
  return FixResult{Conversation(std::move(out)), std::move(issues)};
}

// The opening tag must be followed directly by a newline and nothing may come after the closing
// tag, not even a line break.
bool is_turn_context_text(std::string_view text) {
  return text.starts_with("<turn-context>\n") && text.ends_with("</turn-context>");
}

// ---- a conversation the repair leaves as it is ---------------------------------------

namespace {

bool admitted_whole(const McpContent& c) { return audience_admits(audience_of(annotations_of(c)), Role::Assistant); }

// The item reaches the request unchanged: the agent sees all of it, and the repair keeps it.
bool item_kept_whole(const MessageContent& item, bool assistant) {
  if (std::holds_alternative<TextContent>(item) || std::holds_alternative<ImageContent>(item)) {
    return audience_admits(audience_of(item), Role::Assistant);
  }
  if (const auto* response = std::get_if<ToolResponse>(&item)) {
    // A response in an assistant message would be removed by fix_tool_calling. A failed call
    // passes, as neither the filter nor the placeholder pass touches it.
    if (assistant) return false;
    if (!response->tool_result) return true;
    const auto& content = response->tool_result->content;
    // any_of is false for an empty list, so a result that would receive the placeholder is refused
    // here.
    return std::any_of(content.begin(), content.end(), is_substantial) &&
           std::all_of(content.begin(), content.end(), admitted_whole);
  }
  if (std::holds_alternative<ToolRequest>(item) || std::holds_alternative<ToolConfirmationRequest>(item) ||
      std::holds_alternative<ThinkingContent>(item) || std::holds_alternative<RedactedThinkingContent>(item)) {
    return assistant;
  }
  // The remaining kinds pass through both the audience filter and the repair in either role.
  return true;
}

// No two texts of one audience side by side, none ending in white space.
bool assistant_texts_kept(const Message& m) {
  const TextContent* previous = nullptr;
  for (const auto& item : m.content) {
    const auto* text = std::get_if<TextContent>(&item);
    if (text != nullptr) {
      if (previous != nullptr && same_audience(audience_of(previous->annotations), audience_of(text->annotations))) {
        return false;
      }
      if (trimmed_length(text->text) != text->text.size()) return false;
    }
    // Becomes null after an item that is not a text, so texts with something between them are not
    // taken for neighbours.
    previous = text;
  }
  return true;
}

// Tool requests answered in order, each once, and no signed thinking twice.
class PairingCheck {
public:
  // Changes state with each call, so items must be passed once and in conversation order. Unsigned
  // thinking is admitted any number of times.
  bool admits(const MessageContent& item, bool assistant) {
    if (assistant) {
      if (const auto* request = std::get_if<ToolRequest>(&item)) pending_.insert(request->id);
      auto key = thinking_key(item);
      return !key || thinking_.insert(std::move(*key)).second;
    }
    // erase returns 0 for an id that was never requested or has already been answered.
    if (const auto* response = std::get_if<ToolResponse>(&item)) return pending_.erase(response->id) == 1;
    return true;
  }
  [[nodiscard]] bool all_answered() const { return pending_.empty(); }

private:
  std::unordered_set<std::string> pending_;
  std::unordered_set<std::string> thinking_;
};

}  // namespace

std::string_view run_kind(const Message& message) { return message_kind(message); }

// Stops at the first thing that rules the conversation out. Neighbouring messages of one kind are
// not looked at here; run_kind gives callers the kind that merge_consecutive_messages compares.
bool needs_no_repair(const std::vector<Message>& messages) {
  // The repair would add a placeholder to an empty conversation and remove an assistant message at
  // either end.
  if (messages.empty() || messages.front().role == Role::Assistant || messages.back().role == Role::Assistant) {
    return false;
  }
  PairingCheck pairing;
  for (const auto& m : messages) {
    if (!m.metadata.agent_visible || m.content.empty() || is_empty_message(m)) return false;
    const bool assistant = m.role == Role::Assistant;
    for (const auto& item : m.content) {
      if (!item_kept_whole(item, assistant) || !pairing.admits(item, assistant)) return false;
    }
    if (assistant && !assistant_texts_kept(m)) return false;
  }
  // A request without a response shows up only after the last message.
  return pairing.all_answered();
}

}  // namespace tovan::conversation
