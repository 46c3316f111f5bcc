// Pi session files: a "session" header line, then entries of which "message" entries
// carry the conversation. Recorded shell runs become a bash call and its result.

#include <cstdint>

#include <fmt/format.h>

#include "import_lines.hpp"
#include "tovan/conversation/sanitize.hpp"
#include "tovan/json/json.hpp"

namespace tovan::session::import_formats {

namespace {

using conversation::Message;
using conversation::nfc_text;
using conversation::sanitize_unicode_text;
using detail::text_at;

// The sums stay 64 bits wide while entries are added and are narrowed once, at the end of
// convert_pi, so the clamp applies to the whole total and not to each step.
struct Totals {
  std::int64_t input = 0, output = 0, cache_read = 0, cache_write = 0;
  double cost = 0;
};

void add_usage(const Json& message, Totals& totals) {
  auto usage = message.find("usage");
  if (usage == message.end() || !usage->is_object()) return;
  const auto cache_read = detail::count_at(*usage, "cacheRead");
  const auto cache_write = detail::count_at(*usage, "cacheWrite");
  // Cached tokens count as input too: input 100, cacheRead 40 and cacheWrite 10 add 150 here,
  // while 40 and 10 also go to their own sums. The session's total can therefore be input plus
  // output alone.
  totals.input += detail::count_at(*usage, "input") + cache_read + cache_write;
  totals.output += detail::count_at(*usage, "output");
  totals.cache_read += cache_read;
  totals.cache_write += cache_write;
  if (auto cost = usage->find("cost"); cost != usage->end() && cost->is_object()) {
    if (auto total = cost->find("total"); total != cost->end() && total->is_number()) totals.cost += total->get<double>();
  }
}

// A text content is one text; in a list, each object part with a "type" goes to `on_part`.
template <class OnPart>
void read_content(const Json& content, conversation::Message& m, OnPart on_part) {
  // `m` is the same message that the callers' `on_part` lambdas capture, so a plain text and a
  // list of parts both end up in it. Content that is neither text nor list adds nothing.
  if (content.is_string()) {
    m = std::move(m).with_text(sanitize_unicode_text(content.get_ref<const std::string&>()));
    return;
  }
  if (!content.is_array()) return;
  for (const Json& part : content) {
    if (!part.is_object()) continue;
    if (const std::string* type = text_at(part, "type")) on_part(*type, part);
  }
}

std::optional<conversation::Message> user_message(const Json& content, std::int64_t created, std::optional<std::string>& first_text) {
  conversation::Message m = conversation::Message::user().with_created(created);
  read_content(content, m, [&](const std::string& type, const Json& part) {
    if (type == "text") {
      if (const std::string* text = text_at(part, "text")) m = std::move(m).with_text(sanitize_unicode_text(*text));
    } else if (type == "image") {
      const std::string* data = text_at(part, "data");
      const std::string* mime = text_at(part, "mimeType");
      // An image needs both its data and its type; with one of them missing the part is dropped
      // and the rest of the message stays.
      if (data && mime) {
        m = std::move(m).with_content(conversation::ImageContent{*data, *mime, std::nullopt, std::nullopt});
      }
    }
  });
  // A message whose parts were all skipped gives nothing, so the session gets no empty entry. The
  // title text is looked for only after this test.
  if (m.content.empty()) return std::nullopt;
  detail::keep_first_text(m, first_text);
  return m;
}

std::optional<conversation::Message> assistant_message(const Json& content, std::int64_t created) {
  conversation::Message m = conversation::Message::assistant().with_created(created);
  read_content(content, m, [&](const std::string& type, const Json& part) {
    if (type == "text") {
      const std::string* text = text_at(part, "text");
      if (text && !text->empty()) m = std::move(m).with_text(sanitize_unicode_text(*text));
    } else if (type == "thinking") {
      const std::string* thinking = text_at(part, "thinking");
      if (thinking && !thinking->empty()) m = std::move(m).with_content(conversation::thinking_content(nfc_text(*thinking), ""));
    } else if (type == "toolCall") {
      const std::string* id = text_at(part, "id");
      const std::string* name = text_at(part, "name");
      auto args = part.find("arguments");
      conversation::CallToolRequestParams call;
      // A call with no name or with arguments that are no object is still kept, as "unknown_tool"
      // or with {}. Dropping it would leave the later result with no request to belong to.
      call.name = name ? nfc_text(*name) : "unknown_tool";
      call.arguments = args != part.end() && args->is_object() ? detail::nfc_value(*args) : Json::object();
      // The id is brought to NFC here and in tool_result_message alike. Changing only one side
      // could give a call and its result different ids.
      m = std::move(m).with_content(conversation::tool_request_content(id ? nfc_text(*id) : "", std::move(call)));
    }
  });
  if (m.content.empty()) return std::nullopt;
  return m;
}

// Flattens a result to one text: text parts go in as they are, other parts as their JSON, joined
// by newlines. Missing content gives "", and content that is neither text nor list is written as
// JSON.
std::string result_text(const Json& message) {
  auto content = message.find("content");
  if (content == message.end()) return "";
  if (content->is_string()) return content->get<std::string>();
  if (!content->is_array()) return json::write(*content);
  std::string out;
  bool any = false;
  for (const Json& part : *content) {
    std::optional<std::string> piece;
    const std::string* type = text_at(part, "type");
    if (type && *type == "text") {
      if (const std::string* text = text_at(part, "text")) piece = *text;
    } else {
      piece = json::write(part);
    }
    if (!piece) continue;
    // `any` is tested and not `out.empty()`, because an empty first piece still counts: ""
    // followed by "b" gives "\nb".
    if (any) out += '\n';
    out += *piece;
    any = true;
  }
  return out;
}

conversation::Message tool_result_message(const Json& message, std::int64_t created) {
  const std::string* id = text_at(message, "toolCallId");
  std::string text = nfc_text(result_text(message));
  auto is_error = message.find("isError");
  // Only the JSON boolean true marks an error; 1 or "true" leaves the result an ordinary one.
  const bool error = is_error != message.end() && is_error->is_boolean() && is_error->get<bool>();
  return conversation::Message::user().with_created(created).with_content(conversation::tool_response_content(
      id ? nfc_text(*id) : "", error ? detail::error_result(std::move(text)) : detail::text_result(std::move(text))));
}

// One recorded run becomes two messages, an assistant's call and a user's response, with the same
// id and time. They are pushed in that order so the request comes before its result.
void bash_messages(const Json& message, std::size_t position, std::int64_t created, std::vector<conversation::Message>& out) {
  const std::string* command = text_at(message, "command");
  const std::string* output = text_at(message, "output");
  std::optional<std::int64_t> exit_code;
  if (auto code = message.find("exitCode"); code != message.end() && code->is_number_integer()) {
    // An unsigned code above the signed 64-bit range is left unset and so treated like a missing
    // one.
    if (!code->is_number_unsigned() || code->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      exit_code = code->get<std::int64_t>();
    }
  }
  // `position` is the entry's index among the lines that parsed, not its line in the file. Each
  // entry makes at most one such call, so the ids cannot repeat within a session.
  const std::string id = fmt::format("pi_bash_{}", position);
  conversation::CallToolRequestParams call;
  call.name = "bash";
  call.arguments = Json::object({{"command", command ? nfc_text(*command) : ""}});
  out.push_back(conversation::Message::assistant().with_created(created).with_content(conversation::tool_request_content(id, std::move(call))));
  std::string text = output ? *output : "";
  // Code 2 with output "no such file" gives "exit 2\nno such file". The result is still sent as
  // plain text, not as an error; with code 0 or none the output stands alone.
  if (exit_code && *exit_code != 0) text = fmt::format("exit {}\n{}", *exit_code, text);
  out.push_back(conversation::Message::user().with_created(created).with_content(
      conversation::tool_response_content(id, detail::text_result(nfc_text(text)))));
}

}  // namespace

// The header is strict and the rest lenient: an empty file, a header that does not parse or one of
// another type fails the import, while later lines that do not parse are skipped.
std::expected<std::string, std::string> convert_pi(std::string_view text) {
  const auto lines = detail::split_lines(text);
  std::size_t header_at = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!detail::is_blank(lines[i])) {
      header_at = i;
      break;
    }
  }
  if (header_at == lines.size()) return std::unexpected("Pi import: empty file");
  auto header = json::parse(lines[header_at]);
  if (!header) return std::unexpected("Pi import: header is not valid JSON: " + header.error().text());
  const std::string* header_type = text_at(*header, "type");
  if (!header_type || *header_type != "session") return std::unexpected("Pi import: missing session header");

  ImportedSession session;
  const std::string* id = text_at(*header, "id");
  session.id = id ? *id : "imported";
  // This points into `header`, which has to stay unchanged until the working folder is set near
  // the end.
  const std::string* cwd = text_at(*header, "cwd");
  detail::TimeSpan times;
  // The header's time is seen before those of the entries, so when valid it becomes created_at.
  times.see(detail::timestamp_of(*header));

  std::vector<Json> entries;
  for (std::size_t i = header_at + 1; i < lines.size(); ++i) {
    if (detail::is_blank(lines[i])) continue;
    if (auto value = json::parse(lines[i])) entries.push_back(std::move(*value));
  }

  Totals totals;
  std::optional<std::string> first_text;
  for (std::size_t n = 0; n < entries.size(); ++n) {
    const Json& entry = entries[n];
    if (!entry.is_object()) continue;
    const auto stamp = detail::timestamp_of(entry);
    // Done before the type is tested, so entries that carry no message can still move updated_at
    // forward.
    times.see(stamp);
    const std::string* type = text_at(entry, "type");
    auto message_it = entry.find("message");
    if (!type || *type != "message" || message_it == entry.end()) continue;
    const std::int64_t created = detail::message_time(stamp);
    const Json& message = *message_it;
    if (!message.is_object()) continue;
    // Usage is added before the role is looked at, so a message that ends up producing nothing
    // still counts towards tokens and cost.
    add_usage(message, totals);
    const std::string* role_text = text_at(message, "role");
    const std::string role = role_text ? *role_text : "";
    static const Json kNone;
    auto content_it = message.find("content");
    const Json& content = content_it == message.end() ? kNone : *content_it;
    if (role == "user") {
      if (auto m = user_message(content, created, first_text)) session.messages.push_back(std::move(*m));
    } else if (role == "assistant") {
      if (auto m = assistant_message(content, created)) session.messages.push_back(std::move(*m));
    } else if (role == "toolResult") {
      session.messages.push_back(tool_result_message(message, created));
    } else if (role == "bashExecution") {
      bash_messages(message, n, created, session.messages);
    } else if (const std::string* summary = text_at(message, "summary")) {
      session.messages.push_back(conversation::Message::assistant().with_created(created).with_text(
          sanitize_unicode_text(fmt::format("[{}] {}", role, *summary))));
    }
  }

  session.working_dir = cwd && !cwd->empty() ? *cwd : detail::current_folder();
  session.name = first_text ? session_title(*first_text) : "Imported pi session " + session.id;
  times.apply(session);
  session.usage.input_tokens = detail::to_count(totals.input);
  session.usage.output_tokens = detail::to_count(totals.output);
  // Both counts were set just above, so they can be dereferenced. Each may already be at the
  // 32-bit limit, hence the saturating sum.
  session.usage.total_tokens = conversation::saturating_add(*session.usage.input_tokens, *session.usage.output_tokens);
  // A zero cache sum leaves the count unset and prints as null, whereas input and output are
  // written even when 0.
  if (totals.cache_read > 0) session.usage.cache_read_input_tokens = detail::to_count(totals.cache_read);
  if (totals.cache_write > 0) session.usage.cache_write_input_tokens = detail::to_count(totals.cache_write);
  if (totals.cost > 0) session.accumulated_cost = totals.cost;
  return detail::print(std::move(session));
}

}  // namespace tovan::session::import_formats
