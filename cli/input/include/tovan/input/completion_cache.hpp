#pragma once
// What the line editor's completer and hinter know about the session. They run on every key
// press and cannot ask the agent anything, so the session fills this record whenever its
// sources may have changed and the editor only reads it.
//
// One thread-level reader-writer lock guards it: readers hold the shared side for one
// completion or hint; writers hold the exclusive side only for the in-memory rebuild, never
// across an asynchronous wait.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovan::input {

struct PromptArgumentInfo {
  std::string name;
  std::optional<std::string> description;
  std::optional<bool> required;
  friend bool operator==(const PromptArgumentInfo&, const PromptArgumentInfo&) = default;
};

struct PromptInfo {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::vector<PromptArgumentInfo>> arguments;
  std::string extension;
  friend bool operator==(const PromptInfo&, const PromptInfo&) = default;
};

// Which hint the empty input line shows.
enum class HintState : std::uint8_t { Idle = 0, Interrupted = 1, ExitArmed = 2 };

// One provider as the rebuild sees it, gathered before the lock is taken.
struct ProviderModels {
  std::string name;
  std::vector<std::string> known_models;       // from the registry's metadata, listed order
  std::vector<std::string> inventory_models;   // stored inventory, entry order
  std::optional<std::string> configured_model; // the configuration's entry, when not empty
};

struct CompletionSources {
  // Extension name → its prompts in the extension's order.
  std::map<std::string, std::vector<PromptInfo>> prompts;
  std::vector<ProviderModels> providers;  // registry order
  std::string current_provider;
};

struct CompletionCache {
  using Clock = std::chrono::steady_clock;

  mutable std::shared_mutex lock;
  std::vector<std::string> provider_names;
  std::string current_provider;
  Clock::time_point last_updated{};
  std::unordered_map<std::string, std::vector<std::string>> prompts;
  std::unordered_map<std::string, PromptInfo> prompt_info;
  std::unordered_map<std::string, std::vector<std::string>> models;
  HintState hint_state = HintState::Idle;

  // Replaces the prompts, providers and models under the write lock. When two extensions
  // offer one prompt name the later insert wins. Each provider's models are its known
  // models, then inventory models not yet listed, then the configured model when new; a
  // provider without any still gets an empty list.
  void rebuild(const CompletionSources& sources);
  // Forgets the prompts (extensions changed); providers, models and the hint stay.
  void invalidate();

  void set_hint_state(HintState state);
  // Reads the hint and resets it to idle, under the write lock.
  HintState take_hint_state();
};

}  // namespace tovan::input
