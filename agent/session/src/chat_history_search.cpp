/*
 * Finds stored messages whose text contains at least one of a query's terms and groups them by
 * session for recall. One SQL statement, assembled from the filters that are set, picks the newest
 * matching messages; each row is then decoded, reduced to the pieces an assistant may see and
 * filed under its session. A second statement counts the agent-visible messages of each grouped
 * session, and the sessions are sorted by their latest match. The overload that takes a manager
 * runs the same search on the storage's read lane.
 */
#include "tovan/session/chat_history_search.hpp"

#include <algorithm>
#include <unordered_map>

#include "message_codec.hpp"
#include "try.hpp"
#include "tovan/async/lane.hpp"
#include "tovan/base/try.hpp"
#include "tovan/conversation/conversation.hpp"
#include "tovan/conversation/display.hpp"
#include "tovan/session/session_manager.hpp"
#include "tovan/session/session_search.hpp"
#include "tovan/session/session_storage.hpp"
#include "tovan/session/timestamps.hpp"

namespace tovan::session {

namespace {

// Counts messages, not sessions: it becomes the SQL LIMIT when the query sets none.
constexpr std::uint64_t kDefaultLimit = 10;

// The messages the agent saw: shown to it, and not the context of a turn.
constexpr std::string_view kAgentSaw = R"(
            COALESCE(
                CASE
                    WHEN json_valid(m.metadata_json)
                    THEN json_extract(m.metadata_json, '$.agentVisible')
                END,
                1
            ) = 1
            AND COALESCE(
                CASE
                    WHEN json_valid(m.metadata_json)
                    THEN json_extract(m.metadata_json, '$.turnContext')
                END,
                0
            ) = 0
)";

// The search reads these columns by position, from 0 for the session id to 6 for the timestamp, so
// the order here and the indexes there must change together.
constexpr std::string_view kSearchHead = R"(
            SELECT 
                s.id as session_id,
                s.description as session_description,
                s.working_dir as session_working_dir,
                s.created_at as session_created_at,
                m.role,
                m.content_json,
                m.timestamp
            FROM messages m
            INNER JOIN sessions s ON m.session_id = s.id
            WHERE)";

// One and the same text item must be open to the assistant and contain a keyword; an item without
// an audience annotation counts as open. Two parentheses are left open at the end: search_sql puts
// the keyword tests inside them and closes both.
constexpr std::string_view kSearchTail = R"(
            AND EXISTS (
                SELECT 1 FROM json_each(m.content_json) AS content
                WHERE json_extract(content.value, '$.type') = 'text'
                AND (
                    json_type(content.value, '$.annotations.audience') IS NULL
                    OR EXISTS (
                        SELECT 1
                        FROM json_each(content.value, '$.annotations.audience') AS audience
                        WHERE audience.value = 'assistant'
                    )
                )
                AND (
        )";

// Has no keyword or date condition, so the total covers the session's agent-visible messages
// rather than just the matches.
const std::string& count_sql() {
  static const std::string sql = "SELECT COUNT(*) FROM messages m WHERE m.session_id = ? AND" + std::string(kAgentSaw);
  return sql;
}

// The placeholders must appear in the order search_chat_history binds them: keywords, excluded
// session, session types, after, before, limit. With two keywords, an excluded session and one
// type, they take 1 and 2, then 3, then 4, and the limit is 5.
std::string search_sql(const ChatHistoryQuery& q, std::size_t keywords) {
  std::string sql = std::string(kSearchHead) + std::string(kAgentSaw) + std::string(kSearchTail);
  for (std::size_t i = 0; i < keywords; ++i) {
    if (i > 0) sql += " OR ";
    sql += "LOWER(json_extract(content.value, '$.text')) LIKE ?";
  }
  sql += "\n                )\n            )\n        ";
  if (q.exclude_session_id) sql += " AND s.id != ?";
  if (!q.session_types.empty()) {
    sql += " AND s.session_type IN (";
    for (std::size_t i = 0; i < q.session_types.size(); ++i) sql += i == 0 ? "?" : ", ?";
    sql += ")";
  }
  if (q.after_date) sql += " AND m.timestamp >= ?";
  if (q.before_date) sql += " AND m.timestamp <= ?";
  sql += " ORDER BY m.timestamp DESC LIMIT ?";
  return sql;
}

// The pieces of a message the model may see, as recalled text; empty when none.
std::string rendered(const std::vector<conversation::MessageContent>& content) {
  std::string out;
  // A flag rather than a test for empty output, because a first piece may itself be empty: ""
  // followed by "a" still gets its separator and gives a newline and "a".
  bool first = true;
  for (const auto& item : content) {
    auto kept = conversation::filter_by_audience(item, conversation::Role::Assistant);
    if (!kept) continue;
    std::optional<std::string> piece;
    if (const auto* text = std::get_if<conversation::TextContent>(&*kept)) {
      piece = text->text;
    } else if (const auto* request = std::get_if<conversation::ToolRequest>(&*kept)) {
      piece = "[Tool: " + conversation::tool_request_summary(*request) + "]";
    } else if (std::holds_alternative<conversation::ToolResponse>(*kept)) {
      piece = "[Tool Response]";
    } else if (const auto* thinking = std::get_if<conversation::ThinkingContent>(&*kept)) {
      piece = "[Thinking: " + thinking->thinking + "]";
    }
    if (!piece) continue;
    if (!first) out += '\n';
    out += *piece;
    first = false;
  }
  return first ? std::string() : out;
}

// A time that fits no known layout is an error, which ends the whole search instead of skipping
// the row.
Result<SystemTime> stored_time(const sqlite::Row& row, int column) {
  TOVAN_TRY(auto text, row.get<std::string>(column), detail::lift);
  auto parsed = parse_stored_time(text);
  if (!parsed) return fail("Failed to read message time: " + text);
  return *parsed;
}

}  // namespace

Result<ChatRecallResults> search_chat_history(SessionStorage& storage, const ChatHistoryQuery& q) {
  TOVAN_TRY(auto* pool, storage.pool(), detail::lift);
  const std::vector<std::string> keywords = search_terms(q.query);
  ChatRecallResults results;
  // Without terms the keyword group in the SQL would be empty and the statement invalid, so this
  // returns before preparing it.
  if (keywords.empty()) return results;

  TOVAN_TRY(auto conn, pool->acquire(), detail::lift);
  TOVAN_TRY(auto stmt, conn->prepare(search_sql(q, keywords.size())), detail::lift);
  int index = 0;
  // The percent signs let a keyword match anywhere in the text, so "port" also finds "report".
  for (const auto& k : keywords) TOVAN_TRY_VOID(stmt->bind(++index, "%" + k + "%"), detail::lift);
  if (q.exclude_session_id) TOVAN_TRY_VOID(stmt->bind(++index, *q.exclude_session_id), detail::lift);
  for (auto type : q.session_types) TOVAN_TRY_VOID(stmt->bind(++index, session_record::to_text(type)), detail::lift);
  if (q.after_date) TOVAN_TRY_VOID(stmt->bind(++index, format_rfc3339(*q.after_date, FractionDigits::shortest, UtcOffset::z)), detail::lift);
  if (q.before_date) {
    TOVAN_TRY_VOID(stmt->bind(++index, format_rfc3339(*q.before_date, FractionDigits::shortest, UtcOffset::z)), detail::lift);
  }
  TOVAN_TRY_VOID(stmt->bind(++index, static_cast<std::int64_t>(q.limit.value_or(kDefaultLimit))), detail::lift);

  // Sessions in order of first appearance, which is newest match first.
  std::vector<ChatRecallSession> grouped;
  std::unordered_map<std::string, std::size_t> position;
  while (true) {
    TOVAN_TRY(bool has_row, stmt->step(), detail::lift);
    if (!has_row) break;
    const auto row = stmt->row();
    TOVAN_TRY(auto session_id, row.get<std::string>(0), detail::lift);
    TOVAN_TRY(auto description, row.get<std::string>(1), detail::lift);
    TOVAN_TRY(auto working_dir, row.get<std::string>(2), detail::lift);
    TOVAN_TRY(auto role, row.get<std::string>(4), detail::lift);
    TOVAN_TRY(auto content_json, row.get<std::string>(5), detail::lift);
    TOVAN_TRY(auto timestamp, stored_time(row, 6), detail::lift);
    auto content = read_stored_content(content_json);
    // Messages dropped here and below have already used up part of the SQL LIMIT: with a limit of
    // 10 and two dropped rows, at most 8 matches come back.
    if (!content) continue;
    std::string text = rendered(*content);
    if (text.empty()) continue;
    // The size before the push is the index the new session will get, so the third distinct
    // session is stored at 2. Indexes stay valid while the vector grows, which pointers to its
    // elements would not.
    auto [it, inserted] = position.try_emplace(session_id, grouped.size());
    if (inserted) {
      grouped.push_back(ChatRecallSession{session_id, std::move(description), std::move(working_dir), {}, 0, {}});
    }
    grouped[it->second].messages.push_back(ChatRecallMessage{std::move(role), std::move(text), timestamp});
  }

  for (auto& session : grouped) {
    // A count that fails leaves 0; the matches are still worth answering.
    auto counted = [&]() -> Result<std::int64_t> {
      TOVAN_TRY(auto count, conn->prepare(count_sql()), detail::lift);
      TOVAN_TRY_VOID(count->bind(1, session.session_id), detail::lift);
      TOVAN_TRY(bool has_row, count->step(), detail::lift);
      if (!has_row) return std::int64_t{0};
      TOVAN_TRY(auto n, count->row().get<std::int64_t>(0), detail::lift);
      return n;
    }();
    session.total_messages_in_session = counted.value_or(0);
    // A session enters the list only together with a message, so there is always a front element.
    session.last_activity = session.messages.front().timestamp;
    for (const auto& m : session.messages) session.last_activity = std::max(session.last_activity, m.timestamp);
    results.total_matches += session.messages.size();
  }
  // Compares the parsed times, where the query ordered by the stored column. Being stable, it
  // keeps sessions with equal activity in order of first appearance.
  std::stable_sort(grouped.begin(), grouped.end(),
                   [](const auto& a, const auto& b) { return a.last_activity > b.last_activity; });
  results.sessions = std::move(grouped);
  return results;
}

// The job holds the storage handle and the query by value, so it does not refer back to the
// manager argument while it waits or runs.
Task<Result<ChatRecallResults>> search_chat_history(const SessionManager& manager, ChatHistoryQuery query) {
  return manager.storage()->read_lane().run(
      [s = manager.storage(), q = std::move(query)] { return search_chat_history(*s, q); });
}

}  // namespace tovan::session
