/*
 * Gathers prompts, providers and models into a local record and hands it to the cache in one call
 * at the end. The order is agent prompts, registered providers, the current provider, stored
 * inventory, then configured models. A failure of the registry or of the current provider returns
 * before the cache is touched, while a failed inventory is only logged.
 */
#include "tovan/input/completion_cache_update.hpp"

#include <tovan/agent/agent.hpp>
#include <tovan/config/providers.hpp>
#include <tovan/input/log_target.hpp>
#include <tovan/log/log.hpp>
#include <tovan/mcp/records.hpp>
#include <tovan/provider_registry/init.hpp>
#include <tovan/provider_registry/inventory.hpp>
#include "tovan/base/try.hpp"

namespace tovan::input {

// Arguments stay unset when the record has no "arguments" array, but become an empty list when the
// array is empty. Entries that are no object or have no textual name are dropped; a description or
// required flag of the wrong type is just left unset.
PromptInfo prompt_info_from(const mcp::Prompt& prompt, const std::string& extension) {
  PromptInfo info{.name = prompt.name, .description = prompt.description, .arguments = std::nullopt,
                  .extension = extension};
  if (!prompt.value.is_object()) return info;
  const auto found = prompt.value.find("arguments");
  if (found == prompt.value.end() || !found->is_array()) return info;
  std::vector<PromptArgumentInfo> arguments;
  for (const auto& item : *found) {
    if (!item.is_object()) continue;
    const auto name = item.find("name");
    if (name == item.end() || !name->is_string()) continue;
    PromptArgumentInfo argument{.name = name->get<std::string>(), .description = std::nullopt, .required = std::nullopt};
    if (const auto d = item.find("description"); d != item.end() && d->is_string()) {
      argument.description = d->get<std::string>();
    }
    if (const auto r = item.find("required"); r != item.end() && r->is_boolean()) argument.required = r->get<bool>();
    arguments.push_back(std::move(argument));
  }
  info.arguments = std::move(arguments);
  return info;
}

// The shared pointers are held by the coroutine across its waits, but the configuration is only a
// reference and is read after the last one, so it must outlive the task. The inventory may be
// null; agent and cache may not.
async::Task<Result<void>> update_completion_cache(std::shared_ptr<agent::Agent> agent, std::string session_id,
                                                  std::shared_ptr<CompletionCache> cache,
                                                  std::shared_ptr<const provider_registry::inventory::ProviderInventory> inventory,
                                                  const config::Config& config) {
  CompletionSources sources;
  const auto prompts = co_await agent->list_extension_prompts(session_id);
  for (const auto& [extension, list] : prompts) {
    // Creates the entry even for an extension whose list is empty, so its name still reaches the
    // cache.
    auto& infos = sources.prompts[extension];
    for (const auto& prompt : list) infos.push_back(prompt_info_from(prompt, extension));
  }

  TOVAN_CO_TRY(auto registered, co_await provider_registry::init::providers());

  TOVAN_CO_TRY(auto current, agent->provider());
  sources.current_provider = std::string(current->get_name());

  std::vector<std::string> names;
  for (const auto& [metadata, type] : registered) names.push_back(metadata.name);

  // Keyed by the entry's provider id and looked up below by the registered name; an id that equals
  // no such name adds nothing.
  std::map<std::string, std::vector<std::string>> stocked;
  if (inventory) {
    auto entries = co_await inventory->entries_for_providers(names);
    if (entries) {
      for (const auto& entry : *entries) {
        auto& list = stocked[entry.provider_id];
        for (const auto& model : entry.models) list.push_back(model.model_id);
      }
    } else {
      // The map stays empty here and the rebuild goes on with known and configured models.
      log::debug(kLogTarget, "Model inventory unavailable for completion",
                 {{"error", entries.error().display()}});
    }
  }

  for (const auto& [metadata, type] : registered) {
    ProviderModels models{.name = metadata.name, .known_models = {}, .inventory_models = {}, .configured_model = {}};
    for (const auto& known : metadata.known_models) models.known_models.push_back(known.name);
    if (auto found = stocked.find(metadata.name); found != stocked.end()) models.inventory_models = found->second;
    if (auto entry = config::providers::provider_entry(config, metadata.name); entry && !entry->model.empty()) {
      models.configured_model = entry->model;
    }
    sources.providers.push_back(std::move(models));
  }

  // No wait follows from here on, and the lock is taken and released inside this call.
  cache->rebuild(sources);
  co_return Result<void>{};
}

}  // namespace tovan::input
