// Model listing and context-limit discovery through the server's models endpoint.
#include <fmt/format.h>

#include <algorithm>

#include "tovan/async/first_of.hpp"
#include "tovan/base/try.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/openai/log_target.hpp"
#include "tovan/openai/openai_paths.hpp"
#include "tovan/openai/openai_provider.hpp"
#include "tovan/provider/log_sink.hpp"

namespace tovan::openai {

using provider::LogLevel;
using provider::ProviderError;
using provider::ProviderErrorKind;

namespace {

// How long a stored failure keeps fetch_context_limit from asking again for the same model. It is
// measured on the steady clock, so setting the wall clock does not shorten or stretch it.
constexpr auto kRetryFailedAfter = std::chrono::seconds(60);
// Upper bound on the wait inside fetch_context_limit; running out of it is stored as a failure,
// just like a network error.
constexpr auto kDiscoveryDeadline = std::chrono::seconds(5);

// With the base path "v1/chat/completions" this gives "v1/models"; a base path that names no known
// endpoint gets the default.
std::string models_path(const OpenAiSettings& s) { return derive_endpoint_path(s.base_path, "models", "v1/models"); }

}  // namespace

// Takes either an object with a "data" array or a bare array. The error member is looked at first,
// so a body carrying both an error and data fails. An empty array is a valid, empty list, and
// duplicate ids are kept.
ProviderResult<std::vector<std::string>> read_model_ids(const Json& body) {
  if (body.is_object()) {
    if (auto err = body.find("error"); err != body.end() && !err->is_null()) {
      const bool has_text = err->is_object() && err->contains("message") && (*err)["message"].is_string();
      return std::unexpected(ProviderError::authentication(has_text ? (*err)["message"].get<std::string>() : "unknown error"));
    }
  }
  const Json* array = nullptr;
  if (body.is_object() && body.contains("data") && body["data"].is_array()) {
    array = &body["data"];
  } else if (body.is_array()) {
    array = &body;
  }
  if (array == nullptr) return std::unexpected(ProviderError::request_failed("Missing models array in JSON response"));
  std::vector<std::string> ids;
  for (const auto& e : *array) {
    // An entry without a string id is skipped and does not spoil the rest of the list.
    if (e.is_object() && e.contains("id") && e["id"].is_string()) ids.push_back(e["id"].get<std::string>());
  }
  std::stable_sort(ids.begin(), ids.end());
  return ids;
}

// Gives no value when the body has no usable limit, which the callers keep apart from a failed
// request. A zero is returned as it is; fetch_context_limit is the one that treats it as unknown.
std::optional<std::uint64_t> read_context_limit(const Json& body, std::string_view model) {
  if (!body.is_object() || !body.contains("data") || !body["data"].is_array() || body["data"].empty()) {
    return std::nullopt;
  }
  const Json& data = body["data"];
  const Json* entry = nullptr;
  for (const auto& e : data) {
    if (e.is_object() && e.contains("id") && e["id"].is_string() && e["id"].get_ref<const std::string&>() == model) {
      entry = &e;
      break;
    }
  }
  // A lone entry is taken to describe the model even when its id differs; with two or more entries
  // and no match the limit stays unknown. The entry picked here has not been checked to be an
  // object, hence the test below.
  if (entry == nullptr && data.size() == 1) entry = &data[0];
  if (entry == nullptr || !entry->is_object() || !entry->contains("meta") || !(*entry)["meta"].is_object()) {
    return std::nullopt;
  }
  const Json& meta = (*entry)["meta"];
  auto n = meta.find("n_ctx");
  if (n == meta.end() || !n->is_number_integer()) return std::nullopt;
  // Reading the unsigned form first keeps values above the signed 64-bit maximum; what is left is
  // signed, where a negative number counts as no limit.
  if (n->is_number_unsigned()) return n->get<std::uint64_t>();
  const auto v = n->get<std::int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

Task<ProviderResult<std::vector<std::string>>> OpenAiProvider::fetch_models_from_api() {
  http::ApiRequest request = client_.request(models_path(settings_));
  TOVAN_CO_TRY(auto response, co_await client_.api_get(std::move(request)));
  // Must come before handle_response, so that a 404 surfaces as EndpointNotFound, the one kind
  // that fetch_supported_models answers with the configured list.
  if (response.status == 404) {
    auto text = co_await http::read_body_text(response);
    co_return std::unexpected(ProviderError::endpoint_not_found(text.value_or("")));
  }
  TOVAN_CO_TRY(auto ok, co_await http::handle_response(std::move(response)));
  auto body = co_await http::read_body_limited(ok, http::kMaxResponseBodyBytes);
  if (!body) co_return std::unexpected(ProviderError::network_error("Failed to read response body: " + body.error().details));
  std::string error;
  auto json = provider::parse_strict(*body, &error);
  // A page of HTML sent with a success status lands here and is treated as a missing endpoint too.
  if (!json) co_return std::unexpected(ProviderError::endpoint_not_found("Response body is not valid JSON: " + error));
  co_return read_model_ids(*json);
}

// Without configured models the server's answer is final, errors included. With them,
// dynamic_models equal to false avoids the request; otherwise a list from the server replaces the
// configured one.
Task<ProviderResult<std::vector<std::string>>> OpenAiProvider::fetch_supported_models() {
  if (!settings_.models) co_return co_await fetch_models_from_api();
  std::vector<std::string> configured;
  for (const auto& m : *settings_.models) configured.push_back(m.name);
  if (settings_.dynamic_models == false) co_return configured;
  auto listed = co_await fetch_models_from_api();
  if (listed) co_return listed;
  if (listed.error().kind == ProviderErrorKind::EndpointNotFound) {
    provider::log_event(LogLevel::Debug, kLogTarget,
                        fmt::format("Models endpoint not implemented for provider '{}' ({}), using predefined list",
                                    settings_.name, listed.error().display()));
    co_return configured;
  }
  // Other errors, such as a rejected key, reach the caller and are not hidden behind the
  // configured list.
  co_return std::unexpected(std::move(listed.error()));
}

// An empty optional means the server has no limit to offer, while an error means the question
// could not be settled. The caller stores the two differently.
Task<ProviderResult<std::optional<std::uint64_t>>> OpenAiProvider::discover_context_limit(std::string model) {
  http::ApiRequest request = client_.request(models_path(settings_));
  TOVAN_CO_TRY(auto response, co_await client_.api_get(std::move(request)));
  if (response.status == 404) co_return std::optional<std::uint64_t>{};
  auto json = co_await http::handle_json_response(std::move(response));
  if (!json) {
    // The case is recognised by the wording of the error, so a change to that text would turn a
    // lasting "no endpoint" into a failure that is retried.
    if (json.error().kind == ProviderErrorKind::RequestFailed &&
        json.error().details.find("not valid JSON") != std::string::npos) {
      co_return std::unexpected(ProviderError::endpoint_not_found(json.error().details));
    }
    co_return std::unexpected(std::move(json.error()));
  }
  co_return read_context_limit(*json, model);
}

// Sources are tried from the cheapest to the dearest: the caller's value, the configured models,
// the cache, the server, and last the general resolver.
Task<std::uint64_t> OpenAiProvider::fetch_context_limit(std::string model, std::optional<std::uint64_t> known) {
  if (known) co_return *known;
  std::map<std::string, std::uint64_t> configured;
  if (settings_.models) {
    for (const auto& m : *settings_.models) {
      if (m.context_limit && *m.context_limit != 0) configured[m.name] = *m.context_limit;
    }
  }
  if (auto l = provider::limit_for_model(configured, model)) co_return *l;

  bool ask = true;
  {
    // The lock is confined to this block because a mutex must not stay held across the co_await
    // below. Two callers may therefore ask about the same model at once; the later result
    // overwrites the earlier.
    std::lock_guard lock(cache_->mutex);
    if (auto it = cache_->entries.find(model); it != cache_->entries.end()) {
      const Outcome& o = it->second;
      if (!o.failed) {
        if (o.limit && *o.limit != 0) co_return *o.limit;
        // The server has already answered without a usable limit, so it is not asked again while
        // this entry stands.
        ask = false;
      } else {
        const auto now = std::chrono::steady_clock::now();
        // A failure 59 seconds old still blocks a new request; at 60 seconds the server is asked
        // again.
        if (o.failed_at > now || now - o.failed_at < kRetryFailedAfter) ask = false;
      }
    }
  }
  if (ask) {
    auto discovered = co_await async::with_timeout(discover_context_limit(model), kDiscoveryDeadline);
    ProviderResult<std::optional<std::uint64_t>> outcome =
        discovered ? std::move(*discovered)
                   : ProviderResult<std::optional<std::uint64_t>>(
                         std::unexpected(ProviderError::request_failed("Context-limit discovery timed out")));
    Outcome stored;
    if (outcome) {
      // A missing endpoint sets neither the limit nor the failure mark, so only other errors get
      // the time stamp that the retry check reads.
      stored.limit = *outcome;
    } else if (outcome.error().kind != ProviderErrorKind::EndpointNotFound) {
      stored.failed = true;
      stored.failed_at = std::chrono::steady_clock::now();
    }
    {
      std::lock_guard lock(cache_->mutex);
      cache_->entries.insert_or_assign(model, stored);
    }
    if (outcome && *outcome && **outcome != 0) co_return **outcome;
    if (!outcome && outcome.error().kind != ProviderErrorKind::EndpointNotFound) {
      provider::log_event(LogLevel::Warn, kLogTarget,
                          fmt::format("Context-limit discovery failed; falling back provider={} model={} error={}",
                                      settings_.name, model, outcome.error().display()));
    }
  }
  co_return provider::resolve_context_limit(settings_.name, model, std::nullopt);
}

}  // namespace tovan::openai
