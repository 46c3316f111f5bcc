/*
 * Decides which session a command works with and logs figures once it has ended.
 * resolve_session_id answers in one of three forms: an empty choice for no session, a session_id
 * for one to resume, or a new_session to be created. log_session_completion takes the session's id
 * and start time, and reads the token and message counts back from the same kind of manager. Both
 * are coroutines that wait on the manager's lookups.
 */
#include "tovan/cli/session_runs.hpp"

#include "tovan/cli/log_target.hpp"
#include "tovan/log/log.hpp"
#include "tovan/session/session_lookup.hpp"
#include "tovan/session/session_manager.hpp"

namespace tovan::cli {

using session_record::SessionType;

async::Task<Result<SessionChoice>> resolve_session_id(const session::SessionManager& manager,
                                                      std::optional<cli_definition::Identifier> identifier, bool resume,
                                                      bool no_session) {
  auto Found = [](std::string id) { return SessionChoice{.session_id = std::move(id)}; };
  // Tested first, so it overrides both resume and any identifier, and no lookup is made.
  if (no_session) co_return SessionChoice{};
  if (resume) {
    // Resuming without an identifier takes the first entry of the listing, restricted to sessions
    // of type User.
    if (!identifier) {
      std::vector<SessionType> types{SessionType::User};
      auto listed = co_await manager.list_sessions_by_types(std::move(types));
      if (!listed) co_return std::unexpected(to_error(listed.error()));
      if (listed->empty()) co_return fail("No session found to resume");
      co_return Found(listed->front().id);
    }
    // The identifier's fields are tried in the order id, name, path, and the first one set
    // decides. An id is passed on as given, without a lookup here.
    if (identifier->session_id) co_return Found(*identifier->session_id);
    if (identifier->name) {
      // One session of that name is the common case and needs no listing; with several,
      // the listing's order picks. A name with a replacement character may match a stored
      // name only after its bytes were mended, which the listing does.
      const std::string& name = *identifier->name;
      if (!name.empty() && name.find("\xEF\xBF\xBD") == std::string::npos) {
        std::string wanted = name;
        auto named = co_await session::sessions_named(manager, std::move(wanted));
        if (!named) co_return std::unexpected(to_error(named.error()));
        // Zero matches fall through to the listing as well, because the given text may be a
        // session's id instead of its name.
        if (named->size() == 1) co_return Found(std::move(named->front()));
      }
      auto listed = co_await manager.list_sessions();
      if (!listed) co_return std::unexpected(to_error(listed.error()));
      for (const auto& s : *listed) {
        // The first entry whose name or id equals the text is taken, so an id passed as a name
        // also works.
        if (s.name == *identifier->name || s.id == *identifier->name) co_return Found(s.id);
      }
      co_return fail("No session found with name '" + *identifier->name + "'");
    }
    if (identifier->path) {
      auto id = cli_definition::session_id_from_path(*identifier->path);
      if (!id) co_return fail(id.error());
      co_return Found(*id);
    }
    co_return fail("Invalid identifier");
  }
  // Without resume a new session is made, and an existing id cannot be given to it, so the
  // combination is refused instead of dropped.
  if (identifier && identifier->session_id) co_return fail("Cannot use --session-id without --resume");
  session_builder::NewSession fresh;
  // user_named marks a name that was given by the user; without one, the session keeps
  // NewSession's defaults.
  if (identifier && identifier->name) fresh = {.name = *identifier->name, .user_named = true};
  co_return SessionChoice{.new_session = std::move(fresh)};
}

// Logs a completion entry and a duration entry for each call, and a token entry only when tokens
// were counted. A failed load of the session is not reported: the counts stay 0 and the entries
// are still written.
async::Task<void> log_session_completion(const session::SessionManager& manager, std::string session_id,
                                         std::chrono::steady_clock::time_point start, std::string session_type,
                                         bool success) {
  const auto now = std::chrono::steady_clock::now();
  // Whole milliseconds, rounded down: 1.5 seconds gives 1500. The comparison keeps a start that is
  // not in the past from turning a negative difference into a huge unsigned number.
  const std::uint64_t duration_ms =
      now > start ? static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count())
                  : 0;
  std::int32_t total_tokens = 0;
  std::uint64_t message_count = 0;
  // The turn read the history and wrote this run's messages: counting them again would
  // read every stored row once more.
  if (auto loaded = co_await manager.get_session_counted(session_id)) {
    total_tokens = loaded->usage.total_tokens.value_or(0);
    // Clamped before the cast, since -1 would otherwise become 18446744073709551615.
    message_count = static_cast<std::uint64_t>(std::max<std::int64_t>(loaded->message_count, 0));
  }
  const char* exit_type = success ? "normal" : "error";
  TOVAN_LOG_INFO(kLogTarget, "Session completed", {"monotonic_counter.tovan.session_completions", 1},
                 {"session_type", session_type}, {"exit_type", exit_type}, {"duration_ms", duration_ms},
                 {"total_tokens", total_tokens}, {"message_count", message_count});
  TOVAN_LOG_INFO(kLogTarget, "Session duration", {"monotonic_counter.tovan.session_duration_ms", duration_ms},
                 {"session_type", session_type});
  if (total_tokens > 0) {
    TOVAN_LOG_INFO(kLogTarget, "Session tokens", {"monotonic_counter.tovan.session_tokens", total_tokens},
                   {"session_type", session_type});
  }
}

}  // namespace tovan::cli
