/*
 * Builds the process-wide provider registry on first use and answers lookups, listings, provider
 * creation and clean-up from it. obtain() builds it under the cell's build mutex and keeps it;
 * build_registry() reads the TLS settings, registers the built-in providers, attaches the sign-in
 * hooks and then loads the declarative definitions. After that each RegistryCell guards its
 * registry with a reader-writer lock, and callers get copies of entries, so no registry lock is
 * held while a constructor or hook runs. A refresh changes the registry in place, whereas
 * reset_registry() drops it so that the next caller builds another.
 */
#include "tovan/provider_registry/init.hpp"

#include <mutex>
#include <set>

#include <fmt/format.h>

#include "tovan/base/try.hpp"
#include "tovan/config/config.hpp"
#include "tovan/log/log.hpp"
#include "tovan/os/long_lived_heap.hpp"
#include "tovan/provider_registry/builtin_constructors.hpp"
#include "tovan/provider_registry/declarative_providers.hpp"
#include "tovan/provider_registry/log_target.hpp"
#include "tovan/provider_registry/predefined_definitions.hpp"
#include "tovan/provider_registry/sign_in_state.hpp"

namespace tovan::provider_registry {
namespace {

constexpr const char* kHookNames[] = {"github_copilot", "databricks",    "databricks_v2", "kimi_code",
                                      "chatgpt_codex",  "gemini_oauth", "xai_oauth",     "huggingface"};

// build_mutex guards the pointer, not the registry behind it, which has a lock of its own. built
// is null until a build succeeds, and again after reset_registry().
struct Cell {
  std::mutex build_mutex;
  std::shared_ptr<init::RegistryCell> built;
};
// Never destroyed: the registry holds only memory, which the process's end gives back
// without walking every entry.
Cell& cell() {
  static Cell* const c = new Cell;
  return *c;
}

// mutex guards both fields. told holds the full failure texts already passed to warn, so a file
// whose failure text changes is reported again.
struct FailureWarning {
  std::mutex mutex;
  std::function<void(std::string_view)> warn;
  std::set<std::string> told;
};
FailureWarning& failure_warning() {
  static FailureWarning* const w = new FailureWarning;
  return *w;
}

// A refresh reads the folder again; the person hears of each broken file once. True
// when the person was told, now or before.
bool tell_skipped_file(const std::string& failure) {
  auto& w = failure_warning();
  std::lock_guard lock(w.mutex);
  // Without a callback the failure is not added to told, so a callback set later can still report
  // it on the next load.
  if (!w.warn) return false;
  // The callback runs under this mutex, and also under the build mutex or the registry's write
  // lock, depending on who is loading. It must not call back into the registry or into
  // set_custom_provider_warning(), since one thread cannot take these locks twice.
  if (w.told.insert(failure).second) w.warn("Skipping custom provider file: " + failure);
  return true;
}

// An error from the configuration counts as an absent setting, so load_tls_settings() has one kind
// of missing value to handle.
std::optional<std::string> tls_param(std::string_view key) {
  auto v = config::Config::global().get_param<std::string>(key);
  if (!v) return std::nullopt;
  return *v;
}

// The mutex stays held for the whole build, so callers that arrive together wait for one build and
// share its result. A failed build stores nothing, and the next call tries again.
Result<std::shared_ptr<init::RegistryCell>> obtain() {
  auto& c = cell();
  std::lock_guard lock(c.build_mutex);
  if (c.built) return c.built;
  // Kept for the process's life, and built during a session's set-up while turns run.
  os::LongLivedHeap apart;
  TOVAN_TRY(auto registry, init::build_registry());
  auto built = std::make_shared<init::RegistryCell>();
  built->registry = std::move(registry);
  c.built = built;
  return built;
}

// Takes the lookup's Result as it is, so an error from get_from_registry() goes back to the caller
// before a constructor is reached.
Task<Result<ProviderPtr>> create_entry(Result<ProviderRegistryEntry> entry, ExtensionList ext,
                                       std::optional<WorkingFolderContext> ctx) {
  TOVAN_CO_TRY_VOID(entry);
  // The entry and the constructor pointer stay in the coroutine frame across the co_await, so a
  // refresh that erases the entry meanwhile does not take them away.
  const ProviderRegistryEntry e = std::move(*entry);
  SharedConstructor ctor = e.constructor;
  auto tls = e.tls_settings;
  co_return co_await (*ctor)(std::move(ext), std::move(ctx), std::move(tls), false);
}

}  // namespace

namespace init {

std::optional<ProviderRegistryEntry> RegistryCell::entry(const std::string& name) {
  {
    // Only a deferred entry needs the write lock; a built one is read beside other readers.
    std::shared_lock read(lock);
    if (!registry.is_deferred(name)) {
      const auto* found = registry.find(name);
      return found ? std::optional(*found) : std::nullopt;
    }
  }
  // The registry may have changed between the two locks, so the name is looked up afresh: another
  // thread may have built the entry, or a refresh may have removed it.
  std::unique_lock write(lock);
  const auto* found = [&] {
    os::LongLivedHeap apart;
    return registry.find(name);
  }();
  return found ? std::optional(*found) : std::nullopt;
}

namespace {

std::vector<ProviderRegistryEntry> copy_entries(const std::unordered_map<std::string, ProviderRegistryEntry>& built) {
  std::vector<ProviderRegistryEntry> out;
  out.reserve(built.size());
  for (const auto& [name, e] : built) out.push_back(e);
  return out;
}

}  // namespace

std::vector<ProviderRegistryEntry> RegistryCell::all_entries() {
  {
    // Listings come with every session's set-up and listing, each on a runtime worker:
    // once nothing is deferred they copy beside each other, not one at a time.
    std::shared_lock read(lock);
    if (!registry.has_deferred()) return copy_entries(registry.built());
  }
  // registry.all() may build deferred entries and so change the registry, which calls for the
  // write lock and the long-lived heap. The caller's copies are made after that heap scope has
  // ended, but still under the lock.
  std::unique_lock write(lock);
  const auto& built = [&]() -> const auto& {
    os::LongLivedHeap apart;
    return registry.all();
  }();
  return copy_entries(built);
}

}  // namespace init

Result<std::filesystem::path> custom_providers_dir() { return config_path("custom_providers"); }

namespace init {

// Certificate and key count as a pair: one without the other is an error. A CA path may stand
// alone, which gives settings with no certificate and no key. With none of the three set the
// result is an empty optional, not an error.
Result<std::optional<ProviderTlsSettings>> load_tls_settings() {
  auto cert = tls_param("TOVAN_CLIENT_CERT_PATH");
  auto key = tls_param("TOVAN_CLIENT_KEY_PATH");
  if (cert && !key) {
    return fail("Client certificate provided (TOVAN_CLIENT_CERT_PATH) but no private key (TOVAN_CLIENT_KEY_PATH)");
  }
  if (key && !cert) {
    return fail("Client private key provided (TOVAN_CLIENT_KEY_PATH) but no certificate (TOVAN_CLIENT_CERT_PATH)");
  }
  auto ca = tls_param("TOVAN_CA_CERT_PATH");
  if (!cert && !ca) return std::optional<ProviderTlsSettings>{};
  return std::optional<ProviderTlsSettings>(ProviderTlsSettings{cert, key, ca});
}

// Needs exclusive access to the registry: build_registry() passes one that is still local, and
// refresh_custom_providers() holds the write lock. A folder that cannot be read is returned as an
// error, but by then the predefined providers are registered and the reason is kept in
// custom_load_error.
Result<> load_custom_providers(ProviderRegistry& registry) {
  auto dir = custom_providers_dir();
  Result<CustomProviderFiles> user = dir ? load_custom_providers_dir(*dir) : std::unexpected(dir.error());
  // The predefined definitions do not depend on the user's folder.
  for (auto name : predefined_provider_names()) register_predefined(registry, name);
  registry.custom_load_error_told = false;
  if (!user) {
    registry.custom_load_error = user.error().display_chain();
    return std::unexpected(user.error());
  }
  // A broken file hides only its own provider; the others are registered.
  registry.custom_load_error.reset();
  if (!user->failures.empty()) {
    std::string joined;
    bool told = true;
    for (const auto& failure : user->failures) {
      log::warn(kInitLogTarget, "Skipping custom provider file: " + failure);
      // The call stands first in the && so that it runs for each failure, even after one could not
      // be told. With results true, false, true, told ends as false, and unknown_provider_note()
      // may still name the failures.
      told = tell_skipped_file(failure) && told;
      joined += (joined.empty() ? "" : "; ") + failure;
    }
    registry.custom_load_error = std::move(joined);
    registry.custom_load_error_told = told;
  }
  for (auto& d : user->definitions) register_declarative(registry, std::move(d), ProviderType::Custom);
  return {};
}

namespace {

// The registry once it was built; nothing builds it here.
std::shared_ptr<RegistryCell> built_cell() {
  auto& c = cell();
  std::lock_guard lock(c.build_mutex);
  return c.built;
}

}  // namespace

std::optional<std::string> custom_providers_load_error() {
  std::shared_ptr<RegistryCell> built = built_cell();
  if (!built) return std::nullopt;
  std::shared_lock lock(built->lock);
  return built->registry.custom_load_error;
}

// Replaces the earlier callback; an empty function turns the warnings off. The failures already
// told are remembered, so a new callback does not hear them again.
void set_custom_provider_warning(std::function<void(std::string_view)> warn) {
  auto& w = failure_warning();
  std::lock_guard lock(w.mutex);
  w.warn = std::move(warn);
}

std::optional<std::string> unknown_provider_note(const Error& creation_error, std::string_view name) {
  if (creation_error.message() != "Unknown provider: " + std::string(name)) return std::nullopt;
  std::shared_ptr<RegistryCell> built = built_cell();
  if (!built) return std::nullopt;
  std::shared_lock lock(built->lock);
  // Files the person was warned about are not named a second time.
  const auto& registry = built->registry;
  if (!registry.custom_load_error || registry.custom_load_error_told) return std::nullopt;
  return "Custom providers were not loaded: " + *registry.custom_load_error;
}

// The TLS settings come first, so a half-set pair ends the build before anything is registered. A
// failure to load custom providers is logged and the build goes on, which keeps the built-in
// providers usable.
Result<ProviderRegistry> build_registry() {
  auto tls = load_tls_settings();
  // The reason goes in the one text a user is shown: the context alone does not say which setting is missing.
  if (!tls) return std::unexpected(Error("failed to load provider TLS config: " + tls.error().message()));
  ProviderRegistry registry;
  registry.tls_settings = *tls;
  register_builtin_providers(registry);
  for (const char* name : kHookNames) registry.set_cleanup_hook(name, sign_in_cleanup_hook(name));
  if (auto loaded = load_custom_providers(registry); !loaded) {
    log::warn(kInitLogTarget, "Failed to load custom providers: " + loaded.error().display_chain());
  }
  return registry;
}

// Holders of the old shared_ptr keep using that registry; later calls to obtain() build a new one.
void reset_registry() {
  auto& c = cell();
  std::lock_guard lock(c.build_mutex);
  c.built.reset();
}

Task<Result<std::shared_ptr<RegistryCell>>> get_registry() { co_return obtain(); }

Task<Result<ProviderRegistryEntry>> get_from_registry(std::string name) {
  TOVAN_CO_TRY(auto reg, obtain());
  auto found = (reg)->entry(name);
  // The exact text matters: unknown_provider_note() and ProviderInventory::entry_for_provider()
  // compare against it to tell an unknown name from other failures.
  if (!found) co_return fail("Unknown provider: " + name);
  co_return std::move(*found);
}

Task<Result<ProviderPtr>> create(std::string name, ExtensionList extensions) {
  auto entry = co_await get_from_registry(std::move(name));
  co_return co_await create_entry(std::move(entry), std::move(extensions), std::nullopt);
}

Task<Result<ProviderPtr>> create_with_working_folder(std::string name, ExtensionList extensions,
                                                     WorkingFolderContext context) {
  auto entry = co_await get_from_registry(std::move(name));
  co_return co_await create_entry(std::move(entry), std::move(extensions), std::move(context));
}

Task<Result<std::vector<std::pair<ProviderMetadata, ProviderType>>>> providers() {
  TOVAN_CO_TRY(auto reg, obtain());
  std::vector<std::pair<ProviderMetadata, ProviderType>> out;
  // all_entries() returns copies, so moving the metadata out leaves the registry as it was.
  for (auto& entry : (reg)->all_entries()) out.emplace_back(std::move(entry.metadata), entry.provider_type);
  co_return out;
}

// An unknown name and an entry without a hook both count as success with nothing to do. The hook
// is copied out first, so it is awaited without any hold on the registry.
Task<Result<>> run_entry_hook(std::string name) {
  SharedCleanupHook hook;
  {
    TOVAN_CO_TRY(auto reg, obtain());
    if (auto found = (reg)->entry(name)) hook = found->cleanup_hook;
  }
  if (!hook) co_return Result<>{};
  co_return co_await (*hook)();
}

Task<Result<>> refresh_custom_providers() {
  TOVAN_CO_TRY(auto reg, obtain());
  auto& cell = *reg;
  {
    std::unique_lock lock(cell.lock);
    // Loading registers what it finds but removes nothing, so without this step a provider whose
    // file was deleted would stay listed.
    cell.registry.erase_if([](const std::string& name) { return name.starts_with("custom_"); });
  }
  Result<> loaded;
  {
    std::unique_lock lock(cell.lock);
    loaded = load_custom_providers(cell.registry);
  }
  if (!loaded) {
    log::warn(kInitLogTarget, "Failed to refresh custom providers: " + loaded.error().display_chain());
    co_return loaded;
  }
  log::info(kInitLogTarget, "Custom providers refreshed");
  co_return Result<>{};
}

}  // namespace init
}  // namespace tovan::provider_registry
