/*
 * Answers two requests: the inventory of providers with their models and state, and the limits and
 * prices of a single model. The listing starts from the server's provider inventory and joins each
 * entry with its registry record and its configuration status. The model query draws on the
 * canonical registry, custom or built-in definitions and separate pricing, in a fixed order of
 * preference. Optional values are mostly left out of the JSON when unknown, so clients must expect
 * missing keys.
 */
#include "tovan/acp_methods/provider_list_methods.hpp"

#include <chrono>

#include <tovan/acp_methods/decoded_call.hpp>
#include <tovan/acp_methods/provider_refresh.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/base/text.hpp>
#include <tovan/base/time.hpp>
#include <tovan/canonical/canonical_model_registry.hpp>
#include <tovan/canonical_cost/canonical_cost.hpp>
#include <tovan/json/object_reader.hpp>
#include <tovan/provider/model_capabilities.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/provider_registry/inventory.hpp>

namespace tovan::acp_methods::provider_list_methods {

namespace {

using Answer = std::expected<Json, acp_protocol::Error>;
namespace registry = tovan::provider_registry;
namespace inventory = tovan::provider_registry::inventory;

// A request without "providerIds" gives an empty list, which is handed to the inventory unchanged.
struct ListProvidersRequest {
  std::vector<std::string> provider_ids;
  static json::Result<ListProvidersRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct ListProvidersRequest", acp_protocol::kCustomRecord);
    ListProvidersRequest out;
    out.provider_ids = r.defaulted<std::vector<std::string>>("providerIds", {});
    return r.finish(std::move(out));
  }
};

struct CanonicalModelInfoRequest {
  std::string provider;
  std::string model;
  static json::Result<CanonicalModelInfoRequest> from_json(const json::Node& node) {
    json::ObjectReader r(node, "struct CanonicalModelInfoRequest", acp_protocol::kCustomRecord);
    CanonicalModelInfoRequest out;
    out.provider = r.required<std::string>("provider");
    out.model = r.required<std::string>("model");
    return r.finish(std::move(out));
  }
};

// Each key has the same set of fields; a missing default is sent as null, unlike the model fields
// below, which are dropped when absent.
Json config_keys_value(const std::vector<provider::ConfigKey>& keys) {
  Json out = Json::array();
  for (const auto& k : keys) {
    Json key = Json::object();
    key["name"] = k.name;
    key["required"] = k.required;
    key["secret"] = k.secret;
    key["default"] = k.default_value ? Json(*k.default_value) : Json(nullptr);
    key["oauthFlow"] = k.oauth_flow;
    key["deviceCodeFlow"] = k.device_code_flow;
    key["primary"] = k.primary;
    out.push_back(std::move(key));
  }
  return out;
}

Json models_value(const std::vector<inventory::InventoryModel>& models) {
  Json out = Json::array();
  for (const auto& m : models) {
    Json model = Json::object();
    model["id"] = m.model_id;
    model["name"] = m.name;
    if (m.family) model["family"] = *m.family;
    if (m.context_limit) model["contextLimit"] = *m.context_limit;
    if (m.reasoning) model["reasoning"] = *m.reasoning;
    model["recommended"] = m.recommended;
    out.push_back(std::move(model));
  }
  return out;
}

std::string rfc3339(SystemTime t) { return format_rfc3339(t, FractionDigits::shortest, UtcOffset::numeric); }

async::Task<Answer> list(AcpServerAgent& server, ListProvidersRequest request) {
  auto store = server.provider_inventory;
  // The server may run without an inventory; that is an internal error here, not an empty listing.
  if (!store) co_return std::unexpected(acp_protocol::internal_error(Json("provider inventory not available")));
  // One entry that cannot be read (the inventory's tables, say) fails the whole listing.
  auto entries = co_await store->entries_for_providers(std::move(request.provider_ids));
  if (!entries) co_return std::unexpected(acp_protocol::internal_error(Json(entries.error().message())));
  // Taken once before the loop, so all entries are judged stale against the same moment.
  const SystemTime now = std::chrono::system_clock::now();
  Json list = Json::array();
  for (const auto& entry : *entries) {
    auto kind = co_await registry::init::get_from_registry(entry.provider_id);
    // An entry whose provider the registry does not return is skipped, and the rest of the list is
    // still sent.
    if (!kind) continue;
    const auto& m = kind->metadata;
    const bool acp = m.setup && m.setup->acp;
    // A provider that supplies no check of its own counts as available.
    const bool available = kind->configured_check ? (*kind->configured_check)() : true;
    const bool configured = (co_await provider_refresh::provider_config_status(entry.provider_id)).is_configured;
    Json out = Json::object();
    out["providerId"] = entry.provider_id;
    out["providerName"] = m.display_name;
    out["description"] = m.description;
    out["defaultModel"] = m.default_model;
    out["configured"] = configured;
    // For ACP providers availability is the result of the check above and can differ from
    // "configured"; for the others the two are the same.
    out["available"] = acp ? available : configured;
    out["providerType"] = std::string(registry::to_string(kind->provider_type));
    out["acp"] = acp;
    // Both flags come from the same deprecation record, so a deprecated provider stays in the list
    // but is hidden from setup.
    out["visibleInSetup"] = !m.deprecation.has_value();
    out["deprecated"] = m.deprecation.has_value();
    if (m.deprecation && m.deprecation->replacement) out["replacement"] = *m.deprecation->replacement;
    out["configKeys"] = config_keys_value(m.config_keys);
    out["setupSteps"] = m.setup_steps;
    out["supportsRefresh"] = kind->supports_refresh;
    out["refreshing"] = entry.refreshing;
    out["models"] = models_value(entry.models);
    if (entry.last_updated_at) out["lastUpdatedAt"] = rfc3339(*entry.last_updated_at);
    if (entry.last_refresh_attempt_at) out["lastRefreshAttemptAt"] = rfc3339(*entry.last_refresh_attempt_at);
    if (entry.last_refresh_error) out["lastRefreshError"] = *entry.last_refresh_error;
    // Stale needs refresh support, a known last update and an age strictly above the limit. An
    // entry that was never updated is therefore not stale.
    out["stale"] = kind->supports_refresh && entry.last_updated_at &&
                   now - *entry.last_updated_at > std::chrono::seconds(inventory::kInventoryStaleAfter);
    list.push_back(std::move(out));
  }
  co_return Json{{"entries", std::move(list)}};
}

// A definition may name its currency by code; the four common ones show as symbols.
std::string currency_symbol(const std::optional<provider::ModelInfo>& info) {
  // No definition, no currency and a blank currency all show as dollars.
  if (!info || !info->currency) return "$";
  const std::string_view text = base::trim_whitespace(*info->currency);
  if (text.empty()) return "$";
  // Codes match in any case, so "eur" gives the euro sign. Other text is returned as written apart
  // from the trimming: "chf" stays "chf", since the upper-case copy serves the comparison alone.
  if (text.size() == 3) {
    std::string code(text);
    for (char& c : code) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (code == "USD") return "$";
    if (code == "EUR") return "€";
    if (code == "GBP") return "£";
    if (code == "JPY") return "¥";
  }
  return std::string(text);
}

// A fallback for models whose data does not settle the question. The suffix step has to come
// first, because the test reads the config as that step leaves it.
bool reasoning_by_name(const std::string& model) {
  provider::ModelConfig config;
  config.model_name = model;
  provider::apply_effort_suffix(config);
  return provider::is_reasoning_model(config);
}

Answer canonical_model_info(const CanonicalModelInfoRequest& request) {
  namespace cost = canonical_cost;
  // A custom definition takes precedence, and the built-in one is looked up only when there is
  // none.
  auto definition = cost::custom_model_info(request.provider, request.model);
  if (!definition) definition = cost::builtin_model_info(request.provider, request.model);
  const std::string currency = currency_symbol(definition);
  auto pricing = cost::model_pricing(request.provider, request.model);
  Json info = Json::object();
  info["provider"] = request.provider;
  info["model"] = request.model;
  provider::Pricing prices;
  if (auto canonical = canonical::lookup_canonical_model(request.provider, request.model)) {
    // Separate pricing replaces the canonical cost as a whole. If it has just an input price, the
    // canonical output price is not filled in.
    prices = pricing ? *pricing : canonical->cost;
    info["contextLimit"] = canonical->limit.context;
    if (canonical->limit.output) info["maxOutputTokens"] = *canonical->limit.output;
    // An explicit canonical flag wins even when it is false; the name is consulted only if the
    // flag is absent.
    info["reasoning"] = canonical->reasoning ? *canonical->reasoning : reasoning_by_name(request.model);
  } else {
    // Without a canonical record both pricing and a definition are needed. Otherwise the answer is
    // an empty object with no "modelInfo" key, which means unknown and is not an error.
    if (!pricing || !definition) return Json::object();
    prices = *pricing;
    // A definition without a context limit is reported with 128000.
    info["contextLimit"] = definition->context_limit.value_or(128000);
    // Here a false flag does not settle it, unlike in the canonical case: the name can still mark
    // the model as reasoning.
    info["reasoning"] = (definition->reasoning && *definition->reasoning) || reasoning_by_name(request.model);
  }
  // Unknown prices are left out, so a client can tell them from a price of zero.
  if (prices.input) info["inputTokenCost"] = *prices.input;
  if (prices.output) info["outputTokenCost"] = *prices.output;
  if (prices.cache_read) info["cacheReadTokenCost"] = *prices.cache_read;
  if (prices.cache_write) info["cacheWriteTokenCost"] = *prices.cache_write;
  info["currency"] = currency;
  return Json{{"modelInfo", std::move(info)}};
}

}  // namespace

async::Task<Answer> providers_list(const acp_protocol::IncomingRequest& request, SharedServerState server) {
  AcpServerAgent& s = *server;
  co_return co_await decoded<ListProvidersRequest>(request, [&](auto r) { return list(s, std::move(r)); });
}

async::Task<Answer> providers_canonical_model_info(const acp_protocol::IncomingRequest& request, SharedServerState) {
  // The lookup does not suspend, so the request is decoded and answered in one step without an
  // inner await.
  co_return decoded_now<CanonicalModelInfoRequest>(request, [](const auto& r) { return canonical_model_info(r); });
}

}  // namespace tovan::acp_methods::provider_list_methods
