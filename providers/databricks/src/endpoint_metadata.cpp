// What sits behind a serving endpoint, read from the workspace's serving-endpoint API,
// with a process-wide cache; model listings and context limits built on it.
#include <fmt/format.h>

#include <map>
#include <mutex>
#include <set>

#include "tovan/async/first_of.hpp"
#include "tovan/base/try.hpp"
#include "tovan/databricks/databricks_provider.hpp"
#include "tovan/databricks/log_target.hpp"
#include "tovan/http/form_encoding.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/provider/log_sink.hpp"
#include "tovan/provider/model_names.hpp"

namespace tovan::databricks {

using provider::ProviderError;

namespace {

// Applies to remembered failures as well as to successes.
constexpr auto kFresh = std::chrono::seconds(60);
// Covers a whole chain of fetches, not each single one.
constexpr auto kResolveLimit = std::chrono::seconds(5);
constexpr int kMaxFetches = 4;
// The provider name that marks an endpoint as passing requests on to another serving endpoint.
constexpr std::string_view kForwarding = "databricks-model-serving";

// An empty outcome is a remembered failure, which spares callers that accept it another slow
// lookup.
struct CacheEntry {
  std::optional<EndpointMetadata> outcome;
  std::chrono::steady_clock::time_point stored;
};

std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}
// Shared by all providers in the process, so touch it only with cache_mutex held.
std::map<std::string, CacheEntry>& cache() {
  static std::map<std::string, CacheEntry> c;
  return c;
}

// Follows the keys through nested objects and gives null as soon as one is missing or its parent
// is not an object. The result points into v and is valid only as long as v is.
const Json* path(const Json& v, std::initializer_list<const char*> keys) {
  const Json* at = &v;
  for (const char* k : keys) {
    if (!at->is_object()) return nullptr;
    auto it = at->find(k);
    if (it == at->end()) return nullptr;
    at = &*it;
  }
  return at;
}

std::optional<std::string> text_at(const Json& v, std::initializer_list<const char*> keys) {
  const Json* t = path(v, keys);
  // Empty text counts as absent, so an empty name cannot become a candidate for the served model.
  if (t == nullptr || !t->is_string() || t->get_ref<const std::string&>().empty()) return std::nullopt;
  return t->get<std::string>();
}

// Searches the whole tree depth first, so the API list is found however deeply an entity nests it.
bool has_responses_api(const Json& v) {
  if (v.is_object()) {
    if (auto it = v.find("api_types"); it != v.end() && it->is_array()) {
      for (const auto& t : *it) {
        if (t.is_string() && t == "openai/v1/responses") return true;
      }
    }
    for (const auto& [_, child] : v.items()) {
      if (has_responses_api(child)) return true;
    }
  } else if (v.is_array()) {
    for (const auto& child : v) {
      if (has_responses_api(child)) return true;
    }
  }
  return false;
}

ProviderError unavailable() { return ProviderError::request_failed("Databricks endpoint metadata is unavailable"); }

}  // namespace

bool is_reasoning_model_name(std::string_view name) {
  std::string lower(name);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Only the Claude test ignores case; the general test gets the name as written.
  return lower.find("claude") != std::string::npos || provider::is_reasoning_model(name);
}

// Gives nothing unless the value is an object with a text name. Possible model names are collected
// in order of preference, and the first that differs from the endpoint's own name becomes the
// served model. An endpoint "my-chat" whose external model is named "claude-x" is thus reported as
// serving "claude-x".
std::optional<EndpointMetadata> parse_endpoint_metadata(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto name = value.find("name");
  if (name == value.end() || !name->is_string()) return std::nullopt;
  EndpointMetadata m;
  m.name = name->get<std::string>();
  std::vector<std::pair<std::string, std::optional<std::string>>> candidates;
  auto add = [&](std::optional<std::string> n, std::optional<std::string> p) {
    if (!n) return;
    for (const auto& c : candidates) {
      // The first entry for a name wins together with its provider; a later duplicate does not
      // fill in a missing provider.
      if (c.first == *n) return;
    }
    candidates.emplace_back(std::move(*n), std::move(p));
  };
  // The order sets the preference: the active configuration comes before the pending one, and
  // within an entity the external model comes before the foundation model and the entity name.
  for (const char* config : {"config", "pending_config"}) {
    for (const char* list : {"served_entities", "served_models"}) {
      const Json* entities = path(value, {config, list});
      if (entities == nullptr || !entities->is_array()) continue;
      for (const auto& e : *entities) {
        add(text_at(e, {"external_model", "name"}), text_at(e, {"external_model", "provider"}));
        add(text_at(e, {"foundation_model", "name"}), text_at(e, {"foundation_model", "provider"}));
        add(text_at(e, {"entity_name"}), std::nullopt);
      }
    }
  }
  for (const auto& [n, p] : candidates) {
    if (n != m.name) {
      m.served_model = n;
      m.model_provider = p;
      break;
    }
  }
  // Unlike the names above, API support is read from the active configuration only, since a
  // pending one is not serving yet.
  for (const char* list : {"served_entities", "served_models"}) {
    const Json* entities = path(value, {"config", list});
    if (entities != nullptr && entities->is_array() && has_responses_api(*entities)) m.supports_responses_api = true;
  }
  m.reasoning = is_reasoning_model_name(m.served_model ? *m.served_model : m.name);
  return m;
}

provider::ModelInfo EndpointMetadata::to_model_info() const {
  provider::ModelInfo info;
  info.name = name;
  info.resolved_model = served_model;
  info.reasoning = reasoning;
  // The served model is looked up first because a custom endpoint name says little to the catalog.
  // Without a record the context limit is not filled in.
  if (auto rec = provider::canonical_catalog().lookup_canonical_model("databricks", served_model.value_or(name))) {
    info.context_limit = rec->context_limit;
  }
  return info;
}

// Follows endpoints that forward to other endpoints. If A forwards to B, both are fetched, and the
// result carries the name A, the served model found at B and A's own Responses support. A failed
// fetch anywhere gives nothing, while reaching the fetch limit falls back to the last forwarding
// endpoint seen.
Task<std::optional<EndpointMetadata>> DatabricksProvider::resolve_chain(std::string requested) {
  std::string next = requested;
  std::set<std::string> fetched;
  std::optional<EndpointMetadata> forwarding;
  std::optional<bool> first_responses;
  auto from_forwarding = [&]() -> std::optional<EndpointMetadata> {
    if (!forwarding) return std::nullopt;
    EndpointMetadata out{requested, forwarding->served_model, forwarding->model_provider, first_responses.value_or(false),
                         forwarding->reasoning};
    return out;
  };
  for (int count = 0;; ) {
    // With a limit of 4, a chain that still forwards after the fourth fetch ends here without a
    // fifth.
    if (count > 0 && count >= kMaxFetches) co_return from_forwarding();
    ++count;
    if (!fetched.insert(next).second) co_return from_forwarding();
    http::ApiRequest request = client_.request("api/2.0/serving-endpoints/" + http::percent_encode(next));
    auto response = co_await client_.api_get(std::move(request));
    if (!response || response->status < 200 || response->status > 299) co_return std::nullopt;
    auto body = co_await http::read_body_limited(*response, http::kMaxResponseBodyBytes);
    if (!body) co_return std::nullopt;
    auto json = provider::parse_strict(*body);
    if (!json) co_return std::nullopt;
    auto m = parse_endpoint_metadata(*json);
    if (!m) co_return std::nullopt;
    // Taken from the first fetch only: requests are sent to the endpoint the caller named, so its
    // API support is what counts.
    if (!first_responses) first_responses = m->supports_responses_api;
    // A target already fetched is not followed again, so if A forwards to B and B back to A, the
    // walk ends at B.
    if (m->served_model && m->model_provider == kForwarding && !fetched.contains(*m->served_model)) {
      // Copied before the next line moves m away, as the name lives inside it.
      next = *m->served_model;
      forwarding = std::move(m);
      continue;
    }
    if (m->name == requested) {
      m->supports_responses_api = *first_responses;
      co_return m;
    }
    // The endpoint reached is not the one asked for, so its own name serves as the model name when
    // it reports none.
    EndpointMetadata out{requested, m->served_model ? m->served_model : std::optional<std::string>(m->name),
                         m->model_provider, *first_responses, m->reasoning};
    co_return out;
  }
}

Task<ProviderResult<EndpointMetadata>> DatabricksProvider::resolve_endpoint_metadata(std::string model,
                                                                                     bool retry_unavailable) {
  // The host is part of the key because two workspaces can have endpoints of the same name.
  const std::string key = settings_.host + ":" + model;
  std::optional<CacheEntry> entry;
  {
    // The entry is copied out so that the lock is gone before the co_await below; a mutex held
    // across a suspension would block other callers and might be released on another thread. Two
    // callers may therefore fetch the same endpoint at once, and the later store wins.
    std::lock_guard lock(cache_mutex());
    if (auto it = cache().find(key); it != cache().end()) entry = it->second;
  }
  const auto now = std::chrono::steady_clock::now();
  // An entry 59 seconds old is still used; one exactly 60 seconds old is fetched again.
  if (entry && (entry->stored > now || now - entry->stored < kFresh)) {
    if (entry->outcome) co_return *entry->outcome;
    // stream asks for a retry and goes on to fetch again, while try_model_info accepts the
    // remembered failure.
    if (!retry_unavailable) co_return std::unexpected(unavailable());
  }
  auto resolved = co_await async::with_timeout(resolve_chain(model), kResolveLimit);
  std::optional<EndpointMetadata> outcome;
  // A timeout and a failed chain both leave the outcome empty, and that is stored too.
  if (resolved) outcome = std::move(*resolved);
  {
    std::lock_guard lock(cache_mutex());
    // The time is read again here because the fetch may have taken seconds, and freshness counts
    // from its end.
    cache().insert_or_assign(key, CacheEntry{outcome, std::chrono::steady_clock::now()});
  }
  if (!outcome) co_return std::unexpected(unavailable());
  co_return *outcome;
}

Task<ProviderResult<provider::ModelInfo>> DatabricksProvider::try_model_info(std::string model) {
  auto split = provider::split_effort_suffix(model);
  TOVAN_CO_TRY(auto meta, co_await resolve_endpoint_metadata(split.base, false));
  co_return meta.to_model_info();
}

// Has no error to report: when the lookup fails, the answer is built from the canonical catalog
// under the name as given.
Task<provider::ModelInfo> DatabricksProvider::model_info(std::string model) {
  auto info = co_await try_model_info(model);
  if (info) co_return *info;
  co_return provider::ModelInfo::from_canonical(get_name(), model);
}

Task<ProviderResult<std::vector<provider::ModelInfo>>> DatabricksProvider::fetch_recommended_models() {
  http::ApiRequest request = client_.request("api/2.0/serving-endpoints");
  auto response = co_await client_.api_get(std::move(request));
  if (!response) {
    co_return std::unexpected(ProviderError::request_failed("Failed to fetch Databricks models: " + response.error().details));
  }
  if (response->status < 200 || response->status > 299) {
    const int status = response->status;
    auto text = co_await http::read_body_text(*response);
    co_return std::unexpected(ProviderError::request_failed(
        fmt::format("Failed to fetch Databricks models: {} {}", http::status_text(status), text.value_or(""))));
  }
  TOVAN_CO_TRY(auto body, co_await http::read_body_limited(*response, http::kMaxResponseBodyBytes));
  std::string error;
  auto json = provider::parse_strict(body, &error);
  if (!json) co_return std::unexpected(ProviderError::request_failed("Failed to parse Databricks API response: " + error));
  const Json* endpoints = path(*json, {"endpoints"});
  if (endpoints == nullptr || !endpoints->is_array()) {
    co_return std::unexpected(
        ProviderError::request_failed("Unexpected response format from Databricks API: missing 'endpoints' array"));
  }
  std::vector<provider::ModelInfo> out;
  for (const auto& e : *endpoints) {
    // An entry without a text name is skipped rather than failing the whole listing.
    if (auto m = parse_endpoint_metadata(e)) out.push_back(m->to_model_info());
  }
  co_return out;
}

Task<ProviderResult<std::vector<std::string>>> DatabricksProvider::fetch_supported_models() {
  TOVAN_CO_TRY(auto infos, co_await fetch_recommended_models());
  std::vector<std::string> names;
  for (const auto& i : infos) names.push_back(i.name);
  co_return names;
}

// The argument is ignored; the answer is the same listing either way.
Task<ProviderResult<std::vector<provider::ModelInfo>>> DatabricksProvider::canonical_model_flags(bool) {
  co_return co_await fetch_recommended_models();
}

// Tries the caller's known limit, then the limit recorded for the endpoint's model, then the
// general resolution by provider and model name. A recorded limit of 0 counts as unknown.
Task<std::uint64_t> DatabricksProvider::fetch_context_limit(std::string model, std::optional<std::uint64_t> known) {
  if (known) co_return *known;
  auto info = co_await try_model_info(model);
  if (info && info->context_limit && *info->context_limit != 0) co_return *info->context_limit;
  // Only a failed lookup is logged; an endpoint that was found but has no usable limit falls back
  // silently.
  if (!info) {
    provider::log_event(provider::LogLevel::Warn, kLogTarget,
                        fmt::format("Context-limit discovery failed; falling back provider=databricks model={} error={}",
                                    model, info.error().display()));
  }
  co_return provider::resolve_context_limit(get_name(), model, std::nullopt);
}

}  // namespace tovan::databricks
