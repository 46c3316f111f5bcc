/*
 * Answers three custom requests: a list of catalog providers, the template of one of them, and the
 * setup catalog. Each entry point first decodes the raw parameters into a small request struct,
 * and a decode error ends the call before any catalog work. A helper then fetches the catalog data
 * and copies it field by field into JSON under the camelCase keys that clients read. Both listings
 * first ask the provider registry what it knows; when that fails they log a warning and answer
 * from the catalog alone. No state is kept between calls.
 */
#include "tovan/acp_methods/provider_catalog_methods.hpp"

#include <algorithm>
#include <set>

#include <tovan/acp/custom_params.hpp>
#include <tovan/acp_methods/log_target.hpp>
#include <tovan/canonical/provider_metadata_catalog.hpp>
#include <tovan/canonical/setup_catalog_entry.hpp>
#include <tovan/json/object_reader.hpp>
#include <tovan/json/value_ops.hpp>
#include <tovan/log/log.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/provider_registry/provider_format.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp_methods::provider_catalog_methods {

namespace {

namespace catalog = canonical::catalog;

// Decoding takes the format as plain text; whether it names a known format is settled later, in
// list_answer.
struct CatalogListRequest {
  std::optional<std::string> format;
  static json::Result<CatalogListRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ProviderCatalogListRequest", acp_protocol::kCustomRecord);
    CatalogListRequest out;
    out.format = r.optional<std::string>("format");
    return r.finish(std::move(out));
  }
};

struct CatalogTemplateRequest {
  std::string provider_id;
  static json::Result<CatalogTemplateRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ProviderCatalogTemplateRequest", acp_protocol::kCustomRecord);
    CatalogTemplateRequest out;
    out.provider_id = r.required<std::string>("providerId");
    return r.finish(std::move(out));
  }
};

// No fields, but null and bare values are still refused.
struct SetupCatalogListRequest {
  static json::Result<SetupCatalogListRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ProviderSetupCatalogListRequest", acp_protocol::kCustomRecord);
    return r.finish(SetupCatalogListRequest{});
  }
};

// The format is read as a person writes it: any case, with or without "_compatible";
// without one every format is listed. A service already registered is not offered.
async::Task<std::expected<Json, acp_protocol::Error>> list_answer(const CatalogListRequest& request) {
  using provider_registry::ProviderEngine;
  // The order of this vector shows in the answer just for rows that tie on both name and provider
  // id, because the rows are sorted after collection.
  std::vector<ProviderEngine> engines{ProviderEngine::OpenAI, ProviderEngine::Anthropic, ProviderEngine::Ollama};
  if (request.format) {
    auto engine = provider_registry::parse_provider_format(*request.format);
    // An unreadable format is refused as invalid parameters, with the parser's own message, before
    // the registry is asked for anything.
    if (!engine) co_return std::unexpected(acp_protocol::invalid_params(Json(engine.error())));
    engines = {*engine};
  }
  std::vector<catalog::CatalogProviderEntry> rows;
  for (const auto engine : engines) {
    // Starts empty for each format. When the registry lookup fails it stays empty, so the catalog
    // is queried as if nothing were registered and the request still succeeds.
    std::set<std::string> registered;
    auto listed = co_await provider_registry::init::providers();
    if (listed) {
      for (const auto& [metadata, type] : *listed) registered.insert(metadata.name);
    } else {
      log::warn(kProviderCatalogLogTarget, "provider registry unavailable for the catalog",
                {{"error", listed.error().display_chain()}});
    }
    for (auto& row : catalog::list_providers(provider_registry::to_string(engine), registered)) rows.push_back(std::move(row));
  }
  // Rows arrive grouped by format, so they are sorted again to mix the formats into one list by
  // name. The provider id settles equal names, which keeps the order the same from call to call.
  std::ranges::stable_sort(rows, [](const auto& a, const auto& b) {
    return a.name != b.name ? a.name < b.name : a.provider_id < b.provider_id;
  });
  Json providers = Json::array();
  for (const auto& row : rows) {
    Json entry = Json::object();
    entry["providerId"] = row.provider_id;
    entry["name"] = row.name;
    entry["format"] = row.format;
    entry["apiUrl"] = row.api_url;
    entry["modelCount"] = row.model_count;
    entry["docUrl"] = row.doc_url;
    entry["envVar"] = row.env_var;
    providers.push_back(std::move(entry));
  }
  Json answer = Json::object();
  answer["providers"] = std::move(providers);
  co_return answer;
}

// Needs neither the registry nor any awaiting, so it is a plain function. An id the catalog does
// not know is an error that repeats the id, not an empty template.
std::expected<Json, acp_protocol::Error> template_answer(const CatalogTemplateRequest& request) {
  auto form = catalog::provider_template(request.provider_id);
  if (!form) return std::unexpected(acp_protocol::invalid_params(Json("Unknown catalog provider: " + request.provider_id)));
  Json models = Json::array();
  for (const auto& m : form->models) {
    Json model = Json::object();
    model["id"] = m.id;
    model["name"] = m.name;
    model["contextLimit"] = m.context_limit;
    // The four capability flags go into an object of their own, while the deprecated flag stays on
    // the model itself. Clients depend on this nesting.
    Json capabilities = Json::object();
    capabilities["toolCall"] = m.tool_call;
    capabilities["reasoning"] = m.reasoning;
    capabilities["attachment"] = m.attachment;
    capabilities["temperature"] = m.temperature;
    model["capabilities"] = std::move(capabilities);
    model["deprecated"] = m.deprecated;
    models.push_back(std::move(model));
  }
  Json t = Json::object();
  t["providerId"] = form->provider_id;
  t["name"] = form->name;
  t["format"] = form->format;
  t["apiUrl"] = form->api_url;
  t["models"] = std::move(models);
  t["supportsStreaming"] = form->supports_streaming;
  t["envVar"] = form->env_var;
  t["docUrl"] = form->doc_url;
  Json answer = Json::object();
  answer["template"] = std::move(t);
  return answer;
}

// Mind the naming: the entry's name is sent as "providerId" and its display_name as "name".
// Swapping them would put display text where clients expect an identifier.
Json setup_entry_value(const catalog::ProviderSetupCatalogEntry& e) {
  Json entry = Json::object();
  entry["providerId"] = e.name;
  entry["name"] = e.display_name;
  entry["category"] = e.category;
  entry["acp"] = e.acp;
  entry["description"] = e.description;
  entry["setupMethod"] = e.setup_method;
  json::put_present(entry, "nativeConnectQuery", e.native_connect_query);
  Json fields = Json::array();
  for (const auto& f : e.fields) {
    Json field = Json::object();
    field["key"] = f.key;
    field["label"] = f.label;
    field["secret"] = f.secret;
    field["required"] = f.required;
    json::put_present(field, "placeholder", f.placeholder);
    json::put_present(field, "defaultValue", f.default_value);
    fields.push_back(std::move(field));
  }
  entry["fields"] = std::move(fields);
  json::put_present(entry, "binaryName", e.binary_name);
  json::put_present(entry, "docUrl", e.docs_url);
  entry["group"] = e.group;
  entry["showOnlyWhenInstalled"] = e.show_only_when_installed;
  entry["aliases"] = e.aliases;
  entry["supportsInstall"] = e.install;
  entry["supportsAuth"] = e.auth;
  entry["supportsAuthStatus"] = e.auth_status;
  return entry;
}

// Returns bare Json and not an expected value, because a registry failure is logged and absorbed
// here; the entry point wraps the result as a success.
async::Task<Json> setup_catalog_answer() {
  std::vector<provider::ProviderMetadata> kinds;
  auto listed = co_await provider_registry::init::providers();
  if (listed) {
    // The metadata is moved out of the listing, which is not read again afterwards; setup_catalog
    // then takes over the collected vector.
    for (auto& [metadata, type] : *listed) kinds.push_back(std::move(metadata));
  } else {
    // The list still offers the agent itself.
    log::warn(kProviderCatalogLogTarget, "provider registry unavailable for the setup catalog",
              {{"error", listed.error().display_chain()}});
  }
  Json providers = Json::array();
  for (const auto& entry : catalog::setup_catalog(std::move(kinds))) providers.push_back(setup_entry_value(entry));
  Json answer = Json::object();
  answer["providers"] = std::move(providers);
  co_return answer;
}

}  // namespace

async::Task<std::expected<Json, acp_protocol::Error>> catalog_list(const acp_protocol::IncomingRequest& request, SharedServerState) {
  // list_answer takes the request by reference and can suspend. The decoded value lives in this
  // coroutine's frame, and awaiting the helper here keeps it alive until the answer is ready.
  TOVAN_CO_TRY(auto decoded, decode_custom_params<CatalogListRequest>(request.params));
  co_return co_await list_answer(decoded);
}

async::Task<std::expected<Json, acp_protocol::Error>> catalog_template(const acp_protocol::IncomingRequest& request, SharedServerState) {
  TOVAN_CO_TRY(auto decoded, decode_custom_params<CatalogTemplateRequest>(request.params));
  co_return template_answer(decoded);
}

async::Task<std::expected<Json, acp_protocol::Error>> setup_catalog_list(const acp_protocol::IncomingRequest& request, SharedServerState) {
  // The decoded value carries nothing and is not used; decoding is done for its refusals, which
  // leave the function through the macro.
  TOVAN_CO_TRY([[maybe_unused]] auto&& decoded, decode_custom_params<SetupCatalogListRequest>(request.params));
  co_return co_await setup_catalog_answer();
}

}  // namespace tovan::acp_methods::provider_catalog_methods
