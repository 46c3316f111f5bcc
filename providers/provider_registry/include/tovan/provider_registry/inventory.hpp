#pragma once
// The model inventory: per provider identity, the models it offered when last asked and
// how the last refresh went, in two tables of sessions.db.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tovan/provider_registry/huggingface_tokens.hpp"
#include "tovan/provider_registry/provider_registry.hpp"
#include "tovan/sqlite/connection.hpp"
#include "tovan/sqlite/error.hpp"

namespace tovan::sqlite {
class ConnectionPool;
}

namespace tovan::provider_registry::inventory {

// The two tables and their index; changes nothing when they exist.
sqlite::Result<void> create_tables(sqlite::Connection& connection);
// The kind's own identity; its name as id with its catalog family when it has none or
// its settings cannot be read now.
[[nodiscard]] InventoryIdentity identity_of(const ProviderRegistryEntry& entry, std::string_view name);
// Lower-case hex SHA-256 of the compact JSON {"provider_family","public_inputs","secret_inputs"}.
std::string inventory_key(const InventoryIdentity& identity);

struct InventoryModel {
  std::string model_id;
  std::string name;
  std::optional<std::string> family;
  std::optional<std::uint64_t> context_limit;
  std::optional<bool> reasoning;
  bool recommended = false;

  friend bool operator==(const InventoryModel&, const InventoryModel&) = default;
};

struct ProviderInventoryEntry {
  std::string provider_id;
  std::string provider_family;
  std::string inventory_key;
  std::vector<InventoryModel> models;
  std::optional<SystemTime> last_updated_at;
  std::optional<SystemTime> last_refresh_attempt_at;
  std::optional<std::string> last_refresh_error;
  bool refreshing = false;
};

// A stored list counts as stale a day after its last successful refresh.
inline constexpr std::chrono::seconds kInventoryStaleAfter{86400};
// No successful refresh yet, or the last one more than kInventoryStaleAfter ago.
[[nodiscard]] bool needs_refresh(const ProviderInventoryEntry& entry, SystemTime now);

// What the inventory knows of one registered kind when it plans.
struct ProviderInventoryContext {
  std::string name;
  InventoryIdentity identity;
  std::string inventory_key;
  bool configured = false;
  bool available = false;
  bool supports_refresh = false;
  bool use_tool_shim = false;
};

enum class RefreshSkipReason { UnknownProvider, NotConfigured, DoesNotSupportRefresh, AlreadyRefreshing };
// "unknown_provider", "not_configured", "does_not_support_refresh", "already_refreshing".
[[nodiscard]] std::string_view skip_reason_text(RefreshSkipReason reason);

struct StartedRefresh {
  std::string name;
  InventoryIdentity identity;
  std::string inventory_key;
  bool use_tool_shim = false;
};
struct SkippedRefresh {
  std::string name;
  RefreshSkipReason reason;
};
// Both lists follow the order of the planned names. Every started key is reserved until
// its guard lets go.
struct RefreshPlan {
  std::vector<StartedRefresh> started;
  std::vector<SkippedRefresh> skipped;
};

struct RefreshingKeys {
  std::shared_mutex lock;
  std::set<std::string> keys;
};

// One started refresh's claim on its key: released once, explicitly or when destroyed,
// so a cancelled or failed refresh never leaves its key reserved.
class InventoryRefreshGuard {
public:
  InventoryRefreshGuard(std::string key, std::shared_ptr<RefreshingKeys> keys);
  InventoryRefreshGuard(InventoryRefreshGuard&& other) noexcept;
  InventoryRefreshGuard& operator=(InventoryRefreshGuard&&) = delete;
  InventoryRefreshGuard(const InventoryRefreshGuard&) = delete;
  InventoryRefreshGuard& operator=(const InventoryRefreshGuard&) = delete;
  ~InventoryRefreshGuard();
  void release();

private:
  std::string key_;
  std::shared_ptr<RefreshingKeys> keys_;
  bool released_ = false;
};

// The session database's pool, once its schema exists (the session store's pool()).
using PoolSource = std::function<Result<sqlite::ConnectionPool*>()>;

// Clones share the database handle and the set of keys being refreshed.
class ProviderInventory {
public:
  explicit ProviderInventory(PoolSource pool);

  // The given ids, or every registered provider when empty; sorted, without repeats.
  Task<Result<std::vector<std::string>>> target_provider_ids(std::vector<std::string> ids) const;
  // None when the registry does not know the name. The models are those the entry shows:
  // the stored list, or the kind's known models (inventory_models_for_entry).
  Task<Result<std::optional<ProviderInventoryEntry>>> entry_for_provider(std::string provider_id) const;
  // The entry, or none when the registry does not know the name or it cannot be read
  // now (logged as a warning): a broken store does not stop a session from starting.
  Task<std::optional<ProviderInventoryEntry>> lookup(std::string provider_id) const;
  // One task per provider, all started before any is awaited; results in id order.
  Task<Result<std::vector<ProviderInventoryEntry>>> entries_for_providers(std::vector<std::string> ids) const;

  // None for a name the registry does not know; a kind without an identity of its own
  // gets its name as id and its catalog family.
  Task<Result<std::optional<ProviderInventoryContext>>> resolve_context(std::string name) const;
  // Reserves and records an attempt for each target that can be refreshed now (all
  // registered kinds when `names` is empty); a failure releases every key it reserved.
  Task<Result<RefreshPlan>> refresh_entry(std::vector<std::string> names) const;
  // The claim of one started refresh; make it as soon as the plan is in hand.
  [[nodiscard]] InventoryRefreshGuard guard(const StartedRefresh& job) const;
  // Fails with "provider inventory identity changed before refresh completed" when the
  // kind's settings changed since the plan.
  Task<Result<>> ensure_identity_unchanged(const StartedRefresh& job) const;
  // What became of one refresh: the refresh's own failure, and a failure to store the
  // list or that failure.
  struct RefreshOutcome {
    std::optional<std::string> refresh_error;
    std::optional<std::string> store_error;
  };
  // Fetches the started refresh's models from `provider` and stores them, or the failure;
  // everything that goes wrong is logged under `context`, unless it is empty and the
  // caller reports the outcome itself. Lets go of the guard at the end.
  Task<RefreshOutcome> finish_refresh(StartedRefresh job, Result<ProviderPtr> provider, std::string context,
                                      InventoryRefreshGuard guard) const;
  // The background refresh of one kind with its live provider (a session's start).
  Task<void> refresh_provider(std::string name, ProviderPtr provider, std::string context) const;

  // False when a refresh of the key is already running.
  Result<bool> begin_refresh(const InventoryIdentity& identity, const std::string& key) const;
  Result<> store_refresh_result(const InventoryIdentity& identity, const std::string& key,
                                const std::vector<InventoryModel>& models, SystemTime refreshed_at) const;
  Result<> record_refresh_failure(const InventoryIdentity& identity, const std::string& key,
                                  const std::string& error) const;
  void end_refresh(const std::string& key) const;

private:
  using Refreshing = RefreshingKeys;
  Result<ProviderInventoryEntry> load(const InventoryIdentity& identity, const std::string& key) const;
  Result<> mark_refresh_started(const InventoryIdentity& identity, const std::string& key) const;
  // The attempt time set to now, the last refresh time kept, the error as given.
  Result<> stamp_attempt(const InventoryIdentity& identity, const std::string& key,
                         const std::optional<std::string>& error) const;
  Result<> upsert_entry(sqlite::Connection& c, const InventoryIdentity& identity, const std::string& key,
                        const std::optional<std::string>& last_updated, const std::string& attempt,
                        const std::optional<std::string>& error) const;

  std::shared_ptr<const PoolSource> pool_;
  std::shared_ptr<Refreshing> refreshing_;
};

}  // namespace tovan::provider_registry::inventory
