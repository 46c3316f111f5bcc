/*
 * Finds user and scheduled sessions by exact id or by shown name and returns their ids, empty when
 * none match; the coroutine overload runs the blocking one on the store's read lane.
 */
#include "tovan/session/session_lookup.hpp"

#include "try.hpp"
#include "tovan/async/lane.hpp"

namespace tovan::session {

Result<std::vector<std::string>> sessions_named(SessionStorage& store, std::string_view name) {
  // Both uses of ?1 share one bound value; an empty name makes the description the one compared.
  static constexpr const char* sql =
      "SELECT id FROM sessions WHERE session_type IN ('user', 'scheduled') "
      "AND (id = ?1 OR (CASE WHEN name = '' THEN description ELSE name END) = ?1)";
  TOVAN_TRY(auto* pool, store.pool(), detail::lift);
  TOVAN_TRY(auto conn, pool->acquire(), detail::lift);
  TOVAN_TRY(auto stmt, conn->prepare(sql), detail::lift);
  TOVAN_TRY_VOID(stmt->bind(1, name), detail::lift);
  std::vector<std::string> ids;
  for (;;) {
    TOVAN_TRY(bool has_row, stmt->step(), detail::lift);
    if (!has_row) return ids;
    TOVAN_TRY(auto id, stmt->row().get<std::string>(0), detail::lift);
    ids.push_back(std::move(id));
  }
}

Task<Result<std::vector<std::string>>> sessions_named(const SessionManager& manager, std::string name) {
  // The job owns its store handle and name, so neither depends on the caller's arguments.
  auto job = manager.storage()->read_lane().run([s = manager.storage(), n = std::move(name)] { return sessions_named(*s, n); });
  co_return co_await std::move(job);
}

}  // namespace tovan::session
