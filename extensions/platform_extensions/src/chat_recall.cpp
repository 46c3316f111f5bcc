/*
 * Offers one tool that lets the model look into earlier chats, either by searching their messages
 * or by showing the start and end of one session. ChatRecallExtension::call_tool picks the mode
 * from the arguments: a string session_id leads to load_mode, otherwise a string query leads to
 * search_mode. Both modes read through the shared session manager and format plain text. They
 * return failures as strings, which call_tool turns into results flagged as errors, while finding
 * nothing counts as a normal answer.
 */
#include "tovan/platform_extensions/chat_recall.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <tovan/base/time.hpp>
#include <tovan/conversation/conversation.hpp>
#include <tovan/session/chat_history_search.hpp>
#include <tovan/session/session_manager.hpp>

#include "tovan/platform_extensions/platform_tools.hpp"

namespace tovan::platform_extensions {

namespace {

using Failure = std::string;

constexpr std::string_view kInstructions =
    "Chat Recall\n\nSearch past conversations and load session summaries when the user expects some memory or "
    "context.\n\nTwo modes:\n- Search mode: Use query with keywords/synonyms to find relevant messages\n- Load mode: "
    "Use session_id to get first and last messages of a specific session\n";

// The model relies on these numbers: the first and last 3 messages come from load_mode, and the
// limits named in the schema from recall_limit. A change there has to be repeated in the texts.
constexpr std::string_view kDescription =
    "Search past chat or load session summaries. Use when it is clear user expects some memory or context.\n\n"
    "search mode (query): Use multiple keywords/synonyms. Returns messages grouped by session, ordered by recency. "
    "Supports date filters.\nload mode (session_id): Returns first/last 3 messages of a session.\n";

// Describes a parameter that may be sent as null, such as type ["string", "null"]. The readers
// below treat null like a missing key, so both forms work.
Json nullable(const char* type, const char* description) {
  return {{"type", Json::array({type, "null"})}, {"description", description}};
}

mcp::Tool chat_recall_tool() {
  Json schema = Json::object();
  schema["$schema"] = "https://json-schema.org/draft/2020-12/schema";
  schema["title"] = "ChatRecallParams";
  schema["type"] = "object";
  // A reference into schema, so the members have to be filled in before schema is moved into the
  // tool at the end.
  auto& p = schema["properties"];
  p["query"] = nullable("string",
                        "Search keywords. Use multiple related terms/synonyms (e.g., 'database postgres sql'). Mutually "
                        "exclusive with session_id.");
  p["session_id"] =
      nullable("string", "Session ID to load. Returns first/last 3 messages. Mutually exclusive with query.");
  p["limit"] = nullable("integer", "Max results (default: 10, max: 50). Search mode only.");
  p["limit"]["format"] = "int64";
  p["after_date"] = nullable("string", "ISO 8601 date (e.g., '2025-10-01T00:00:00Z'). Search mode only.");
  p["before_date"] = nullable("string", "ISO 8601 date (e.g., '2025-10-15T23:59:59Z'). Search mode only.");
  Json annotations = {{"title", "Recall past conversations"},
                            {"readOnlyHint", true},
                            {"destructiveHint", false},
                            {"idempotentHint", true},
                            {"openWorldHint", false}};
  return listed_tool("chatrecall", std::string(kDescription), std::move(schema), std::move(annotations));
}

// Marks the text as meant for the model through the audience annotation. The mark goes on the
// first content item, so text_result has to supply one. Short replies such as "No results found"
// go out without it.
mcp::CallToolResult for_assistant(std::string text) {
  mcp::CallToolResult result = text_result(std::move(text), false);
  result.content[0]["annotations"] = {{"audience", Json::array({"assistant"})}};
  return result;
}

// The pointer leads into args and is good only while args lives unchanged; copy the string to keep
// it. Null stands for a missing key as well as for a value that isn't a string.
const std::string* string_member(const Json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// An RFC 3339 date-time, with a space allowed between date and time; else no bound.
std::optional<SystemTime> date_bound(const Json& args, const char* key) {
  const std::string* text = string_member(args, key);
  if (text == nullptr) return std::nullopt;
  std::string value = *text;
  // Position 10 is the one right after the date: "2025-10-01 00:00:00Z" becomes
  // "2025-10-01T00:00:00Z". The size check keeps a bare date from being indexed past its end.
  if (value.size() > 10 && value[10] == ' ') value[10] = 'T';
  auto parsed = parse_rfc3339(value);
  // A date that can't be parsed drops the bound and raises no error, so the search then runs
  // without that limit.
  if (!parsed) return std::nullopt;
  return *parsed;
}

// Each line after three blanks, the lines joined by line feeds.
std::string indented(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  bool first = true;
  // "a\r\nb\n" gives "   a" and "   b" with one line feed between them: a carriage return before
  // the line feed is cut, and a final line feed adds no empty line. An empty text stays empty.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!first) out += '\n';
    out += "   ";
    out += line;
    first = false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// Takes sessions, owner and args by reference or pointer, so they must outlive the whole await;
// call_tool holds them in its own frame. A null owner is allowed.
async::Task<std::expected<mcp::CallToolResult, Failure>> search_mode(const session::SessionManager& sessions,
                                                                     const session_record::Session* owner,
                                                                     const Json& args, std::string query,
                                                                     std::string caller) {
  session::ChatHistoryQuery q;
  // Copied and not moved, because q is given away to the search while the replies below still
  // quote the query.
  q.query = query;
  auto limit = args.find("limit");
  q.limit = recall_limit(limit == args.end() ? nullptr : &*limit);
  q.after_date = date_bound(args, "after_date");
  q.before_date = date_bound(args, "before_date");
  // Leaves the calling session out of the search, since the model already has that conversation
  // before it.
  q.exclude_session_id = std::move(caller);
  // An ACP session searches only other ACP sessions. The rest, and callers without a known owner,
  // search user and scheduled sessions, so the two groups don't see each other's chats.
  if (owner != nullptr && owner->session_type == session_record::SessionType::Acp) {
    q.session_types = {session_record::SessionType::Acp};
  } else {
    q.session_types = {session_record::SessionType::User, session_record::SessionType::Scheduled};
  }
  auto found = co_await session::search_chat_history(sessions, std::move(q));
  if (!found) co_return std::unexpected("Chat recall failed: " + found.error().message);
  if (found->total_matches == 0) co_return text_result(fmt::format("No results found for query: '{}'", query), false);
  std::string out = fmt::format("Found {} matching message(s) across {} session(s) for query: '{}'\n\n",
                                found->total_matches, found->sessions.size(), query);
  std::size_t n = 0;
  for (const auto& s : found->sessions) {
    ++n;
    out += fmt::format(
        "{}. Session: {} (ID: {})\n   Working Dir: {}\n   Last Activity: {}\n   Showing {} of {} total message(s) in "
        "session:\n\n",
        n, s.session_description, s.session_id, s.session_working_dir, format_utc(s.last_activity, "%Y-%m-%d"),
        s.messages.size(), s.total_messages_in_session);
    std::size_t m = 0;
    for (const auto& message : s.messages) {
      // Messages are numbered within their session: the second message of the first session is
      // "1.2".
      out += fmt::format("   {}.{} [{}]\n   {}\n\n", n, ++m, message.role, indented(message.content));
    }
  }
  co_return for_assistant(std::move(out));
}

// Joins the text items of a message and passes over the others, so a message without text shows
// just its number and role. The last line feed leaves a blank line before the next message.
std::string rendered_message(std::size_t number, const conversation::Message& m) {
  std::string out = fmt::format("{}. [{}] ", number, m.role == conversation::Role::User ? "User" : "Assistant");
  for (const auto& item : m.content) {
    if (const auto* text = std::get_if<conversation::TextContent>(&item)) out += text->text + "\n";
  }
  return out + "\n";
}

// A session without a conversation and one with no messages left after filtering get a normal
// reply each; only a failed load is an error.
async::Task<std::expected<mcp::CallToolResult, Failure>> load_mode(const session::SessionManager& sessions,
                                                                   std::string id) {
  auto loaded = co_await sessions.get_session(id, true);
  if (!loaded) co_return std::unexpected("Failed to load session: " + loaded.error().message);
  if (!loaded->conversation) co_return text_result(fmt::format("Session {} has no conversation.", id), false);
  // What the agent saw of each message: items meant for others are gone, and so is a
  // message left without any.
  std::vector<conversation::Message> messages;
  for (auto& m : conversation::agent_visible_messages(*loaded->conversation)) {
    if (!m.metadata.turn_context) messages.push_back(std::move(m));
  }
  if (messages.empty()) co_return text_result(fmt::format("Session {} has no messages.", id), false);
  // Counted after filtering, so "Total Messages" and the message numbers refer to what is shown
  // here, not to the stored conversation.
  const std::size_t n = messages.size();
  std::string out = fmt::format("Session: {} (ID: {})\nWorking Dir: {}\nTotal Messages: {}\n\n", loaded->name, id,
                                loaded->working_dir, n);
  out += "--- First Few Messages ---\n\n";
  for (std::size_t i = 0; i < std::min<std::size_t>(n, 3); ++i) out += rendered_message(i + 1, messages[i]);
  // Up to three messages are already shown in full above. With four, the first part holds 1 to 3
  // and the last part 2 to 4, so messages may appear twice under the same number. The test also
  // keeps n - 3 from wrapping below zero.
  if (n > 3) {
    out += "--- Last Few Messages ---\n\n";
    for (std::size_t i = n - 3; i < n; ++i) out += rendered_message(i + 1, messages[i]);
  }
  co_return for_assistant(std::move(out));
}

}  // namespace

// Turns the optional "limit" into a count of at most 50. Missing, null, fractional and text values
// give 10, as does a number too big for a signed 64-bit integer; 20 stays 20 and 80 becomes 50.
std::uint64_t recall_limit(const Json* limit) {
  constexpr std::uint64_t kDefault = 10;
  if (limit == nullptr || !limit->is_number_integer()) return kDefault;
  std::int64_t value = 0;
  // The JSON library keeps unsigned and signed integers apart, and is_number_integer is true for
  // both. The range has to be tested before the cast, while the value is still unsigned.
  if (limit->is_number_unsigned()) {
    const auto u = limit->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return kDefault;
    value = static_cast<std::int64_t>(u);
  } else {
    value = limit->get<std::int64_t>();
  }
  return std::min<std::uint64_t>(static_cast<std::uint64_t>(value), 50);
}

// sessions must not be null, as call_tool dereferences it without a check. owner may be null.
ChatRecallExtension::ChatRecallExtension(std::shared_ptr<session::SessionManager> sessions,
                                         std::shared_ptr<const session_record::Session> owner)
    : BuiltinExtension("chatrecall", "Chat Recall", std::string(kInstructions)),
      sessions_(std::move(sessions)),
      owner_(std::move(owner)) {}

async::Task<mcp_client::ServiceResult<mcp::ListToolsResult>> ChatRecallExtension::list_tools(
    std::string, std::optional<std::string>, async::CancellationToken) {
  mcp::ListToolsResult page;
  page.tools.push_back(chat_recall_tool());
  co_return page;
}

async::Task<mcp_client::ServiceResult<mcp::CallToolResult>> ChatRecallExtension::call_tool(
    const mcp_client::ToolCallContext& ctx, std::string name, std::optional<Json> arguments,
    async::CancellationToken) {
  auto failed = [](std::string_view text) { return text_result(fmt::format("Error: {}", text), true); };
  if (name != "chatrecall") co_return failed("Unknown tool: " + name);
  if (!arguments || !arguments->is_object()) co_return failed("Missing arguments");
  const std::string caller = ctx.session_id;
  std::expected<mcp::CallToolResult, Failure> answer;
  // With both parameters given, session_id wins and the query is ignored. A session_id that is
  // null or not a string counts as absent, so a query beside it is still used.
  if (const std::string* id = string_member(*arguments, "session_id")) {
    answer = co_await load_mode(*sessions_, *id);
  } else if (const std::string* query = string_member(*arguments, "query")) {
    answer = co_await search_mode(*sessions_, owner_.get(), *arguments, *query, caller);
  } else {
    co_return failed("Missing required parameter: query or session_id");
  }
  if (!answer) co_return failed(answer.error());
  co_return std::move(*answer);
}

// Without a session manager there is nothing to search, so no client is made. This is also what
// keeps the constructor's pointer from being null.
extension_manager::PlatformClientFactory chat_recall_client_factory() {
  return [](extension_manager::PlatformExtensionContext ctx) -> std::optional<std::shared_ptr<mcp_client::McpClientTrait>> {
    if (!ctx.session_manager) return std::nullopt;
    return std::make_shared<ChatRecallExtension>(std::move(ctx.session_manager), std::move(ctx.session));
  };
}

}  // namespace tovan::platform_extensions
