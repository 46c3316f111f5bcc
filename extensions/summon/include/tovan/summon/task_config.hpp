#pragma once
// The settings of one delegated task: which provider and model the subagent talks to,
// which extensions it starts, how many turns it may take and where it works. Each comes
// from the first source that gives it: the delegate call, the task's recipe, the
// environment and configuration, then the parent session.
//
//   auto task = co_await summon::build_task_config(context, params, recipe.settings, parent);
//   if (!task) co_return fail("Failed to build task config: " + task.error().message());

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <tovan/async/spawn.hpp>
#include <tovan/base/error.hpp>
#include <tovan/extension/extension_config.hpp>
#include <tovan/provider/model_config.hpp>
#include <tovan/provider/provider.hpp>
#include <tovan/recipe/recipe.hpp>
#include <tovan/session_record/session.hpp>
#include <tovan/summon/summon_context.hpp>

namespace tovan::summon {

inline constexpr std::uint64_t kDefaultMaxTurns = 25;
inline constexpr std::uint64_t kMaxTurnsLimit = 4294967295;  // the largest unsigned 32-bit value
// A provider whose models the catalog's limits must not touch.
inline constexpr std::string_view kUncataloguedProvider = "azure_foundry";

// What a delegate call says about the subagent's set-up; every member may be absent.
struct DelegateParams {
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<float> temperature;
  std::optional<std::uint64_t> max_turns;
  // Names of the parent's extensions to keep; absent keeps them all, empty keeps none.
  std::optional<std::vector<std::string>> extensions;
  // Absolute, or relative to the parent's folder; must stay inside the parent's folder.
  std::optional<std::string> working_dir;
};

struct TaskConfig {
  provider::ModelConfig model_config;
  std::optional<std::uint64_t> max_turns;  // always set by build_task_config
  std::string parent_session_id;
  std::filesystem::path working_dir;
  std::vector<extension::ExtensionConfig> extensions;
  provider::ProviderPtr provider;
};

// Writes nothing. Fails with "No provider configured", "No model configured for provider
// '{}'; set TOVAN_SUBAGENT_MODEL", the model settings' or the registry's error, "max_turns
// must be between 1 and 4294967295 (got {})", or one of the working folder's texts:
// "working_dir '{}' could not be resolved: {}", "... is outside the parent session
// directory", "... is not a directory". Requested extensions that the parent lacks are
// logged, not refused.
async::Task<Result<TaskConfig>> build_task_config(SummonContext context, DelegateParams params,
                                                  std::optional<recipe::Settings> settings, session_record::Session parent);

}  // namespace tovan::summon
