#pragma once
// The table of provider kinds: per kind its description, how to build one, who its account
// is for the model inventory, whether it is configured, and how to forget its sign-in.
// Entries share their function objects; cloning an entry copies only data.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tovan/async/task.hpp"
#include "tovan/base/error.hpp"
#include "tovan/extension/extension_config.hpp"
#include "tovan/http/http_client.hpp"
#include "tovan/provider/provider.hpp"
#include "tovan/provider/provider_metadata.hpp"

namespace tovan::provider_registry {

using provider::ConfigKey;
using provider::ProviderMetadata;
using provider::ProviderPtr;
using async::Task;

// Client certificate, key and extra CA paths for every provider HTTP client.
using ProviderTlsSettings = http::TlsConfig;

// The folder an agent-running kind works in.
struct WorkingFolderContext {
  std::string folder;
  bool flag = false;
};

enum class ProviderType : std::uint8_t { Preferred = 0, Builtin = 1, Declarative = 2, Custom = 3 };
// "Preferred", "Builtin", "Declarative", "Custom".
std::string_view to_string(ProviderType type);

// Who a provider's account is, as far as the model inventory cares.
struct InventoryIdentity {
  std::string provider_id;
  std::string provider_family;
  std::map<std::string, std::string> public_inputs;
  std::map<std::string, std::string> secret_inputs;

  friend bool operator==(const InventoryIdentity&, const InventoryIdentity&) = default;
};

using ExtensionList = std::vector<extension::ExtensionConfig>;
using ProviderConstructor = std::function<Task<Result<ProviderPtr>>(
    ExtensionList, std::optional<WorkingFolderContext>, std::optional<ProviderTlsSettings>, bool)>;
using ConfiguredCheck = std::function<bool()>;
using InventoryIdentityResolver = std::function<Result<InventoryIdentity>()>;
using ProviderCleanupHook = std::function<Task<Result<>>()>;

using SharedConstructor = std::shared_ptr<const ProviderConstructor>;
using SharedConfiguredCheck = std::shared_ptr<const ConfiguredCheck>;
using SharedIdentityResolver = std::shared_ptr<const InventoryIdentityResolver>;
using SharedCleanupHook = std::shared_ptr<const ProviderCleanupHook>;

// Every required key without a default yields a value (secrets through the secret lookup).
bool config_keys_configured(const std::vector<ConfigKey>& keys);
// The kind's name as id and family; each key's current value that is set and not empty.
InventoryIdentity default_inventory_identity(std::string_view name, const std::vector<ConfigKey>& keys);

struct InventorySpec {
  // The kind's own resolver, or default_resolver_marker().
  SharedIdentityResolver resolver;
  SharedConfiguredCheck check;
  bool supports_refresh = false;

  // Identity and check from looking the agent's program up on the search paths.
  static InventorySpec acp_agent(std::string provider_name, std::string command, bool supports_refresh);
  // Stands for "the default resolver"; compared by identity, never called.
  static const SharedIdentityResolver& default_resolver_marker();

  struct Resolved {
    SharedIdentityResolver resolver;
    SharedConfiguredCheck check;
    bool supports_refresh = false;
  };
  static Resolved resolve(const ProviderMetadata& metadata, const std::optional<InventorySpec>& spec);
};

struct ProviderRegistryEntry {
  ProviderMetadata metadata;
  std::optional<ProviderTlsSettings> tls_settings;
  SharedConstructor constructor;
  SharedIdentityResolver inventory_identity_resolver;
  SharedConfiguredCheck configured_check;
  SharedCleanupHook cleanup_hook;  // null when the kind keeps no sign-in state
  bool supports_refresh = false;
  bool toolshim = false;
  ProviderType provider_type = ProviderType::Builtin;

  // Runs the constructor on the plain creation path.
  [[nodiscard]] Task<Result<ProviderPtr>> create(ExtensionList extensions) const;
  // The same, working in `folder`.
  [[nodiscard]] Task<Result<ProviderPtr>> create_with_working_dir(ExtensionList extensions, std::string folder) const;
  // The default construction: the program's own folder and, for kinds that take their
  // model from the configuration, the agent's own model instead.
  [[nodiscard]] Task<Result<ProviderPtr>> create_ignoring_configured_model(ExtensionList extensions) const;
  [[nodiscard]] Task<Result<ProviderPtr>> create_default(ExtensionList extensions) const {
    return create_ignoring_configured_model(std::move(extensions));
  }
};

// Wraps a construction that finishes before any waiting.
SharedConstructor immediate_constructor(std::function<Result<ProviderPtr>(
    ExtensionList, std::optional<WorkingFolderContext>, std::optional<ProviderTlsSettings>, bool)>
                                            build);

// The entry the registry keeps for a kind: the spec resolved against the metadata.
ProviderRegistryEntry make_registry_entry(ProviderMetadata metadata, SharedConstructor constructor,
                                          const std::optional<InventorySpec>& spec, bool toolshim, ProviderType type,
                                          std::optional<ProviderTlsSettings> tls);

// An entry described now and built at its first look-up: a turn asks for one kind, so the
// others' metadata (their known models looked up in the catalog) is never made.
using EntryBuilder = std::function<ProviderRegistryEntry()>;

class ProviderRegistry {
public:
  std::optional<ProviderTlsSettings> tls_settings;
  // The files of the custom providers folder that the last load left out, and why.
  std::optional<std::string> custom_load_error;
  // Whether the person was told of each of those already (the front end's warning).
  bool custom_load_error_told = false;

  // Inserts under the metadata's name, replacing an entry of that name.
  void register_provider(ProviderMetadata metadata, SharedConstructor constructor,
                         std::optional<InventorySpec> spec, bool toolshim, ProviderType type);
  // Registers `name`, replacing an entry of that name; `build` runs at the entry's first look-up.
  void defer(std::string name, EntryBuilder build);
  // Ignored when no entry has the name.
  void set_cleanup_hook(std::string_view name, SharedCleanupHook hook);
  // Puts a fully built entry in place under its metadata's name.
  void insert(ProviderRegistryEntry entry);

  // The entry of that name, built now if it was deferred; null when none has the name.
  const ProviderRegistryEntry* find(std::string_view name);
  // Whether `find` would have to build the entry.
  [[nodiscard]] bool is_deferred(std::string_view name) const;
  [[nodiscard]] bool has_deferred() const { return !deferred_.empty(); }
  // Every entry, the deferred ones built first.
  const std::unordered_map<std::string, ProviderRegistryEntry>& all();
  // The entries built so far: every entry once `has_deferred` is false.
  [[nodiscard]] const std::unordered_map<std::string, ProviderRegistryEntry>& built() const { return entries_; }
  // Drops every entry, built or not, whose name the predicate accepts.
  void erase_if(const std::function<bool(const std::string&)>& drop);

private:
  struct Deferred {
    std::shared_ptr<const EntryBuilder> build;
    SharedCleanupHook cleanup_hook;
  };
  ProviderRegistryEntry& build(std::unordered_map<std::string, Deferred>::iterator it);

  std::unordered_map<std::string, ProviderRegistryEntry> entries_;
  std::unordered_map<std::string, Deferred> deferred_;
};

}  // namespace tovan::provider_registry
