// Listing sessions newest first by their latest message (or their update time), with
// type, folder, text and cursor filters; with a limit the page's counts are computed in
// a second phase from the same read snapshot.

#include <fmt/format.h>

#include <unordered_map>

#include "message_codec.hpp"
#include "try.hpp"
#include "tovan/base/try.hpp"
#include "tovan/session/session_search.hpp"
#include "tovan/session/session_storage.hpp"
#include "tovan/sqlite/transaction.hpp"

namespace tovan::session {

namespace {

// The most ids bound in one counting statement, as SQLite limits the bound values per statement. A
// page of 2000 sessions is counted in chunks of 900, 900 and 200.
constexpr std::size_t count_chunk = 900;

// The values belong to the question marks in sql by position, so both must be built in the same
// order.
struct Listing {
  std::string sql;
  std::vector<std::variant<std::string, std::int64_t>> values;
};

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      out += separator;
    }
    out += parts[i];
  }
  return out;
}

// Values are added in the order their marks appear in the final text: types, folder, search terms,
// cursor, limit. With one type, a folder, one term, a cursor and a limit that makes 1, 2, 3, then
// 4 to 6, then 7. A new filter has to keep to this order. The outer query sorts again because a
// join does not promise to keep the order of the rows it reads.
Listing build_listing(const SessionListFilter& f) {
  Listing l;
  const auto terms = search_terms(f.search.value_or(""));
  const auto t = normalized_time_sql("m.created_timestamp");
  // A session without messages has a NULL maximum and falls back to its update time in Unix
  // seconds.
  const auto sort = fmt::format("COALESCE(MAX({}), unixepoch(s.updated_at))", t);
  // With a limit, 0 is a placeholder that the second phase overwrites. Otherwise m.id is counted,
  // so the empty row a LEFT JOIN gives a session without messages adds nothing.
  const auto count =
      f.limit ? std::string("0") : fmt::format("COUNT(m.id) FILTER (WHERE {})", user_visible_condition("m.metadata_json"));

  std::vector<std::string> where;
  if (f.session_types) {
    std::vector<std::string> marks(f.session_types->size(), "?");
    where.push_back(fmt::format("s.session_type IN ({})", join(marks, ", ")));
    for (auto type : *f.session_types) {
      l.values.emplace_back(std::string(session_record::to_text(type)));
    }
  }
  if (f.working_dir) {
    where.push_back("s.working_dir = ?");
    l.values.emplace_back(path_text(*f.working_dir));
  }
  if (!terms.empty()) {
    where.push_back(search_condition_sql(terms.size()));
    for (const auto& term : terms) {
      l.values.emplace_back(term);
    }
  }
  std::string having;
  if (f.cursor) {
    // The sort time is an aggregate, which WHERE cannot use. The id settles ties: after a cursor
    // at 100 and "b", a session at 99 passes with any id, and one at 100 passes as "a" but not as
    // "b" or "c".
    having = fmt::format("HAVING ({0} < ? OR ({0} = ? AND s.id < ?))", sort);
    const auto secs = std::chrono::floor<std::chrono::seconds>(f.cursor->sort_time).time_since_epoch().count();
    // Bound twice, once for each comparison with the sort time, in whole seconds: 100.9 becomes
    // 100.
    l.values.emplace_back(static_cast<std::int64_t>(secs));
    l.values.emplace_back(static_cast<std::int64_t>(secs));
    l.values.emplace_back(f.cursor->id);
  }
  if (f.limit) {
    l.values.emplace_back(*f.limit);
  }
  // The page is chosen over the ids and their aggregates alone, and only its rows are
  // joined to the sessions' columns: grouping and sorting every session's whole row
  // (its extension data is kilobytes) made a listing cost many times more.
  l.sql = fmt::format(
      "WITH listed AS (\n"
      "SELECT s.id AS id,\n"
      "{} as message_count,\n"
      "MAX({}) as last_message_timestamp,\n"
      "{} as sort_timestamp\n"
      "FROM sessions s\n"
      "{}\n"
      "{}\n"
      "GROUP BY s.id\n"
      "{}\n"
      "ORDER BY sort_timestamp DESC, s.id DESC\n"
      "{})\n"
      "SELECT s.id, s.working_dir, s.name, s.description, s.user_set_name, s.session_type, s.created_at, "
      "s.updated_at, s.extension_data,\n"
      "s.total_tokens, s.input_tokens, s.output_tokens,\n"
      "s.cache_read_tokens, s.cache_write_tokens,\n"
      "s.accumulated_total_tokens, s.accumulated_input_tokens, s.accumulated_output_tokens,\n"
      "s.accumulated_cache_read_tokens, s.accumulated_cache_write_tokens,\n"
      "s.accumulated_cost,\n"
      "s.schedule_id, s.recipe_json, s.user_recipe_values_json,\n"
      "s.provider_name, s.model_config_json, s.tovan_mode,\n"
      "s.archived_at, s.project_id, s.parent_session_id,\n"
      "l.message_count, l.last_message_timestamp, l.sort_timestamp\n"
      "FROM listed l JOIN sessions s ON s.id = l.id\n"
      "ORDER BY l.sort_timestamp DESC, l.id DESC",
      count, t, sort,
      f.only_with_messages ? "JOIN messages m ON s.id = m.session_id" : "LEFT JOIN messages m ON s.id = m.session_id",
      where.empty() ? std::string() : "WHERE " + join(where, " AND "), having, f.limit ? "LIMIT ?" : "");
  return l;
}

}  // namespace

Result<std::vector<session_record::Session>> SessionStorage::list_sessions_filtered(const SessionListFilter& filter) {
  // An empty type list matches no session, whereas an absent one lifts the filter. This is
  // answered without taking a connection.
  if (filter.session_types && filter.session_types->empty()) {
    return std::vector<session_record::Session>{};
  }
  const auto listing = build_listing(filter);
  TOVAN_TRY(auto* pool, this->pool(), detail::lift);
  TOVAN_TRY(auto conn, pool->acquire(), detail::lift);
  // Holds one read transaction over the page and its counts, so a message written in between
  // cannot make them disagree. Without a limit a single statement does the work and none is
  // needed. It is declared after conn and therefore destroyed before it.
  std::optional<sqlite::Transaction> snapshot;
  if (filter.limit) {
    TOVAN_TRY(auto tx, sqlite::Transaction::begin(*conn, "BEGIN"), detail::lift);
    snapshot.emplace(std::move(tx));
  }
  std::vector<session_record::Session> sessions;
  {
    TOVAN_TRY(auto stmt, conn->prepare(listing.sql), detail::lift);
    int index = 0;
    for (const auto& value : listing.values) {
      // SQLite numbers bound values from 1, hence the increment before use.
      TOVAN_TRY_VOID(std::visit([&](const auto& v) { return stmt->bind(++index, v); }, value), detail::lift);
    }
    for (;;) {
      TOVAN_TRY(bool has_row, stmt->step(), detail::lift);
      if (!has_row) {
        break;
      }
      TOVAN_TRY(auto session, session_from_row(stmt->row()), detail::lift);
      sessions.push_back(std::move(session));
    }
  }
  // Without a limit the counts already came with the rows.
  if (!snapshot) {
    return sessions;
  }
  std::unordered_map<std::string, std::int64_t> counts;
  for (std::size_t start = 0; start < sessions.size(); start += count_chunk) {
    const auto n = std::min(count_chunk, sessions.size() - start);
    std::vector<std::string> marks(n, "?");
    const auto sql = fmt::format(
        "SELECT m.session_id,\nCOUNT(m.id) FILTER (WHERE {}) as message_count\nFROM messages m\n"
        "WHERE m.session_id IN ({})\nGROUP BY m.session_id",
        user_visible_condition("m.metadata_json"), join(marks, ", "));
    // The text varies with n, one mark per id, so this statement is prepared without the cache.
    TOVAN_TRY(auto stmt, conn->prepare_uncached(sql), detail::lift);
    for (std::size_t i = 0; i < n; ++i) {
      // The i-th mark of this chunk takes the session at start + i; in the second chunk, mark 1 is
      // session 900.
      TOVAN_TRY_VOID(stmt.bind(static_cast<int>(i + 1), sessions[start + i].id), detail::lift);
    }
    for (;;) {
      TOVAN_TRY(bool has_row, stmt.step(), detail::lift);
      if (!has_row) {
        break;
      }
      const auto row = stmt.row();
      TOVAN_TRY(auto id, row.get<std::string>(0), detail::lift);
      TOVAN_TRY(auto count, row.get<std::int64_t>(1), detail::lift);
      counts[id] = count;
    }
  }
  for (auto& session : sessions) {
    auto it = counts.find(session.id);
    // A session without messages yields no group and so is missing from counts; one with only
    // hidden messages has a row holding 0.
    session.message_count = it == counts.end() ? 0 : it->second;
  }
  // A failed commit returns its error instead of the sessions.
  TOVAN_TRY_VOID(snapshot->commit(), detail::lift);
  return sessions;
}

// Lists user and scheduled sessions; other types must be asked for by type. No limit is set here,
// so the counts normally come from the one query.
Result<std::vector<session_record::Session>> SessionStorage::list_sessions() {
  SessionListFilter filter;
  filter.session_types = std::vector<session_record::SessionType>{session_record::SessionType::User, session_record::SessionType::Scheduled};
  return list_sessions_filtered(filter);
}

// An empty types yields an empty list, not every session.
Result<std::vector<session_record::Session>> SessionStorage::list_sessions_by_types(std::vector<session_record::SessionType> types) {
  SessionListFilter filter;
  filter.session_types = std::move(types);
  return list_sessions_filtered(filter);
}

}  // namespace tovan::session
