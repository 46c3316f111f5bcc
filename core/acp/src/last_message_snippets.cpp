/*
 * Fills in the last-message snippet of each listed session with a single SQL statement instead of
 * one query per session. The statement joins one subquery per session, each giving its newest
 * messages up to kSnippetDepth, and the scan keeps the first row that yields a snippet. The
 * sessions are written only after the scan has ended, so an error leaves them unchanged.
 */
#include "tovan/acp/last_message_snippets.hpp"

#include <unordered_map>

#include <tovan/acp/session_list.hpp>
#include <tovan/conversation/message_decoding.hpp>
#include <tovan/session/session_storage.hpp>
#include <tovan/sqlite/connection_pool.hpp>

namespace tovan::acp::server {

namespace {

// The outer SELECT is needed because SQLite rejects ORDER BY and LIMIT directly before a UNION
// ALL. The reads below go by column position: 1 is session_id, 2 role, 3 content_json, 5
// metadata_json.
constexpr std::string_view kSubquery =
    "SELECT row_id, session_id, role, content_json, created_timestamp, metadata_json, message_id FROM ("
    "SELECT id AS row_id, session_id, role, content_json, created_timestamp, metadata_json, message_id "
    "FROM messages WHERE session_id = ? ORDER BY created_timestamp DESC, id DESC LIMIT ?)";

tovan::Error store_error(const auto& e) { return tovan::Error(e.message); }

}  // namespace

tovan::Result<void> attach_last_message_snippets(session::SessionStorage& storage,
                                                 std::vector<session::Session>& sessions) {
  auto pool = storage.pool();
  if (!pool) return std::unexpected(store_error(pool.error()));
  // With no sessions the SQL text would be empty, so this must come before prepare.
  if (sessions.empty()) return {};
  std::string sql;
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    // Three sessions give three subqueries, two joins and six placeholders.
    if (i > 0) sql += " UNION ALL ";
    sql += kSubquery;
  }
  auto connection = (*pool)->acquire();
  if (!connection) return std::unexpected(store_error(connection.error()));
  auto statement = (*connection)->prepare(sql);
  if (!statement) return std::unexpected(store_error(statement.error()));
  // SQLite counts parameters from 1; the second session binds its id at 3 and its limit at 4.
  int index = 1;
  for (const auto& s : sessions) {
    if (auto bound = (*statement)->bind(index++, std::string_view(s.id)); !bound) {
      return std::unexpected(store_error(bound.error()));
    }
    if (auto bound = (*statement)->bind(index++, static_cast<std::int64_t>(kSnippetDepth)); !bound) {
      return std::unexpected(store_error(bound.error()));
    }
  }
  std::unordered_map<std::string, std::string> found;
  for (;;) {
    auto has = (*statement)->step();
    if (!has) return std::unexpected(store_error(has.error()));
    if (!*has) break;
    const auto row = (*statement)->row();
    auto session_id = row.get<std::string>(1);
    // Once a session has its snippet, its older rows are skipped; they matter only when newer ones
    // were unusable.
    if (!session_id || found.contains(*session_id)) continue;
    auto role = row.get<std::string>(2);
    if (!role || (*role != "user" && *role != "assistant")) continue;
    auto content_json = row.get<std::string>(3);
    if (!content_json) continue;
    auto content = conversation::parse_content_list(*content_json);
    if (!content) continue;
    conversation::Message message;
    message.role = *role == "user" ? conversation::Role::User : conversation::Role::Assistant;
    message.content = std::move(*content);
    if (auto metadata_json = row.get<std::optional<std::string>>(5); metadata_json && *metadata_json) {
      // Metadata that cannot be parsed leaves the message with its default metadata rather than
      // dropping the row.
      if (auto metadata = conversation::metadata_from_json_text(**metadata_json)) message.metadata = std::move(*metadata);
    }
    if (auto snippet = snippet_from_message(message)) found.emplace(std::move(*session_id), std::move(*snippet));
  }
  for (auto& s : sessions) {
    auto it = found.find(s.id);
    if (it == found.end()) {
      // Clears a snippet left from before when no row yielded one.
      s.last_message_snippet.reset();
    } else {
      s.last_message_snippet = std::move(it->second);
    }
  }
  return {};
}

}  // namespace tovan::acp::server
