#include "tovan/provider_registry/custom_provider_store.hpp"

#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/config/config.hpp"
#include "tovan/os/private_paths.hpp"
#include "tovan/provider_registry/custom_provider_file.hpp"
#include "tovan/provider_registry/init.hpp"
#include "tovan/provider_registry/predefined_definitions.hpp"
#include "tovan/unicode/case_mapping.hpp"

namespace tovan::provider_registry {
namespace {

namespace fs = std::filesystem;

bool blank(const std::optional<std::string>& key) { return !key || base::trim_whitespace(*key).empty(); }

// One "_" for each character that is not a lower-case ASCII letter, a digit or "-", so a
// letter outside ASCII takes one place whatever its length in bytes.
std::string slug(std::string_view display_name) {
  const std::string lower = unicode::to_lower(display_name);
  std::string out;
  for (std::size_t i = 0; i < lower.size();) {
    const char32_t c = base::next_code_point(lower, i);
    const bool keep = (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') || c == U'-';
    out.push_back(keep ? static_cast<char>(c) : '_');
  }
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('_') - first + 1);
}

Result<> check_id(const std::string& id) {
  if (id.empty()) return fail("Invalid provider id: provider id cannot be empty");
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || (i > 0 && c == '-');
    if (!ok) return fail("Invalid provider id: " + id);
  }
  return {};
}

Result<> config_result(const config::ConfigResult<>& r) {
  if (!r) return std::unexpected(config::to_error(r.error()));
  return {};
}

Result<> store_key(const std::string& name, const std::string& value) {
  return config_result(config::Config::global().set_json_secret(name, Json(value)));
}

// The whole text through a file of our own beside the target, so a failed write leaves
// the previous definition in place.
Result<> write_definition(const fs::path& path, const DeclarativeProviderConfig& definition) {
  std::string text;
  try {
    text = definition.to_file_text();
  } catch (const std::exception& e) {
    return fail(std::string("Failed to encode the provider definition: ") + e.what());
  }
  std::error_code ec;
  // Beside the secrets, and as private: the folder is its owner's alone.
  if (auto made = os::create_private_folders(path.parent_path()); !made) {
    return fail(fmt::format("Failed to create {}: {}", path.parent_path().string(), made.error().reason()));
  }
  const fs::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Header values are asked for masked; the file is kept to its owner like the secrets.
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, ec);
    if (!out || ec) {
      fs::remove(temp, ec);
      return fail(fmt::format("Failed to write {}", path.string()));
    }
  }
  fs::rename(temp, path, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(fmt::format("Failed to write {}: {}", path.string(), ec.message()));
  }
  return {};
}

std::mutex& id_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

// Full upper case: an id may hold any letter its file name can ("ß" gives "SS").
std::string api_key_env_name(std::string_view id) { return unicode::to_upper(id) + "_API_KEY"; }

Result<DeclarativeProviderConfig> create_custom_provider(const CustomProviderParams& p) {
  // Held until the file exists, so two creates of one name never pick the same id.
  std::lock_guard lock(id_lock());
  TOVAN_TRY(auto folder, custom_providers_dir());
  const std::string base = "custom_" + slug(p.display_name);
  std::string id = base;
  for (std::uint64_t counter = 1;; ++counter) {
    // Free when its file cannot be inspected: absent, or anything else in the way.
    std::error_code ec;
    const auto status = fs::symlink_status(folder / (id + ".json"), ec);
    if (ec || status.type() == fs::file_type::not_found) break;
    id = base + "_" + std::to_string(counter);
  }
  TOVAN_TRY_VOID(check_id(id));

  std::string api_key_env;
  if (p.auth && !blank(p.api_key)) return fail("cannot set both apiKey and auth.command");
  if (!p.auth && p.requires_auth) {
    if (blank(p.api_key)) return fail("apiKey cannot be empty");
    api_key_env = api_key_env_name(id);
    TOVAN_TRY_VOID(store_key(api_key_env, *p.api_key));
  }
  TOVAN_TRY(auto engine, provider_engine_from_str(p.engine));

  DeclarativeProviderConfig d;
  d.name = id;
  d.engine = engine;
  d.display_name = p.display_name;
  d.description = "Custom " + p.display_name + " provider";
  d.api_key_env = std::move(api_key_env);
  d.base_url = p.api_url;
  d.models = p.models;
  d.headers = p.headers;
  d.supports_streaming = p.supports_streaming;
  d.requires_auth = p.requires_auth;
  d.catalog_provider_id = p.catalog_provider_id;
  d.base_path = p.base_path;
  d.auth = p.auth;
  d.toolshim = p.toolshim;
  d.preserves_thinking = p.preserves_thinking.value_or(engine == ProviderEngine::OpenAI);
  TOVAN_TRY_VOID(write_definition(folder / (id + ".json"), d));
  return d;
}

Result<LoadedProvider> load_provider(std::string_view id) {
  TOVAN_TRY(auto path, custom_provider_file_path(id));
  std::error_code ec;
  if (fs::exists(path, ec)) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in) return fail(fmt::format("Failed to read {}", path.string()));
    auto d = DeclarativeProviderConfig::parse(text.str());
    if (!d) return fail(fmt::format("Failed to parse {}: {}", path.string(), d.error().message()));
    return LoadedProvider{std::move(*d), true};
  }
  TOVAN_TRY(auto bundled, predefined_provider_definition(id));
  if (bundled) return LoadedProvider{*bundled, false};
  return fail(fmt::format("Provider not found: {}", id));
}

Result<> update_custom_provider(const UpdateCustomProviderParams& u) {
  const auto& p = u.fields;
  TOVAN_TRY(auto existing, load_provider(u.id));
  if (p.auth && !blank(p.api_key)) return fail("cannot set both apiKey and auth.command");

  const auto& config = config::Config::global();
  const std::string default_name = api_key_env_name(u.id);
  const auto& stored = existing.config;
  std::string api_key_env;
  if (!p.auth && p.requires_auth) {
    api_key_env = stored.api_key_env.empty() ? default_name : stored.api_key_env;
    if (p.api_key) {
      TOVAN_TRY_VOID(store_key(api_key_env, *p.api_key));
    } else if (!config.get_secret<Json>(api_key_env)) {
      return fail("apiKey is required when auth is enabled and no secret is stored");
    }
  } else if (stored.api_key_env == default_name) {
    // No key any more, or a command instead: the key stored under our own name goes.
    TOVAN_TRY_VOID(config_result(config.delete_secret(default_name)));
  }
  if (!existing.editable) return {};

  std::vector<provider::ModelInfo> models;
  for (auto given : p.models) {
    for (const auto& old : stored.models) {
      if (old.name != given.name) continue;
      if (!given.resolved_model) given.resolved_model = old.resolved_model;
      if (!given.context_limit) given.context_limit = old.context_limit;
      if (!given.input_token_cost) given.input_token_cost = old.input_token_cost;
      if (!given.output_token_cost) given.output_token_cost = old.output_token_cost;
      if (!given.currency) given.currency = old.currency;
      if (!given.supports_cache_control) given.supports_cache_control = old.supports_cache_control;
      if (!given.thinking_preservation_format) given.thinking_preservation_format = old.thinking_preservation_format;
      if (!given.request_params) given.request_params = old.request_params;
      if (old.reasoning.value_or(false)) given.reasoning = true;
      break;
    }
    models.push_back(std::move(given));
  }
  TOVAN_TRY(auto engine, provider_engine_from_str(p.engine));

  DeclarativeProviderConfig d = stored;  // keeps what the request does not carry
  d.name = u.id;
  d.engine = engine;
  d.display_name = p.display_name;
  d.base_url = p.api_url;
  d.models = std::move(models);
  d.catalog_provider_id = p.catalog_provider_id;
  d.base_path = p.base_path;
  d.auth = p.auth;
  d.requires_auth = p.requires_auth;
  d.toolshim = p.toolshim;
  d.supports_streaming = p.supports_streaming;
  d.api_key_env = std::move(api_key_env);
  if (p.preserves_thinking) {
    d.preserves_thinking = *p.preserves_thinking;
  } else if (engine != stored.engine) {
    d.preserves_thinking = engine == ProviderEngine::OpenAI;
  }
  if (p.headers) d.headers = p.headers->empty() ? std::nullopt : p.headers;
  TOVAN_TRY(auto path, custom_provider_file_path(u.id));
  return write_definition(path, d);
}

Result<> remove_custom_provider(std::string_view id) {
  TOVAN_TRY(auto loaded, load_provider(id));
  const std::string own = api_key_env_name(id);
  if (loaded.config.api_key_env == own) (void)config::Config::global().delete_secret(own);
  auto path = custom_provider_file_path(id);
  if (!path) return {};
  std::error_code ec;
  if (fs::exists(*path, ec)) {
    fs::remove(*path, ec);
    if (ec) return fail(fmt::format("Failed to remove {}: {}", path->string(), ec.message()));
  }
  return {};
}

}  // namespace tovan::provider_registry
