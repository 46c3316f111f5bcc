/*
 * Brings a provider's stored inventory up to date in the background when a session is set up. The
 * spawning function checks that there is something to refresh and returns at once; the task then
 * decides whether a refresh is due. No outcome reaches the caller, and the task owns its
 * arguments, so it can outlive the request that started it.
 */
#include "tovan/acp/inventory_refresh.hpp"

#include <chrono>

#include <tovan/acp/log_target.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/log/log.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/provider_registry/inventory.hpp>
#include <tovan/session_record/session.hpp>

namespace tovan::acp::server {

namespace {

namespace inventory = provider_registry::inventory;

// Only a configured kind that can be refreshed, and whose stored list is stale.
async::Task<void> refresh(std::shared_ptr<inventory::ProviderInventory> store, std::string provider_name,
                          std::string session_id, std::shared_ptr<agent::Agent> agent) {
  auto context = co_await store->resolve_context(provider_name);
  // The order matters: first a failed lookup, then an empty result, and only then the flags behind
  // both.
  if (!context || !*context || !(*context)->configured || !(*context)->supports_refresh) co_return;
  auto entry = co_await store->lookup(provider_name);
  if (!entry) co_return;
  // The clock's own tick differs between standard libraries, so the cast gives needs_refresh one
  // fixed type.
  const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  if (!inventory::needs_refresh(*entry, now)) co_return;
  // Asked for only after the staleness check, so a current list never touches the agent's
  // provider.
  auto provider = agent->provider();
  if (!provider) {
    log::warn(kLogTarget, "agent has no provider available for inventory refresh",
              {{"provider", provider_name}, {"session", session_id}, {"error", provider.error().message()}});
    co_return;
  }
  std::string label = "session init";
  auto live = std::move(*provider);
  co_await store->refresh_provider(provider_name, std::move(live), std::move(label));
}

}  // namespace

void spawn_inventory_refresh(const async::Executor& executor, const AcpServerAgent& server,
                             const session_record::Session& session, std::shared_ptr<agent::Agent> agent) {
  if (!session.provider_name || !server.provider_inventory) return;
  async::spawn(executor, refresh(server.provider_inventory, *session.provider_name, session.id, std::move(agent)),
               "acp provider inventory refresh");
}

}  // namespace tovan::acp::server
