/*
 * Chats through a LiteLLM gateway and answers model questions from its metadata. Every public call
 * of the provider that needs to know about models goes through metadata_, so they share one
 * fetched list and one remembered failure. Trouble with the metadata fails only the model listing:
 * chat falls back to a guess by model name, and the context limit to the general lookup.
 */
#include "tovan/hosted/litellm_provider.hpp"

#include <algorithm>

#include "tovan/async/task.hpp"
#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/conversation/cache_semantics.hpp"
#include "tovan/hosted/log_target.hpp"
#include "tovan/http/http_status.hpp"
#include "tovan/openai_compatible/openai_compatible_provider.hpp"
#include "tovan/provider/log_sink.hpp"

namespace tovan::hosted {
namespace {

using provider::Json;
using provider::ProviderError;
using provider::ProviderResult;
using async::Task;

}  // namespace

// Splits on line feeds, drops a trailing carriage return and cuts each line at its first colon.
// "A: 1\r\nB: x:y" gives A = "1" and B = "x:y". Lines without a colon are ignored, and a repeated
// name keeps its last value.
std::map<std::string, std::string> parse_custom_header_lines(std::string_view text) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (const auto colon = line.find(':'); colon != std::string_view::npos) {
      out.insert_or_assign(std::string(base::trim_whitespace(line.substr(0, colon))),
                           std::string(base::trim_whitespace(line.substr(colon + 1))));
    }
    // Ends the loop after the last line, including the single empty line of an empty text.
    if (end == text.size()) break;
    start = end + 1;
  }
  return out;
}

Task<ProviderResult<provider::MessageStreamPtr>> LiteLlmProvider::stream(const provider::ModelConfig& config,
                                                                         std::string system,
                                                                         std::vector<conversation::Message> messages,
                                                                         std::vector<provider::ToolDefinition> tools) {
  TOVAN_CO_TRY(auto built, openai_compatible::chat_request_body(config, system, messages, tools, streaming_));
  Json body = std::move(built);
  // May wait for the first metadata fetch, but yields a plain bool, so a metadata error cannot
  // stop the chat. The markers must go into the body before it is moved into the request.
  const bool markers = co_await metadata_.prompt_cache_wanted(config);
  if (markers) conversation::apply_cache_control(body);
  co_return co_await openai_compatible::send_chat_request(*this, client_, path_, config, std::move(body), streaming_);
}

Task<ProviderResult<std::vector<std::string>>> LiteLlmProvider::fetch_supported_models() {
  TOVAN_CO_TRY(auto models, co_await metadata_.get());
  std::vector<std::string> names;
  names.reserve(models.size());
  for (auto& m : models) names.push_back(std::move(m.name));
  co_return names;
}

Task<std::uint64_t> LiteLlmProvider::fetch_context_limit(std::string model, std::optional<std::uint64_t> known) {
  // A limit the caller already knows is returned unchanged, without touching the network.
  if (known) co_return *known;
  auto models = co_await metadata_.get();
  if (models) {
    auto it = std::find_if(models->begin(), models->end(), [&](const provider::ModelInfo& m) { return m.name == model; });
    // A listed limit of 0 counts as unknown and falls through to the general lookup, as does an
    // unlisted model. Neither is logged; only a failed fetch is.
    if (it != models->end() && it->context_limit && *it->context_limit != 0) co_return *it->context_limit;
  } else {
    provider::log_event(provider::LogLevel::Warn, kLiteLlmLogTarget,
                        "Context-limit discovery failed; falling back provider=litellm model=" + model +
                            " error=" + models.error().display());
  }
  co_return provider::resolve_context_limit("litellm", model, std::nullopt, {});
}

}  // namespace tovan::hosted
