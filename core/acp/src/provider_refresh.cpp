/*
 * Reports whether a provider is configured and starts background refreshes of stored model lists.
 * refresh_provider_inventory sorts the ids into skipped ones, with a reason, and ones claimed in
 * the inventory store, and spawns tasks only after that loop, so its answer says what was started,
 * not how it ended. Each run_refresh builds the provider, lists its models and writes the list or
 * the error back to the store. A key claimed with begin_refresh has to be given back with
 * end_refresh: by the task once it runs, or by the loop when it stops on an error.
 */
#include "tovan/acp/provider_refresh.hpp"

#include <chrono>
#include <exception>
#include <optional>

#include <boost/asio/this_coro.hpp>

#include <tovan/acp/server_agent.hpp>
#include <tovan/async/blocking_pool.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/config/config.hpp>
#include <tovan/log/log.hpp>
#include <tovan/providers/init.hpp>
#include <tovan/providers/inventory.hpp>

namespace tovan::acp::server::provider_refresh {

namespace {

namespace inventory = tovan::providers::inventory;
constexpr std::string_view target = "tovan::acp::server::providers";

// What a spawned refresh needs, held by value because the registry entry it came from is gone by
// the time the task runs. The resolver is kept beside the identity so that the task can compute
// the identity again and compare.
struct Target {
  std::string provider_id;
  tovan::providers::InventoryIdentity identity;
  std::string key;
  tovan::providers::SharedIdentityResolver resolver;
};

// refresh_error is set only when recording a failure itself failed; the line then carries both the
// store's error and the refresh error that could not be stored.
void warn(std::string_view message, const std::string& provider, const std::string& error,
          std::optional<std::string> refresh_error = std::nullopt) {
  if (refresh_error) {
    log::warn(target, message, {{"provider", provider}, {"error", error}, {"refresh_error", *refresh_error}});
  } else {
    log::warn(target, message, {{"provider", provider}, {"error", error}});
  }
}

// The key leaves the set of running refreshes however the task ends.
struct RefreshMark {
  std::shared_ptr<inventory::ProviderInventory> store;
  std::string key;
  RefreshMark(std::shared_ptr<inventory::ProviderInventory> s, std::string k) : store(std::move(s)), key(std::move(k)) {}
  RefreshMark(const RefreshMark&) = delete;
  RefreshMark& operator=(const RefreshMark&) = delete;
  ~RefreshMark() { store->end_refresh(key); }
};

async::Task<void> run_refresh(std::shared_ptr<inventory::ProviderInventory> store, SharedProviderFactory factory,
                              Target plan) {
  // Lives until the coroutine's body is left, so the key still counts as running while the result
  // or the failure is being stored.
  RefreshMark mark(store, plan.key);
  std::optional<std::string> failure;
  std::vector<inventory::InventoryModel> models;
  try {
    tovan::providers::ExtensionList no_extensions;
    auto built = co_await (*factory)(plan.provider_id, std::move(no_extensions), std::nullopt, true);
    if (!built) {
      failure = built.error().message();
    } else {
      // Settings may have changed since the key was claimed. A different identity ends the refresh
      // here, so models listed by a provider built from new settings are not stored under the old
      // key.
      auto again = (*plan.resolver)();
      if (!again || *again != plan.identity) {
        failure = "provider inventory identity changed before refresh completed";
      } else {
        auto listed = co_await (*built)->fetch_model_capabilities(false);
        if (!listed) {
          failure = listed.error().display();
        } else {
          // The listing gives ids only, so the id doubles as the display name.
          for (auto& id : *listed) models.push_back(inventory::InventoryModel{.model_id = id, .name = id});
        }
      }
    }
  } catch (const std::exception&) {
    // An exception becomes an ordinary failure, so it is recorded and logged below like a returned
    // error.
    failure = "provider inventory refresh task panicked";
  }
  if (!failure) {
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    if (auto stored = store->store_refresh_result(plan.identity, plan.key, models, now); !stored) {
      warn("failed to store refreshed provider inventory", plan.provider_id, stored.error().message());
    }
    co_return;
  }
  if (auto recorded = store->record_refresh_failure(plan.identity, plan.key, *failure); !recorded) {
    warn("failed to store provider inventory refresh error", plan.provider_id, recorded.error().message(), failure);
  }
  warn("provider inventory refresh failed", plan.provider_id, *failure);
}

Value skip(const std::string& id, std::string_view reason) {
  Value out = Value::object();
  out["providerId"] = id;
  out["reason"] = std::string(reason);
  return out;
}

}  // namespace

// An unknown provider counts as not configured rather than as an error. With an ACP setup the
// saved entry decides, and it must be both enabled and configured; otherwise the entry's own check
// decides, and a provider without one is not configured.
async::Task<config::providers::ProviderConfigStatus> provider_config_status(std::string provider_id) {
  auto entry = co_await tovan::providers::init::get_from_registry(provider_id);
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
      // A named callable: g++ 12 destroys a lambda temporary with owning captures twice
      // when it is built inside the co_await expression.
      auto run_check = [check = entry->configured_check] { return (*check)(); };
      // The check is synchronous, so it runs on the blocking pool and does not hold up the
      // executor.
      configured = co_await async::blocking(std::move(run_check));
    } catch (const std::exception& e) {
      log::warn(target, "provider config status check failed", {{"provider", provider_id}, {"error", e.what()}});
      configured = false;
    }
  }
  co_return config::providers::ProviderConfigStatus{std::move(provider_id), configured};
}

async::Task<std::expected<Value, Error>> refresh_provider_inventory(AcpServerAgent& server,
                                                                    std::vector<std::string> provider_ids) {
  if (!server.provider_inventory) co_return std::unexpected(internal_error(Value("provider inventory unavailable")));
  auto store = server.provider_inventory;
  auto ids = co_await store->target_provider_ids(std::move(provider_ids));
  if (!ids) co_return std::unexpected(internal_error(Value(ids.error().message())));
  Value started = Value::array();
  Value skipped = Value::array();
  std::vector<Target> plans;
  for (const auto& id : *ids) {
    auto entry = co_await tovan::providers::init::get_from_registry(id);
    if (!entry) {
      skipped.push_back(skip(id, "unknown_provider"));
      continue;
    }
    if (!entry->supports_refresh || !entry->inventory_identity_resolver) {
      skipped.push_back(skip(id, "does_not_support_refresh"));
      continue;
    }
    auto status = co_await provider_config_status(id);
    if (!status.is_configured) {
      skipped.push_back(skip(id, "not_configured"));
      continue;
    }
    auto identity = (*entry->inventory_identity_resolver)();
    if (!identity) {
      // No task has been spawned yet, so nothing else would release the keys claimed earlier in
      // this loop; left claimed, they would keep counting as running.
      for (const auto& p : plans) store->end_refresh(p.key);
      co_return std::unexpected(internal_error(Value(identity.error().message())));
    }
    std::string key = inventory::inventory_key(*identity);
    auto begun = store->begin_refresh(*identity, key);
    if (!begun) {
      for (const auto& p : plans) store->end_refresh(p.key);
      co_return std::unexpected(internal_error(Value(begun.error().message())));
    }
    // The key belongs to a refresh already running. It stays out of plans, so a later error in
    // this loop does not end that other refresh.
    if (!*begun) {
      skipped.push_back(skip(id, "already_refreshing"));
      continue;
    }
    plans.push_back(Target{id, std::move(*identity), std::move(key), entry->inventory_identity_resolver});
  }
  auto executor = co_await boost::asio::this_coro::executor;
  SharedProviderFactory factory = server.provider_factory ? server.provider_factory : registry_provider_factory();
  for (auto& plan : plans) {
    // The id is copied out before the next line moves the plan into the task.
    started.push_back(plan.provider_id);
    async::spawn(executor, run_refresh(store, factory, std::move(plan)), "acp provider inventory refresh");
  }
  Value out = Value::object();
  out["started"] = std::move(started);
  out["skipped"] = std::move(skipped);
  co_return out;
}

// A skipped provider is still a success here: the reason stands in the refresh part. The reference
// must stay valid until the coroutine ends, since provider_id is read after the first suspension.
async::Task<std::expected<Value, Error>> status_and_refresh(AcpServerAgent& server, const std::string& provider_id) {
  auto status = co_await provider_config_status(provider_id);
  std::vector<std::string> ids{provider_id};
  auto refresh = co_await refresh_provider_inventory(server, std::move(ids));
  if (!refresh) co_return std::unexpected(std::move(refresh.error()));
  Value out = Value::object();
  out["status"] = status.to_json();
  out["refresh"] = std::move(*refresh);
  co_return out;
}

}  // namespace tovan::acp::server::provider_refresh
