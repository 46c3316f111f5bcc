/*
 * Refreshes the stored model list of a session's provider in the background.
 * spawn_inventory_refresh starts the task, and refresh first checks whether there is anything to
 * do, then claims the inventory key, fetches the models and stores either the list or the failure.
 * The caller gets no result; problems appear only in the log and in the store. The claim made by
 * begin_refresh has to be matched by end_refresh.
 */
#include "tovan/acp/inventory_refresh.hpp"

#include <exception>

#include <tovan/acp/server_agent.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/log/log.hpp>
#include <tovan/providers/init.hpp>
#include <tovan/providers/inventory.hpp>
#include <tovan/session/session.hpp>

namespace tovan::acp::server {

namespace {

namespace inventory = providers::inventory;

constexpr std::string_view context = "session init";
constexpr std::string_view inventory_target = "tovan::providers::inventory";

void warn(std::string_view message, const std::string& provider, const std::string& error) {
  log::warn(inventory_target, std::string(message),
            {{"provider", provider}, {"context", std::string(context)}, {"error", error}});
}

// The co_returns down to begin_refresh may leave freely, because nothing is claimed yet.
async::Task<void> refresh(std::shared_ptr<inventory::ProviderInventory> store, std::string provider_name,
                          std::string session_id, std::shared_ptr<agent::Agent> agent) {
  auto entry = co_await store->entry_for_provider(provider_name);
  // A failed lookup and a provider without an entry both end the task silently.
  if (!entry || !*entry) co_return;
  auto registered = co_await providers::init::get_from_registry(provider_name);
  if (!registered) co_return;
  // A provider without a check counts as not configured and is not refreshed.
  const bool configured = registered->configured_check && (*registered->configured_check)();
  if (!registered->supports_refresh || !configured) co_return;
  // An entry without a timestamp counts as stale. An age exactly equal to kInventoryFreshness
  // still counts as fresh.
  if (const auto& updated = (*entry)->last_updated_at) {
    if (std::chrono::system_clock::now() - *updated <= kInventoryFreshness) co_return;
  }
  auto provider = agent->provider();
  if (!provider) {
    log::warn("tovan::acp::server", "agent has no provider available for inventory refresh",
              {{"provider", provider_name}, {"session", session_id}, {"error", provider.error().message()}});
    co_return;
  }
  if (!registered->inventory_identity_resolver) co_return;
  auto identity = (*registered->inventory_identity_resolver)();
  if (!identity) {
    warn("failed to plan provider inventory refresh", provider_name, identity.error().message());
    co_return;
  }
  const std::string key = inventory::inventory_key(*identity);
  auto begun = store->begin_refresh(*identity, key);
  if (!begun) {
    warn("failed to plan provider inventory refresh", provider_name, begun.error().message());
    co_return;
  }
  // Another refresh of the same inventory is under way.
  if (!*begun) co_return;

  // Stays empty on success; its state alone decides below whether models or an error are stored.
  std::optional<std::string> failure;
  std::vector<inventory::InventoryModel> models;
  // Resolved again after the claim: if the identity has changed since, fetched models could belong
  // to another inventory than the key says.
  auto again = (*registered->inventory_identity_resolver)();
  if (!again || *again != *identity) {
    failure = again ? std::string("provider identity changed during inventory refresh") : again.error().message();
  } else {
    // Turns a std::exception into a recorded failure, so the task still reaches end_refresh.
    try {
      auto fetched = co_await (*provider)->fetch_model_capabilities(false);
      if (!fetched) {
        failure = fetched.error().display();
      } else {
        for (const auto& id : *fetched) models.push_back(inventory::InventoryModel{.model_id = id, .name = id});
      }
    } catch (const std::exception&) {
      failure = "provider inventory refresh task panicked";
    }
  }
  if (!failure) {
    if (auto stored = store->store_refresh_result(*identity, key, models, std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now())); !stored) {
      warn("failed to store refreshed provider inventory", provider_name, stored.error().message());
    }
  } else {
    if (auto recorded = store->record_refresh_failure(*identity, key, *failure); !recorded) {
      warn("failed to store provider inventory refresh error", provider_name, recorded.error().message());
    }
    warn("provider inventory refresh failed", provider_name, *failure);
  }
  // Both outcomes above lead here. A co_return added after the claim would skip this and leave the
  // key marked as in progress.
  store->end_refresh(key);
}

}  // namespace

// Copies the store pointer, provider name and session id into the task, so neither the server nor
// the session reference has to outlive this call.
void spawn_inventory_refresh(const async::Executor& executor, const AcpServerAgent& server,
                             const session::Session& session, std::shared_ptr<agent::Agent> agent) {
  if (!session.provider_name || !server.provider_inventory) return;
  async::spawn(executor, refresh(server.provider_inventory, *session.provider_name, session.id, std::move(agent)),
               "acp provider inventory refresh");
}

}  // namespace tovan::acp::server
