/*
 * Settles everything a delegated task needs before it starts, taking each choice from the first of
 * several places that offers one. build_task_config picks extensions and a provider name, looks
 * that name up in the registry, chooses a model, builds its settings, obtains a provider instance,
 * then checks the turn limit and the working folder. The provider has to be settled first, because
 * most places that offer a model count only when their provider agrees with it. The registry
 * result is passed on even when it is an error, since both the model choice and the provider
 * instance can manage without an entry.
 */
#include "tovan/summon/task_config.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include <tovan/agent/session_extension_state.hpp>
#include <tovan/base/text.hpp>
#include <tovan/config/model_settings.hpp>
#include <tovan/log/log.hpp>
#include <tovan/provider_registry/init.hpp>

#include "tovan/base/try.hpp"
#include "tovan/summon/log_target.hpp"

namespace tovan::summon {
namespace {

namespace fs = std::filesystem;

std::string quoted_list(const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  quoted.reserve(names.size());
  for (const auto& n : names) quoted.push_back(base::debug_quoted(n));
  return fmt::format("[{}]", fmt::join(quoted, ", "));
}

// The parent's recorded extensions (else the configured ones), cut to the requested names.
std::vector<extension::ExtensionConfig> select_extensions(const config::Config& config, const session_record::Session& parent,
                                                          const std::optional<std::vector<std::string>>& requested) {
  auto recorded = agent::session_enabled_extensions(parent.extension_data);
  // A recorded list wins even when it is empty, so a session that recorded no extensions does not
  // fall back to the configured ones.
  std::vector<extension::ExtensionConfig> base =
      recorded ? std::move(*recorded) : agent::configured_enabled_extensions(config);
  // No list means no cut. An empty list is still a request and keeps nothing.
  if (!requested) return base;
  std::vector<std::string> available;
  std::vector<extension::ExtensionConfig> kept;
  for (auto& ext : base) {
    // The name is copied and compared before the move below, which leaves ext without dependable
    // contents.
    available.push_back(ext.name());
    if (std::find(requested->begin(), requested->end(), ext.name()) != requested->end()) {
      kept.push_back(std::move(ext));
    }
  }
  // Unknown names only cause a warning and the task goes on. With a and b in the session and b and
  // c requested, b is kept and c is reported. The result follows the session's order, and a name
  // requested twice still gives one extension.
  std::vector<std::string> missing;
  for (const auto& name : *requested) {
    if (std::find(available.begin(), available.end(), name) == available.end()) missing.push_back(name);
  }
  if (!missing.empty()) {
    log::warn(kLogTarget, fmt::format("Delegate requested extensions not available in session: {}. Available: {}",
                                   quoted_list(missing), quoted_list(available)));
  }
  return kept;
}

// A place that names no provider agrees with whichever was chosen; one that names another provider
// has its model passed over.
bool names_match(const std::optional<std::string>& given, const std::string& chosen) {
  return !given || *given == chosen;
}

std::optional<std::string> text_value(const config::ValueMap& values, const char* key) {
  auto it = values.find(key);
  // A value of another type counts as absent, so the get below is reached only for strings.
  if (it == values.end() || !it->second.is_string()) return std::nullopt;
  return it->second.get<std::string>();
}

std::optional<std::string> provider_name(const config::Config& config, const DelegateParams& params,
                                         const std::optional<recipe::Settings>& settings,
                                         const session_record::Session& parent) {
  // The environment outranks even the call's own provider. After it come the call, the recipe
  // settings, the configuration and last the parent session.
  if (auto env = config.env_override("TOVAN_SUBAGENT_PROVIDER")) return env;
  if (params.provider) return params.provider;
  if (settings && settings->tovan_provider) return settings->tovan_provider;
  if (auto configured = config.get_param<std::string>("TOVAN_SUBAGENT_PROVIDER")) return std::move(*configured);
  return parent.provider_name;
}

std::optional<std::string> model_name(const SummonContext& context, const std::string& provider,
                                      const DelegateParams& params, const std::optional<recipe::Settings>& settings,
                                      const session_record::Session& parent,
                                      const Result<provider_registry::ProviderRegistryEntry>& entry) {
  const auto values = context.config_values();
  // Provider and model come from the same set of values, so the pair is judged together.
  const auto configured_provider = text_value(values, "TOVAN_SUBAGENT_PROVIDER");
  const auto configured_model = text_value(values, "TOVAN_SUBAGENT_MODEL");
  // The environment's model is taken without comparing providers, unlike the sources below.
  if (auto env = context.config().env_override("TOVAN_SUBAGENT_MODEL")) return env;
  // A model belongs to the provider it was named with. If the call asks for provider p1 with model
  // m1 but the environment forced p2, m1 is skipped and the search goes on.
  if (params.model && names_match(params.provider, provider)) return params.model;
  if (settings && settings->tovan_model && names_match(settings->tovan_provider, provider)) {
    return settings->tovan_model;
  }
  if (configured_model && names_match(configured_provider, provider)) return configured_model;
  if (parent.model_config && names_match(parent.provider_name, provider)) return parent.model_config->model_name;
  // The entry may hold a failed lookup, so it is tested before its metadata is read; without a
  // default model the caller reports the failure.
  if (entry && !entry->metadata.default_model.empty()) return entry->metadata.default_model;
  return std::nullopt;
}

Result<provider::ModelConfig> model_config(const config::Config& config, const std::string& provider,
                                           const std::string& model, const session_record::Session& parent) {
  const auto& inherited = parent.model_config;
  // The same provider and model as the parent means the parent's settings are taken as they are,
  // with none of the steps below applied again.
  if (inherited && names_match(parent.provider_name, provider) && inherited->model_name == model) {
    return *inherited;
  }
  auto built = config::model::new_model_config(config, provider, model);
  if (!built) return std::unexpected(config::model::to_error(built.error()));
  auto overridden = config::model::apply_config_overrides(config, std::move(*built), provider, false);
  if (!overridden) return std::unexpected(config::model::to_error(overridden.error()));
  auto c = std::move(*overridden)
               .inherit_thinking_params(inherited ? &*inherited : nullptr, std::nullopt)
               .with_default_thinking_effort(config::model::configured_thinking_effort(config));
  if (provider != kUncataloguedProvider) c = config::model::with_canonical_limits(std::move(c), provider);
  if (inherited) {
    // The parent's tool-shim choice carries over whole, an absent shim model included.
    c.toolshim = inherited->toolshim;
    c.toolshim_model = inherited->toolshim_model;
    // The parent's temperature only fills a gap here. The call's or the recipe's temperature is
    // applied later by build_task_config and replaces either value.
    if (!c.temperature) c.temperature = inherited->temperature;
  }
  return c;
}

// The registry's entry builds a fresh provider; an unregistered name can only borrow the
// parent's provider of that name, and not one that runs its own agent loop.
async::Task<Result<provider::ProviderPtr>> provider_instance(const SummonContext& context, const std::string& name,
                                                             const Result<provider_registry::ProviderRegistryEntry>& entry,
                                                             const std::vector<extension::ExtensionConfig>& extensions) {
  // Once an entry exists, a failure to create the provider is returned as it is; the parent's
  // provider is not tried.
  if (entry) co_return co_await entry->create(extensions);
  if (auto parent = context.parent_provider()) {
    if ((*parent)->get_name() == name && !provider::skips_stream_retry(**parent)) co_return std::move(*parent);
  }
  // The caller sees the registry's own error, whichever condition ruled out the parent's provider.
  co_return std::unexpected(entry.error());
}

// Digits with one optional leading "+"; anything else, or a value past 64 bits, is none.
std::optional<std::uint64_t> parse_turns(std::string_view text) {
  // std::from_chars does not accept a leading plus, so one is removed here. "++5" becomes "+5" and
  // then fails the digit check.
  if (text.starts_with('+')) text.remove_prefix(1);
  // all_of is true for an empty range, so "" and a lone "+" need the separate test.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only digits get this far, so an error means overflow: 18446744073709551615 still fits, one
  // more does not.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Every level is checked before it is entered, because the recipe is raw JSON here. A missing
// level, or a number not held as unsigned, counts as no limit recorded.
std::optional<std::uint64_t> recorded_max_turns(const session_record::Session& parent) {
  if (!parent.recipe || !parent.recipe->is_object()) return std::nullopt;
  auto settings = parent.recipe->find("settings");
  if (settings == parent.recipe->end() || !settings->is_object()) return std::nullopt;
  auto turns = settings->find("max_turns");
  if (turns == settings->end() || !turns->is_number_unsigned()) return std::nullopt;
  return turns->get<std::uint64_t>();
}

Result<std::uint64_t> max_turns(const config::Config& config, const DelegateParams& params,
                                const std::optional<recipe::Settings>& settings, const session_record::Session& parent) {
  std::optional<std::uint64_t> turns = params.max_turns;
  // Here the environment comes after the call, the recipe settings and the parent's recorded
  // recipe, unlike for provider and model.
  if (!turns && settings) turns = settings->max_turns;
  if (!turns) turns = recorded_max_turns(parent);
  if (!turns) {
    // Text that parse_turns rejects leaves turns empty, so the configured value or the default is
    // used instead of an error.
    if (auto env = config.env_override("TOVAN_SUBAGENT_MAX_TURNS")) turns = parse_turns(*env);
  }
  if (!turns) {
    auto configured = config.get_param<std::uint64_t>("TOVAN_SUBAGENT_MAX_TURNS");
    turns = configured ? *configured : kDefaultMaxTurns;
  }
  // The range is checked once, after the choice, so it binds all sources alike. A value outside it
  // is refused, not clamped: an explicit 0 fails and does not fall through to the default.
  if (*turns < 1 || *turns > kMaxTurnsLimit) {
    return fail(fmt::format("max_turns must be between 1 and {} (got {})", kMaxTurnsLimit, *turns));
  }
  return *turns;
}

// Component by component, so "/a/bc" is not inside "/a/b".
bool is_within(const fs::path& candidate, const fs::path& folder) {
  auto c = candidate.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++c) {
    if (f->empty()) continue;  // a trailing separator
    // The end is tested before the dereference; a candidate that runs out first, such as "/a"
    // against "/a/b", lies outside.
    if (c == candidate.end() || *c != *f) return false;
  }
  return true;
}

Result<fs::path> working_folder(const std::optional<std::string>& requested, const session_record::Session& parent) {
  const fs::path parent_dir(parent.working_dir);
  // Without a request the parent's folder is returned as recorded, neither resolved nor checked.
  if (!requested) return parent_dir;
  const fs::path given(*requested);
  // A relative path starts from the parent session's folder, not from the process's current
  // directory.
  const fs::path candidate = given.is_absolute() ? given : parent_dir / given;
  std::error_code ec;
  // canonical follows links and removes "..", so the check below judges the real target. With
  // parent "/w/p", "../x" becomes "/w/x" and is refused. It also fails for a path that does not
  // exist.
  fs::path resolved = fs::canonical(candidate, ec);
  if (ec) return fail(fmt::format("working_dir '{}' could not be resolved: {}", *requested, ec.message()));
  // The parent is resolved too; otherwise a parent folder reached through a link would not match
  // its own subfolders.
  fs::path boundary = fs::canonical(parent_dir, ec);
  if (ec) boundary = parent_dir;
  if (!is_within(resolved, boundary)) {
    return fail(fmt::format("working_dir '{}' is outside the parent session directory", *requested));
  }
  if (!fs::is_directory(resolved, ec) || ec) {
    return fail(fmt::format("working_dir '{}' is not a directory", *requested));
  }
  return resolved;
}

}  // namespace

async::Task<Result<TaskConfig>> build_task_config(SummonContext context, DelegateParams params,
                                                  std::optional<recipe::Settings> settings, session_record::Session parent) {
  // context is a by-value parameter, so it stays in the coroutine frame across the awaits below.
  const config::Config& config = context.config();
  auto extensions = select_extensions(config, parent, params.extensions);

  auto provider = provider_name(config, params, settings, parent);
  if (!provider) co_return fail("No provider configured");

  // A failed lookup is kept: the parent's provider may still stand in for it.
  auto entry = co_await provider_registry::init::get_from_registry(*provider);

  auto model = model_name(context, *provider, params, settings, parent, entry);
  if (!model) {
    co_return fail(fmt::format("No model configured for provider '{}'; set TOVAN_SUBAGENT_MODEL", *provider));
  }

  TOVAN_CO_TRY(auto model_settings, model_config(config, *provider, *model, parent));
  // The call's temperature beats the recipe's. With 0.2 from the parent, 0.5 in the recipe and
  // none in the call, the task gets 0.5.
  if (params.temperature) {
    model_settings.temperature = params.temperature;
  } else if (settings && settings->temperature) {
    model_settings.temperature = settings->temperature;
  }

  // The provider is built with the selected extensions, so they may be moved into the task only
  // after this.
  TOVAN_CO_TRY(auto instance, co_await provider_instance(context, *provider, entry, extensions));

  TOVAN_CO_TRY(auto turns, max_turns(config, params, settings, parent));

  TOVAN_CO_TRY(auto folder, working_folder(params.working_dir, parent));

  TaskConfig task;
  task.model_config = std::move(model_settings).with_default_cache_ttl();
  task.max_turns = turns;
  task.parent_session_id = parent.id;
  task.working_dir = std::move(folder);
  task.extensions = std::move(extensions);
  task.provider = std::move(instance);
  co_return task;
}

}  // namespace tovan::summon
