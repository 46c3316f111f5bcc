/*
 * Keeps the table of providers by name, with what is needed to construct each one, check its
 * configuration and identify it for the inventory. An entry arrives ready made or deferred. A
 * deferred one has a placeholder in entries_ and its builder in deferred_, and the first find() of
 * its name, or a call to all(), runs the builder and fills the placeholder. A name present in
 * deferred_ therefore means that its entry is not yet usable. Resolvers and checks come from the
 * provider's InventorySpec, with defaults based on its configuration keys filling the gaps.
 */
#include "tovan/provider_registry/provider_registry.hpp"

#include <mutex>

#include "tovan/base/try.hpp"
#include "tovan/config/config.hpp"
#include "tovan/search_paths/search_paths.hpp"

namespace tovan::provider_registry {
namespace {

// A configuration key's value as JSON: secrets through the secret lookup.
config::ConfigResult<Json> read_key(const ConfigKey& key) {
  const auto& cfg = config::Config::global();
  if (key.secret) return cfg.get_secret<Json>(key.name);
  return cfg.get_param<Json>(key.name);
}

}  // namespace

std::string_view to_string(ProviderType type) {
  switch (type) {
    case ProviderType::Preferred:
      return "Preferred";
    case ProviderType::Builtin:
      return "Builtin";
    case ProviderType::Declarative:
      return "Declarative";
    case ProviderType::Custom:
      return "Custom";
  }
  return "Builtin";
}

// Only required keys without a default are looked up, so a list with none of these gives true. A
// key passes when its look-up succeeds, whatever the value.
bool config_keys_configured(const std::vector<ConfigKey>& keys) {
  for (const auto& key : keys) {
    if (!key.required || key.default_value) continue;
    if (!read_key(key)) return false;
  }
  return true;
}

// Keys that are unreadable, null or empty are left out, so clearing a value to an empty string
// gives the same identity as never setting it. Strings go in as they are and other values as JSON
// text: the number 8080 becomes "8080". Secrets are kept in a map of their own.
InventoryIdentity default_inventory_identity(std::string_view name, const std::vector<ConfigKey>& keys) {
  InventoryIdentity id{std::string(name), std::string(name), {}, {}};
  for (const auto& key : keys) {
    auto value = read_key(key);
    if (!value || value->is_null()) continue;
    std::string text = value->is_string() ? value->get<std::string>() : value->dump();
    if (text.empty()) continue;
    (key.secret ? id.secret_inputs : id.public_inputs)[key.name] = std::move(text);
  }
  return id;
}

// Stands for "use the provider's default". resolve() compares the pointer, not the function, so
// each call must return this one shared object.
const SharedIdentityResolver& InventorySpec::default_resolver_marker() {
  static const SharedIdentityResolver marker = std::make_shared<const InventoryIdentityResolver>(
      []() -> Result<InventoryIdentity> { return fail("the default-resolver marker is never called"); });
  return marker;
}

// The path found for the command is part of the identity, so the identity changes when the command
// moves. Both closures search again at each call, which lets them notice a command installed after
// registration.
InventorySpec InventorySpec::acp_agent(std::string provider_name, std::string command, bool supports_refresh) {
  auto resolver = std::make_shared<const InventoryIdentityResolver>(
      [provider_name, command]() -> Result<InventoryIdentity> {
        TOVAN_TRY(auto found, search_paths::SearchPaths::builder().with_npm().resolve(command));
        InventoryIdentity id{provider_name, provider_name, {}, {}};
        id.public_inputs["command"] = found.string();
        return id;
      });
  auto check = std::make_shared<const ConfiguredCheck>(
      [command]() { return search_paths::SearchPaths::builder().with_npm().resolve(command).has_value(); });
  return InventorySpec{std::move(resolver), std::move(check), supports_refresh};
}

// Without a spec the entry gets both defaults and no refresh support. With one, the resolver and
// the check are filled in separately: a spec may bring its own check and still use the default
// resolver, by leaving it null or setting the marker.
InventorySpec::Resolved InventorySpec::resolve(const ProviderMetadata& metadata,
                                               const std::optional<InventorySpec>& spec) {
  // The closures copy the name and keys because they outlive the metadata reference;
  // make_registry_entry moves from that object right after this call.
  auto default_resolver = std::make_shared<const InventoryIdentityResolver>(
      [name = metadata.name, keys = metadata.config_keys]() -> Result<InventoryIdentity> {
        return default_inventory_identity(name, keys);
      });
  auto default_check =
      std::make_shared<const ConfiguredCheck>([keys = metadata.config_keys]() { return config_keys_configured(keys); });
  if (!spec) return Resolved{std::move(default_resolver), std::move(default_check), false};
  Resolved r;
  r.resolver = (!spec->resolver || spec->resolver == default_resolver_marker()) ? std::move(default_resolver)
                                                                                 : spec->resolver;
  r.check = spec->check ? spec->check : std::move(default_check);
  r.supports_refresh = spec->supports_refresh;
  return r;
}

Task<Result<ProviderPtr>> ProviderRegistryEntry::create(ExtensionList extensions) const {
  // Keep the constructor alive across the wait even if the entry goes.
  SharedConstructor ctor = constructor;
  auto tls = tls_settings;
  co_return co_await (*ctor)(std::move(extensions), std::nullopt, std::move(tls), false);
}

Task<Result<ProviderPtr>> ProviderRegistryEntry::create_with_working_dir(ExtensionList extensions,
                                                                         std::string folder) const {
  SharedConstructor ctor = constructor;
  auto tls = tls_settings;
  WorkingFolderContext context{std::move(folder), false};
  co_return co_await (*ctor)(std::move(extensions), std::move(context), std::move(tls), false);
}

// Differs from create() only in the last argument, which is true here.
Task<Result<ProviderPtr>> ProviderRegistryEntry::create_ignoring_configured_model(ExtensionList extensions) const {
  SharedConstructor ctor = constructor;
  auto tls = tls_settings;
  co_return co_await (*ctor)(std::move(extensions), std::nullopt, std::move(tls), true);
}

namespace {
// Taking the result by value places it in the coroutine's frame, where it outlives the call.
Task<Result<ProviderPtr>> ready_provider(Result<ProviderPtr> value) { co_return value; }
}  // namespace

// Wraps a plain function as a constructor. The closure is not itself a coroutine, so an exception
// from build leaves the call directly and not through the task.
SharedConstructor immediate_constructor(std::function<Result<ProviderPtr>(
    ExtensionList, std::optional<WorkingFolderContext>, std::optional<ProviderTlsSettings>, bool)>
                                            build) {
  return std::make_shared<const ProviderConstructor>(
      [build = std::move(build)](ExtensionList ext, std::optional<WorkingFolderContext> ctx,
                                 std::optional<ProviderTlsSettings> tls, bool flag) -> Task<Result<ProviderPtr>> {
        // All the work happens now; the task only hands the result over.
        return ready_provider(build(std::move(ext), std::move(ctx), std::move(tls), flag));
      });
}

ProviderRegistryEntry make_registry_entry(ProviderMetadata metadata, SharedConstructor constructor,
                                          const std::optional<InventorySpec>& spec, bool toolshim, ProviderType type,
                                          std::optional<ProviderTlsSettings> tls) {
  // Must come before metadata is moved below, since the defaults copy its name and keys.
  auto resolved = InventorySpec::resolve(metadata, spec);
  ProviderRegistryEntry entry;
  entry.metadata = std::move(metadata);
  entry.tls_settings = std::move(tls);
  entry.constructor = std::move(constructor);
  entry.inventory_identity_resolver = std::move(resolved.resolver);
  entry.configured_check = std::move(resolved.check);
  entry.supports_refresh = resolved.supports_refresh;
  entry.toolshim = toolshim;
  entry.provider_type = type;
  return entry;
}

// The entry gets a copy of the registry's TLS settings as they are now; changing them later does
// not reach entries already registered.
void ProviderRegistry::register_provider(ProviderMetadata metadata, SharedConstructor constructor,
                                         std::optional<InventorySpec> spec, bool toolshim, ProviderType type) {
  insert(make_registry_entry(std::move(metadata), std::move(constructor), spec, toolshim, type, tls_settings));
}

// Replaces an earlier entry of the same name and drops its pending builder. If the builder stayed,
// the next find() would run it and overwrite the new entry.
void ProviderRegistry::insert(ProviderRegistryEntry entry) {
  // Copied out first, because the entry it belongs to is moved from below.
  auto name = entry.metadata.name;
  deferred_.erase(name);
  entries_.insert_or_assign(std::move(name), std::move(entry));
}

void ProviderRegistry::defer(std::string name, EntryBuilder build) {
  // The entry takes its place in the table now, so listings keep the order of registration.
  ProviderRegistryEntry placeholder;
  placeholder.metadata.name = name;
  entries_.insert_or_assign(name, std::move(placeholder));
  // The null hook means none has been set. Deferring a name again replaces its builder and also
  // drops a hook set for the earlier one.
  deferred_.insert_or_assign(std::move(name), Deferred{std::make_shared<const EntryBuilder>(std::move(build)), nullptr});
}

// While a builder is pending the hook is kept beside it, because build() overwrites the whole
// placeholder and a hook stored there would be lost. An unknown name is ignored.
void ProviderRegistry::set_cleanup_hook(std::string_view name, SharedCleanupHook hook) {
  const std::string key(name);
  if (auto d = deferred_.find(key); d != deferred_.end()) {
    d->second.cleanup_hook = std::move(hook);
  } else if (auto it = entries_.find(key); it != entries_.end()) {
    it->second.cleanup_hook = std::move(hook);
  }
}

ProviderRegistryEntry& ProviderRegistry::build(std::unordered_map<std::string, Deferred>::iterator it) {
  // Runs before either map is changed, so if the builder throws, the entry stays deferred and a
  // later look-up tries again.
  ProviderRegistryEntry entry = (*it->second.build)();
  // A hook set while the entry was pending wins over one the builder supplied.
  if (it->second.cleanup_hook) entry.cleanup_hook = std::move(it->second.cleanup_hook);
  // Kept under the name it was registered by, which is the one look-ups use.
  ProviderRegistryEntry& slot = entries_[it->first];
  // Destroys the key that it->first refers to, so the slot had to be found before this.
  deferred_.erase(it);
  slot = std::move(entry);
  return slot;
}

// Not const, since looking up a deferred name builds it. The pointer stays valid while other
// providers are added, because unordered_map does not move its elements, but not after erase_if()
// drops this one.
const ProviderRegistryEntry* ProviderRegistry::find(std::string_view name) {
  const std::string key(name);
  if (auto d = deferred_.find(key); d != deferred_.end()) return &build(d);
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

bool ProviderRegistry::is_deferred(std::string_view name) const { return deferred_.contains(std::string(name)); }

// Builds what is pending first, so no placeholder is handed out. Each build() erases the element
// it was given, which is why the loop keeps taking the first and comes to an end.
const std::unordered_map<std::string, ProviderRegistryEntry>& ProviderRegistry::all() {
  while (!deferred_.empty()) build(deferred_.begin());
  return entries_;
}

// A deferred name is in both maps, so drop is asked about it twice and must answer the same each
// time; otherwise a placeholder or a builder would be left without the other.
void ProviderRegistry::erase_if(const std::function<bool(const std::string&)>& drop) {
  std::erase_if(entries_, [&](const auto& kv) { return drop(kv.first); });
  std::erase_if(deferred_, [&](const auto& kv) { return drop(kv.first); });
}

}  // namespace tovan::provider_registry
