/*
 * Builds messages and their content items, and answers questions about them such as tool names,
 * ids and audience. Message::user and Message::assistant stamp the role and time, and the with_
 * methods then fill in the rest as a chain that moves the message along. Content from MCP is
 * converted to the message's own item types, with placeholder text for kinds it does not carry.
 * Several helpers return views or pointers into their argument, so that argument must outlive the
 * result.
 */
#include "tovan/conversation/message.hpp"

#include <chrono>

#include "tovan/base/text.hpp"
#include "tovan/conversation/sanitize.hpp"
#include "uuid.hpp"

namespace tovan::conversation {

MessageContent text_content(std::string text) { return TextContent{std::move(text), std::nullopt, std::nullopt}; }

Message Message::with_text(std::string text) && {
  // A piece cut inside a character (a streamed delta) is only rid of tags: normalising it would
  // turn the cut bytes into replacement characters before the next piece completes them.
  // A text that cleaning leaves as it is moves into the message.
  std::string cleaned =
      base::is_valid_utf8(text) ? sanitize_taken_text(std::move(text)) : strip_taken_tags(std::move(text));
  return std::move(*this).with_content(text_content(std::move(cleaned)));
}

MessageContent thinking_content(std::string thinking, std::string signature) {
  return ThinkingContent{std::move(thinking), std::move(signature)};
}

MessageContent tool_request_content(std::string id, ToolResult<CallToolRequestParams> call) {
  return ToolRequest{std::move(id), std::move(call), std::nullopt, std::nullopt};
}

MessageContent tool_response_content(std::string id, ToolResult<CallToolResult> result) {
  return ToolResponse{std::move(id), std::move(result), std::nullopt};
}

// Whole seconds since the Unix epoch; the fraction is cut off.
std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Message Message::user() {
  Message m;
  m.role = Role::User;
  m.created = now_seconds();
  return m;
}

Message Message::assistant() {
  // Starts from user() to share the time stamp, then changes the role.
  Message m = user();
  m.role = Role::Assistant;
  return m;
}

Message Message::assistant_with_id(std::optional<std::string> id) {
  Message m = assistant();
  m.id = std::move(id);
  m.metadata.output_token_limit_reached = true;
  return m;
}

// Callable only on a temporary or an explicitly moved message, as are the other with_ methods: it
// changes the object and moves it into the result, so the source must not be used afterwards. The
// item is appended as given, without the cleaning that with_text does.
Message Message::with_content(MessageContent item) && {
  content.push_back(std::move(item));
  return std::move(*this);
}

Message Message::with_metadata(MessageMetadata m) && {
  metadata = std::move(m);
  return std::move(*this);
}

Message Message::with_inference_metadata(InferenceMetadata inference) && {
  metadata.inference = std::move(inference);
  return std::move(*this);
}

// Replaces an id that is already set; ensure_id is the one that keeps it.
Message Message::with_generated_id() && {
  id = generate_message_id();
  return std::move(*this);
}

Message Message::ensure_id() && {
  if (!id) {
    id = generate_message_id();
  }
  return std::move(*this);
}

Message Message::with_id(std::string value) && {
  id = std::move(value);
  return std::move(*this);
}

Message Message::with_created(std::int64_t value) && {
  created = value;
  return std::move(*this);
}

// Joins the text items with newlines and passes over the other kinds. The flag, not an empty out,
// decides on the newline: an empty text followed by "a" gives a newline and then "a".
std::string Message::as_concat_text() const {
  std::string out;
  bool first = true;
  for (const auto& item : content) {
    if (const auto* t = std::get_if<TextContent>(&item)) {
      if (!first) {
        out += '\n';
      }
      out += t->text;
      first = false;
    }
  }
  return out;
}

std::string generate_message_id() { return "msg_" + detail::uuid_v4(); }

// The views point into the strings of content, so the set is valid only while that vector is alive
// and unchanged. Repeated ids collapse into one entry.
std::unordered_set<std::string_view> tool_request_ids(const std::vector<MessageContent>& content) {
  std::unordered_set<std::string_view> ids;
  for (const auto& item : content) {
    if (const auto* r = std::get_if<ToolRequest>(&item)) {
      ids.insert(r->id);
    }
  }
  return ids;
}

std::unordered_set<std::string_view> tool_response_ids(const std::vector<MessageContent>& content) {
  std::unordered_set<std::string_view> ids;
  for (const auto& item : content) {
    if (const auto* r = std::get_if<ToolResponse>(&item)) {
      ids.insert(r->id);
    }
  }
  return ids;
}

// Splits a call's name into extension and tool; a failed call has no names. The results are views
// into this request's call and metadata.
std::optional<ToolRequest::Names> ToolRequest::extension_and_tool_name() const {
  if (!tool_call) {
    return std::nullopt;
  }
  const std::string_view name = tool_call->name;
  Names names{name, std::nullopt};
  // Splits at the first double underscore: "files__read" gives "files" and "read". Without one,
  // the whole name is the tool and the extension stays unset.
  if (auto pos = name.find("__"); pos != std::string_view::npos) {
    names.extension = name.substr(0, pos);
    names.tool = name.substr(pos + 2);
  }
  if (tool_meta && tool_meta->is_object()) {
    auto it = tool_meta->find("tovan_extension");
    if (it != tool_meta->end() && it->is_string()) {
      const std::string_view ext = it->get_ref<const std::string&>();
      // The extension recorded in the metadata overrides the split, which matters when it contains
      // a double underscore itself. "a__b__c" first splits into "a" and "b__c"; with "a__b"
      // recorded it becomes "a__b" and "c".
      names.extension = ext;
      // If the name lacks this prefix, the tool from the split above stands: "list" with "files"
      // recorded stays "list".
      if (name.size() >= ext.size() + 2 && name.starts_with(ext) && name.substr(ext.size(), 2) == "__") {
        names.tool = name.substr(ext.size() + 2);
      }
    }
  }
  return names;
}

MessageContent content_from_mcp(const McpContent& item) {
  return std::visit(
      [](const auto& c) -> MessageContent {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, TextContent> || std::is_same_v<T, ImageContent>) {
          return c;
        } else if constexpr (std::is_same_v<T, AudioContent>) {
          return text_content("[Audio content: not supported]");
        } else if constexpr (std::is_same_v<T, EmbeddedResource>) {
          return text_content(resource_to_text(c));
        } else {
          // The fallback for the remaining kind gives a fixed label and drops the link's details.
          return text_content("[Resource link]");
        }
      },
      item);
}

Message message_from_prompt_message(const PromptMessage& prompt) {
  Message m = prompt.role == Role::Assistant ? Message::assistant() : Message::user();
  MessageContent item = content_from_mcp(prompt.content);
  if (const auto* t = std::get_if<TextContent>(&prompt.content)) {
    // content_from_mcp copies text as it is, so the item is rebuilt here with cleaned text,
    // keeping its metadata and annotations.
    item = TextContent{sanitize_unicode_text(t->text), t->meta, t->annotations};
  }
  m.content.push_back(std::move(item));
  return m;
}

// Null means that no audience was stated, which differs from an empty list. The pointer borrows
// from the argument.
const std::vector<Role>* audience_of(const std::optional<Annotations>& annotations) {
  if (annotations && annotations->audience) {
    return &*annotations->audience;
  }
  return nullptr;
}

// Looks at text and image items; other kinds report no audience.
const std::vector<Role>* audience_of(const MessageContent& item) {
  if (const auto* t = std::get_if<TextContent>(&item)) {
    return audience_of(t->annotations);
  }
  if (const auto* i = std::get_if<ImageContent>(&item)) {
    return audience_of(i->annotations);
  }
  return nullptr;
}

// No audience equals only no audience, not an empty list. Lists are compared in order, so the same
// roles in another order count as different.
bool same_audience(const std::vector<Role>* a, const std::vector<Role>* b) {
  if (a == nullptr || b == nullptr) {
    return a == b;
  }
  return *a == *b;
}

const std::optional<Annotations>& annotations_of(const McpContent& item) {
  // The lambda's return type is spelled out to keep the reference; a deduced type would copy, and
  // the function would return a dangling reference.
  return std::visit([](const auto& c) -> const std::optional<Annotations>& { return c.annotations; }, item);
}

// Code 5 with message "bad" and data 7 gives "5: bad(7)".
std::string error_data_text(const ErrorData& error) {
  std::string text = std::to_string(error.code) + ": " + error.message;
  if (error.data) {
    text += '(';
    text += compact_json(*error.data);
    text += ')';
  }
  return text;
}

}  // namespace tovan::conversation
