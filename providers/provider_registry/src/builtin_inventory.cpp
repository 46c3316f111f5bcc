/*
 * Works out from the global configuration which account and endpoint a provider's model inventory
 * belongs to, and whether a provider counts as configured. The identity functions split what they
 * read into public inputs, such as the host, and secret inputs, such as keys, so a changed setting
 * gives a different identity. Small readers at the top turn failed reads into absent values, which
 * lets the identities fall back to defaults or leave an input out. The configured checks look at a
 * setting, a secret or a stored token file. Nothing is kept here between calls.
 */
#include "tovan/provider_registry/builtin_inventory.hpp"

#include <fstream>
#include <map>
#include <sstream>

#include "tovan/config/config.hpp"
#include "tovan/json/document.hpp"
#include "tovan/provider_registry/builtin_metadata.hpp"
#include "tovan/provider_registry/huggingface_tokens.hpp"
#include "tovan/provider_registry/sign_in_state.hpp"

namespace tovan::provider_registry::builtin {
namespace {

const config::Config& cfg() { return config::Config::global(); }

// Every failed read becomes none, not just a missing key, so callers' value_or defaults cover
// errors as well. An empty text that was read is still a value and does not trigger the default.
std::optional<std::string> param_text(std::string_view key) {
  auto v = cfg().get_param<std::string>(key);
  if (!v) return std::nullopt;
  return *v;
}

std::optional<std::string> secret_text(std::string_view key) {
  auto v = cfg().get_secret<std::string>(key);
  if (!v) return std::nullopt;
  return *v;
}

// A value only when it is set and not empty.
void put(std::map<std::string, std::string>& inputs, std::string name, std::optional<std::string> value) {
  // Leaving the entry out makes an unset value and an empty one give the same identity.
  if (value && !value->empty()) inputs[std::move(name)] = std::move(*value);
}

// Reports whether the sign-in left a file that opens and parses as JSON. Its fields and expiry are
// not looked at; a path that cannot be resolved simply gives false.
bool token_file_parses(Result<std::filesystem::path> path) {
  if (!path) return false;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  return json::Document::parse(ss.str()).has_value();
}

// A secret as the identity holds it: text unchanged, another value as its compact JSON;
// none when empty, null or unreadable.
std::optional<std::string> secret_value(std::string_view key) {
  auto v = cfg().get_secret<Json>(key);
  if (!v || v->is_null()) return std::nullopt;
  // An empty text is returned as it is; the callers pass the result to put, which drops it.
  if (v->is_string()) return v->get<std::string>();
  return v->dump();
}

// Custom headers count only as an object of texts, written with sorted names so their
// order in the setting does not make a second entry.
std::optional<std::string> header_map_text(std::string_view key) {
  auto v = cfg().get_secret<Json>(key);
  if (!v) return std::nullopt;
  Json value = *v;
  if (value.is_string()) {
    // The setting may be an object or a text holding one. The last argument turns exceptions off,
    // so malformed text comes back as a discarded value.
    auto parsed = Json::parse(value.get<std::string>(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    value = std::move(parsed);
  }
  if (!value.is_object()) return std::nullopt;
  std::map<std::string, std::string> sorted;
  for (const auto& [name, member] : value.items()) {
    // One member that is not text drops the whole map, not just that member.
    if (!member.is_string()) return std::nullopt;
    sorted[name] = member.get<std::string>();
  }
  Json out = Json::object();
  // Inserting in map order gives one spelling: {"B":"2","A":"1"} and {"A":"1","B":"2"} both end as
  // {"A":"1","B":"2"}.
  for (const auto& [name, text] : sorted) out[name] = text;
  return out.dump();
}

}  // namespace

Result<InventoryIdentity> anthropic_identity() {
  InventoryIdentity id{"anthropic", "anthropic", {}, {}};
  id.public_inputs["host"] = param_text("ANTHROPIC_HOST").value_or("https://api.anthropic.com");
  put(id.secret_inputs, "api_key", secret_value("ANTHROPIC_API_KEY"));
  put(id.secret_inputs, "headers", header_map_text("ANTHROPIC_CUSTOM_HEADERS"));
  return id;
}

Result<InventoryIdentity> google_identity() {
  InventoryIdentity id{"google", "google", {}, {}};
  id.public_inputs["host"] = param_text("GOOGLE_HOST").value_or("https://generativelanguage.googleapis.com");
  // Any readable key, an empty one included, is part of who is asking.
  if (auto key = secret_text("GOOGLE_API_KEY")) id.secret_inputs["api_key"] = std::move(*key);
  return id;
}

Result<InventoryIdentity> openai_identity() {
  InventoryIdentity id{"openai", "openai", {}, {}};
  id.public_inputs["host"] = param_text("OPENAI_HOST").value_or("https://api.openai.com");
  id.public_inputs["base_path"] = param_text("OPENAI_BASE_PATH").value_or("v1/chat/completions");
  // Names as configured, an empty one included; secrets only when they hold something.
  if (auto v = param_text("OPENAI_ORGANIZATION")) id.public_inputs["organization"] = std::move(*v);
  if (auto v = param_text("OPENAI_PROJECT")) id.public_inputs["project"] = std::move(*v);
  put(id.secret_inputs, "api_key", secret_value("OPENAI_API_KEY"));
  put(id.secret_inputs, "custom_headers", secret_value("OPENAI_CUSTOM_HEADERS"));
  return id;
}

Result<InventoryIdentity> ollama_identity() {
  InventoryIdentity id{"ollama", "ollama", {}, {}};
  id.public_inputs["host"] = param_text("OLLAMA_HOST").value_or("http://localhost:11434");
  return id;
}

Result<InventoryIdentity> azure_foundry_identity() {
  InventoryIdentity id{"azure_foundry", "azure_foundry", {}, {}};
  // Settings as read, an empty one included; secrets only when they hold something.
  for (const auto& [name, key] : {std::pair{"endpoint", "AZURE_FOUNDRY_ENDPOINT"},
                                  std::pair{"api_version", "AZURE_FOUNDRY_API_VERSION"},
                                  std::pair{"model", "AZURE_FOUNDRY_MODEL"}}) {
    if (auto v = param_text(key)) id.public_inputs[name] = std::move(*v);
  }
  for (const auto& [name, key] :
       {std::pair{"api_key", "AZURE_FOUNDRY_API_KEY"}, std::pair{"ad_token", "AZURE_FOUNDRY_AD_TOKEN"}}) {
    auto v = cfg().get_secret<Json>(key);
    // The type test must come before get_ref, which is only valid on a string.
    if (!v || v->is_null() || (v->is_string() && v->get_ref<const std::string&>().empty())) continue;
    id.secret_inputs[name] = v->is_string() ? v->get<std::string>() : v->dump();
  }
  return id;
}

// Builds on the metadata's own name and key list, so changing the keys in metadata::huggingface
// also changes what this identity is made from.
Result<InventoryIdentity> huggingface_identity() {
  auto m = metadata::huggingface();
  return default_inventory_identity(m.name, m.config_keys);
}

bool openai_configured() {
  if (auto host = param_text("OPENAI_HOST")) {
    std::string h = *host;
    while (!h.empty() && h.back() == '/') h.pop_back();
    if (!h.empty() && h != "https://api.openai.com") return true;
  }
  return cfg().get_secret<Json>("OPENAI_API_KEY").has_value();
}

// The host must really be set; the local default used by ollama_identity does not count.
bool ollama_configured() { return cfg().get_param<Json>("OLLAMA_HOST").has_value(); }

// A failed credential lookup counts as not configured.
bool huggingface_configured() {
  auto has = huggingface::has_credentials();
  return has && *has;
}

bool openrouter_configured() { return cfg().get_secret<Json>("OPENROUTER_API_KEY").has_value(); }

// Either setting is enough, and the secret is not read when a host is found.
bool litellm_configured() {
  if (cfg().get_param<Json>("LITELLM_HOST")) return true;
  return cfg().get_secret<Json>("LITELLM_API_KEY").has_value();
}

bool chatgpt_codex_configured() { return token_file_parses(chatgpt_codex::token_file_path()); }
bool gemini_oauth_configured() { return token_file_parses(gemini_oauth::token_file_path()); }
bool kimi_code_configured() { return token_file_parses(kimicode::token_file_path()); }
bool xai_oauth_configured() { return token_file_parses(xai_oauth::token_file_path()); }

}  // namespace tovan::provider_registry::builtin
