// "session/fork": a stored session copied under a new id, optionally cut before a point
// in time, then brought in line with the request and opened on this connection.

#include <tovan/acp/response_builder.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/acp/session_agent.hpp>
#include <tovan/acp/session_list.hpp>
#include <tovan/acp/working_dir.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/base/text.hpp>
#include <tovan/provider_registry/inventory.hpp>
#include <tovan/session/session_manager.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp::server {

namespace {

// A missing meta, a meta that is no object, a missing key and a null all mean "no cut". Any other
// value that does not fit a signed 64-bit integer, such as "5" or 1.5, is an error, so a bad cut
// point refuses the fork instead of copying the whole conversation.
std::expected<std::optional<std::int64_t>, acp_protocol::Error> conversation_before_from_meta(const std::optional<Json>& meta) {
  if (!meta || !meta->is_object()) return std::optional<std::int64_t>{};
  auto it = meta->find("conversationBefore");
  if (it == meta->end() || it->is_null()) return std::optional<std::int64_t>{};
  // is_number_integer is also true for unsigned values, so they are excluded here and get the
  // range check below. Negative timestamps pass through this branch.
  if (it->is_number_integer() && !it->is_number_unsigned()) return std::optional<std::int64_t>(it->get<std::int64_t>());
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    // The cast would turn a larger value negative. 9223372036854775807 is accepted,
    // 9223372036854775808 falls through to the error.
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::optional<std::int64_t>(static_cast<std::int64_t>(v));
    }
  }
  return std::unexpected(acp_protocol::invalid_params(Json("conversationBefore must be an integer timestamp")));
}

// "Notes" becomes "Notes (copy)". Trimming only decides whether the name is blank; a name that is
// not blank keeps its own spaces.
std::string copy_name(const std::string& source) {
  if (base::trim_whitespace(source).empty()) return "(copy)";
  return source + " (copy)";
}

}  // namespace

async::Task<std::expected<SessionSetupAnswer, acp_protocol::Error>> AcpServerAgent::fork_session(acp_protocol::ForkSessionRequest request) {
  // Decoded before the first read of the store, so bad params cost nothing and leave no copy
  // behind.
  TOVAN_CO_TRY(auto cut, conversation_before_from_meta(request.meta));
  auto source = co_await session_manager->get_session(request.session_id, false);
  if (!source) co_return std::unexpected(acp_protocol::internal_error(Json(source.error().message)));
  // A directory set on the server wins over the request's cwd, and the check runs on the one that
  // was picked.
  const std::string working_dir = optional_dir ? optional_dir->string() : request.cwd;
  TOVAN_CO_TRY_VOID(validate_cwd(working_dir));

  // From here on the copy exists; a later failure leaves it stored.
  auto copied = co_await session_manager->copy_session(source->id, copy_name(source->name));
  if (!copied) co_return std::unexpected(acp_protocol::internal_error(Json(copied.error().message)));
  const std::string id = copied->id;
  // This tests presence, not value, so a cut at 0 still truncates.
  if (cut) {
    auto cut_off = co_await session_manager->truncate_conversation(id, *cut);
    if (!cut_off) co_return std::unexpected(acp_protocol::internal_error(Json(cut_off.error().message)));
  }
  // Read after the cut, because this conversation goes to resume_provider_session below. An
  // earlier read could pick a provider session id from messages the copy no longer has.
  auto reloaded = co_await session_manager->get_session(id, true);
  if (!reloaded) co_return std::unexpected(acp_protocol::internal_error(Json(reloaded.error().message)));
  TOVAN_CO_TRY(auto session, co_await apply_session_request_settings(std::move(*reloaded), working_dir, std::move(request.mcp_servers)));

  const auto* connection = client_connection.get();
  if (!connection) co_return std::unexpected(acp_protocol::internal_error(Json("Failed to create agent: no client connection")));
  TOVAN_CO_TRY(auto started, co_await open_session_agent(*connection, session));
  auto provider = started.agent->provider();
  if (!provider) {
    co_return std::unexpected(
        acp_protocol::internal_error_with_context("Failed to get provider while forking ACP session", provider.error().message()));
  }
  // A failed resume is logged inside and not returned, so the fork still succeeds.
  co_await resume_provider_session(*provider, session.conversation);

  // Read once more so that the options and meta describe the record as stored after the settings
  // were applied and the agent was opened.
  auto stored = co_await session_manager->get_session(id, false);
  if (!stored) co_return std::unexpected(acp_protocol::internal_error(Json(stored.error().message)));
  auto options = co_await response_builder::build_session_config(
      *provider_inventory, *stored, response_builder::thinking_effort_source(*started.agent));
  Json meta = session_list_meta(*stored);
  meta["extensionResults"] = extension_results_value(started.extension_results);
  // The id is part of the answer because the client knows only the source session's id so far.
  co_return SessionSetupAnswer{.session_id = id,
                               .modes = std::move(options.modes),
                               .config_options = std::move(options.config_options),
                               .meta = std::move(meta)};
}

}  // namespace tovan::acp::server
