// Claude Code session files: one event per line; "user" and "assistant" events carry the
// conversation, an "ai-title" event the name, assistant turns the token usage.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "import_lines.hpp"
#include "tovan/conversation/sanitize.hpp"
#include "tovan/json/json.hpp"

namespace tovan::session::import_formats {

namespace {

using conversation::Message;
using conversation::sanitize_unicode_text;
using detail::text_at;

// Reduces a tool result to one text. A string is taken as it is, array items are joined by
// newlines, and items of other types are kept as their JSON. A text item "a" followed by a tool
// reference named "b" gives "a\n[tool_reference: b]".
std::string flatten_result(const Json& part) {
  auto content = part.find("content");
  if (content == part.end()) return "";
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) return json::write(*content);
  std::vector<std::string> pieces;
  for (const Json& item : *content) {
    const std::string* type = text_at(item, "type");
    if (type && *type == "text") {
      if (const std::string* text = text_at(item, "text")) pieces.push_back(*text);
    } else if (type && *type == "tool_reference") {
      if (const std::string* name = text_at(item, "tool_name")) pieces.push_back(fmt::format("[tool_reference: {}]", *name));
    } else {
      pieces.push_back(json::write(item));
    }
  }
  return fmt::format("{}", fmt::join(pieces, "\n"));
}

// User events carry tool results and images as well as typed text, and all parts of one event go
// into one message in their order. first_text is shared by the calls for a whole file. Nothing is
// returned when no part was usable.
std::optional<conversation::Message> user_message(const Json& content, std::int64_t created, std::optional<std::string>& first_text) {
  conversation::Message m = conversation::Message::user().with_created(created);
  if (content.is_string()) {
    m = std::move(m).with_text(sanitize_unicode_text(content.get_ref<const std::string&>()));
  } else if (content.is_array()) {
    for (const Json& part : content) {
      const std::string* type = text_at(part, "type");
      if (!type) continue;
      if (*type == "text") {
        if (const std::string* text = text_at(part, "text")) m = std::move(m).with_text(sanitize_unicode_text(*text));
      } else if (*type == "image") {
        auto source = part.find("source");
        if (source == part.end()) continue;
        const std::string* data = text_at(*source, "data");
        const std::string* media = text_at(*source, "media_type");
        // An image needs both its data and its media type; a source that lacks either is left out.
        if (data && media) m = std::move(m).with_content(conversation::ImageContent{*data, *media, std::nullopt, std::nullopt});
      } else if (*type == "tool_result") {
        const std::string* id = text_at(part, "tool_use_id");
        auto flag = part.find("is_error");
        // Only a real JSON true marks an error. A missing flag or one of another type counts as
        // success.
        const bool error = flag != part.end() && flag->is_boolean() && flag->get<bool>();
        std::string text = flatten_result(part);
        m = std::move(m).with_content(conversation::tool_response_content(
            id ? *id : "", error ? detail::error_result(std::move(text)) : detail::text_result(std::move(text))));
      }
    }
  }
  if (m.content.empty()) return std::nullopt;
  detail::keep_first_text(m, first_text);
  return m;
}

// Unlike user content, a plain string is not accepted here. Empty thinking and text parts are
// dropped, so a turn made up of nothing else gives no message and its usage goes uncounted in
// convert_claude_code.
std::optional<conversation::Message> assistant_message(const Json& content, std::int64_t created) {
  if (!content.is_array()) return std::nullopt;
  conversation::Message m = conversation::Message::assistant().with_created(created);
  for (const Json& part : content) {
    const std::string* type = text_at(part, "type");
    if (!type) continue;
    if (*type == "thinking") {
      const std::string* thinking = text_at(part, "thinking");
      const std::string* signature = text_at(part, "signature");
      if (thinking && !thinking->empty()) {
        m = std::move(m).with_content(conversation::thinking_content(*thinking, signature ? *signature : ""));
      }
    } else if (*type == "tool_use") {
      const std::string* id = text_at(part, "id");
      const std::string* name = text_at(part, "name");
      auto input = part.find("input");
      conversation::CallToolRequestParams call;
      call.name = name ? *name : "unknown_tool";
      call.arguments = input != part.end() && input->is_object() ? *input : Json::object();
      m = std::move(m).with_content(conversation::tool_request_content(id ? *id : "", std::move(call)));
    } else if (*type == "text") {
      const std::string* text = text_at(part, "text");
      if (text && !text->empty()) m = std::move(m).with_text(sanitize_unicode_text(*text));
    }
  }
  if (m.content.empty()) return std::nullopt;
  return m;
}

}  // namespace

// Goes through the entries twice: first for folder, id and title, which may stand anywhere in the
// file, then for messages, times and usage. The first value found for each of the three wins.
std::expected<std::string, std::string> convert_claude_code(std::string_view text) {
  const auto entries = detail::parse_entries(text);
  if (entries.empty()) return std::unexpected("Claude Code import: no parseable JSON lines");

  std::optional<std::string> cwd, id, title;
  for (const Json& entry : entries) {
    if (!cwd) {
      if (const std::string* v = text_at(entry, "cwd")) cwd = *v;
    }
    if (!id) {
      if (const std::string* v = text_at(entry, "sessionId")) id = *v;
    }
    if (!title) {
      const std::string* type = text_at(entry, "type");
      const std::string* v = text_at(entry, "aiTitle");
      if (type && *type == "ai-title" && v) title = *v;
    }
  }

  ImportedSession session;
  session.id = id ? *id : "imported";
  detail::TimeSpan times;
  std::optional<std::string> first_text;
  std::int64_t input = 0, output = 0, cache_read = 0, cache_write = 0;
  for (const Json& entry : entries) {
    if (!entry.is_object()) continue;
    const std::string* type_text = text_at(entry, "type");
    const std::string type = type_text ? *type_text : "";
    const auto stamp = detail::timestamp_of(entry);
    // Comes before the filters, so events that give no message still count towards the session's
    // time span.
    times.see(stamp);
    if (type != "user" && type != "assistant") continue;
    auto message = entry.find("message");
    if (message == entry.end() || !message->is_object()) continue;
    auto content = message->find("content");
    if (content == message->end()) continue;
    const std::int64_t created = detail::message_time(stamp);
    if (type == "user") {
      if (auto m = user_message(*content, created, first_text)) session.messages.push_back(std::move(*m));
      continue;
    }
    auto m = assistant_message(*content, created);
    if (!m) continue;
    if (auto usage = message->find("usage"); usage != message->end() && usage->is_object()) {
      const auto creation = detail::count_at(*usage, "cache_creation_input_tokens");
      const auto read = detail::count_at(*usage, "cache_read_input_tokens");
      // Input is the sum of fresh and cached tokens: 10 fresh, 100 written to the cache and 50
      // read from it count as 160. The cache shares are also summed apart, so they must not be
      // added to the total again.
      input += creation + detail::count_at(*usage, "input_tokens") + read;
      cache_write += creation;
      cache_read += read;
      output += detail::count_at(*usage, "output_tokens");
    }
    session.messages.push_back(std::move(*m));
  }

  if (title) {
    session.name = *title;
  } else if (first_text) {
    // Without a title event, the name is made from the first user text that user_message kept.
    session.name = session_title(*first_text);
  } else {
    session.name = "Imported Claude Code session " + session.id;
  }
  session.working_dir = cwd && !cwd->empty() ? *cwd : detail::current_folder();
  times.apply(session);
  session.usage.input_tokens = detail::to_count(input);
  session.usage.output_tokens = detail::to_count(output);
  // Both counts were set just above, so reading them through the optionals is valid.
  session.usage.total_tokens = conversation::saturating_add(*session.usage.input_tokens, *session.usage.output_tokens);
  // The cache counts stay unset when zero, while input and output are set even then.
  if (cache_read > 0) session.usage.cache_read_input_tokens = detail::to_count(cache_read);
  if (cache_write > 0) session.usage.cache_write_input_tokens = detail::to_count(cache_write);
  return detail::print(std::move(session));
}

}  // namespace tovan::session::import_formats
