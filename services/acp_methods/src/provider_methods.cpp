/*
 * Answers the requests that create, read, update, delete, list the status of, refresh and probe
 * model providers. A public entry point decodes the JSON parameters into a request record and
 * hands it to a handler in the unnamed namespace, which returns either a JSON answer or a protocol
 * error. Create and update share one path: the body is trimmed and checked, turned into store
 * parameters, written to the store, and then the secrets cache and the provider registry are
 * renewed before the status is read. Delete renews them as well, so later calls see the changed
 * definitions.
 */
#include "tovan/acp_methods/provider_methods.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>

#include <tovan/acp/custom_params.hpp>
#include <tovan/acp_methods/decoded_call.hpp>
#include <tovan/acp_methods/provider_refresh.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/async/blocking_pool.hpp>
#include <tovan/async/first_of.hpp>
#include <tovan/async/join_handle.hpp>
#include <tovan/base/text.hpp>
#include <tovan/base/time.hpp>
#include <tovan/canonical/provider_metadata_catalog.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/providers.hpp>
#include <tovan/json/object_reader.hpp>
#include <tovan/provider_registry/custom_provider_store.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/provider_registry/inventory.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp_methods::provider_methods {

namespace {

using Answer = std::expected<Json, acp_protocol::Error>;
namespace store = tovan::provider_registry;
using provider_refresh::provider_config_status;
using provider_refresh::refresh_provider_inventory;

// Bounds only the wait for the build in the readiness check; releasing a provider that was built
// in time is not counted against it.
constexpr auto kReadinessLimit = std::chrono::seconds(10);

// ---- request records ----

struct ProviderIdRequest {
  std::string provider_id;
};

// The reads on the object reader hand back plain values and are not checked one by one; whether
// decoding succeeded is known only from what finish returns. T needs a default constructor and a
// provider_id member.
template <class T>
json::Result<T> provider_id_request(const json::Node& node, std::string_view name) {
  json::ObjectReader r(node, name, acp_protocol::kCustomRecord);
  T out;
  out.provider_id = r.required<std::string>("providerId");
  return r.finish(std::move(out));
}

// Gives each request its own type, so that decoded can be told by type what to parse, and its own
// record name. The name is built by joining string literals: for CustomProviderReadRequest it is
// "struct CustomProviderReadRequest".
#define PROVIDER_ID_REQUEST(Name)                                                         \
  struct Name : ProviderIdRequest {                                                       \
    static json::Result<Name> from_json(const json::Node& n) {                            \
      return provider_id_request<Name>(n, "struct " #Name);                               \
    }                                                                                     \
  };
PROVIDER_ID_REQUEST(CustomProviderReadRequest)
PROVIDER_ID_REQUEST(CustomProviderDeleteRequest)
PROVIDER_ID_REQUEST(ProviderSupportedModelsListRequest)
PROVIDER_ID_REQUEST(ProviderReadinessCheckRequest)
#undef PROVIDER_ID_REQUEST

struct ProviderIdsRequest {
  // May be empty, which is also what a missing key gives. The status handler takes an empty list
  // to mean the registered providers; the refresh handler passes it on as it is.
  std::vector<std::string> provider_ids;
};

#define PROVIDER_IDS_REQUEST(Name)                                                        \
  struct Name : ProviderIdsRequest {                                                      \
    static json::Result<Name> from_json(const json::Node& n) {                            \
      json::ObjectReader r(n, "struct " #Name, acp_protocol::kCustomRecord);                                           \
      Name out;                                                                           \
      out.provider_ids = r.defaulted<std::vector<std::string>>("providerIds", {});        \
      return r.finish(std::move(out));                                                    \
    }                                                                                     \
  };
PROVIDER_IDS_REQUEST(RefreshProviderInventoryRequest)
PROVIDER_IDS_REQUEST(ProviderConfigStatusRequest)
#undef PROVIDER_IDS_REQUEST

struct CustomProviderFields {
  // Free text as sent until custom_provider_from_request replaces it with the store's compatible
  // name for the engine.
  std::string engine;
  std::string display_name;
  std::string api_url;
  // After the body check this is either absent or holds non-blank text. An update accepts an
  // absent key when stored auth settings or a stored secret can serve instead.
  std::optional<std::string> api_key;
  std::vector<std::string> models;
  std::optional<bool> supports_streaming;
  std::map<std::string, std::string> headers;
  // The key is required when a request is read, so the default stands only in an object that has
  // not been filled from JSON.
  bool requires_auth = true;
  std::optional<std::string> catalog_provider_id;
  std::optional<std::string> base_path;
  std::optional<bool> preserves_thinking;

  // The provider's fields are set aside as converted values before they are read, so
  // their errors name a null "unit value"; the record's own keys are read as sent.
  template <class T>
  static json::Result<T> set_aside(const json::Node& n) {
    // The node is given the address of these options, so they are static and outlive every node
    // made here.
    static const json::DecodeOptions options{.null_word = "unit value"};
    return json::Codec<T>::decode(json::Node(n.value(), &options));
  }

  // Reads into a record that the caller has already begun, using the caller's reader, so both sets
  // of keys belong to one object and one finish call. The order of the reads matters for which
  // problem is reported first.
  static void read(json::ObjectReader& r, CustomProviderFields& out) {
    using Headers = std::map<std::string, std::string>;
    out.engine = r.required("engine", &set_aside<std::string>);
    out.display_name = r.required("displayName", &set_aside<std::string>);
    out.api_url = r.required("apiUrl", &set_aside<std::string>);
    out.api_key = r.optional("apiKey", &set_aside<std::string>);
    out.models = r.defaulted("models", std::vector<std::string>{}, &set_aside<std::vector<std::string>>);
    out.supports_streaming = r.optional("supportsStreaming", &set_aside<bool>);
    out.headers = r.defaulted("headers", Headers{}, &set_aside<Headers>);
    out.requires_auth = r.required("requiresAuth", &set_aside<bool>);
    out.catalog_provider_id = r.optional("catalogProviderId", &set_aside<std::string>);
    out.base_path = r.optional("basePath", &set_aside<std::string>);
    out.preserves_thinking = r.optional("preservesThinking", &set_aside<bool>);
  }
};

// The provider's fields stand in the same object as the record's own, so these two
// records have no positional form.
constexpr json::RecordForm kObjectOnly{.positional = false};

struct CustomProviderCreateRequest {
  CustomProviderFields fields;
  bool toolshim = false;
  static json::Result<CustomProviderCreateRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct CustomProviderCreateRequest", kObjectOnly);
    CustomProviderCreateRequest out;
    // The record's own key is reported missing before anything of the provider's fields.
    out.toolshim = r.required<bool>("toolshim");
    CustomProviderFields::read(r, out.fields);
    return r.finish(std::move(out));
  }
};

// Unlike a create request, this one names an existing provider. Its own two keys are read ahead of
// the shared fields, so that a problem with them is reported first.
struct CustomProviderUpdateRequest {
  std::string provider_id;
  CustomProviderFields fields;
  bool toolshim = false;
  static json::Result<CustomProviderUpdateRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct CustomProviderUpdateRequest", kObjectOnly);
    CustomProviderUpdateRequest out;
    out.provider_id = r.required<std::string>("providerId");
    out.toolshim = r.required<bool>("toolshim");
    CustomProviderFields::read(r, out.fields);
    return r.finish(std::move(out));
  }
};

// ---- checks of a custom provider body ----

std::optional<std::string> trim_to_optional(std::string_view text) {
  // Blank text counts as no value: " abc " gives "abc", while three spaces give nullopt. The
  // result is an owned copy, so it does not depend on the lifetime of the argument.
  auto trimmed = base::trim_whitespace(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> trim_optional(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return trim_to_optional(*text);
}

// Returns the trimmed text, not the text as sent, so callers must store the result. The key is the
// JSON name, which makes the message read, for example, "displayName cannot be empty".
std::expected<std::string, acp_protocol::Error> require_text(std::string_view text, std::string_view key) {
  auto trimmed = base::trim_whitespace(text);
  if (trimmed.empty()) return std::unexpected(acp_protocol::invalid_params(Json(std::string(key) + " cannot be empty")));
  return std::string(trimmed);
}

// The scheme and authority checks of an absolute URL: a scheme of a letter followed by
// letters, digits, "+", "-" or ".", then ":"; http and https need a host.
std::optional<std::string> url_problem(std::string_view url) {
  const auto colon = url.find(':');
  const auto valid_scheme = [&] {
    if (colon == std::string_view::npos || colon == 0) return false;
    // The cast to unsigned char is needed because the character tests of the C library are
    // undefined for negative values, which a plain char may hold for non-ASCII bytes.
    if (!std::isalpha(static_cast<unsigned char>(url[0]))) return false;
    return std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
  };
  if (!valid_scheme()) return "apiUrl must be a valid URL";
  const std::string scheme = base::ascii_lower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") return "apiUrl must use HTTP or HTTPS";
  auto rest = url.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  // When none of these characters occurs the position is npos, and substr then takes the whole
  // remainder as the authority.
  const auto end = rest.find_first_of("/?#\\");
  auto authority = rest.substr(0, end);
  // The last "@" ends the user part, so one inside a password does not cut the host short:
  // "user:p@ss@host:80" leaves "host:80".
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  // A bracketed IPv6 host contains colons, so it is cut after "]" instead: "[::1]:8080" gives
  // "[::1]". If the closing bracket is missing, npos + 1 wraps to 0 and the host is empty, which
  // the next test rejects.
  auto host = authority.substr(0, authority.starts_with('[') ? authority.find(']') + 1 : authority.find(':'));
  if (host.empty() || host.find(' ') != std::string_view::npos) return "apiUrl must be a valid URL";
  return std::nullopt;
}

// Accepts letters, digits and the punctuation that HTTP allows in a token, the form that header
// names must have. Spaces and colons therefore fail.
bool token_char(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_|~`").find(static_cast<char>(c)) != std::string_view::npos;
}

// Trims names and values and stops at the first one that is not valid. The comparison of names
// keeps letter case, so "X-Id" and "x-id" remain two entries.
std::expected<std::map<std::string, std::string>, acp_protocol::Error> normalize_headers(
    const std::map<std::string, std::string>& headers) {
  std::map<std::string, std::string> out;
  for (const auto& [raw_name, raw_value] : headers) {
    const std::string name(base::trim_whitespace(raw_name));
    // A blank name drops the entry without an error, and its value is not looked at. This must
    // come before the character test, since all_of is true for an empty name.
    if (name.empty()) continue;
    if (name.size() > 65535 || !std::all_of(name.begin(), name.end(), [](char c) { return token_char(c); })) {
      return std::unexpected(acp_protocol::invalid_params(Json("Invalid header name: " + name)));
    }
    const std::string value(base::trim_whitespace(raw_value));
    for (const char ch : value) {
      // Without the cast, bytes from 0x80 up would be negative where char is signed and would fail
      // as control characters. With it they pass, as does a tab; a line break inside the value is
      // refused.
      const auto c = static_cast<unsigned char>(ch);
      if ((c < 0x20 && c != '\t') || c == 0x7F) {
        return std::unexpected(acp_protocol::invalid_params(Json("Invalid header value for: " + name)));
      }
    }
    // Two sent names can become equal once trimmed. The later one in map order then wins: " A"
    // sorts before "A", so the value sent under "A" is kept.
    out[name] = value;
  }
  return out;
}

// Works on its own copy of the body and returns it normalized; the first failed check ends the
// work. With require_key set, a body that needs auth must bring a key. Create sets it, while
// update clears it and makes its own test against what is stored.
std::expected<CustomProviderFields, acp_protocol::Error> custom_provider_from_request(CustomProviderFields body,
                                                                         bool require_key) {
  const std::string engine = base::unicode_lower(base::trim_whitespace(body.engine));
  auto parsed = store::provider_engine_from_str(engine);
  if (!parsed) return std::unexpected(acp_protocol::invalid_params(Json("Unsupported custom provider engine: " + engine)));
  // From here on the engine is the store's own spelling, whatever case or surrounding spaces the
  // request used.
  body.engine = store::compatible_name(*parsed);
  TOVAN_TRY(auto name, require_text(body.display_name, "displayName"));
  body.display_name = std::move(name);
  TOVAN_TRY(auto url, require_text(body.api_url, "apiUrl"));
  body.api_url = std::move(url);
  if (auto problem = url_problem(body.api_url)) return std::unexpected(acp_protocol::invalid_params(Json(*problem)));
  // This runs before the test for a missing key, so a key made only of spaces counts as missing
  // and is not stored as if it were a new one.
  if (body.api_key) body.api_key = trim_to_optional(*body.api_key);
  if (require_key && body.requires_auth && !body.api_key) {
    return std::unexpected(acp_protocol::invalid_params(Json("apiKey cannot be empty")));
  }
  std::vector<std::string> models;
  for (const auto& m : body.models) {
    // Blank names are skipped, so ["a", " "] becomes ["a"]. Order and repeated names are kept. A
    // list with nothing but blanks ends up empty and is refused below.
    if (auto t = trim_to_optional(m)) models.push_back(std::move(*t));
  }
  if (models.empty()) return std::unexpected(acp_protocol::invalid_params(Json("models cannot be empty")));
  body.models = std::move(models);
  TOVAN_TRY(auto headers, normalize_headers(body.headers));
  body.headers = std::move(headers);
  body.catalog_provider_id = trim_optional(body.catalog_provider_id);
  body.base_path = trim_optional(body.base_path);
  return body;
}

// A listed model keeps its stored entry; a new one takes the context limit that the
// catalogue service it was made from gives that model, else it is the name alone.
std::vector<provider::ModelInfo> build_model_entries(const std::vector<std::string>& names,
                                                     const std::vector<provider::ModelInfo>& existing,
                                                     const std::optional<std::string>& catalog_provider_id) {
  // Looked up once for the whole list. It stays empty when the request names no catalogue
  // provider, and new models then get no context limit from here.
  std::optional<canonical::catalog::ProviderTemplate> form;
  if (catalog_provider_id) form = canonical::catalog::provider_template(*catalog_provider_id);
  std::vector<provider::ModelInfo> out;
  for (const auto& name : names) {
    // The match is on the exact name. The stored entry is copied whole, so details that the
    // request cannot express survive an update, and the catalogue is not consulted for it.
    auto found = std::find_if(existing.begin(), existing.end(), [&](const auto& m) { return m.name == name; });
    if (found != existing.end()) {
      out.push_back(*found);
      continue;
    }
    provider::ModelInfo m;
    m.name = name;
    if (form) {
      auto listed = std::find_if(form->models.begin(), form->models.end(), [&](const auto& t) { return t.id == name; });
      if (listed != form->models.end()) m.context_limit = listed->context_limit;
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Leaves headers and auth unset, because the two callers treat them differently: create sets
// headers only when there are some, while update assigns them even when empty and may carry over
// the stored auth.
store::CustomProviderParams store_params(const CustomProviderFields& body, bool toolshim,
                                         std::vector<provider::ModelInfo> models) {
  store::CustomProviderParams p;
  p.engine = body.engine;
  p.display_name = body.display_name;
  p.api_url = body.api_url;
  p.models = std::move(models);
  p.api_key = body.api_key;
  p.catalog_provider_id = body.catalog_provider_id;
  p.base_path = body.base_path;
  p.requires_auth = body.requires_auth;
  p.toolshim = toolshim;
  p.supports_streaming = body.supports_streaming;
  p.preserves_thinking = body.preserves_thinking;
  return p;
}

// The definition file of the id, else the built-in definition of that name.
std::expected<store::LoadedProvider, acp_protocol::Error> find_provider(std::string_view id) {
  auto loaded = store::load_provider(id);
  if (loaded) return std::move(*loaded);
  // The kind of error is told only by how the store's message begins, so these prefixes must stay
  // in step with the store's wording. If they drift apart, a wrong id is answered as an internal
  // error instead of invalid parameters.
  const std::string& text = loaded.error().message();
  if (text.starts_with("Provider not found: ")) {
    return std::unexpected(acp_protocol::invalid_params(Json("Unknown provider: " + std::string(id))));
  }
  if (text.starts_with("Invalid provider id")) return std::unexpected(acp_protocol::invalid_params(Json(text)));
  return std::unexpected(acp_protocol::internal_error(Json(text)));
}

// Builds the client's view of a definition. Optional settings that are not set are left out, while
// models and headers are always present, if need be empty. For the key it gives the name under
// which it is looked up and whether it was found, not its value.
Json custom_provider_view(const store::DeclarativeProviderConfig& c) {
  Json v = Json::object();
  v["providerId"] = c.name;
  v["engine"] = std::string(store::compatible_name(c.engine));
  v["displayName"] = c.display_name;
  v["apiUrl"] = c.base_url;
  v["models"] = Json::array();
  for (const auto& m : c.models) v["models"].push_back(m.name);
  if (c.supports_streaming) v["supportsStreaming"] = *c.supports_streaming;
  v["headers"] = Json::object();
  if (c.headers) {
    for (const auto& [k, value] : *c.headers) v["headers"][k] = value;
  }
  v["requiresAuth"] = c.requires_auth;
  if (c.catalog_provider_id) v["catalogProviderId"] = *c.catalog_provider_id;
  if (c.base_path) v["basePath"] = *c.base_path;
  v["toolshim"] = c.toolshim;
  const std::string key_env(base::trim_whitespace(c.api_key_env));
  bool key_set = false;
  if (!key_env.empty()) {
    v["apiKeyEnv"] = key_env;
    // Asking for the secret as Json accepts a value of any JSON type. Only its presence is used,
    // and a lookup that fails counts as not set.
    key_set = config::Config::global().get_secret<Json>(key_env).has_value();
  }
  v["apiKeySet"] = key_set;
  v["preservesThinking"] = c.preserves_thinking;
  return v;
}

// Wraps the store's refresh so that its failure becomes a protocol error. The empty object only
// marks success; callers pass on an error and drop the value.
async::Task<Answer> refresh_custom_providers() {
  auto refreshed = co_await store::init::refresh_custom_providers();
  if (!refreshed) {
    co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to refresh custom providers", refreshed.error().message()));
  }
  co_return Json::object();
}

// The shared end of create and update, run after the store was written. The order matters: cached
// secrets are dropped and the registry is reloaded first, so that the status and the inventory
// refresh work from the new definition. An error returned here does not undo the write.
async::Task<Answer> upsert_response(AcpServerAgent& server, std::string id) {
  config::Config::global().invalidate_secrets_cache();
  if (auto reloaded = co_await refresh_custom_providers(); !reloaded) co_return reloaded;
  auto status = co_await provider_config_status(id);
  // The list gets a copy of the id and is then moved into the refresh, because the id itself is
  // still needed for the answer.
  std::vector<std::string> ids{id};
  TOVAN_CO_TRY(auto refresh, co_await refresh_provider_inventory(server, std::move(ids)));
  Json out = Json::object();
  out["providerId"] = id;
  out["status"] = status.to_json();
  out["refresh"] = std::move(refresh);
  co_return out;
}

// ---- handlers ----

async::Task<Answer> create(AcpServerAgent& server, CustomProviderCreateRequest request) {
  TOVAN_CO_TRY(auto body, custom_provider_from_request(std::move(request.fields), true));
  // There are no stored entries to keep for a new provider, so every model is built from its name
  // and, where listed, the catalogue's context limit.
  auto params = store_params(body, request.toolshim, build_model_entries(body.models, {}, body.catalog_provider_id));
  if (!body.headers.empty()) params.headers = body.headers;
  auto created = store::create_custom_provider(params);
  if (!created) {
    co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to create custom provider", created.error().message()));
  }
  // The id comes from the store's result, since the create request does not carry one.
  co_return co_await upsert_response(server, created->name);
}

async::Task<Answer> update(AcpServerAgent& server, CustomProviderUpdateRequest request) {
  // The provider is looked up before the body is checked, so an unknown or read-only provider is
  // reported ahead of any mistake in the fields.
  TOVAN_CO_TRY(auto found, find_provider(request.provider_id));
  if (!found.editable) {
    co_return std::unexpected(acp_protocol::invalid_params(Json("Provider is not editable: " + request.provider_id)));
  }
  TOVAN_CO_TRY(auto body, custom_provider_from_request(std::move(request.fields), false));
  // A reference into found, which lives in the coroutine frame until the handler ends, so it stays
  // valid across the later awaits.
  const auto& stored = found.config;
  // An update may leave the key out when stored auth settings exist or a secret is already saved.
  // The secret is looked up under the stored variable name or, if that is empty, under the name
  // derived from the provider id.
  if (body.requires_auth && !body.api_key && !stored.auth) {
    const std::string key_name =
        stored.api_key_env.empty() ? store::api_key_env_name(request.provider_id) : stored.api_key_env;
    if (!config::Config::global().get_secret<Json>(key_name)) {
      co_return std::unexpected(
          acp_protocol::invalid_params(Json("apiKey is required when auth is enabled and no secret is stored")));
    }
  }
  store::UpdateCustomProviderParams params{request.provider_id,
                                           store_params(body, request.toolshim,
                                                        build_model_entries(body.models, stored.models, body.catalog_provider_id))};
  // Assigned even when empty, unlike in create, so the store is given exactly the headers of this
  // request.
  params.fields.headers = body.headers;
  // The request has no field for these settings, so they are carried over from the stored
  // definition. They are left out when the update turns auth off.
  if (body.requires_auth && stored.auth) params.fields.auth = stored.auth;
  auto updated = store::update_custom_provider(params);
  if (!updated) {
    co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to update custom provider", updated.error().message()));
  }
  co_return co_await upsert_response(server, request.provider_id);
}

// Needs no editable provider: built-in definitions can be read too, and the answer's "editable"
// flag tells the client whether update and delete will accept the id.
async::Task<Answer> read(CustomProviderReadRequest request) {
  TOVAN_CO_TRY(auto found, find_provider(request.provider_id));
  auto status = co_await provider_config_status(request.provider_id);
  Json out = Json::object();
  out["provider"] = custom_provider_view(found.config);
  out["editable"] = found.editable;
  out["status"] = status.to_json();
  co_return out;
}

async::Task<Answer> remove(CustomProviderDeleteRequest request) {
  TOVAN_CO_TRY(auto found, find_provider(request.provider_id));
  if (!found.editable) {
    co_return std::unexpected(acp_protocol::invalid_params(Json("Provider is not editable: " + request.provider_id)));
  }
  // The provider in use must stay defined, so deleting it is refused before the store is touched.
  // With no active provider set, nothing is blocked by this test.
  auto active = config::providers::active_provider_name(config::Config::global());
  if (active && *active == request.provider_id) {
    co_return std::unexpected(acp_protocol::invalid_params(Json("Cannot delete active provider: " + request.provider_id)));
  }
  auto removed = store::remove_custom_provider(request.provider_id);
  if (!removed) {
    co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to delete custom provider", removed.error().message()));
  }
  config::Config::global().invalidate_secrets_cache();
  if (auto reloaded = co_await refresh_custom_providers(); !reloaded) co_return reloaded;
  // No inventory refresh is run for a provider that is gone, so both lists are sent empty.
  Json refresh = Json::object();
  refresh["started"] = Json::array();
  refresh["skipped"] = Json::array();
  Json out = Json::object();
  out["providerId"] = request.provider_id;
  out["refresh"] = std::move(refresh);
  co_return out;
}

async::Task<Answer> statuses(ProviderConfigStatusRequest request) {
  std::vector<std::string> ids = std::move(request.provider_ids);
  if (ids.empty()) {
    // An empty request means the registered providers. If they cannot be listed, the ids stay
    // empty and the answer is an empty list, not an error.
    auto all = co_await store::init::providers();
    if (all) {
      for (auto& [metadata, type] : *all) ids.push_back(metadata.name);
    }
  }
  // unique removes only neighbours that are equal, so the sort must come first: ["b", "a", "b"]
  // becomes ["a", "b"]. The answer follows this order, not that of the request.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // Each check is short; run one after the other, in id order.
  Json list = Json::array();
  for (auto& id : ids) list.push_back((co_await provider_config_status(std::move(id))).to_json());
  co_return Json{{"statuses", std::move(list)}};
}

async::Task<Answer> supported_models(AcpServerAgent& server, ProviderSupportedModelsListRequest request) {
  store::ExtensionList no_extensions;
  auto built = co_await server.create_provider(request.provider_id, std::move(no_extensions), std::nullopt, true);
  if (!built) {
    co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to initialize provider", built.error().message()));
  }
  auto listed = co_await (*built)->fetch_supported_models();
  // The provider is let go as soon as the models have been fetched, before the result is examined,
  // so the error paths do not hold on to it.
  built->reset();
  if (!listed) {
    // The kind of failure decides what the client is told: a provider that is not configured is an
    // invalid parameter, a failed login asks for authentication, and the rest are internal errors.
    const auto& e = listed.error();
    if (e.kind == provider::ProviderErrorKind::NotConfigured) {
      co_return std::unexpected(acp_protocol::invalid_params(Json("Provider is not configured: " + request.provider_id)));
    }
    if (e.kind == provider::ProviderErrorKind::Authentication) co_return std::unexpected(acp_protocol::auth_required(Json(e.details)));
    co_return std::unexpected(acp_protocol::internal_error(Json("Failed to fetch provider supported models: " + e.display())));
  }
  Json out = Json::object();
  out["providerId"] = request.provider_id;
  out["models"] = *listed;
  co_return out;
}

// Takes the server handle and the id by value, because the task can go on after the request that
// started it has been answered and must not refer to that request's frame.
async::Task<tovan::Result<provider::ProviderPtr>> build_for_check(SharedServerState server, std::string provider_id) {
  store::ExtensionList no_extensions;
  co_return co_await server->create_provider(std::move(provider_id), std::move(no_extensions), std::nullopt, true);
}

// The build runs as its own task: an abandoned agent takes seconds to stop, and the
// answer goes out at the deadline, not after that stop.
async::Task<Answer> readiness(SharedServerState server, ProviderReadinessCheckRequest request) {
  // Only a provider whose registered setup has an ACP part can be checked; others are refused
  // before anything is built. Beyond this point a failed or late build is a normal answer with
  // "ready" false and an "error" text, not a protocol error.
  auto registered = co_await store::init::get_from_registry(request.provider_id);
  if (!registered || !registered->metadata.setup || !registered->metadata.setup->acp) {
    co_return std::unexpected(acp_protocol::invalid_params(Json("Provider is not an ACP provider: " + request.provider_id)));
  }
  const auto executor = co_await boost::asio::this_coro::executor;
  auto building = async::spawn_joinable(executor, build_for_check(server, request.provider_id), "provider readiness check");
  auto raced = co_await async::with_timeout(building.join(), kReadinessLimit);
  Json out = Json::object();
  out["providerId"] = request.provider_id;
  // An empty result means that the deadline passed. The second test is needed because the build
  // may have finished at that same moment, and its result is then still collected below.
  if (!raced && !building.finished()) {
    building.abort();
    out["ready"] = false;
    out["error"] = "Timed out while checking " + request.provider_id;
    co_return out;
  }
  // A build that finished as the deadline came counts as finished.
  if (!raced) raced = co_await building.join();
  // The result has layers: the outer one was the timeout, this one tells whether the task itself
  // ran to its end, and the innermost one, read next, whether the build gave a provider.
  if (!*raced) {
    out["ready"] = false;
    out["error"] = raced->error().message;
    co_return out;
  }
  auto& built = **raced;
  if (!built) {
    out["ready"] = false;
    out["error"] = built.error().message();
    co_return out;
  }
  // Stopping an agent's child process may block: keep it off the runtime's workers.
  auto release = [provider = std::move(*built)]() mutable { provider.reset(); };
  // The release is awaited before "ready" is set, so a provider that was built but whose release
  // throws is answered with an error instead.
  try {
    co_await async::blocking(std::move(release));
  } catch (const std::exception& e) {
    co_return std::unexpected(acp_protocol::internal_error_with_context("Failed to stop provider readiness check", e.what()));
  }
  out["ready"] = true;
  co_return out;
}

}  // namespace

// The handle is a by-value parameter and so lives in this coroutine's frame, which keeps the
// reference s valid until the handler has finished. The other entry points that take such a
// reference rely on the same thing.
async::Task<Answer> providers_custom_create(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  AcpServerAgent& s = *server;
  co_return co_await decoded<CustomProviderCreateRequest>(request, [&](auto r) { return create(s, std::move(r)); });
}

async::Task<Answer> providers_custom_read(const acp_protocol::IncomingRequest& request, SharedServerState) {
  co_return co_await decoded<CustomProviderReadRequest>(request, [&](auto r) { return read(std::move(r)); });
}

async::Task<Answer> providers_custom_update(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  AcpServerAgent& s = *server;
  co_return co_await decoded<CustomProviderUpdateRequest>(request, [&](auto r) { return update(s, std::move(r)); });
}

async::Task<Answer> providers_custom_delete(const acp_protocol::IncomingRequest& request, SharedServerState) {
  co_return co_await decoded<CustomProviderDeleteRequest>(request, [&](auto r) { return remove(std::move(r)); });
}

async::Task<Answer> providers_inventory_refresh(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  AcpServerAgent& s = *server;
  co_return co_await decoded<RefreshProviderInventoryRequest>(request, [&](auto r) {
    // Drops cached secrets before the refresh starts, so that it works with keys changed since
    // they were last read.
    config::Config::global().invalidate_secrets_cache();
    return refresh_provider_inventory(s, std::move(r.provider_ids));
  });
}

async::Task<Answer> providers_config_status(const acp_protocol::IncomingRequest& request, SharedServerState) {
  co_return co_await decoded<ProviderConfigStatusRequest>(request, [&](auto r) { return statuses(std::move(r)); });
}

async::Task<Answer> providers_supported_models_list(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  AcpServerAgent& s = *server;
  co_return co_await decoded<ProviderSupportedModelsListRequest>(
      request, [&](auto r) { return supported_models(s, std::move(r)); });
}

// Hands on the shared handle rather than a plain reference, because the build task keeps its own
// copy and may outlast this call after a timeout.
async::Task<Answer> providers_readiness_check(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  co_return co_await decoded<ProviderReadinessCheckRequest>(request,
                                                            [&](auto r) { return readiness(server, std::move(r)); });
}

}  // namespace tovan::acp_methods::provider_methods
