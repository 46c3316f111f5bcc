/*
 * Supplies the default behaviour of a provider: a complete answer collected from its stream,
 * context limits, and model lists checked against the canonical catalog. The list functions build
 * on one another: fetch_supported_models() gives the names, fetch_model_capabilities() filters and
 * orders them, and canonical_model_flags() turns the result into ModelInfo records. Credential
 * operations answer with an error here.
 */
#include "tovan/provider/provider.hpp"

#include <algorithm>

#include "tovan/base/try.hpp"
#include "tovan/provider/model_capabilities.hpp"

namespace tovan::provider {

Task<ProviderResult<CompletedMessage>> Provider::complete(const ModelConfig& config, std::string system,
                                                          std::vector<conversation::Message> messages,
                                                          std::vector<ToolDefinition> tools) {
  TOVAN_CO_TRY(auto stream, co_await this->stream(config, std::move(system), std::move(messages), std::move(tools)));
  co_return co_await collect_stream(std::move(stream));
}

std::optional<std::uint64_t> limit_for_model(const std::map<std::string, std::uint64_t>& limits,
                                             std::string_view model) {
  return context_limit::limit_for_model(limits, model);
}

std::uint64_t resolve_context_limit(std::string_view provider, std::string_view model,
                                    std::optional<std::uint64_t> known,
                                    const std::map<std::string, std::uint64_t>& discovered) {
  // The first source that has an answer wins: the caller's value, then the discovered limits, then
  // the catalog, then the default. A known value is returned unchecked, even 0.
  if (known) {
    return *known;
  }
  if (auto l = limit_for_model(discovered, model)) {
    return *l;
  }
  if (auto rec = canonical_catalog().lookup_canonical_model(provider, model)) {
    if (rec->context_limit) {
      return *rec->context_limit;
    }
  }
  return kDefaultContextLimit;
}

Task<std::uint64_t> Provider::fetch_context_limit(std::string model, std::optional<std::uint64_t> known) {
  co_return resolve_context_limit(get_name(), model, known);
}

Task<ProviderResult<std::vector<std::string>>> Provider::fetch_supported_models() {
  // An empty list is a success, not an error, so the functions built on it give empty lists as
  // well.
  co_return std::vector<std::string>{};
}

Task<ProviderResult<std::vector<ModelInfo>>> Provider::fetch_recommended_models() {
  TOVAN_CO_TRY(auto names, co_await fetch_supported_models());
  std::vector<ModelInfo> out;
  out.reserve(names.size());
  for (const auto& n : names) {
    out.push_back(ModelInfo::from_canonical(get_name(), n));
  }
  co_return out;
}

Task<ModelInfo> Provider::model_info(std::string model) { co_return ModelInfo::from_canonical(get_name(), model); }

Task<ProviderResult<std::vector<std::string>>> Provider::fetch_model_capabilities(bool allow_no_tools) {
  TOVAN_CO_TRY(auto names, co_await fetch_supported_models());
  // Returns before the catalog is touched: the names keep the provider's order, and a catalog that
  // failed to load does not matter.
  if (skip_canonical_filtering()) {
    co_return std::move(names);
  }
  const auto& catalog = canonical_catalog();
  if (auto err = catalog.load_error()) {
    co_return std::unexpected(ProviderError::execution_error("Failed to load canonical registry: " + *err));
  }
  struct Kept {
    std::string name;
    std::optional<std::string> date;
  };
  std::vector<Kept> kept;
  for (const auto& n : names) {
    auto id = catalog.map_to_canonical_model(get_name(), n);
    auto rec = id ? catalog.record(*id) : std::nullopt;
    // A model the catalog does not know is kept, since nothing shows it to be unsuitable. It has
    // no date and so sorts after the dated ones.
    if (!rec) {
      kept.push_back({n, std::nullopt});
      continue;
    }
    // This holds whatever allow_no_tools says; that flag only lets in models without tool calls.
    if (!rec->text_modality) {
      continue;
    }
    if (rec->tool_call || allow_no_tools) {
      kept.push_back({n, rec->date});
    }
  }
  // A list the catalog would empty is offered whole: the provider's own models beat none.
  if (kept.empty()) {
    // The names are still intact because the loop copied them into kept instead of moving them.
    co_return std::move(names);
  }
  // Dated models come first, newest to oldest, then undated ones by name. Dates are compared as
  // text, which gives time order only when they are written year first and padded: "2025-10" sorts
  // before "2025-09". The stable sort leaves models of equal date in the provider's order.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    if (a.date && b.date) return *a.date > *b.date;
    if (a.date || b.date) return a.date.has_value();
    return a.name < b.name;
  });
  std::vector<std::string> out;
  for (auto& k : kept) {
    out.push_back(std::move(k.name));
  }
  co_return out;
}

// Unlike fetch_recommended_models(), this starts from the filtered list and keeps its order.
Task<ProviderResult<std::vector<ModelInfo>>> Provider::canonical_model_flags(bool allow_no_tools) {
  TOVAN_CO_TRY(auto names, co_await fetch_model_capabilities(allow_no_tools));
  std::vector<ModelInfo> out;
  for (const auto& n : names) {
    out.push_back(ModelInfo::from_canonical(get_name(), n));
  }
  co_return out;
}

Task<ProviderResult<std::optional<std::string>>> Provider::canonical_model_id(std::string model) {
  const auto& catalog = canonical_catalog();
  if (auto err = catalog.load_error()) {
    co_return std::unexpected(ProviderError::execution_error("Failed to load canonical registry: " + *err));
  }
  // An empty optional is a success meaning the catalog has no match, while the error above means
  // the catalog could not be used at all.
  co_return catalog.map_to_canonical_model(get_name(), model);
}

Task<ProviderResult<>> Provider::configure_oauth() {
  co_return std::unexpected(ProviderError::execution_error("OAuth configuration not supported by this provider"));
}

Task<ProviderResult<>> Provider::refresh_credentials() {
  co_return std::unexpected(ProviderError::not_implemented("credential refresh not supported by this provider"));
}

}  // namespace tovan::provider
