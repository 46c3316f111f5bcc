/*
 * Keeps each provider's model list and refresh state in SQLite, and reads them back for listings.
 * A provider's identity is hashed into an inventory key, and that key names its stored entry, its
 * model rows and its slot in the in-memory set of running refreshes. Reads go from
 * entry_for_provider() through load() on the store lane, after which the stored models or the
 * provider's known ones are chosen. A refresh starts with begin_refresh(), is recorded by
 * store_refresh_result() or record_refresh_failure(), and must finish with end_refresh(), since
 * neither recording method frees the key.
 */
#include "tovan/provider_registry/inventory.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <exception>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>
#include "tovan/base/json.hpp"

#include "tovan/base/try.hpp"
#include "tovan/canonical/name_builder.hpp"
#include "tovan/log/log.hpp"
#include "tovan/provider_registry/init.hpp"
#include "tovan/provider_registry/inventory_models.hpp"
#include "tovan/provider_registry/log_target.hpp"
#include "tovan/sqlite/connection_pool.hpp"
#include "tovan/sqlite/transaction.hpp"

#include "inventory_lane.hpp"

namespace tovan::provider_registry::inventory {
namespace {

// The statements run in order, as the index needs its table to exist. last_updated_at is the time
// of the last stored model list and last_refresh_attempt_at that of the last try, so the two
// differ after a failure. ordinal keeps the models in the order they were given. SQLite enforces
// the reference and its cascade only on connections with foreign keys switched on.
constexpr const char* kTables[] = {
    "CREATE TABLE IF NOT EXISTS provider_inventory_entries (\n"
    "    inventory_key TEXT PRIMARY KEY,\n"
    "    provider_id TEXT NOT NULL,\n"
    "    provider_family TEXT NOT NULL,\n"
    "    last_updated_at TEXT,\n"
    "    last_refresh_attempt_at TEXT,\n"
    "    last_refresh_error TEXT,\n"
    "    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,\n"
    "    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP\n"
    ")",
    "CREATE TABLE IF NOT EXISTS provider_inventory_models (\n"
    "    inventory_key TEXT NOT NULL REFERENCES provider_inventory_entries(inventory_key) ON DELETE CASCADE,\n"
    "    ordinal INTEGER NOT NULL,\n"
    "    model_id TEXT NOT NULL,\n"
    "    name TEXT NOT NULL,\n"
    "    family TEXT,\n"
    "    context_limit INTEGER,\n"
    "    reasoning BOOLEAN,\n"
    "    recommended BOOLEAN,\n"
    "    PRIMARY KEY (inventory_key, ordinal)\n"
    ")",
    "CREATE INDEX IF NOT EXISTS idx_provider_inventory_provider_id ON provider_inventory_entries(provider_id)",
};

// The store's and the connection's errors alike, as the registry's error.
constexpr auto db_error = [](const auto& e) -> Error { return to_error(e); };

// A stored time that does not read fails the whole read: a guess would hide a broken row.
Result<std::optional<SystemTime>> time_of(const std::optional<std::string>& text) {
  // NULL is a valid state, a time not recorded yet, and is kept apart from a text that fails to
  // parse.
  if (!text) return std::optional<SystemTime>{};
  TOVAN_TRY(auto time, parse_rfc3339(*text, Rfc3339Reading::lenient));
  return std::optional<SystemTime>(time);
}

}  // namespace

// Can be run again on an existing database, as each statement skips what is already there. For the
// same reason, a column added to the text above does not reach a table that already exists.
sqlite::Result<void> create_tables(sqlite::Connection& c) {
  for (const char* sql : kTables) {
    TOVAN_TRY(auto stmt, c.prepare(sql));
    TOVAN_TRY_VOID((stmt)->execute());
  }
  return {};
}

// SHA-256 over a JSON text of the family and inputs, written as 64 lowercase hex digits; a byte of
// value 10 gives "0a". Secret inputs affect the key without being readable in it. provider_id is
// left out, so two ids with the same family and inputs share one stored entry. Any change to the
// JSON's shape changes the keys and leaves the stored rows unreachable.
std::string inventory_key(const InventoryIdentity& id) {
  Json j;
  j["provider_family"] = id.provider_family;
  j["public_inputs"] = Json::object();
  for (const auto& [k, v] : id.public_inputs) j["public_inputs"][k] = v;
  j["secret_inputs"] = Json::object();
  for (const auto& [k, v] : id.secret_inputs) j["secret_inputs"][k] = v;
  const std::string text = j.dump();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// The pool source and the set of running refreshes sit behind shared pointers, so copies of this
// object agree on which keys are being refreshed. entries_for_providers() relies on that when it
// hands a copy to each task.
ProviderInventory::ProviderInventory(PoolSource pool)
    : pool_(std::make_shared<const PoolSource>(std::move(pool))), refreshing_(std::make_shared<Refreshing>()) {}

// An empty list means every registered provider. Sorting comes before unique(), which drops only
// neighbouring duplicates: b, a, b becomes a, b. The sorted order is also the order of the
// listing.
Task<Result<std::vector<std::string>>> ProviderInventory::target_provider_ids(std::vector<std::string> ids) const {
  if (ids.empty()) {
    TOVAN_CO_TRY(auto all, co_await init::providers());
    for (auto& [m, type] : all) ids.push_back(std::move(m.name));
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  co_return ids;
}

// Two threads: a read of one provider's entry need not wait behind a refresh's write.
// Never destroyed: a job still waiting on the store must not hold up the process's exit.
async::Lane& detail::store_lane() {
  static auto* lane = new async::Lane(2);
  return *lane;
}

// Blocks on the pool and the disk, so entry_for_provider() runs it on the store lane. A key
// without a stored row is not an error: the entry comes back with the given identity, no times and
// no models.
Result<ProviderInventoryEntry> ProviderInventory::load(const InventoryIdentity& id, const std::string& key) const {
  ProviderInventoryEntry e{id.provider_id, id.provider_family, key, {}, {}, {}, {}, false};
  TOVAN_TRY(auto pool_r, (*pool_)());
  auto* pool = pool_r;
  TOVAN_TRY(auto&& conn, pool->acquire(), db_error);
  {
    TOVAN_TRY(auto&& stmt, conn->prepare("SELECT last_updated_at, last_refresh_attempt_at, last_refresh_error FROM "
                               "provider_inventory_entries WHERE inventory_key = ?"), db_error);
    if (auto b = stmt->bind_all(key); !b) return std::unexpected(db_error(b.error()));
    TOVAN_TRY(auto&& has, stmt->step(), db_error);
    if (has) {
      auto row = stmt->row();
      TOVAN_TRY(auto&& updated, row.get<std::optional<std::string>>(0), db_error);
      TOVAN_TRY(auto&& attempt, row.get<std::optional<std::string>>(1), db_error);
      TOVAN_TRY(auto&& error, row.get<std::optional<std::string>>(2), db_error);
      TOVAN_TRY(e.last_updated_at, time_of(updated));
      TOVAN_TRY(e.last_refresh_attempt_at, time_of(attempt));
      e.last_refresh_error = error;
    }
  }
  TOVAN_TRY(auto&& models, conn->prepare("SELECT model_id, name, family, context_limit, reasoning, recommended FROM "
                               "provider_inventory_models WHERE inventory_key = ? ORDER BY ordinal ASC"), db_error);
  if (auto b = models->bind_all(key); !b) return std::unexpected(db_error(b.error()));
  while (true) {
    TOVAN_TRY(auto&& has, models->step(), db_error);
    if (!has) break;
    auto row = models->row();
    InventoryModel m;
    TOVAN_TRY(auto&& model_id, row.get<std::string>(0), db_error);
    TOVAN_TRY(auto&& name, row.get<std::string>(1), db_error);
    TOVAN_TRY(auto&& family, row.get<std::optional<std::string>>(2), db_error);
    TOVAN_TRY(auto&& limit, row.get<std::optional<std::int64_t>>(3), db_error);
    TOVAN_TRY(auto&& reasoning, row.get<std::optional<bool>>(4), db_error);
    TOVAN_TRY(auto&& recommended, row.get<std::optional<bool>>(5), db_error);
    m.model_id = model_id;
    m.name = name;
    m.family = family;
    // The column is signed while the field is unsigned, so a negative value would turn into a huge
    // limit in the cast; -1 would become 18446744073709551615.
    if (limit && *limit < 0) return fail(fmt::format("stored context limit {} of {} is negative", *limit, model_id));
    if (limit) m.context_limit = static_cast<std::uint64_t>(*limit);
    m.reasoning = reasoning;
    m.recommended = recommended.value_or(false);
    e.models.push_back(std::move(m));
  }
  {
    // The running state comes from memory, not from the database, so it does not outlast the
    // process.
    std::shared_lock lock(refreshing_->lock);
    e.refreshing = refreshing_->keys.contains(key);
  }
  return e;
}

// The fallback identity has no inputs, so its key depends on the mapped family name alone, and
// providers that map to the same family then share an entry.
InventoryIdentity identity_of(const ProviderRegistryEntry& entry, std::string_view name) {
  if (entry.inventory_identity_resolver) {
    if (auto identity = (*entry.inventory_identity_resolver)()) return std::move(*identity);
  }
  // A kind without an identity of its own, or whose settings cannot be read now.
  return InventoryIdentity{std::string(name), canonical::name_builder::map_provider_name(name), {}, {}};
}

// An unknown provider gives an empty optional, while other lookup or store failures are errors.
// The message comparison has to match the text that get_from_registry() produces.
Task<Result<std::optional<ProviderInventoryEntry>>> ProviderInventory::entry_for_provider(std::string provider_id) const {
  auto entry = co_await init::get_from_registry(provider_id);
  if (!entry) {
    if (entry.error().message() == "Unknown provider: " + provider_id) co_return std::optional<ProviderInventoryEntry>{};
    co_return std::unexpected(entry.error());
  }
  const InventoryIdentity identity = identity_of(*entry, provider_id);
  // The key is computed here, before the job is handed over. The job itself borrows this and
  // identity, so both must stay alive until the read has finished.
  auto reading = detail::store_lane().run([this, &identity, key = inventory_key(identity)] { return load(identity, key); });
  TOVAN_CO_TRY(auto loaded, co_await std::move(reading));
  // load() returns just what is stored; this step puts the known models in place when no refresh
  // result applies.
  loaded.models = inventory_models_for_entry(loaded, entry->metadata.known_models, identity.provider_family,
                                              entry->supports_refresh);
  co_return std::optional<ProviderInventoryEntry>(std::move(loaded));
}

// For callers that can go on without an entry: a failure is logged and looks the same to them as
// an unknown provider, which is not logged.
Task<std::optional<ProviderInventoryEntry>> ProviderInventory::lookup(std::string provider_id) const {
  auto found = co_await entry_for_provider(provider_id);
  if (found) co_return std::move(*found);
  log::warn(kInventoryLogTarget, "failed to look up provider inventory entry",
            {{"provider", provider_id}, {"error", found.error().message()}});
  co_return std::nullopt;
}

namespace {
// Takes its arguments by value, so the spawned task owns them in its own frame and does not depend
// on the caller's object or strings.
Task<Result<std::optional<ProviderInventoryEntry>>> one(ProviderInventory inventory, std::string id) {
  co_return co_await inventory.entry_for_provider(std::move(id));
}
}  // namespace

// Reads the targets side by side and answers in target order: if b finishes before a, the result
// is still a, b. Unknown ids are left out, and one failed read fails the whole call.
Task<Result<std::vector<ProviderInventoryEntry>>> ProviderInventory::entries_for_providers(
    std::vector<std::string> ids) const {
  namespace asio = boost::asio;
  TOVAN_CO_TRY(auto targets, co_await target_provider_ids(std::move(ids)));
  std::vector<ProviderInventoryEntry> out;
  if (targets.empty()) co_return out;
  auto ex = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(ex, one(*this, std::string()), asio::deferred));
  std::vector<Op> started;
  // A deferred operation does not start here; the group launches them together when it is awaited.
  for (const auto& id : targets) started.push_back(asio::co_spawn(ex, one(*this, id), asio::deferred));
  auto group = asio::experimental::make_parallel_group(std::move(started));
  auto [order, errors, values] = co_await group.async_wait(asio::experimental::wait_for_all(), asio::deferred);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // errors[i] holds an exception that escaped the task, whereas an ordinary failure arrives as
    // the Result in values[i]. The exception has to be checked first, because a task that threw
    // has no result of its own. Something thrown that is not a std::exception keeps the general
    // text.
    if (errors[i]) {
      std::string what = "task ended abnormally";
      try {
        std::rethrow_exception(errors[i]);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      co_return std::unexpected(Error::with_causes("provider inventory task panicked", {what}));
    }
    TOVAN_CO_TRY(auto& r, values[i]);
    if (r) out.push_back(std::move(*r));
  }
  co_return out;
}

// Overwrites the times and the error as well, so a caller that wants to keep last_updated_at has
// to pass the stored value back in. created_at is not in the update list and keeps its first
// value.
Result<> ProviderInventory::upsert_entry(sqlite::Connection& c, const InventoryIdentity& id, const std::string& key,
                                         const std::optional<std::string>& last_updated, const std::string& attempt,
                                         const std::optional<std::string>& error) const {
  TOVAN_TRY(auto&& stmt, c.prepare("INSERT INTO provider_inventory_entries (inventory_key, provider_id, provider_family, "
                         "last_updated_at, last_refresh_attempt_at, last_refresh_error, updated_at) VALUES (?, ?, ?, "
                         "?, ?, ?, CURRENT_TIMESTAMP) ON CONFLICT(inventory_key) DO UPDATE SET provider_id = "
                         "excluded.provider_id, provider_family = excluded.provider_family, last_updated_at = "
                         "excluded.last_updated_at, last_refresh_attempt_at = excluded.last_refresh_attempt_at, "
                         "last_refresh_error = excluded.last_refresh_error, updated_at = CURRENT_TIMESTAMP"), db_error);
  if (auto b = stmt->bind_all(key, id.provider_id, id.provider_family, last_updated, attempt, error); !b) {
    return std::unexpected(db_error(b.error()));
  }
  if (auto r = stmt->execute(); !r) return std::unexpected(db_error(r.error()));
  return {};
}

// Returns false, with nothing written, when a refresh of this key is already running. After true
// the caller owns the reservation and has to give it back with end_refresh(). The set's lock is
// released before the database is touched, so a slow write does not hold up load() for other keys.
Result<bool> ProviderInventory::begin_refresh(const InventoryIdentity& id, const std::string& key) const {
  {
    std::unique_lock lock(refreshing_->lock);
    if (!refreshing_->keys.insert(key).second) return false;
  }
  // The key is reserved only for a refresh that is really under way: a failed read or
  // write hands it back, or no later refresh of the provider could start.
  auto marked = mark_refresh_started(id, key);
  if (!marked) {
    end_refresh(key);
    return std::unexpected(marked.error());
  }
  return true;
}

Result<> ProviderInventory::mark_refresh_started(const InventoryIdentity& id, const std::string& key) const {
  return stamp_attempt(id, key, std::nullopt);
}

// Records a try without claiming new models: the stored last_updated_at is read first and written
// back, because upsert_entry() replaces it. The attempt time becomes now, and a null error clears
// an earlier one.
Result<> ProviderInventory::stamp_attempt(const InventoryIdentity& id, const std::string& key,
                                          const std::optional<std::string>& error) const {
  TOVAN_TRY(auto stored, load(id, key));
  TOVAN_TRY(auto pool_r, (*pool_)());
  auto* pool = pool_r;
  TOVAN_TRY(auto&& conn, pool->acquire_writer(), db_error);
  std::optional<std::string> kept;
  if (stored.last_updated_at) kept = format_rfc3339(*stored.last_updated_at);
  return upsert_entry(*conn, id, key, kept, format_rfc3339(SystemTime(std::chrono::system_clock::now())), error);
}

// Erasing a key that is not in the set does nothing, so a second call is harmless.
void ProviderInventory::end_refresh(const std::string& key) const {
  std::unique_lock lock(refreshing_->lock);
  refreshing_->keys.erase(key);
}

// Replaces the entry and its model list in one transaction, with the commit as the last step, so
// an error on the way returns before it. Both times get refreshed_at and the old error is cleared.
// The entry is written before the models because their rows refer to it. An empty list is valid
// and is stored as a refresh that found no models.
Result<> ProviderInventory::store_refresh_result(const InventoryIdentity& id, const std::string& key,
                                                 const std::vector<InventoryModel>& models,
                                                 SystemTime refreshed_at) const {
  TOVAN_TRY(auto pool_r, (*pool_)());
  auto* pool = pool_r;
  TOVAN_TRY(auto&& conn, pool->acquire_writer(), db_error);
  TOVAN_TRY(auto&& tx, sqlite::Transaction::begin(*conn), db_error);
  const auto when = format_rfc3339(refreshed_at);
  if (auto r = upsert_entry(*conn, id, key, when, when, std::nullopt); !r) return r;
  {
    // The old rows go first: new ones would collide with them on the primary key, and after going
    // from five models to three, ordinals 3 and 4 would remain.
    TOVAN_TRY(auto&& del, conn->prepare("DELETE FROM provider_inventory_models WHERE inventory_key = ?"), db_error);
    if (auto b = del->bind_all(key); !b) return std::unexpected(db_error(b.error()));
    if (auto r = del->execute(); !r) return std::unexpected(db_error(r.error()));
  }
  for (std::size_t i = 0; i < models.size(); ++i) {
    const auto& m = models[i];
    // SQLite integers are signed 64-bit, so 9223372036854775807 is the largest limit that fits. A
    // larger one would be stored as negative, which load() refuses.
    if (m.context_limit && *m.context_limit > static_cast<std::uint64_t>(INT64_MAX)) {
      return fail(fmt::format("context limit of {} does not fit a signed 64-bit integer", m.model_id));
    }
    TOVAN_TRY(auto&& ins, conn->prepare("INSERT INTO provider_inventory_models (inventory_key, ordinal, model_id, name, family, "
                              "context_limit, reasoning, recommended) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"), db_error);
    std::optional<std::int64_t> limit;
    if (m.context_limit) limit = static_cast<std::int64_t>(*m.context_limit);
    // Three states are kept: unset when it is not known, otherwise 0 or 1.
    std::optional<std::int64_t> reasoning;
    if (m.reasoning) reasoning = *m.reasoning ? 1 : 0;
    if (auto b = ins->bind_all(key, static_cast<std::int64_t>(i), m.model_id, m.name, m.family, limit, reasoning,
                               static_cast<std::int64_t>(m.recommended ? 1 : 0));
        !b) {
      return std::unexpected(db_error(b.error()));
    }
    if (auto r = ins->execute(); !r) return std::unexpected(db_error(r.error()));
  }
  if (auto r = tx.commit(); !r) return std::unexpected(db_error(r.error()));
  return {};
}

// The stored models and last_updated_at stay, so readers keep seeing the last good list next to
// the error.
Result<> ProviderInventory::record_refresh_failure(const InventoryIdentity& id, const std::string& key,
                                                   const std::string& error) const {
  return stamp_attempt(id, key, error);
}

#undef TRY_DB

}  // namespace tovan::provider_registry::inventory
