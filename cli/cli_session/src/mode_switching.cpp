// "/mode <name>" and "/model": the approval mode, and the model or provider of the
// running session. The agent holds provider and mode and stores them on the session.
#include <algorithm>
#include <ostream>

#include <fmt/format.h>

#include <tovan/agent/agent.hpp>
#include <tovan/base/text.hpp>
#include <tovan/cli_session/cli_session.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/config_error.hpp>
#include <tovan/config/model_settings.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/input/model_switch.hpp>
#include <tovan/slash_command/slash_command.hpp>
#include <tovan/output/console.hpp>
#include <tovan/output/session_lines.hpp>
#include <tovan/output/style.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/session_record/session.hpp>
#include <tovan/tokens/context_limit.hpp>

#include "interactive_commands.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli_session {

async::Task<Result<void>> set_mode(CliSession& session, const std::string& typed) {
  // Lookup uses the lower-cased name, so "AUTO" and "auto" select the same mode; the error message
  // shows the lowered form too.
  const std::string lowered = base::ascii_lower(typed);
  auto mode = session_record::parse_tovan_mode(lowered);
  if (!mode) {
    std::string names;
    for (auto name : slash_command::mode_names()) names += (names.empty() ? "" : ", ") + std::string(name);
    output::render_error(fmt::format("Invalid mode '{}'. Mode must be one of: {}", lowered, names));
    co_return Result<void>{};
  }
  // The agent goes first: a mode it refuses is never written to the global configuration.
  auto applied = co_await session.agent->update_tovan_mode(*mode, session.session_id);
  if (!applied) co_return applied;
  const std::string text(session_record::to_text(*mode));
  if (auto stored = config::Config::global().set_param("TOVAN_MODE", text.c_str()); !stored) {
    co_return std::unexpected(config::to_error(stored.error()));
  }
  output::display_mode(fmt::format("Tovan mode set to '{}'", text));
  co_return Result<void>{};
}

namespace {

// The model's own effort wins, and the configured one fills in when it has none. A model without a
// setting therefore compares equal to one that names the configured value explicitly.
std::optional<provider::ThinkingEffort> effort_of(const provider::ModelConfig& config) {
  if (auto effort = config.thinking_effort()) return effort;
  return config::model::configured_thinking_effort(config::Config::global());
}

}  // namespace

// Works in two phases. Up to update_provider it only resolves, checks and creates, so each refusal
// prints its reason and leaves the session on its current provider. From that call on the session
// changes, and failures are returned to the caller.
async::Task<Result<void>> switch_model(CliSession& session, std::optional<std::string> provider_text,
                                       std::optional<std::string> model_text) {
  TOVAN_CO_TRY(auto current, session.agent->provider());
  const std::string current_provider(current->get_name());
  TOVAN_CO_TRY(auto current_config, co_await session.agent->resolve_model_config(session.session_id));
  const std::string current_model = current_config.model_name;

  // A given provider is trimmed and must not be blank. With only a model the current provider
  // stays the target, and with neither the current state is printed and nothing is switched.
  std::string target;
  if (provider_text) {
    target = std::string(base::trim_whitespace(*provider_text));
    if (target.empty()) {
      output::render_error("Provider name is required after '--provider'.");
      co_return Result<void>{};
    }
  } else if (!model_text) {
    output::display_mode(fmt::format(
        "Current session model: '{}' (provider '{}')\nTip: use '/model <name>' to switch model, or '/model "
        "--provider <name> [model]' to switch provider.",
        current_model, current_provider));
    co_return Result<void>{};
  } else {
    target = current_provider;
  }

  // Looked up before the other checks because the entry's metadata also supplies the model list
  // and default used further down.
  auto entry = co_await provider_registry::init::get_from_registry(target);
  if (!entry) {
    output::render_error(fmt::format("Unknown provider '{}'. Use tab-completion to see available providers.", target));
    co_return Result<void>{};
  }
  if (target.size() >= 4 && target.ends_with("-acp")) {
    output::render_error("Session model switching is not supported for ACP providers in the CLI.");
    co_return Result<void>{};
  }
  // This tests the provider being left. The same test on the new one has to wait until it has been
  // created.
  if (provider::skips_stream_retry(*current)) {
    output::render_error(fmt::format(
        "Session model or provider switching is not supported for provider '{}' because it manages its own "
        "conversation context.",
        current_provider));
    co_return Result<void>{};
  }
  // A blank model counts as none given. Only inner whitespace is refused: " m1 " becomes "m1",
  // while "m1 m2" is an error.
  const std::string trimmed_model = model_text ? std::string(base::trim_whitespace(*model_text)) : std::string();
  if (trimmed_model.find_first_of(" \t\r\n") != std::string::npos) {
    output::render_error("Unexpected arguments after model name.");
    co_return Result<void>{};
  }
  // An explicit model wins. Otherwise the current name is kept if the provider is unchanged or the
  // new one lists it. For example, moving from "m1" to a provider that knows only "m2" and "m3"
  // selects that provider's default model.
  std::string new_model;
  if (!trimmed_model.empty()) {
    new_model = trimmed_model;
  } else if (target == current_provider) {
    new_model = current_model;
  } else {
    const auto& known = entry->metadata.known_models;
    const bool listed = std::any_of(known.begin(), known.end(), [&](const auto& m) { return m.name == current_model; });
    new_model = listed ? current_model : entry->metadata.default_model;
  }
  TOVAN_CO_TRY(auto new_config, input::model_config_for_switch(config::Config::global(), target, new_model, current_config));
  // Effort is part of the comparison, so a switch to the same provider and model still goes ahead
  // when the new configuration changes the thinking effort.
  if (target == current_provider && new_model == current_model && effort_of(new_config) == effort_of(current_config)) {
    output::display_mode(
        fmt::format("Session already using model '{}' for provider '{}'", current_model, current_provider));
    co_return Result<void>{};
  }
  TOVAN_CO_TRY(auto current_limit, co_await tokens::configured_context_limit(*current, current_model));

  // The new provider is created with the extension configurations of the running session. If
  // creation fails, the old provider has not been touched and the session carries on with it.
  auto configs = co_await session.agent->extensions()->get_extension_configs();
  auto created = co_await provider_registry::init::create(target, std::move(configs));
  if (!created) {
    output::render_error(fmt::format(
        "Cannot switch to provider '{}': {}\nSet credentials via `tovan configure` or the appropriate environment "
        "variable.\nSession continues with current provider '{}'.",
        target, created.error().message(), current_provider));
    co_return Result<void>{};
  }
  if (provider::skips_stream_retry(**created)) {
    output::render_error(fmt::format(
        "Session provider switching is not supported for '{}' because it manages its own conversation context.",
        target));
    co_return Result<void>{};
  }
  TOVAN_CO_TRY(auto new_limit, co_await tokens::configured_context_limit(**created, new_model));
  // This only warns and does not stop the switch. Going from 200000 to 128000 tokens prints the
  // warning; an equal or larger window prints nothing.
  if (new_limit < current_limit) {
    std::ostream& out = *output::console().out;
    out << output::out_style(fmt::format("\nWarning: '{}' has a smaller context window ({} tokens) than the current "
                                         "session ({} tokens). You may need to use /compact.",
                                         new_model, new_limit, current_limit),
                             output::Style::Yellow)
        << '\n';
    out.flush();
  }
  // Both the provider and its configuration are moved away here, so later lines must use the
  // separate strings target and new_model, as the closing messages do.
  auto updated = co_await session.agent->update_provider(std::move(*created), std::move(new_config), session.session_id);
  if (!updated) co_return updated;
  // The agent's present mode is handed back to it once the new provider is in place. A failure
  // here or in the cache update is returned although the provider has already been replaced.
  auto mode = co_await session.agent->update_tovan_mode(session.agent->tovan_mode(), session.session_id,
                                                      agent::Agent::ModeWrite::WhenChanged);
  if (!mode) co_return mode;
  // Refreshed after the switch, so that completion is updated against the new provider and not the
  // old one.
  auto cache = co_await session.update_completion_cache();
  if (!cache) co_return cache;
  if (target == current_provider) {
    output::display_mode(fmt::format("Session model switched from '{}' to '{}' for provider '{}'", current_model,
                                     new_model, target));
  } else {
    output::display_mode(fmt::format("Session switched from provider '{}' / model '{}' to provider '{}' / model '{}'",
                                     current_provider, current_model, target, new_model));
  }
  co_return Result<void>{};
}

}  // namespace tovan::cli_session
