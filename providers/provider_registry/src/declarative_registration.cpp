/*
 * Turns a declarative provider config into a registry entry. register_declarative and
 * register_predefined hand the registry a closure, and running it calls declarative_entry, which
 * derives metadata, constructor, identity resolver and configured check from one config. The kind
 * chosen by declarative_kind picks the base metadata and the construction path: Anthropic, Ollama
 * and Hugging Face are built directly, the rest through a mutex-guarded table shared by the
 * process. That table is read when a provider is constructed, not when it is registered, so a
 * constructor may be installed after registration.
 */
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "tovan/base/json.hpp"
#include "tovan/base/try.hpp"
#include "tovan/config/config.hpp"
#include "tovan/config/model_settings.hpp"
#include "tovan/provider_registry/builtin_constructors.hpp"
#include "tovan/provider_registry/builtin_metadata.hpp"
#include "tovan/provider_registry/declarative_providers.hpp"
#include "tovan/provider_registry/env_resolution.hpp"
#include "tovan/provider_registry/huggingface_tokens.hpp"
#include "tovan/provider_registry/predefined_definitions.hpp"

namespace tovan::provider_registry {
namespace {


// Keyed by the integer value of the kind. Values are shared pointers so via_seam can copy one out
// under the mutex and go on using it after an uninstall.
struct Seams {
  std::mutex mutex;
  std::unordered_map<int, std::shared_ptr<const DeclarativeConstructor>> constructors;
};
Seams& seams() {
  // A function-local static is created on first use, with thread-safe initialisation, so
  // installing from another file's static initialiser does not depend on initialisation order.
  static Seams s;
  return s;
}

std::string kind_label(DeclarativeKind kind) {
  switch (kind) {
    case DeclarativeKind::Anthropic:
      return "Anthropic";
    case DeclarativeKind::Ollama:
      return "Ollama";
    case DeclarativeKind::HuggingFace:
      return "Hugging Face";
    case DeclarativeKind::OllamaCloud:
      return "Ollama Cloud";
    case DeclarativeKind::OpenAiCompatible:
      return "OpenAI-compatible";
  }
  // Reached only when kind holds a value that matches none of the cases.
  return "OpenAI-compatible";
}

// Looks the constructor up at call time and fails with a not-built error naming the kind when none
// is installed. Parameters are taken by value so that they live in the coroutine frame across
// suspension.
Task<Result<ProviderPtr>> via_seam(DeclarativeKind kind, DeclarativeProviderConfig d, ExtensionList ext,
                                   std::optional<WorkingFolderContext> ctx, std::optional<ProviderTlsSettings> tls,
                                   bool flag) {
  std::shared_ptr<const DeclarativeConstructor> ctor;
  {
    // The lock covers only the lookup and the pointer copy. It must be released before the
    // co_await below, since a coroutine may resume on another thread and a mutex has to be
    // unlocked by the thread that locked it.
    auto& s = seams();
    std::lock_guard lock(s.mutex);
    auto it = s.constructors.find(static_cast<int>(kind));
    if (it != s.constructors.end()) ctor = it->second;
  }
  if (!ctor) {
    // Resolution still comes first, so its message wins over the missing engine.
    TOVAN_CO_TRY_VOID(resolve_env_vars(d));
    co_return std::unexpected(not_built_error(kind_label(kind)));
  }
  // Awaiting here, rather than handing back the inner task, keeps ctor in this frame until that
  // task finishes, even if the table entry is replaced meanwhile.
  co_return co_await (*ctor)(std::move(d), std::move(ext), std::move(ctx), std::move(tls), flag);
}

// The lambda is not mutable, so its captured config stays const and the same constructor can be
// called repeatedly from the same starting config.
SharedConstructor constructor_for(DeclarativeKind kind, DeclarativeProviderConfig d) {
  return std::make_shared<const ProviderConstructor>(
      [kind, d = std::move(d)](ExtensionList ext, std::optional<WorkingFolderContext> ctx,
                               std::optional<ProviderTlsSettings> tls, bool flag) -> Task<Result<ProviderPtr>> {
        switch (kind) {
          case DeclarativeKind::Anthropic:
            return construct_anthropic_provider(d, std::move(tls));
          case DeclarativeKind::Ollama:
            return construct_ollama_provider(d, std::move(tls));
          case DeclarativeKind::HuggingFace:
            return construct_huggingface_provider(d, std::move(tls));
          // OllamaCloud and OpenAiCompatible land here. Only this path passes on the extensions,
          // the working folder and the flag; the direct constructors get just the config and TLS
          // settings.
          default:
            return via_seam(kind, d, std::move(ext), std::move(ctx), std::move(tls), flag);
        }
      });
}

ProviderMetadata base_metadata(DeclarativeKind kind) {
  switch (kind) {
    case DeclarativeKind::Anthropic:
      return metadata::anthropic();
    case DeclarativeKind::Ollama:
      return metadata::ollama();
    case DeclarativeKind::HuggingFace:
      return metadata::huggingface();
    case DeclarativeKind::OllamaCloud: {
      ProviderMetadata m;
      m.name = "ollama_cloud";
      m.model_doc_link = "https://ollama.com/search";
      // The arguments run name, required, secret, default, primary, as the env_vars loop in
      // declarative_keys shows, so this key is optional, secret and primary.
      m.config_keys = {ConfigKey::make("ollama_cloud_api_key", false, true, std::nullopt, true)};
      return m;
    }
    case DeclarativeKind::OpenAiCompatible:
      return metadata::openai();
  }
  return metadata::openai();
}

// Declarative entries start from an empty list and take only what the config names. Other types
// start from the base metadata's keys and adjust the first secret one. The config's env_vars are
// appended in both cases.
std::vector<ConfigKey> declarative_keys(const DeclarativeProviderConfig& d, ProviderType type,
                                        const ProviderMetadata& base) {
  std::vector<ConfigKey> keys;
  if (type == ProviderType::Declarative) {
    // The key is required exactly when the config requires auth; with requires_auth false it is
    // still listed, but as optional.
    if (!d.api_key_env.empty()) keys.push_back(ConfigKey::make(d.api_key_env, d.requires_auth, true, std::nullopt, true));
  } else {
    keys = base.config_keys;
    auto it = std::find_if(keys.begin(), keys.end(), [](const ConfigKey& k) { return k.secret; });
    if (it != keys.end()) {
      // With auth required and no auth command, the base secret key is replaced by api_key_env, or
      // kept as it is when api_key_env is empty. Otherwise the key is erased, because no API key
      // is to be asked for.
      if (d.requires_auth && !d.auth) {
        if (!d.api_key_env.empty()) *it = ConfigKey::make(d.api_key_env, false, true, std::nullopt, true);
      } else {
        keys.erase(it);
      }
    }
  }
  if (d.env_vars) {
    for (const auto& v : *d.env_vars) {
      // An unset primary follows required: a required variable becomes primary, an optional one
      // does not.
      keys.push_back(ConfigKey::make(v.name, v.required, v.secret, v.default_value, v.primary.value_or(v.required)));
    }
  }
  return keys;
}

// The build's arguments live in the coroutine frame, not in the lambda that starts it.
Task<Result<ProviderPtr>> run_build(DeclarativeBuild build, DeclarativeProviderConfig d,
                                    std::optional<ProviderTlsSettings> tls) {
  co_return build(std::move(d), std::move(tls));
}

// Both a failed read and an unset value count as false.
bool toolshim_setting() {
  auto v = config::model::toolshim_enabled(config::Config::global());
  return v && v->value_or(false);
}

}  // namespace

// A second install for the same kind replaces the first. A null pointer is stored too, and
// via_seam then treats the kind as having no constructor.
void install_declarative_constructor(DeclarativeKind kind, std::shared_ptr<const DeclarativeConstructor> ctor) {
  auto& s = seams();
  std::lock_guard lock(s.mutex);
  s.constructors.insert_or_assign(static_cast<int>(kind), std::move(ctor));
}

// Adapts a plain build function to the constructor signature, dropping the extensions, the working
// folder and the flag.
void install_declarative_build(DeclarativeKind kind, DeclarativeBuild build) {
  install_declarative_constructor(
      kind, std::make_shared<const DeclarativeConstructor>(
                [build](DeclarativeProviderConfig d, ExtensionList, std::optional<WorkingFolderContext>,
                        std::optional<ProviderTlsSettings> tls, bool) { return run_build(build, std::move(d), std::move(tls)); }));
}

// Erasing a kind that was not installed does nothing. A construction already under way keeps its
// own reference and is not disturbed.
void uninstall_declarative_constructor(DeclarativeKind kind) {
  auto& s = seams();
  std::lock_guard lock(s.mutex);
  s.constructors.erase(static_cast<int>(kind));
}

// The engine is tested before the names, so a config named "huggingface" with the Ollama engine is
// of kind Ollama. Names and catalog ids matter only for the other engines.
DeclarativeKind declarative_kind(const DeclarativeProviderConfig& d) {
  if (d.engine == ProviderEngine::Ollama) return DeclarativeKind::Ollama;
  if (d.engine == ProviderEngine::Anthropic) return DeclarativeKind::Anthropic;
  if (d.name == "huggingface" || d.catalog_provider_id == "huggingface") return DeclarativeKind::HuggingFace;
  if (d.name == "ollama_cloud" || d.catalog_provider_id == "ollama_cloud") return DeclarativeKind::OllamaCloud;
  return DeclarativeKind::OpenAiCompatible;
}

// Collects the settings that identify a provider's model inventory, keeping credentials apart in
// secret_inputs. Optional settings are left out when unset, so unset and explicitly false
// dynamic_models give different identities.
Result<InventoryIdentity> inventory_identity(const DeclarativeProviderConfig& d) {
  InventoryIdentity id;
  id.provider_id = d.name;
  id.provider_family = d.catalog_provider_id ? *d.catalog_provider_id : std::string(to_string(d.engine));
  auto& pub = id.public_inputs;
  pub["base_url"] = d.base_url;
  if (d.base_path) pub["base_path"] = *d.base_path;
  if (d.catalog_provider_id) pub["catalog_provider_id"] = *d.catalog_provider_id;
  if (d.dynamic_models) pub["dynamic_models"] = *d.dynamic_models ? "true" : "false";
  pub["skip_canonical_filtering"] = d.skip_canonical_filtering ? "true" : "false";
  pub["toolshim"] = (d.toolshim || toolshim_setting()) ? "true" : "false";
  if (!d.models.empty()) {
    // The array keeps the config's order, so reordering the models changes the identity.
    Json names = Json::array();
    for (const auto& m : d.models) names.push_back(m.name);
    pub["models"] = names.dump();
  }
  if (d.headers) {
    nlohmann::json sorted = nlohmann::json::object();  // std::map order: ascending names
    for (const auto& [k, v] : *d.headers) sorted[k] = v;
    pub["headers"] = sorted.dump();
  }
  if (d.session_id_header_override) pub["session_id_header_override"] = *d.session_id_header_override;
  if (!d.api_key_env.empty()) {
    // Read as JSON because the stored value need not be a string. A string is used without quotes,
    // while a number such as 123 is dumped to the text 123. Failed reads, null and empty text add
    // nothing.
    auto secret = config::Config::global().get_secret<Json>(d.api_key_env);
    if (secret && !secret->is_null()) {
      std::string text = secret->is_string() ? secret->get<std::string>() : secret->dump();
      if (!text.empty()) id.secret_inputs[d.api_key_env] = std::move(text);
    }
  }
  if (d.auth) {
    id.secret_inputs["auth_command"] = d.auth->command;
    // Dumping as a JSON array keeps argument boundaries: one argument "a b" and two arguments "a"
    // and "b" give different texts.
    id.secret_inputs["auth_args"] = Json(d.auth->args).dump();
    if (d.auth->cwd) id.secret_inputs["auth_cwd"] = *d.auth->cwd;
  }
  return id;
}

// The tests run in order of precedence. A variable that cannot be resolved means not configured;
// an auth command, or no need for auth, means configured; a named api_key_env then decides alone.
// Only without one are the stored sign-in and HF_TOKEN consulted, and an error there counts as
// false.
bool huggingface_definition_configured(const DeclarativeProviderConfig& definition) {
  auto d = definition;
  if (!resolve_env_vars(d)) return false;
  if (d.auth || !d.requires_auth) return true;
  if (!d.api_key_env.empty()) return config::Config::global().get_secret<std::string>(d.api_key_env).has_value();
  auto has = huggingface::has_credentials();
  return has && *has;
}

namespace {

ProviderRegistryEntry declarative_entry(const DeclarativeProviderConfig& d, ProviderType type,
                                        std::optional<ProviderTlsSettings> tls) {
  const auto kind = declarative_kind(d);
  const auto base = base_metadata(kind);
  ProviderMetadata m;
  m.name = d.name;
  m.display_name = d.display_name;
  m.description = d.description ? *d.description : "Custom " + d.display_name + " provider";
  // The first listed model is the default; a config without models gets an empty default.
  m.default_model = d.models.empty() ? std::string() : d.models.front().name;
  // Each model is taken by value, so clearing resolved_model leaves d, which the closures below
  // copy, unchanged.
  for (auto model : d.models) {
    model.resolved_model.reset();
    if (!model.supports_cache_control) model.supports_cache_control = false;
    m.known_models.push_back(std::move(model));
  }
  m.model_doc_link = d.model_doc_link ? *d.model_doc_link : base.model_doc_link;
  m.config_keys = declarative_keys(d, type, base);
  m.setup_steps = d.setup_steps;
  m.setup = d.setup;

  ProviderRegistryEntry entry;
  entry.tls_settings = std::move(tls);
  entry.constructor = constructor_for(kind, d);
  // Variables are resolved into a fresh copy on each call, so the identity holds the expanded
  // base_url and follows later changes to the settings.
  entry.inventory_identity_resolver =
      std::make_shared<const InventoryIdentityResolver>([d]() -> Result<InventoryIdentity> {
        auto copy = d;
        TOVAN_TRY_VOID(resolve_env_vars(copy));
        return inventory_identity(copy);
      });
  if (kind == DeclarativeKind::HuggingFace) {
    entry.configured_check = std::make_shared<const ConfiguredCheck>([d]() { return huggingface_definition_configured(d); });
  } else {
    // The keys are copied out of m here, which has to happen before m is moved into the entry
    // below.
    entry.configured_check =
        std::make_shared<const ConfiguredCheck>([keys = m.config_keys]() { return config_keys_configured(keys); });
  }
  entry.supports_refresh = d.dynamic_models.value_or(false);
  entry.toolshim = d.toolshim;
  entry.provider_type = type;
  entry.metadata = std::move(m);
  return entry;
}

}  // namespace

void register_declarative(ProviderRegistry& registry, DeclarativeProviderConfig d, ProviderType type) {
  // Copied out first because d is moved into the closure within the same call, and the order in
  // which arguments are evaluated is not fixed.
  std::string name = d.name;
  registry.defer(std::move(name), [d = std::move(d), type, tls = registry.tls_settings] {
    return declarative_entry(d, type, tls);
  });
}

// The closure holds name as a view, so the characters behind it must outlive the closure, as those
// of a string literal do. TLS settings are copied at registration, so later changes in the
// registry do not reach this entry.
void register_predefined(ProviderRegistry& registry, std::string_view name) {
  registry.defer(std::string(name), [name, tls = registry.tls_settings] {
    // The result has two layers: an error means the definition could not be read, and an empty
    // value means the name is unknown. Each gets its own message below.
    auto d = predefined_provider_definition(name);
    if (d && *d) return declarative_entry(**d, ProviderType::Declarative, tls);
    // The texts are checked against their names when the program is tested, so this entry
    // only stands in for a definition that could not be read: building it fails with why.
    Error why = d ? Error("Unknown provider: " + std::string(name)) : d.error();
    ProviderRegistryEntry broken;
    broken.metadata.name = std::string(name);
    broken.constructor = immediate_constructor(
        [why](ExtensionList, std::optional<WorkingFolderContext>, std::optional<ProviderTlsSettings>,
              bool) -> Result<ProviderPtr> { return std::unexpected(why); });
    broken.inventory_identity_resolver =
        std::make_shared<const InventoryIdentityResolver>([why]() -> Result<InventoryIdentity> { return std::unexpected(why); });
    broken.configured_check = std::make_shared<const ConfiguredCheck>([] { return false; });
    broken.provider_type = ProviderType::Declarative;
    return broken;
  });
}

}  // namespace tovan::provider_registry
