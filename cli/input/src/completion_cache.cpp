/*
 * Fills and resets the record that the session shares with the line editor. A rebuild assembles
 * complete new maps and then moves them in under one lock, so a reader holding the shared side
 * cannot see old prompts beside new models. Every method here takes the exclusive side itself, and
 * that lock is not recursive, so call none of them while holding it.
 */
#include "tovan/input/completion_cache.hpp"

#include <algorithm>
#include <mutex>

namespace tovan::input {

namespace {

// Keeps the order of first appearance: known models a, b followed by inventory models b, c give a,
// b, c.
void append_new(std::vector<std::string>& list, const std::string& name) {
  if (std::find(list.begin(), list.end(), name) == list.end()) list.push_back(name);
}

}  // namespace

void CompletionCache::rebuild(const CompletionSources& sources) {
  // Build the new content outside the lock so a reader waits only for the swap.
  decltype(prompts) new_prompts;
  decltype(prompt_info) new_info;
  for (const auto& [extension, list] : sources.prompts) {
    auto& names = new_prompts[extension];
    for (const auto& prompt : list) {
      names.push_back(prompt.name);
      PromptInfo info = prompt;
      info.extension = extension;
      // Extensions come in name order from the map: when "a" and "b" both offer "x", the record
      // kept is b's, though "x" stands in both name lists.
      new_info.insert_or_assign(prompt.name, std::move(info));
    }
  }
  std::vector<std::string> new_provider_names;
  decltype(models) new_models;
  for (const auto& provider : sources.providers) {
    new_provider_names.push_back(provider.name);
    std::vector<std::string> list = provider.known_models;
    for (const auto& name : provider.inventory_models) append_new(list, name);
    if (provider.configured_model && !provider.configured_model->empty()) {
      append_new(list, *provider.configured_model);
    }
    new_models.insert_or_assign(provider.name, std::move(list));
  }

  // The hint state is left out of the swap, so an armed exit outlasts a rebuild.
  std::unique_lock guard(lock);
  prompts = std::move(new_prompts);
  prompt_info = std::move(new_info);
  provider_names = std::move(new_provider_names);
  current_provider = sources.current_provider;
  models = std::move(new_models);
  last_updated = Clock::now();
}

void CompletionCache::invalidate() {
  std::unique_lock guard(lock);
  prompts.clear();
  prompt_info.clear();
  last_updated = Clock::now();
}

void CompletionCache::set_hint_state(HintState state) {
  std::unique_lock guard(lock);
  hint_state = state;
}

HintState CompletionCache::take_hint_state() {
  std::unique_lock guard(lock);
  return std::exchange(hint_state, HintState::Idle);
}

}  // namespace tovan::input
