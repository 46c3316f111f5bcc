// Planning and running refreshes of the model inventory: which kinds may be refreshed
// now, the claim each started refresh holds on its key, and the run that stores the
// fetched list or the failure.
#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "tovan/base/try.hpp"
#include "tovan/canonical/name_builder.hpp"
#include "tovan/config/config.hpp"
#include "tovan/config/model_settings.hpp"
#include "tovan/config/providers.hpp"
#include "tovan/log/log.hpp"
#include "tovan/provider_registry/configured_check.hpp"
#include "tovan/provider_registry/init.hpp"
#include "tovan/provider_registry/inventory.hpp"
#include "tovan/provider_registry/inventory_models.hpp"
#include "tovan/provider_registry/log_target.hpp"

#include "inventory_lane.hpp"

namespace tovan::provider_registry::inventory {
namespace {

void warn(std::string_view message, const std::string& provider, const std::string& context, const std::string& error) {
  log::warn(kInventoryLogTarget, message, {{"provider", provider}, {"context", context}, {"error", error}});
}

// A failed lookup and an unset value both count as off.
bool tool_shim_setting() {
  auto v = config::model::toolshim_enabled(config::Config::global());
  return v && v->value_or(false);
}

// A kind whose own check may read files or run a program: off the runtime's threads.
Task<bool> checked_available(SharedConfiguredCheck check) {
  // An entry without a check counts as unavailable, not as ready by default.
  if (!check) co_return false;
  try {
    // The try covers both starting the check and waiting for it, so an exception from either is
    // logged and read as unavailable instead of ending resolve_context.
    auto checking = provider_registry::run_configured_check(std::move(check));
    co_return co_await std::move(checking);
  } catch (const std::exception& e) {
    log::warn(kInventoryLogTarget, "provider configured check failed", {{"error", e.what()}});
    co_return false;
  }
}

}  // namespace

// An entry that was never updated is due at once. Otherwise its age must exceed
// kInventoryStaleAfter; an age exactly equal to it still counts as fresh.
bool needs_refresh(const ProviderInventoryEntry& entry, SystemTime now) {
  if (!entry.last_updated_at) return true;
  return now - *entry.last_updated_at > kInventoryStaleAfter;
}

std::string_view skip_reason_text(RefreshSkipReason reason) {
  switch (reason) {
    case RefreshSkipReason::UnknownProvider: return "unknown_provider";
    case RefreshSkipReason::NotConfigured: return "not_configured";
    case RefreshSkipReason::DoesNotSupportRefresh: return "does_not_support_refresh";
    case RefreshSkipReason::AlreadyRefreshing: return "already_refreshing";
  }
  // Reached only by a value that matches no case above.
  return "unknown_provider";
}

// Takes over a claim that refresh_entry has already put in the set; nothing is inserted here.
// Sharing ownership of the set keeps it alive until the claim is given back.
InventoryRefreshGuard::InventoryRefreshGuard(std::string key, std::shared_ptr<RefreshingKeys> keys)
    : key_(std::move(key)), keys_(std::move(keys)) {}

// The source is marked released after its flag has been copied, so its destructor leaves the key
// alone and the new guard alone holds the claim. Moving from a released guard gives a released
// guard.
InventoryRefreshGuard::InventoryRefreshGuard(InventoryRefreshGuard&& other) noexcept
    : key_(std::move(other.key_)), keys_(std::move(other.keys_)), released_(other.released_) {
  other.released_ = true;
}

InventoryRefreshGuard::~InventoryRefreshGuard() { release(); }

// Erases the key at most once. Another refresh may claim the same key right after the first
// release, and a second erase from the destructor would drop that newer claim.
void InventoryRefreshGuard::release() {
  if (released_ || !keys_) return;
  released_ = true;
  std::unique_lock lock(keys_->lock);
  keys_->keys.erase(key_);
}

// Has three outcomes: a filled context, an empty optional for a name the registry doesn't know,
// and an error for other look-up failures. refresh_entry skips the name on the second and abandons
// its whole plan on the third.
Task<Result<std::optional<ProviderInventoryContext>>> ProviderInventory::resolve_context(std::string name) const {
  auto entry = co_await init::get_from_registry(name);
  if (!entry) {
    // The unknown case is told apart by the exact message text, so this string must stay in step
    // with the one the registry look-up produces. If they drift, an unknown name fails the plan
    // instead of being skipped.
    if (entry.error().message() == "Unknown provider: " + name) co_return std::optional<ProviderInventoryContext>{};
    co_return std::unexpected(entry.error());
  }
  ProviderInventoryContext c;
  c.name = entry->metadata.name;
  c.identity = identity_of(*entry, name);
  c.inventory_key = inventory_key(c.identity);
  c.available = co_await checked_available(entry->configured_check);
  const auto& setup = entry->metadata.setup;
  // With an ACP setup the stored entry decides, and it must be both enabled and marked configured;
  // a passing check is not enough. For other providers the check alone decides.
  if (setup && setup->acp) {
    auto stored = config::providers::provider_entry(config::Config::global(), name);
    c.configured = stored && stored->enabled && stored->configured;
  } else {
    c.configured = c.available;
  }
  c.supports_refresh = entry->supports_refresh;
  c.use_tool_shim = entry->toolshim || tool_shim_setting();
  co_return std::optional<ProviderInventoryContext>(std::move(c));
}

// Claims the key of each provider that can be refreshed and marks the start in the store; the
// others are listed with the reason they were skipped. An error on one name fails the whole plan
// and returns the claims made so far, since the caller then gets no jobs to release them with. On
// success the claims stay held, and the caller must wrap each started job with guard() so that its
// key is freed.
Task<Result<RefreshPlan>> ProviderInventory::refresh_entry(std::vector<std::string> names) const {
  TOVAN_CO_TRY(auto targets, co_await target_provider_ids(std::move(names)));
  RefreshPlan plan;
  std::vector<std::string> reserved;
  // Erases only the keys this call inserted, so claims held by other refreshes survive.
  auto give_back = [this, &reserved] {
    std::unique_lock lock(refreshing_->lock);
    for (const auto& key : reserved) refreshing_->keys.erase(key);
  };
  for (const auto& name : targets) {
    auto context = co_await resolve_context(name);
    if (!context) {
      give_back();
      co_return std::unexpected(context.error());
    }
    if (!*context) {
      plan.skipped.push_back({name, RefreshSkipReason::UnknownProvider});
      continue;
    }
    auto& c = **context;
    if (!c.supports_refresh) {
      plan.skipped.push_back({c.name, RefreshSkipReason::DoesNotSupportRefresh});
      continue;
    }
    if (!c.configured) {
      plan.skipped.push_back({c.name, RefreshSkipReason::NotConfigured});
      continue;
    }
    {
      std::unique_lock lock(refreshing_->lock);
      // The insert is both the test and the claim, so two plans running at once can't both win a
      // key. If two targets share one inventory key, the first starts and the second is skipped as
      // already refreshing. The lock ends with this block, before the wait below, because a
      // coroutine may resume on another thread and a mutex must be unlocked by the thread that
      // locked it.
      if (!refreshing_->keys.insert(c.inventory_key).second) {
        lock.unlock();
        plan.skipped.push_back({c.name, RefreshSkipReason::AlreadyRefreshing});
        continue;
      }
    }
    // Noted before the store is written, so that a failed write gives this key back too.
    reserved.push_back(c.inventory_key);
    // The lambda borrows c, which stays alive in this coroutine's frame until the wait below is
    // over.
    auto marking = detail::store_lane().run([this, &c] { return mark_refresh_started(c.identity, c.inventory_key); });
    if (auto marked = co_await std::move(marking); !marked) {
      give_back();
      co_return std::unexpected(marked.error());
    }
    plan.started.push_back({c.name, c.identity, c.inventory_key, c.use_tool_shim});
  }
  co_return plan;
}

InventoryRefreshGuard ProviderInventory::guard(const StartedRefresh& job) const {
  return InventoryRefreshGuard(job.inventory_key, refreshing_);
}

// Resolves the identity afresh and compares it with the one taken when the refresh was planned. If
// the provider's settings changed in between, the fetched list would otherwise be stored under a
// key that no longer describes it.
Task<Result<>> ProviderInventory::ensure_identity_unchanged(const StartedRefresh& job) const {
  TOVAN_CO_TRY(auto entry, co_await init::get_from_registry(job.name));
  if (!entry.inventory_identity_resolver) co_return fail("provider has no inventory identity");
  TOVAN_CO_TRY(auto now, (*entry.inventory_identity_resolver)());
  if (now.provider_id != job.identity.provider_id || now.provider_family != job.identity.provider_family ||
      inventory_key(now) != job.inventory_key) {
    co_return fail("provider inventory identity changed before refresh completed");
  }
  co_return Result<>{};
}

// Carries one claimed job to its end. A failure to get the provider, to confirm its identity or to
// fetch the list is recorded in the store; otherwise the models are stored. The outcome keeps
// refresh and store errors apart, and both can be set. An empty context silences the warnings but
// changes nothing else.
Task<ProviderInventory::RefreshOutcome> ProviderInventory::finish_refresh(StartedRefresh job,
                                                                          Result<ProviderPtr> provider,
                                                                          std::string context,
                                                                          InventoryRefreshGuard guard) const {
  RefreshOutcome outcome;
  std::optional<std::string>& failure = outcome.refresh_error;
  std::vector<InventoryModel> models;
  if (!provider) {
    failure = provider.error().message();
  } else if (auto same = co_await ensure_identity_unchanged(job); !same) {
    failure = same.error().message();
  } else {
    try {
      auto listed = co_await (*provider)->fetch_model_capabilities(job.use_tool_shim);
      if (!listed) {
        failure = listed.error().display();
      } else {
        models = inventory_models_from_ids(job.identity.provider_family, *listed);
      }
    } catch (const std::exception&) {
      // An exception becomes an ordinary failure, so the store still learns that the refresh
      // ended.
      failure = "provider inventory refresh task panicked";
    }
  }
  const bool logged = !context.empty();
  if (!failure) {
    const auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    auto storing = detail::store_lane().run([this, &job, &models, now] {
      return store_refresh_result(job.identity, job.inventory_key, models, now);
    });
    if (auto stored = co_await std::move(storing); !stored) {
      outcome.store_error = stored.error().message();
      if (logged) warn("failed to store refreshed provider inventory", job.name, context, *outcome.store_error);
    }
  } else {
    auto recording = detail::store_lane().run([this, &job, &failure] {
      return record_refresh_failure(job.identity, job.inventory_key, *failure);
    });
    if (auto recorded = co_await std::move(recording); !recorded) {
      outcome.store_error = recorded.error().message();
      if (logged) warn("failed to store provider inventory refresh error", job.name, context, *outcome.store_error);
    }
    if (logged) warn("provider inventory refresh failed", job.name, context, *failure);
  }
  // Given back only after the store has been written; sooner, a new refresh of the same key could
  // start and have its result overwritten by this one. If something throws earlier, the guard's
  // destructor frees the key.
  guard.release();
  co_return outcome;
}

// Plans and runs a refresh with a provider instance the caller already has. The outcome is
// dropped, so failures show only in the log.
Task<void> ProviderInventory::refresh_provider(std::string name, ProviderPtr provider, std::string context) const {
  std::vector<std::string> one{name};
  auto plan = co_await refresh_entry(std::move(one));
  if (!plan) {
    warn("failed to plan provider inventory refresh", name, context, plan.error().message());
    co_return;
  }
  auto job = std::find_if(plan->started.begin(), plan->started.end(),
                          [&name](const StartedRefresh& s) { return s.name == name; });
  // A skipped provider ends here without a log line.
  if (job == plan->started.end()) co_return;
  // Taken before the job is moved away, since guard() reads the key from it.
  auto claim = guard(*job);
  Result<ProviderPtr> live = std::move(provider);
  (void)co_await finish_refresh(std::move(*job), std::move(live), std::move(context), std::move(claim));
}

}  // namespace tovan::provider_registry::inventory
