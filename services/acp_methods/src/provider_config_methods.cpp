/*
 * Reads, saves and deletes a provider's configuration, and lists and deletes stored secrets. The
 * config keys a provider declares decide which values are accepted and whether each one goes to
 * the plain configuration or to the secret store. Saving and deleting look the provider up, change
 * the stored values, adjust its ACP entry and finish with a status refresh; an error ends the call
 * at that step, and earlier writes stay. The ids built for the secrets listing are the same ones
 * the secret deletion takes apart, so the two must change together.
 */
#include "tovan/acp_methods/provider_config_methods.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <tovan/acp/custom_params.hpp>
#include <tovan/acp_methods/decoded_call.hpp>
#include <tovan/acp_methods/provider_refresh.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/base/text.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/paths.hpp>
#include <tovan/config/providers.hpp>
#include <tovan/config/secret_masking.hpp>
#include <tovan/json/object_reader.hpp>
#include <tovan/provider_registry/huggingface_tokens.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/provider_registry/token_expiry.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp_methods::provider_config_methods {

namespace {

using Answer = std::expected<Json, acp_protocol::Error>;
namespace registry = tovan::provider_registry;

struct ProviderConfigReadRequest {
  std::string provider_id;
  static json::Result<ProviderConfigReadRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ProviderConfigReadRequest", acp_protocol::kCustomRecord);
    ProviderConfigReadRequest out;
    out.provider_id = r.required<std::string>("providerId");
    return r.finish(std::move(out));
  }
};

struct ProviderConfigDeleteRequest {
  std::string provider_id;
  static json::Result<ProviderConfigDeleteRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ProviderConfigDeleteRequest", acp_protocol::kCustomRecord);
    ProviderConfigDeleteRequest out;
    out.provider_id = r.required<std::string>("providerId");
    return r.finish(std::move(out));
  }
};

struct ProviderConfigFieldUpdate {
  std::string key;
  std::string value;
  static json::Result<ProviderConfigFieldUpdate> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ProviderConfigFieldUpdate", acp_protocol::kCustomRecord);
    ProviderConfigFieldUpdate out;
    out.key = r.required<std::string>("key");
    out.value = r.required<std::string>("value");
    return r.finish(std::move(out));
  }
};

// An empty field list passes the loops in save without writing a value, but the ACP entry is still
// enabled and the refresh still runs.
struct ProviderConfigSaveRequest {
  std::string provider_id;
  std::vector<ProviderConfigFieldUpdate> fields;
  static json::Result<ProviderConfigSaveRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ProviderConfigSaveRequest", acp_protocol::kCustomRecord);
    ProviderConfigSaveRequest out;
    out.provider_id = r.required<std::string>("providerId");
    out.fields = r.required<std::vector<ProviderConfigFieldUpdate>>("fields");
    return r.finish(std::move(out));
  }
};

struct ProviderSecretsListRequest {
  static json::Result<ProviderSecretsListRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ProviderSecretsListRequest", acp_protocol::kCustomRecord);
    return r.finish(ProviderSecretsListRequest{});
  }
};

struct ProviderSecretDeleteRequest {
  std::string id;
  static json::Result<ProviderSecretDeleteRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ProviderSecretDeleteRequest", acp_protocol::kCustomRecord);
    ProviderSecretDeleteRequest out;
    out.id = r.required<std::string>("id");
    return r.finish(std::move(out));
  }
};

// Used for reading. The message is built from the requested id alone, and the registry's own error
// text is dropped.
async::Task<std::expected<registry::ProviderRegistryEntry, acp_protocol::Error>> require_registry_entry(const std::string& id) {
  auto entry = co_await registry::init::get_from_registry(id);
  if (!entry) co_return std::unexpected(acp_protocol::invalid_params(Json("Unknown provider: " + id)));
  co_return std::move(*entry);
}

// Saving and deleting put their context before the registry's own text, which already
// names the provider: clients see "Unknown provider: " twice.
async::Task<std::expected<registry::ProviderRegistryEntry, acp_protocol::Error>> registry_entry_to_change(const std::string& id) {
  auto entry = co_await registry::init::get_from_registry(id);
  if (!entry) co_return std::unexpected(acp_protocol::invalid_params(Json("Unknown provider: " + entry.error().message())));
  co_return std::move(*entry);
}

// A stored or configured value as text: strings as they are, other values as compact
// JSON; null and the empty string are no value.
std::optional<std::string> value_text(const Json& v) {
  if (v.is_null()) return std::nullopt;
  // Strings are returned raw because dump would wrap them in quotes.
  if (v.is_string()) {
    auto s = v.get<std::string>();
    if (s.empty()) return std::nullopt;
    return s;
  }
  // For example, the number 5 becomes "5" and true becomes "true".
  return v.dump();
}

// Reports every declared key, set or not, in the order the provider declares them. The request is
// taken by value so that it lives in the coroutine's frame across the lookup.
async::Task<Answer> read(ProviderConfigReadRequest request) {
  TOVAN_CO_TRY(auto entry, co_await require_registry_entry(request.provider_id));
  const auto& keys = entry.metadata.config_keys;
  const config::Config& config = config::Config::global();
  std::optional<config::SecretMap> secrets;
  // The secret store is loaded just when a declared key is secret. A provider with plain keys
  // alone can therefore be read even if the store cannot be opened.
  if (std::any_of(keys.begin(), keys.end(), [](const auto& k) { return k.secret; })) {
    auto loaded = config.load_secrets();
    if (!loaded) co_return std::unexpected(acp_protocol::internal_error(Json(loaded.error().message())));
    secrets = std::move(*loaded);
  }
  Json fields = Json::array();
  for (const auto& key : keys) {
    std::optional<std::string> value;
    // On this branch secrets is filled, since one secret key is enough for the load above, so the
    // dereference holds. The environment wins over the store, and its variable is the key name in
    // upper case: a key "hf_token" is looked up as "HF_TOKEN".
    if (key.secret) {
      if (auto env = config.environment().get(base::ascii_upper(key.name))) {
        value = *env;
      } else if (auto it = secrets->find(key.name); it != secrets->end()) {
        value = value_text(it->second);
      }
      // Masking comes after both sources, so a value from the environment is masked just like a
      // stored one and the raw text does not reach the answer.
      if (value) value = config::mask_secret(*value);
    } else if (auto found = config.get_param<Json>(key.name)) {
      // A parameter that cannot be read leaves the value empty and is reported as not set, not as
      // an error.
      value = value_text(*found);
    }
    Json field = Json::object();
    field["key"] = key.name;
    // An unset field is sent as null with "isSet" false, so clients still see that the key exists.
    field["value"] = value ? Json(*value) : Json();
    field["isSet"] = value.has_value();
    field["isSecret"] = key.secret;
    field["required"] = key.required;
    fields.push_back(std::move(field));
  }
  co_return Json{{"fields", std::move(fields)}};
}

// A provider without setup data counts as not ACP. Save and remove both use this test, so what one
// switches on the other switches off.
bool acp_enabled_via_config(const registry::ProviderRegistryEntry& entry) {
  return entry.metadata.setup && entry.metadata.setup->acp;
}

// Works in two passes: all fields are checked and sorted into plain and secret first, and writing
// starts after that. A bad third field therefore leaves the first two unwritten.
async::Task<Answer> save(AcpServerAgent& server, ProviderConfigSaveRequest request) {
  TOVAN_CO_TRY(auto entry, co_await registry_entry_to_change(request.provider_id));
  const auto& keys = entry.metadata.config_keys;
  std::vector<std::pair<std::string, std::string>> plain;
  std::vector<std::pair<std::string, Json>> secret;
  for (const auto& field : request.fields) {
    // Names are compared exactly, including case. Anything the provider does not declare is
    // refused, so this call cannot write arbitrary configuration keys.
    auto key = std::find_if(keys.begin(), keys.end(), [&](const auto& k) { return k.name == field.key; });
    if (key == keys.end()) {
      co_return std::unexpected(acp_protocol::invalid_params(Json("Unsupported provider config field: " + field.key)));
    }
    // Trimmed before the empty check, so a value of blanks is refused too, and the trimmed text is
    // what gets stored. Clearing a value is the job of the delete request.
    const std::string value(base::trim_whitespace(field.value));
    if (value.empty()) {
      co_return std::unexpected(acp_protocol::invalid_params(Json("Provider config field cannot be empty: " + field.key)));
    }
    if (key->secret) {
      secret.emplace_back(field.key, Json(value));
    } else {
      plain.emplace_back(field.key, value);
    }
  }
  const config::Config& config = config::Config::global();
  // Plain values are written one by one in request order, so when a key appears twice the later
  // value stands. A failure here returns before any secret is written.
  for (const auto& [key, value] : plain) {
    if (auto saved = config.set_yaml_param(key, config::YamlValue(value)); !saved) {
      co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to save provider config field", saved.error().message()));
    }
  }
  // All secret fields in one write of the secret store; none: nothing is touched.
  auto store_secrets = [&]() -> config::ConfigResult<> {
    if (secret.empty()) return {};
    // The callback receives the stored map and sets just the submitted keys; the other secrets in
    // it are left as they were.
    return config.update_secrets([&](config::SecretMap& stored) -> config::ConfigResult<> {
      for (const auto& [key, value] : secret) stored[key] = value;
      return {};
    });
  };
  if (auto saved = store_secrets(); !saved) {
    co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to save provider secret fields", saved.error().message()));
  }
  if (acp_enabled_via_config(entry)) {
    auto stored = config::providers::provider_entry(config, request.provider_id);
    // A model already stored for this provider is kept; the provider's default model is used when
    // there is no entry yet. Both flags are set here and cleared in remove.
    config::providers::ProviderEntry on{true, stored ? stored->model : entry.metadata.default_model, true};
    if (auto written = config::providers::set_provider_model(config, request.provider_id, on); !written) {
      co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to enable ACP provider", written.error().message()));
    }
  }
  // Comes last, after all writes have succeeded, and its result is the answer to the client.
  co_return co_await provider_refresh::status_and_refresh(server, request.provider_id);
}

// Deletes by what the provider declares, not by what is currently set. Plain keys are deleted as
// they are met, while secret names are collected and removed together in one call.
async::Task<Answer> remove(AcpServerAgent& server, ProviderConfigDeleteRequest request) {
  TOVAN_CO_TRY(auto entry, co_await registry_entry_to_change(request.provider_id));
  const config::Config& config = config::Config::global();
  std::vector<std::string> secrets;
  for (const auto& key : entry.metadata.config_keys) {
    if (key.secret) {
      secrets.push_back(key.name);
      continue;
    }
    if (auto deleted = config.delete_param(key.name); !deleted) {
      co_return std::unexpected(
          acp_protocol::internal_error_with_context("Failed to delete provider config field", deleted.error().message()));
    }
  }
  if (auto deleted = config.delete_secrets(secrets); !deleted) {
    co_return std::unexpected(
        acp_protocol::internal_error_with_context("Failed to delete provider secret fields", deleted.error().message()));
  }
  if (acp_enabled_via_config(entry)) {
    // An entry is changed only if one exists; none is created just to be switched off. The model
    // is written back, so a later save finds it again and does not fall back to the default.
    if (auto stored = config::providers::provider_entry(config, request.provider_id)) {
      config::providers::ProviderEntry off{false, stored->model, false};
      if (auto written = config::providers::set_provider_model(config, request.provider_id, off); !written) {
        co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to disable ACP provider", written.error().message()));
      }
    }
  }
  // Runs once the configuration is gone. If the hook fails the client gets an error, but the
  // deleted values are not restored.
  if (auto cleaned = co_await registry::init::run_entry_hook(request.provider_id); !cleaned) {
    co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to clean up provider state", cleaned.error().message()));
  }
  co_return co_await provider_refresh::status_and_refresh(server, request.provider_id);
}

// ---- the stored secrets overview ----

struct TokenCache {
  std::string_view provider;
  // Path relative to the configuration folder. Rows may share one, and equality of this text is
  // how sharing is detected.
  std::string_view location;
  // True when the location is a directory searched at every depth, false when it is a single token
  // file.
  bool folder;
};

// Both databricks rows point at the same folder. The listing shows a location once, under the
// first row that names it, so row order decides which provider appears; deletion marks every row
// with that location.
constexpr TokenCache kTokenCaches[] = {
    {"gemini_oauth", "gemini_oauth/tokens.json", false}, {"chatgpt_codex", "chatgpt_codex/tokens.json", false},
    {"kimi_code", "kimicode/token.json", false},         {"github_copilot", "githubcopilot", true},
    {"xai_oauth", "xai_oauth/tokens.json", false},       {"databricks", "databricks/oauth", true},
    {"databricks_v2", "databricks/oauth", true},
};

// Without a configuration folder the listing skips all token caches and carries on with the other
// sources.
std::optional<std::filesystem::path> config_folder() {
  auto dir = config::paths::Paths::dir(config::paths::DirType::Config);
  if (!dir) return std::nullopt;
  return *dir;
}

// A file that cannot be opened and one that is not valid JSON both give no value; callers treat
// that as an unknown expiry, not as an error.
std::optional<Json> read_json_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  // The last argument turns parse exceptions off, so malformed text comes back as a discarded
  // value, which the next line checks.
  auto parsed = Json::parse(text.str(), nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

// Returns at the first entry that is not a directory. A missing folder, or one holding nothing but
// empty subfolders, counts as having no token.
bool folder_has_file(const std::filesystem::path& folder) {
  std::error_code ec;
  // The error_code forms are used for opening and for stepping because the plain ones throw; a
  // filesystem error ends the loop instead.
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory(ec)) return true;
  }
  return false;
}

// A token whose expiry equals the current time already counts as expired. No known expiry gives
// "unknown", even though a token may be present.
std::string_view status_text(const std::optional<SystemTime>& expiry, SystemTime now) {
  if (!expiry) return "unknown";
  return *expiry <= now ? "expired" : "valid";
}

// Builds one row of the listing. The present flag drives "configured", "hasSecret" and "canDelete"
// alike, and "expiresAt" is left out when no expiry is known.
Json secret_entry(std::string id, std::string provider, std::string display, std::string name, std::string_view storage,
                   const std::optional<SystemTime>& expiry, std::string_view status, bool present, bool configurable) {
  Json e = Json::object();
  e["id"] = std::move(id);
  e["provider"] = std::move(provider);
  e["providerDisplayName"] = std::move(display);
  e["name"] = std::move(name);
  e["storage"] = std::string(storage);
  if (expiry) e["expiresAt"] = tovan::format_rfc3339(*expiry, FractionDigits::shortest, UtcOffset::numeric);
  e["status"] = std::string(status);
  e["configured"] = present;
  e["hasSecret"] = present;
  e["canDelete"] = present;
  e["canConfigure"] = configurable;
  // The provider argument has been moved into the object by now, so the name is read back from
  // there.
  if (configurable) e["configureProvider"] = e["provider"];
  return e;
}

// Gathers rows from three sources: declared keys found in the secret store, token caches on disk,
// and Hugging Face. An unreadable secret store fails the call, whereas a failed registry lookup
// just drops the store rows and leaves cache rows with provider ids in place of display names.
async::Task<Answer> list_secrets() {
  const config::Config& config = config::Config::global();
  auto secrets = config.load_secrets();
  if (!secrets) {
    co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to list provider secrets", secrets.error().message()));
  }
  auto all = co_await registry::init::providers();
  std::vector<provider::ProviderMetadata> metadata;
  if (all) {
    for (auto& [m, type] : *all) metadata.push_back(std::move(m));
  }
  std::map<std::string, std::string> display;
  for (const auto& m : metadata) display.emplace(m.name, m.display_name);
  std::vector<Json> entries;
  for (const auto& m : metadata) {
    for (const auto& key : m.config_keys) {
      // Rows start from declared keys, so a stored secret that no provider declares is not listed.
      // If two providers declare the same key, each gets its own row with its own id.
      if (!key.secret || !secrets->contains(key.name)) continue;
      entries.push_back(secret_entry("secret_store:" + m.name + ":" + key.name, m.name, m.display_name, key.name,
                                     "secret_store", std::nullopt, "unknown", true, false));
    }
  }
  const auto now = std::chrono::system_clock::now();
  const auto folder = config_folder();
  std::vector<std::string_view> seen_locations;
  for (const auto& cache : kTokenCaches) {
    if (!folder) break;
    // Skips a location already handled: "databricks_v2" gets no row because "databricks" comes
    // first with the same folder.
    if (std::find(seen_locations.begin(), seen_locations.end(), cache.location) != seen_locations.end()) continue;
    seen_locations.push_back(cache.location);
    const auto path = *folder / std::string(cache.location);
    std::error_code ec;
    std::optional<SystemTime> expiry;
    if (cache.folder) {
      if (!folder_has_file(path)) continue;
      for (std::filesystem::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        // Only .json files are searched for an expiry, although any file made the folder count
        // above. A folder with other files alone is still listed, with status "unknown".
        if (it->is_directory(ec) || it->path().extension() != ".json") continue;
        if (auto v = read_json_file(it->path())) {
          // Keeps the earliest expiry in the folder: with files that expire at 10:00 and 12:00,
          // the row shows 10:00.
          if (auto t = registry::find_token_expiry(*v); t && (!expiry || *t < *expiry)) expiry = t;
        }
      }
    } else {
      // A directory found where a token file belongs is treated as no token.
      if (!std::filesystem::exists(path, ec) || std::filesystem::is_directory(path, ec)) continue;
      if (auto v = read_json_file(path)) expiry = registry::find_token_expiry(*v);
    }
    const std::string provider(cache.provider);
    // Falls back to the provider id when the registry has no display name for it.
    auto shown = display.find(provider);
    entries.push_back(secret_entry("provider_cache:" + provider, provider,
                                   shown != display.end() ? shown->second : provider, "OAuth token", "provider_cache",
                                   expiry, status_text(expiry, now), true, false));
  }
  // Hugging Face gets a row even without a token, with "hasSecret" false and "canConfigure" true,
  // so a client can offer to connect it. The other rows exist only where something is stored.
  std::optional<registry::TokenData> hf;
  if (auto path = registry::huggingface::token_file_path()) hf = registry::huggingface_auth::load_tokens(*path);
  std::optional<SystemTime> hf_expiry = hf ? hf->expires_at : std::nullopt;
  Json hf_entry = secret_entry("provider_cache:huggingface", "huggingface", "Hugging Face", "OAuth token",
                                "provider_cache", hf_expiry, status_text(hf_expiry, now), hf.has_value(), true);
  auto same = std::find_if(entries.begin(), entries.end(), [](const Json& e) { return e["id"] == "provider_cache:huggingface"; });
  if (same != entries.end()) {
    *same = std::move(hf_entry);
  } else {
    entries.push_back(std::move(hf_entry));
  }
  // get_ref throws unless the value is a string; secret_entry writes both fields as strings in
  // each row. The comparison is by bytes, so "xAI" sorts after "Zed". The sort is stable, so rows
  // equal in both keep the order of collection, store rows first.
  std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
    const auto& ad = a["providerDisplayName"].get_ref<const std::string&>();
    const auto& bd = b["providerDisplayName"].get_ref<const std::string&>();
    if (ad != bd) return ad < bd;
    return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
  });
  Json list = Json::array();
  for (auto& e : entries) list.push_back(std::move(e));
  co_return Json{{"secrets", std::move(list)}};
}

acp_protocol::Error invalid_secret_id(const std::string& id) {
  return acp_protocol::invalid_params(Json("Invalid provider secret id: '" + id + "'"));
}

// Accepts "secret_store:<provider>:<key>" and "provider_cache:<provider>"; any other shape is an
// invalid id. Success is an empty object in both cases.
async::Task<Answer> delete_secret(ProviderSecretDeleteRequest request) {
  const config::Config& config = config::Config::global();
  const std::string& id = request.id;
  // Returns the error, or nothing on success, so a filled result means failure at the call sites.
  auto unconfigure = [&](const std::string& provider) -> std::optional<acp_protocol::Error> {
    if (auto marked = config::providers::mark_provider_unconfigured(config, provider); !marked) {
      return acp_protocol::internal_error(Json(marked.error().message()));
    }
    return std::nullopt;
  };
  if (id.starts_with("secret_store:")) {
    const std::string rest = id.substr(std::string_view("secret_store:").size());
    // Splits at the first colon, so a key may contain colons but a provider name may not:
    // "secret_store:a:b:c" gives provider "a" and key "b:c".
    const auto colon = rest.find(':');
    if (colon == std::string::npos) co_return std::unexpected(invalid_secret_id(id));
    const std::string provider = rest.substr(0, colon);
    const std::string key = rest.substr(colon + 1);
    auto all = co_await registry::init::providers();
    // The key must be declared as secret by the named provider, which stops the id from reaching
    // other stored secrets. If the registry cannot be listed this stays false and the id is
    // refused.
    bool declared = false;
    if (all) {
      for (const auto& [m, type] : *all) {
        if (m.name != provider) continue;
        declared = std::any_of(m.config_keys.begin(), m.config_keys.end(),
                               [&](const auto& k) { return k.secret && k.name == key; });
        break;
      }
    }
    if (!declared) co_return std::unexpected(invalid_secret_id(id));
    // The store is addressed by key name alone, so another provider that declares the same key
    // loses the value as well.
    if (auto deleted = config.delete_secret(key); !deleted) {
      co_return std::unexpected(acp_protocol::internal_error(Json(deleted.error().message())));
    }
    // Hugging Face may still have credentials after this key is gone. The check runs after the
    // deletion so the removed key is not counted, and a failed check is treated as none left.
    if (provider == "huggingface" && key == "HF_TOKEN") {
      auto still = registry::huggingface::has_credentials();
      if (!still || !*still) {
        if (auto failed = unconfigure(provider)) co_return std::unexpected(std::move(*failed));
      }
    }
    co_return Json::object();
  }
  // The size test sends a bare "provider_cache:" with no name to the invalid id error at the end.
  if (id.starts_with("provider_cache:") && id.size() > std::string_view("provider_cache:").size()) {
    const std::string provider = id.substr(std::string_view("provider_cache:").size());
    if (provider == "huggingface") {
      if (auto path = registry::huggingface::token_file_path()) {
        std::error_code ec;
        // Removing a file that does not exist is no error for this call, so deleting twice
        // succeeds and the provider is marked unconfigured either way.
        std::filesystem::remove(*path, ec);
        if (ec) co_return std::unexpected(acp_protocol::internal_error(Json(ec.message())));
      }
      if (auto failed = unconfigure(provider)) co_return std::unexpected(std::move(*failed));
      co_return Json::object();
    }
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold for bytes above 127.
    const bool plain = std::all_of(provider.begin(), provider.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
    });
    auto row = std::find_if(std::begin(kTokenCaches), std::end(kTokenCaches),
                            [&](const auto& c) { return c.provider == provider; });
    if (!plain || row == std::end(kTokenCaches)) co_return std::unexpected(invalid_secret_id(id));
    // The hook runs before anything is marked, so if it fails the providers keep their configured
    // state.
    if (auto cleaned = co_await registry::init::run_entry_hook(provider); !cleaned) {
      co_return std::unexpected(acp_protocol::internal_error(Json(cleaned.error().message())));
    }
    // The cleaned cache may serve several providers, so each row with the same location is marked:
    // deleting "databricks" also marks "databricks_v2", and the other way round.
    for (const auto& c : kTokenCaches) {
      if (c.location != row->location) continue;
      if (auto failed = unconfigure(std::string(c.provider))) co_return std::unexpected(std::move(*failed));
    }
    co_return Json::object();
  }
  co_return std::unexpected(invalid_secret_id(id));
}

}  // namespace

async::Task<Answer> providers_config_read(const acp_protocol::IncomingRequest& request, SharedServerState) {
  co_return co_await decoded<ProviderConfigReadRequest>(request, [&](auto r) { return read(std::move(r)); });
}

async::Task<Answer> providers_config_save(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  // The server parameter stays in this coroutine's frame while save is awaited, so the reference
  // captured by the lambda holds for the whole call.
  AcpServerAgent& s = *server;
  co_return co_await decoded<ProviderConfigSaveRequest>(request, [&](auto r) { return save(s, std::move(r)); });
}

async::Task<Answer> providers_config_delete(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  AcpServerAgent& s = *server;
  co_return co_await decoded<ProviderConfigDeleteRequest>(request, [&](auto r) { return remove(s, std::move(r)); });
}

async::Task<Answer> providers_secrets_list(const acp_protocol::IncomingRequest& request, SharedServerState) {
  co_return co_await decoded<ProviderSecretsListRequest>(request, [&](auto) { return list_secrets(); });
}

async::Task<Answer> providers_secrets_delete(const acp_protocol::IncomingRequest& request, SharedServerState) {
  co_return co_await decoded<ProviderSecretDeleteRequest>(request,
                                                          [&](auto r) { return delete_secret(std::move(r)); });
}

}  // namespace tovan::acp_methods::provider_config_methods
