#include "tovan/configure/provider_dialog.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <tovan/base/text.hpp>
#include <tovan/cli_definition/failure_texts.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/model_settings.hpp>
#include <tovan/config/providers.hpp>
#include <tovan/configure/dialog_prompts.hpp>
#include <tovan/configure/log_target.hpp>
#include <tovan/configure/provider_keys.hpp>
#include <tovan/configure/provider_search.hpp>
#include <tovan/configure/provider_test.hpp>
#include <tovan/configure/setup_undo.hpp>
#include <tovan/configure/shared_routines.hpp>
#include <tovan/log/log.hpp>
#include <tovan/output/style.hpp>
#include <tovan/output/terminal_text.hpp>
#include <tovan/provider/model_capabilities.hpp>
#include <tovan/provider/provider.hpp>
#include <tovan/provider/retry.hpp>
#include <tovan/provider/retry_config.hpp>
#include <tovan/provider_registry/init.hpp>

#include "tovan/async/task.hpp"

namespace tovan::configure {
namespace {

using provider::ProviderMetadata;
using Outcome = std::expected<bool, DialogFailure>;

// Never a provider name: provider names hold no blanks.
constexpr std::string_view kSearchAll = "\x1f search all providers";

std::unexpected<DialogFailure> failed(Error e) { return std::unexpected(DialogFailure(std::move(e))); }
std::unexpected<DialogFailure> failed(config::ConfigError e) { return std::unexpected(DialogFailure(std::move(e))); }

ChoiceItem provider_item(const ProviderMetadata& m) {
  std::string hint = m.description;
  if (m.deprecation && m.deprecation->replacement) {
    hint = m.description + " Deprecated; use " + *m.deprecation->replacement + " instead.";
  }
  return {m.name, m.display_name, std::move(hint)};
}

// The listable providers in the order shown: not deprecated unless current, by display
// name, a current provider far down the list moved to the top.
std::vector<ProviderMetadata> listed_providers(std::vector<ProviderMetadata> all, const std::optional<std::string>& current) {
  std::vector<ProviderMetadata> kept;
  for (auto& m : all) {
    if (!m.deprecation || (current && m.name == *current)) kept.push_back(std::move(m));
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const ProviderMetadata& a, const ProviderMetadata& b) { return a.display_name < b.display_name; });
  if (kept.size() >= 11 && current) {
    auto at = std::find_if(kept.begin(), kept.end(), [&](const ProviderMetadata& m) { return m.name == *current; });
    if (at != kept.end() && at - kept.begin() >= 9) std::rotate(kept.begin(), at, at + 1);
  }
  return kept;
}

Result<std::string> choose_provider(DialogPrompts& prompts, const std::vector<ProviderMetadata>& listed,
                                    const std::optional<std::string>& current) {
  std::vector<ChoiceItem> items;
  for (const auto& m : listed) items.push_back(provider_item(m));
  std::string preselected;
  if (current && std::any_of(listed.begin(), listed.end(), [&](const auto& m) { return m.name == *current; })) {
    preselected = *current;
  }
  const std::string title = "Which model provider should we use?";
  if (items.size() <= 10) {
    return prompts.select({.title = title, .items = items, .initial = preselected, .filter = true});
  }
  std::vector<ChoiceItem> shown = items;
  shown.insert(shown.begin() + 9, {std::string(kSearchAll), "Search all providers...", "Filter the complete provider list"});
  auto chosen = prompts.select({.title = title, .items = shown, .initial = preselected, .filter = false, .max_rows = 10});
  if (!chosen) return chosen;
  if (*chosen == kSearchAll) return search_providers(prompts, items);
  return chosen;
}

bool toolshim_from_environment(const config::Config& config) {
  auto value = config.environment().get("TOVAN_TOOLSHIM");
  if (!value || !base::is_valid_utf8(*value)) return false;
  return *value == "1" || base::ascii_lower(*value) == "true";
}

async::Task<provider::ProviderResult<std::vector<std::string>>> fetch_models(const config::Config& config,
                                                                                        provider::Provider& p) {
  const provider::RetryConfig retry;
  std::uint64_t retries = 0;
  while (true) {
    auto shim = config::model::toolshim_enabled(config);
    const bool flag = shim && *shim && **shim;
    auto models = co_await p.fetch_model_capabilities(flag);
    if (models) co_return models;
    provider::ProviderError error = std::move(models.error());
    if (!provider::should_retry(error, false) || retries >= retry.max_retries) co_return std::unexpected(std::move(error));
    ++retries;
    TOVAN_LOG_WARN(kLogTarget,
                   fmt::format("Request failed, retrying ({}/{}): {}", retries, retry.max_retries, error.display()));
    std::chrono::nanoseconds pause = retry.delay_for_attempt(retries);
    if (error.kind == provider::ProviderErrorKind::RateLimitExceeded && error.retry_delay) pause = *error.retry_delay;
    co_await provider::retry_detail::sleep_for(pause);
  }
}

Result<std::string> choose_model(const config::Config& config, DialogPrompts& prompts, const ProviderMetadata& meta,
                                 const std::vector<std::string>& models) {
  if (models.empty()) {
    std::string fallback = meta.default_model;
    if (auto env = config.environment().get("TOVAN_MODEL"); env && base::is_valid_utf8(*env)) fallback = *env;
    return prompts.text({.title = "Enter a model from that provider:",
                         .placeholder = std::nullopt,
                         .default_answer = fallback,
                         .required = true,
                         .validate = nullptr});
  }
  SelectPrompt select{.title = "Select a model:"};
  if (models.size() <= 10) {
    for (const auto& m : models) select.items.push_back({m, m, ""});
  } else {
    std::vector<std::string> recommended;
    for (const auto& known : meta.known_models) {
      if (std::find(models.begin(), models.end(), known.name) != models.end()) recommended.push_back(known.name);
    }
    if (recommended.empty()) return search_models(prompts, models, meta.default_model);
    select.items.push_back({"search_all", "Search all models...", "Search complete model list"});
    for (const auto& m : recommended) select.items.push_back({m, m, "Recommended"});
  }
  select.items.push_back({std::string(kUnlisted), "Enter a model not listed...", ""});
  auto chosen = prompts.select(select);
  if (!chosen) return chosen;
  if (*chosen == "search_all" && models.size() > 10) return search_models(prompts, models, meta.default_model);
  if (*chosen == kUnlisted) return prompt_unlisted_model(prompts, meta.default_model);
  return chosen;
}

Result<void> outro_banner(DialogPrompts& prompts, std::string_view text) {
  return prompts.outro(output::err_style(text, output::Style::White | output::Style::OnRed));
}

// The dialog's steps; every value they store goes through `writes`.
async::Task<Outcome> provider_dialog_steps(SetupUndo& writes, DialogPrompts& prompts) {
  const config::Config& config = writes.config();
  const auto current = config::providers::active_provider_name(config);
  auto catalogue = co_await provider_registry::init::providers();
  if (!catalogue) co_return failed(std::move(catalogue.error()));
  std::vector<ProviderMetadata> all;
  for (auto& [meta, type] : *catalogue) all.push_back(std::move(meta));
  const auto listed = listed_providers(std::move(all), current);

  auto chosen = choose_provider(prompts, listed, current);
  if (!chosen) co_return failed(std::move(chosen.error()));
  const auto found = std::find_if(listed.begin(), listed.end(), [&](const auto& m) { return m.name == *chosen; });
  if (found == listed.end()) co_return failed(Error("Selected provider must exist in metadata"));
  const ProviderMetadata meta = *found;

  // Keys: the primary and sign-in ones first, the others only when asked for.
  std::vector<provider::ConfigKey> advanced;
  for (const auto& key : meta.config_keys) {
    if (!key.primary && !key.oauth_flow) {
      advanced.push_back(key);
      continue;
    }
    auto go_on = co_await configure_provider_key(writes, prompts, meta.name, meta.display_name, key);
    if (!go_on) co_return failed(std::move(go_on.error()));
    if (!*go_on) co_return false;
  }
  if (!advanced.empty()) {
    auto wanted = prompts.confirm("Would you like to configure advanced settings?", false);
    if (!wanted) co_return failed(std::move(wanted.error()));
    if (*wanted) {
      for (const auto& key : advanced) {
        auto go_on = co_await configure_provider_key(writes, prompts, meta.name, meta.display_name, key);
        if (!go_on) co_return failed(std::move(go_on.error()));
        if (!*go_on) co_return false;
      }
    }
  }

  auto fetching = prompts.spinner("Attempting to fetch supported models...");
  auto created = co_await provider_registry::init::create(meta.name, {});
  if (!created) co_return failed(std::move(created.error()));
  provider::ProviderPtr instance = std::move(*created);
  auto models = co_await fetch_models(config, *instance);
  fetching->stop(output::err_style("Model fetch complete", output::Style::Green));
  if (!models) {
    if (auto shown = outro_banner(prompts, output::clean_display_text(models.error().display())); !shown) co_return failed(std::move(shown.error()));
    co_return false;
  }

  auto model = choose_model(config, prompts, meta, *models);
  if (!model) co_return failed(std::move(model.error()));

  auto info = co_await instance->model_info(*model);
  const bool reasoning = info.reasoning ? *info.reasoning
                                        : provider::is_reasoning_model(provider::ModelConfig::for_model(*model));
  if (reasoning) {
    auto effort = prompts.select({.title = "Select thinking effort:",
                                  .items = {{"off", "Off - No extended thinking", ""},
                                            {"low", "Low - Better latency, lighter reasoning", ""},
                                            {"medium", "Medium - Moderate thinking", ""},
                                            {"high", "High - Deep reasoning", ""},
                                            {"max", "Max - No constraints on thinking depth", ""}},
                                  .initial = "off"});
    if (!effort) co_return failed(std::move(effort.error()));
    auto parsed = provider::parse_thinking_effort(*effort);
    // The parse's own text names no choice the user made; the selection and the parse
    // disagree only if one of them is wrong.
    if (!parsed) co_return failed(cli_definition::invalid_thinking_effort());
    if (auto stored = writes.set_param("TOVAN_THINKING_EFFORT", std::string(provider::to_string(*parsed))); !stored) {
      co_return failed(std::move(stored.error()));
    }
  }

  auto checking = prompts.spinner("Checking your configuration...");
  std::optional<std::string> shim_model;
  if (auto env = config.environment().get("TOVAN_TOOLSHIM_OLLAMA_MODEL"); env && base::is_valid_utf8(*env)) shim_model = *env;
  auto tested = co_await test_provider_configuration(meta.name, *model, toolshim_from_environment(config), shim_model);
  if (!tested) {
    // It quotes what the provider answered.
    const std::string text = output::clean_display_text(tested.error().message());
    checking->stop(output::err_style(text, output::Style::Red));
    if (auto shown = outro_banner(prompts, "Failed to configure provider: " + text); !shown) {
      co_return failed(std::move(shown.error()));
    }
    co_return false;
  }
  if (auto stored = config::providers::set_active_provider(config, meta.name, *model); !stored) {
    co_return failed(std::move(stored.error()));
  }
  if (auto shown = print_config_saved(prompts, config); !shown) co_return failed(std::move(shown.error()));
  co_return true;
}

}  // namespace

async::Task<Outcome> configure_provider_dialog(const config::Config& config, DialogPrompts& prompts) {
  SetupUndo writes(config);
  auto steps = provider_dialog_steps(writes, prompts);
  Outcome outcome = co_await std::move(steps);
  if (outcome && *outcome) co_return outcome;
  // Nothing of a set-up that did not finish is kept: the keys go back to what they held.
  if (auto undone = writes.undo(); !undone) co_return failed(std::move(undone.error()));
  co_return outcome;
}

}  // namespace tovan::configure
