#include "tovan/acp_methods/provider_refresh.hpp"

#include <chrono>
#include <exception>
#include <optional>

#include <boost/asio/this_coro.hpp>

#include <tovan/acp_methods/log_target.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/config/config.hpp>
#include <tovan/log/log.hpp>
#include <tovan/provider_registry/configured_check.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/provider_registry/inventory.hpp>

namespace tovan::acp_methods::provider_refresh {

namespace {

namespace inventory = tovan::provider_registry::inventory;

// Builds the provider outside the inventory, which then fetches and stores its models.
async::Task<void> run_refresh(std::shared_ptr<inventory::ProviderInventory> store, SharedProviderFactory factory,
                              inventory::StartedRefresh job, inventory::InventoryRefreshGuard guard) {
  tovan::provider_registry::ExtensionList no_extensions;
  auto built = co_await (*factory)(job.name, std::move(no_extensions), std::nullopt, true);
  std::string context(kProvidersLogTarget);
  (void)co_await store->finish_refresh(std::move(job), std::move(built), std::move(context), std::move(guard));
}

Json skip(const std::string& id, std::string_view reason) {
  Json out = Json::object();
  out["providerId"] = id;
  out["reason"] = std::string(reason);
  return out;
}

}  // namespace

async::Task<config::providers::ProviderConfigStatus> provider_config_status(std::string provider_id) {
  auto entry = co_await tovan::provider_registry::init::get_from_registry(provider_id);
  if (!entry) co_return config::providers::ProviderConfigStatus{std::move(provider_id), false};
  const auto& setup = entry->metadata.setup;
  if (setup && setup->acp) {
    auto stored = config::providers::provider_entry(config::Config::global(), provider_id);
    const bool on = stored && stored->enabled && stored->configured;
    co_return config::providers::ProviderConfigStatus{std::move(provider_id), on};
  }
  bool configured = false;
  if (entry->configured_check) {
    try {
      auto checking = tovan::provider_registry::run_configured_check(entry->configured_check);
      configured = co_await std::move(checking);
    } catch (const std::exception& e) {
      log::warn(kProvidersLogTarget, "provider config status check failed", {{"provider", provider_id}, {"error", e.what()}});
      configured = false;
    }
  }
  co_return config::providers::ProviderConfigStatus{std::move(provider_id), configured};
}

async::Task<std::expected<Json, acp_protocol::Error>> refresh_provider_inventory(AcpServerAgent& server,
                                                                    std::vector<std::string> provider_ids) {
  if (!server.provider_inventory) co_return std::unexpected(acp_protocol::internal_error(Json("provider inventory unavailable")));
  auto store = server.provider_inventory;
  auto plan = co_await store->refresh_entry(std::move(provider_ids));
  if (!plan) co_return std::unexpected(acp_protocol::internal_error(Json(plan.error().message())));
  Json started = Json::array();
  Json skipped = Json::array();
  for (const auto& s : plan->skipped) skipped.push_back(skip(s.name, inventory::skip_reason_text(s.reason)));
  auto executor = co_await boost::asio::this_coro::executor;
  SharedProviderFactory factory = server.provider_factory ? server.provider_factory : registry_provider_factory();
  for (auto& job : plan->started) {
    auto guard = store->guard(job);
    started.push_back(job.name);
    async::spawn(executor, run_refresh(store, factory, std::move(job), std::move(guard)), "acp provider inventory refresh");
  }
  Json out = Json::object();
  out["started"] = std::move(started);
  out["skipped"] = std::move(skipped);
  co_return out;
}

async::Task<std::expected<Json, acp_protocol::Error>> status_and_refresh(AcpServerAgent& server, const std::string& provider_id) {
  auto status = co_await provider_config_status(provider_id);
  std::vector<std::string> ids{provider_id};
  TOVAN_CO_TRY(auto refresh, co_await refresh_provider_inventory(server, std::move(ids)));
  Json out = Json::object();
  out["status"] = status.to_json();
  out["refresh"] = std::move(refresh);
  co_return out;
}

}  // namespace tovan::acp_methods::provider_refresh
