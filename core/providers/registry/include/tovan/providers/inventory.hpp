#pragma once
// The model inventory: per provider identity, the models it offered when last asked and
// how the last refresh went, in two tables of sessions.db.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "tovan/providers/huggingface_tokens.hpp"
#include "tovan/providers/provider_registry.hpp"
#include "tovan/sqlite/connection.hpp"
#include "tovan/sqlite/error.hpp"

namespace tovan::sqlite {
class ConnectionPool;
}

namespace tovan::providers::inventory {

// The two tables and their index; changes nothing when they exist.
sqlite::Result<void> create_tables(sqlite::Connection& connection);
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

// The session database's pool, once its schema exists (the session store's pool()).
using PoolSource = std::function<Result<sqlite::ConnectionPool*>()>;

// Clones share the database handle and the set of keys being refreshed.
class ProviderInventory {
public:
  explicit ProviderInventory(PoolSource pool);

  // The given ids, or every registered provider when empty; sorted, without repeats.
  Task<Result<std::vector<std::string>>> target_provider_ids(std::vector<std::string> ids) const;
  // None when the registry does not know the name.
  Task<Result<std::optional<ProviderInventoryEntry>>> entry_for_provider(std::string provider_id) const;
  // One task per provider, all started before any is awaited; results in id order.
  Task<Result<std::vector<ProviderInventoryEntry>>> entries_for_providers(std::vector<std::string> ids) const;

  // False when a refresh of the key is already running.
  Result<bool> begin_refresh(const InventoryIdentity& identity, const std::string& key) const;
  Result<> store_refresh_result(const InventoryIdentity& identity, const std::string& key,
                                const std::vector<InventoryModel>& models, SystemTime refreshed_at) const;
  Result<> record_refresh_failure(const InventoryIdentity& identity, const std::string& key,
                                  const std::string& error) const;
  void end_refresh(const std::string& key) const;

private:
  struct Refreshing {
    std::shared_mutex lock;
    std::set<std::string> keys;
  };
  Result<ProviderInventoryEntry> load(const InventoryIdentity& identity, const std::string& key) const;
  Result<> mark_refresh_started(const InventoryIdentity& identity, const std::string& key) const;
  Result<> upsert_entry(sqlite::Connection& c, const InventoryIdentity& identity, const std::string& key,
                        const std::optional<std::string>& last_updated, const std::string& attempt,
                        const std::optional<std::string>& error) const;

  std::shared_ptr<const PoolSource> pool_;
  std::shared_ptr<Refreshing> refreshing_;
};

}  // namespace tovan::providers::inventory
