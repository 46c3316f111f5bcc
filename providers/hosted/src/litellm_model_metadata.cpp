/*
 * Fetches the model list of a LiteLLM gateway once and answers questions from the kept copy. get()
 * is the entry point: under a mutex it returns the loaded list, repeats a recent failure, or runs
 * fetch() with a deadline and records the outcome in state_. fetch() leaves the reading of the
 * JSON to litellm_model_entries. A loaded list is not refreshed for the life of the object.
 */
#include "tovan/hosted/litellm_model_metadata.hpp"

#include <algorithm>
#include <cctype>

#include "tovan/async/async_mutex.hpp"
#include "tovan/async/first_of.hpp"
#include "tovan/base/try.hpp"
#include "tovan/http/http_status.hpp"

namespace tovan::hosted {
namespace {

using provider::Json;
using provider::ModelInfo;
using provider::ProviderError;
using provider::ProviderResult;
using async::Task;

constexpr auto kFetchDeadline = std::chrono::seconds(5);
// How long get() answers with an error without asking again. After a failure at second 0, a call
// at second 59 fails at once and a call at second 60 fetches anew.
constexpr auto kRememberFailure = std::chrono::seconds(60);

const ModelInfo* entry_named(const std::vector<ModelInfo>& models, const std::string& name) {
  auto it = std::find_if(models.begin(), models.end(), [&](const ModelInfo& m) { return m.name == name; });
  return it == models.end() ? nullptr : &*it;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

// A body without a "data" array is an error, but a malformed entry is only skipped, so one bad
// entry does not hide the rest. Optional fields of the wrong type, such as a negative
// "max_input_tokens", stay unset.
ProviderResult<std::vector<ModelInfo>> litellm_model_entries(const Json& body) {
  if (!body.is_object() || !body.contains("data") || !body["data"].is_array()) {
    return std::unexpected(ProviderError::request_failed("Missing data field in models response"));
  }
  std::vector<ModelInfo> out;
  for (const auto& e : body["data"]) {
    if (!e.is_object()) continue;
    auto name = e.find("model_name");
    if (name == e.end() || !name->is_string()) continue;
    ModelInfo info;
    info.name = name->get<std::string>();
    if (info.name.find("/*") != std::string::npos) continue;
    info.reasoning = false;
    if (auto mi = e.find("model_info"); mi != e.end() && mi->is_object()) {
      if (auto limit = mi->find("max_input_tokens"); limit != mi->end() && limit->is_number_unsigned()) {
        info.context_limit = limit->get<std::uint64_t>();
      }
      if (auto caching = mi->find("supports_prompt_caching"); caching != mi->end() && caching->is_boolean()) {
        info.supports_cache_control = caching->get<bool>();
      }
    }
    out.push_back(std::move(info));
  }
  return out;
}

// The pointer is kept and used by every fetch, so the client must outlive this object and stay at
// its address.
LiteLlmModelMetadata::LiteLlmModelMetadata(const http::ApiClient* client)
    : client_(client), mutex_(std::make_unique<async::AsyncMutex>()) {}

LiteLlmModelMetadata::~LiteLlmModelMetadata() = default;

Task<ProviderResult<std::vector<ModelInfo>>> LiteLlmModelMetadata::fetch() {
  TOVAN_CO_TRY(auto response, co_await client_->api_get(client_->request("model/info")));
  if (response.status < 200 || response.status > 299) {
    co_return std::unexpected(
        ProviderError::request_failed("Models endpoint returned status: " + http::status_text(response.status)));
  }
  TOVAN_CO_TRY(auto text, co_await http::read_body_with_deadline(response, http::kMaxResponseBodyBytes));
  // The message is copied out because the exception ends with its handler. Anything thrown while
  // the entries are read is reported as a parse failure too.
  std::string reason;
  try {
    co_return litellm_model_entries(Json::parse(text));
  } catch (const std::exception& e) {
    reason = e.what();
  }
  co_return std::unexpected(ProviderError::request_failed("Failed to parse models response: " + reason));
}

Task<ProviderResult<std::vector<ModelInfo>>> LiteLlmModelMetadata::get() {
  // Held across the fetch, so callers that arrive meanwhile wait and then find its outcome in
  // state_ instead of sending their own request.
  auto guard = co_await mutex_->lock();
  if (auto* loaded = std::get_if<std::vector<ModelInfo>>(&state_)) co_return *loaded;
  if (auto* failed = std::get_if<Failed>(&state_)) {
    const auto now = std::chrono::steady_clock::now();
    if (now < failed->at || now - failed->at < kRememberFailure) {
      co_return std::unexpected(ProviderError::request_failed("LiteLLM model metadata is unavailable"));
    }
  }
  auto timed = async::with_timeout(fetch(), kFetchDeadline);
  auto fetched = co_await std::move(timed);
  // Two layers of result: the outer one is empty when the deadline passed, the inner one carries
  // the error of fetch() itself. Both start the failure period.
  if (!fetched) {
    state_ = Failed{std::chrono::steady_clock::now()};
    co_return std::unexpected(ProviderError::request_failed("LiteLLM model metadata discovery timed out"));
  }
  if (!*fetched) {
    state_ = Failed{std::chrono::steady_clock::now()};
    co_return std::unexpected(std::move(fetched->error()));
  }
  // Copied into state_ before the move below; the other order would keep an emptied list.
  state_ = **fetched;
  co_return std::move(**fetched);
}

// The request flag wins, then the gateway's entry, then the name. A listed model without the
// caching flag gives false even if its name contains "claude"; the name decides only when the list
// is unavailable or lacks the model.
Task<bool> LiteLlmModelMetadata::prompt_cache_wanted(const provider::ModelConfig& config) {
  if (config.request_param_flag("disable_prompt_cache") == true) co_return false;
  auto models = co_await get();
  if (models) {
    if (const ModelInfo* entry = entry_named(*models, config.model_name)) co_return entry->supports_cache_control == true;
  }
  co_return lower(config.model_name).find("claude") != std::string::npos;
}

}  // namespace tovan::hosted
