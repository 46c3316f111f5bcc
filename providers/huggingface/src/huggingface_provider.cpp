/*
 * Wraps an OpenAI-compatible provider and puts the definition's predefined models in front of it.
 * Chat requests pass straight through to the inner provider. Context limits come from the caller,
 * then the predefined models, then the canonical catalogue, then a default. Listing asks the
 * router only when there is no predefined list or dynamic listing is on.
 */
#include "tovan/huggingface/huggingface_provider.hpp"

#include <fmt/format.h>

#include "tovan/http/headers.hpp"
#include "tovan/huggingface/log_target.hpp"
#include "tovan/log/log.hpp"
#include "tovan/provider_registry/session_id_header.hpp"

namespace tovan::huggingface {

std::optional<std::uint64_t> limit_for_model_ci(const std::map<std::string, std::uint64_t>& limits,
                                                std::string_view model) {
  // The exact name goes first, so with both "a" and "A" in the table each still finds its own
  // limit.
  if (auto it = limits.find(std::string(model)); it != limits.end()) return it->second;
  std::optional<std::uint64_t> found;
  int matches = 0;
  for (const auto& [name, limit] : limits) {
    if (http::iequals(name, model)) {
      ++matches;
      found = limit;
    }
  }
  // With "Foo" and "FOO" in the table, "foo" matches twice and gets no limit rather than an
  // arbitrary one of the two.
  return matches == 1 ? found : std::nullopt;
}

HuggingFaceProvider::HuggingFaceProvider(std::string name, http::ApiClient client, std::string endpoint_prefix,
                                         std::optional<bool> supports_streaming,
                                         std::optional<std::vector<provider::ModelInfo>> static_models,
                                         std::optional<bool> dynamic_models)
    : inner_(std::move(name), std::move(client), std::move(endpoint_prefix)),
      static_models_(std::move(static_models)),
      dynamic_models_(dynamic_models.value_or(false)) {
  // Streaming is on unless the definition turns it off; dynamic listing above is the opposite, off
  // unless turned on.
  inner_.set_supports_streaming(supports_streaming.value_or(true));
}

Task<provider::ProviderResult<provider::MessageStreamPtr>> HuggingFaceProvider::stream(
    const provider::ModelConfig& config, std::string system, std::vector<conversation::Message> messages,
    std::vector<provider::ToolDefinition> tools) {
  co_return co_await inner_.stream(config, std::move(system), std::move(messages), std::move(tools));
}

Task<std::uint64_t> HuggingFaceProvider::fetch_context_limit(std::string model, std::optional<std::uint64_t> known) {
  if (known) co_return *known;
  std::map<std::string, std::uint64_t> table;
  if (static_models_) {
    for (const auto& m : *static_models_) {
      // A limit of 0 counts as unknown and is left out, so the lookup moves on to the catalogue.
      // If a name is repeated, its last non-zero limit stays.
      if (m.context_limit && *m.context_limit != 0) table[m.name] = *m.context_limit;
    }
  }
  if (auto hit = limit_for_model_ci(table, model)) co_return *hit;
  if (auto rec = provider::canonical_catalog().lookup_canonical_model(get_name(), model); rec && rec->context_limit) {
    co_return *rec->context_limit;
  }
  co_return provider::kDefaultContextLimit;
}

// Requires static_models_ to be set, since it is dereferenced unchecked; fetch_supported_models
// calls this only after testing it. Names keep their declared order.
std::vector<std::string> HuggingFaceProvider::predefined_names() const {
  std::vector<std::string> names;
  for (const auto& m : *static_models_) names.push_back(m.name);
  return names;
}

Task<provider::ProviderResult<std::vector<std::string>>> HuggingFaceProvider::fetch_supported_models() {
  if (!static_models_) co_return co_await inner_.fetch_supported_models();
  if (!dynamic_models_) co_return predefined_names();
  auto listed = co_await inner_.fetch_supported_models();
  if (listed) co_return listed;
  // Only a missing endpoint falls back to the predefined list. Other failures go to the caller, so
  // an outage is not hidden behind the list.
  if (listed.error().kind != provider::ProviderErrorKind::EndpointNotFound) co_return listed;
  log::debug(kLogTarget,
             fmt::format("Models endpoint not implemented for Hugging Face provider '{}' ({}), using predefined list",
                         get_name(), listed.error().display()));
  co_return predefined_names();
}

Result<provider_registry::ProviderPtr> finish_declarative_huggingface(provider_registry::DeclarativeClientParts parts) {
  auto& d = parts.definition;
  // `d` refers into `parts`, so the definition is read in place while the client, prefix and
  // models are moved out; no member is both moved and read, which keeps the unspecified argument
  // order harmless.
  provider_registry::ProviderPtr p = std::make_shared<HuggingFaceProvider>(
      d.name, std::move(parts.client).with_auth_provider(provider_registry::session_id_header(parts.session_id_header)),
      std::move(parts.endpoint_prefix), d.supports_streaming, std::move(parts.static_models), d.dynamic_models);
  return p;
}

}  // namespace tovan::huggingface
