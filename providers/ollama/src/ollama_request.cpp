/*
 * Rewrites a chat-completions body in place for Ollama, sets the retry policy and reads the model
 * names out of a tag answer. The token limit is first taken out of the top level and then written
 * under "options", which both limits share.
 */
#include "tovan/ollama/ollama_provider.hpp"

namespace tovan::ollama {
namespace {

// The "options" object, inserted when absent; none when it holds something else.
Json* options_of(Json& body) {
  auto it = body.find("options");
  if (it == body.end()) {
    body["options"] = Json::object();
    return &body["options"];
  }
  return it->is_object() ? &*it : nullptr;
}

}  // namespace

// Growing by 1.5 from 2000 ms gives 3000, 4500, 6750 and 10125; the next step, 15187.5, is over
// the ceiling of 15000.
provider::RetryConfig ollama_retry_config() {
  provider::RetryConfig c;
  c.max_retries = 10;
  c.initial_interval_ms = 2000;
  c.backoff_multiplier = 1.5;
  c.max_interval_ms = 15000;
  c.transient_only = true;
  return c;
}

void adjust_request_body(Json& body, const OllamaSettings& settings) {
  if (!body.is_object()) return;
  if (!settings.stream_usage) body.erase("stream_options");
  std::optional<Json> limit;
  // The value is moved out before the erase, which ends the iterator. With an input limit of 4096,
  // {"max_tokens": 256} becomes {"options": {"num_predict": 256, "num_ctx": 4096}}.
  if (auto it = body.find("max_completion_tokens"); it != body.end()) {
    limit = std::move(*it);
    body.erase(it);
  } else if (auto mt = body.find("max_tokens"); mt != body.end()) {
    limit = std::move(*mt);
    body.erase(mt);
  }
  if (limit) {
    if (Json* options = options_of(body)) (*options)["num_predict"] = std::move(*limit);
  }
  if (settings.input_limit) {
    if (Json* options = options_of(body)) (*options)["num_ctx"] = *settings.input_limit;
  }
}

// An empty array is a success with no names. Entries that are not objects or lack a string name
// are skipped, and repeated names stay.
ProviderResult<std::vector<std::string>> tag_names(const Json& body) {
  if (body.is_object()) {
    if (auto models = body.find("models"); models != body.end() && models->is_array()) {
      std::vector<std::string> names;
      for (const auto& m : *models) {
        if (!m.is_object()) continue;
        if (auto name = m.find("name"); name != m.end() && name->is_string()) names.push_back(name->get<std::string>());
      }
      std::sort(names.begin(), names.end());
      return names;
    }
  }
  return std::unexpected(provider::ProviderError::request_failed("No models array in response"));
}

}  // namespace tovan::ollama
