// Codex session files: a "session_meta" header, "response_item" entries (user texts,
// model output items, tool outputs, web searches) and "event_msg" entries with usage.
// Model output items go through the Responses format, as a live answer would.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdint>
#include <array>

#include "import_lines.hpp"
#include "tovan/base/text.hpp"
#include "tovan/conversation/sanitize.hpp"
#include "tovan/json/json.hpp"
#include "tovan/wire_formats/openai_responses.hpp"

namespace tovan::session::import_formats {

namespace {

using conversation::Message;
using detail::text_at;
namespace responses = wire_formats::openai_responses;

// Joins the text parts with newlines and passes over parts of other types, such as images. Content
// that is missing or neither string nor array gives an empty text, which the caller skips.
std::string user_text(const Json& payload) {
  auto content = payload.find("content");
  if (content == payload.end()) return "";
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) return "";
  std::vector<std::string> pieces;
  for (const Json& item : *content) {
    const std::string* type = text_at(item, "type");
    const std::string* text = text_at(item, "text");
    if (type && text && (*type == "text" || *type == "input_text" || *type == "output_text")) pieces.push_back(*text);
  }
  return fmt::format("{}", fmt::join(pieces, "\n"));
}

// Texts Codex itself puts in the user's place: context, not what the user asked.
bool is_context_text(std::string_view text) {
  static constexpr std::array<std::string_view, 4> kPrefixes = {"<environment_context>", "<app-context>",
                                                                "<permissions instructions>", "# AGENTS.md"};
  // Skips leading Unicode whitespace one code point at a time. i moves only past a character known
  // to be whitespace, so rest starts at the first other one: "\n <app-context>" matches, while the
  // same tag in the middle of a sentence does not.
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    if (!base::is_unicode_whitespace(base::next_code_point(text, next))) break;
    i = next;
  }
  const auto rest = text.substr(i);
  return std::any_of(kPrefixes.begin(), kPrefixes.end(), [&](std::string_view p) { return rest.starts_with(p); });
}

// Wraps the single item in a completed response, because the shared converter takes whole
// responses. Only the content of the result is used; role and time are set here. Nothing is
// returned for an item that does not parse or yields no content, and the caller then tries
// tool_messages.
std::optional<conversation::Message> output_item_message(const Json& payload, const std::string& session_id, std::int64_t created) {
  auto item = responses::ResponseOutputItem::from_json(json::Node(payload));
  if (!item) return std::nullopt;
  responses::ResponsesApiResponse response;
  response.id = session_id;
  response.object = "response";
  response.created_at = created;
  response.status = "completed";
  response.output.push_back(std::move(*item));
  auto converted = responses::response_to_message(response);
  if (!converted || converted->content.empty()) return std::nullopt;
  conversation::Message m = conversation::Message::assistant().with_created(created);
  m.content = std::move(converted->content);
  return m;
}

// Handles the two item types the converter may leave over; for any other type nothing is added to
// out.
void tool_messages(const Json& payload, std::size_t position, std::int64_t created, std::vector<conversation::Message>& out) {
  const std::string* type_text = text_at(payload, "type");
  const std::string type = type_text ? *type_text : "";
  if (type == "function_call_output") {
    const std::string* id = text_at(payload, "call_id");
    const std::string* output = text_at(payload, "output");
    // An output that is not a string becomes an empty result, so the call it belongs to still gets
    // its answer.
    out.push_back(conversation::Message::user().with_created(created).with_content(
        conversation::tool_response_content(id ? *id : "", detail::text_result(output ? *output : ""))));
  } else if (type == "web_search_call") {
    Json args = Json::object();
    if (auto action = payload.find("action"); action != payload.end()) {
      const std::string* query = text_at(*action, "query");
      const std::string* url = text_at(*action, "url");
      if (query && !query->empty()) args["query"] = *query;
      if (url && !url->empty()) args["url"] = *url;
    }
    // The id is made from the entry's place in the file, which is unique within one import: the
    // entry at index 7 gives "codex_websearch_7". Request and response below must carry the same
    // id to belong together.
    const std::string id = fmt::format("codex_websearch_{}", position);
    const std::string* status = text_at(payload, "status");
    conversation::CallToolRequestParams call;
    call.name = "web_search";
    call.arguments = std::move(args);
    out.push_back(conversation::Message::assistant().with_created(created).with_content(conversation::tool_request_content(id, std::move(call))));
    // The search's results are not in the text, only its status, as in "[web_search completed]".
    out.push_back(conversation::Message::user().with_created(created).with_content(conversation::tool_response_content(
        id, detail::text_result(fmt::format("[web_search {}]", status ? *status : "completed")))));
  }
}

}  // namespace

// Reads the header first, since its id and folder are needed while and after the messages are
// built. A second pass then collects messages, times and usage.
std::expected<std::string, std::string> convert_codex(std::string_view text) {
  const auto entries = detail::parse_entries(text);
  if (entries.empty()) return std::unexpected("Codex import: no parseable JSON lines");

  ImportedSession session;
  session.id = "imported";
  std::string cwd;
  for (const Json& entry : entries) {
    const std::string* type = text_at(entry, "type");
    if (!type || *type != "session_meta") continue;
    if (auto payload = entry.find("payload"); payload != entry.end() && payload->is_object()) {
      if (const std::string* v = text_at(*payload, "cwd")) cwd = *v;
      if (const std::string* v = text_at(*payload, "id")) session.id = *v;
    }
    // Only the first session_meta entry counts, even if its payload gave neither value.
    break;
  }

  detail::TimeSpan times;
  std::optional<std::string> first_text;
  std::int64_t input = 0, cached = 0, output = 0;
  // Counts by index because tool_messages builds its search ids from the position.
  for (std::size_t n = 0; n < entries.size(); ++n) {
    const Json& entry = entries[n];
    if (!entry.is_object()) continue;
    const std::string* type_text = text_at(entry, "type");
    const std::string type = type_text ? *type_text : "";
    const auto stamp = detail::timestamp_of(entry);
    times.see(stamp);
    auto payload_it = entry.find("payload");
    if (type == "event_msg") {
      if (payload_it == entry.end() || !payload_it->is_object()) continue;
      auto usage = payload_it->find("usage");
      if (usage == payload_it->end() || !usage->is_object()) continue;
      // Usage is summed over all events that carry it. Cached tokens are kept apart and not added
      // to the input.
      input += detail::count_at(*usage, "input_tokens");
      cached += detail::count_at(*usage, "cached_input_tokens");
      output += detail::count_at(*usage, "output_tokens");
      continue;
    }
    if (type != "response_item" || payload_it == entry.end()) continue;
    const Json& payload = *payload_it;
    const std::int64_t created = detail::message_time(stamp);
    const std::string* role = text_at(payload, "role");
    // User texts and model output share the type "response_item", so the role has to be tested
    // before the payload goes to the converter.
    if (role && *role == "user") {
      std::string said = user_text(payload);
      if (base::trim_whitespace(said).empty()) continue;
      // Context texts stay in the conversation but do not name the session. If an
      // "<environment_context>" text comes first and "Fix the build" second, the name is made from
      // the second.
      if (!first_text && !is_context_text(said)) first_text = said;
      session.messages.push_back(
          conversation::Message::user().with_created(created).with_text(conversation::sanitize_unicode_text(said)));
      continue;
    }
    // Instructions to the model are left out of the imported conversation.
    if (role && (*role == "developer" || *role == "system")) continue;
    if (auto m = output_item_message(payload, session.id, created)) {
      session.messages.push_back(std::move(*m));
    } else {
      tool_messages(payload, n, created, session.messages);
    }
  }
  std::erase_if(session.messages, [](const conversation::Message& m) { return m.content.empty(); });

  // Without a text the user wrote, the name falls back to the session id, which is "imported" when
  // the header gave none.
  session.name = first_text ? session_title(*first_text) : "Imported Codex session " + session.id;
  session.working_dir = cwd.empty() ? detail::current_folder() : cwd;
  times.apply(session);
  // A sum of zero leaves its field unset, so a file without usage events shows no counts and not
  // zeros.
  if (input > 0) session.usage.input_tokens = detail::to_count(input);
  if (output > 0) session.usage.output_tokens = detail::to_count(output);
  if (cached > 0) session.usage.cache_read_input_tokens = detail::to_count(cached);
  if (session.usage.input_tokens && session.usage.output_tokens) {
    session.usage.total_tokens = conversation::saturating_add(*session.usage.input_tokens, *session.usage.output_tokens);
  } else {
    // With one side missing, the total is the other alone: 120 input tokens and no output give
    // 120. With neither, it stays unset.
    session.usage.total_tokens = session.usage.input_tokens ? session.usage.input_tokens : session.usage.output_tokens;
  }
  return detail::print(std::move(session));
}

}  // namespace tovan::session::import_formats
