// What a client is told right after it opened a session: how full the context window is
// and what the session has cost, from one consistent reading of session and provider.

#include <fmt/format.h>

#include <tovan/acp/server_agent.hpp>
#include <tovan/acp_protocol/prompt_records.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/log/log.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/tokens/context_limit.hpp>

namespace tovan::acp::server {

namespace {

constexpr std::string_view target = "tovan::acp::server";
// A provider switch racing the reads makes an attempt start over; a session whose
// provider never settles gives up after this many.
constexpr int kMaxAttempts = 5;

// The session from the second reading, with the limit worked out for the model both readings
// agreed on.
struct SetupSnapshot {
  session::Session session;
  std::uint64_t context_limit = 0;
};

Error session_error(std::string_view context, const session::Error& e) {
  return internal_error_with_context(context, e.message);
}

// Reads the session, its provider and the context limit, then reads session and provider again,
// and accepts the result only if nothing changed in between. A failed read ends it at once; only a
// mismatch leads to another attempt.
async::Task<std::expected<SetupSnapshot, Error>> setup_snapshot(AcpServerAgent& server, const std::string& id) {
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    auto first = co_await server.session_manager->get_session(id, false);
    if (!first) co_return std::unexpected(session_error("Failed to load session for setup notifications", first.error()));
    if (!first->model_config) co_return std::unexpected(internal_error(Value("Session has no model")));
    const std::string model = first->model_config->model_name;
    const auto provider_name = first->provider_name;
    auto agent = co_await server.get_session_agent(id);
    if (!agent) co_return std::unexpected(std::move(agent.error()));
    auto provider = (*agent)->provider();
    if (!provider) {
      co_return std::unexpected(internal_error_with_context("Failed to resolve session provider", provider.error().message()));
    }
    // This wait gives a provider or model switch time to happen, which would pair the limit of one
    // model with the usage of another. The second reading below detects that.
    auto limit = co_await tokens::configured_context_limit(**provider, model);
    if (!limit) co_return std::unexpected(internal_error_with_context("Failed to resolve context limit", limit.error().message()));
    auto second = co_await server.session_manager->get_session(id, false);
    if (!second) {
      co_return std::unexpected(session_error("Failed to refresh session for setup notifications", second.error()));
    }
    auto again = (*agent)->provider();
    if (!again) {
      co_return std::unexpected(internal_error_with_context("Failed to refresh session provider", again.error().message()));
    }
    // The session must name the provider the agent really holds, the agent must still hold that
    // same provider, and both readings must agree on provider and model name. A session without a
    // provider name cannot pass, so it ends in the error after the last attempt.
    const bool consistent = provider_name && *provider_name == (*provider)->get_name() && *again == *provider &&
                            second->provider_name == provider_name && second->model_config &&
                            second->model_config->model_name == model;
    if (consistent) co_return SetupSnapshot{std::move(*second), *limit};
  }
  co_return std::unexpected(internal_error(Value("Failed to read a settled session state for setup notifications")));
}

// Missing and negative counts both become 0: nothing gives 0, -1 gives 0 and 1200 stays 1200.
std::int64_t non_negative(const std::optional<std::int32_t>& v) { return v && *v > 0 ? *v : 0; }

}  // namespace

namespace {

Value own_usage_update(std::int64_t used, std::uint64_t limit, const session::Usage& total, std::optional<double> cost) {
  Value update = Value::object();
  update["sessionUpdate"] = "usage_update";
  update["used"] = used;
  update["contextLimit"] = limit;
  update["accumulatedInputTokens"] = non_negative(total.input_tokens);
  update["accumulatedOutputTokens"] = non_negative(total.output_tokens);
  // An unknown cost is left out instead of being sent as 0; a known cost of 0 is still sent.
  if (cost) update["accumulatedCost"] = *cost;
  return update;
}

// The standard form calls the limit "size" and nests the cost with its currency, where the custom
// form has "contextLimit" and a bare number.
Value usage_update(std::int64_t used, std::uint64_t limit, std::optional<double> cost) {
  Value update = Value::object();
  update["sessionUpdate"] = "usage_update";
  update["used"] = used;
  update["size"] = limit;
  if (cost) {
    Value amount = Value::object();
    amount["amount"] = *cost;
    amount["currency"] = "USD";
    update["cost"] = std::move(amount);
  }
  return update;
}

Value notification(const std::string& session_id, Value update) {
  Value out = Value::object();
  out["sessionId"] = session_id;
  out["update"] = std::move(update);
  return out;
}

void warn_setup(std::string_view warning, const std::string& session_id, const Error& e) {
  // Code, message and data go into one text; an error -32602 "Invalid params" without data reads
  // "-32602 Invalid params: ".
  log::warn(target, std::string(warning),
            {{"session_id", session_id},
             {"error", fmt::format("{} {}: {}", e.code, e.message, e.data ? json::write(*e.data) : std::string())}});
}

}  // namespace

// Does nothing without a client connection. Failures are not returned to the caller: they are
// logged under the warning text it passed in.
async::Task<void> AcpServerAgent::send_setup_notifications(std::string session_id, std::string_view warning) {
  const auto* connection = client_connection.get();
  if (!connection) co_return;
  auto snapshot = co_await setup_snapshot(*this, session_id);
  if (!snapshot) {
    warn_setup(warning, session_id, snapshot.error());
    co_return;
  }
  const auto& s = snapshot->session;
  // Tokens of the current usage, which is what fills the context window; the accumulated totals
  // are sent separately, in the custom update.
  const std::int64_t used = non_negative(s.usage.total_tokens);
  // The session's own accumulated figures (its descendants' are not added in).
  const auto cost = s.accumulated_cost;

  const auto* custom = client_custom_notifications.get();
  // The custom update goes only to a client whose flag is set and true; an unset flag counts as
  // false.
  if (custom && *custom) {
    auto own = notification(session_id, own_usage_update(used, snapshot->context_limit, s.accumulated_usage, cost));
    auto sent = co_await connection->notify(std::string(method::tovan_session_update), std::move(own));
    if (!sent) {
      warn_setup(warning, session_id, sent.error());
      // Once the custom update could not be sent, the standard one is not tried, so one call logs
      // at most one warning.
      co_return;
    }
  }
  auto standard = notification(session_id, usage_update(used, snapshot->context_limit, cost));
  auto sent = co_await connection->notify(std::string(method::session_update), std::move(standard));
  if (!sent) warn_setup(warning, session_id, sent.error());
}

}  // namespace tovan::acp::server
