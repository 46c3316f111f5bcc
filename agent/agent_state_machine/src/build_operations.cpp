// The registry of one state-machine run and the settings its operations are made with.

#include <algorithm>
#include <chrono>

#include <tovan/agent/tool_pair_summaries.hpp>
#include <tovan/config/settings.hpp>
#include <tovan/agent_state_machine/build_operations.hpp>
#include <tovan/agent_state_machine/inference_preparation.hpp>
#include <tovan/agent_state_machine/ops_bang_shell.hpp>
#include <tovan/agent_state_machine/ops_compaction.hpp>
#include <tovan/agent_state_machine/ops_doctor.hpp>
#include <tovan/agent_state_machine/ops_entry_hook.hpp>
#include <tovan/agent_state_machine/ops_exit_on_error.hpp>
#include <tovan/agent_state_machine/ops_llm.hpp>
#include <tovan/agent_state_machine/ops_maxturns.hpp>
#include <tovan/agent_state_machine/ops_project.hpp>
#include <tovan/agent_state_machine/ops_recipe.hpp>
#include <tovan/agent_state_machine/ops_retry.hpp>
#include <tovan/agent_state_machine/ops_skills.hpp>
#include <tovan/agent_state_machine/ops_slash_command.hpp>
#include <tovan/agent_state_machine/ops_status.hpp>
#include <tovan/agent_state_machine/ops_steer.hpp>
#include <tovan/agent_state_machine/ops_stop_hook.hpp>
#include <tovan/agent_state_machine/ops_tool_approval.hpp>
#include <tovan/agent_state_machine/ops_tool_execution.hpp>
#include <tovan/agent_state_machine/ops_tool_pair_compaction.hpp>
#include <tovan/agent_state_machine/ops_unknown_tool.hpp>
#include <tovan/agent_state_machine/registry_turn_engine.hpp>

namespace tovan::agent_state_machine {
namespace {

namespace sm = tovan::state_machine;

// The fallback stands in whenever the lookup gives no value of type T, so a failed read never
// reaches the caller as an error.
template <class T>
T setting_or(const config::Config& config, std::string_view key, T fallback) {
  auto value = config.get_param<T>(key);
  return value ? *value : fallback;
}

// A setting of whole seconds as a duration; values beyond its range are capped.
std::chrono::seconds whole_seconds(std::uint64_t seconds) {
  // The cap is applied while the number is still unsigned. With a signed 64-bit rep, casting 2^64
  // - 1 directly would give -1 second, while here it becomes the longest duration.
  constexpr auto most = static_cast<std::uint64_t>(std::chrono::seconds::max().count());
  return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(std::min(seconds, most)));
}

}  // namespace

// The threshold has to be read before the cutoff, because a cutoff that is not configured is
// computed from it.
TurnSettings read_turn_settings(const config::Config& config, std::optional<std::uint32_t> max_turns,
                                std::uint64_t context_limit) {
  TurnSettings s;
  // Presence decides, not value: a caller's limit of 0 is kept and the configuration is not
  // consulted.
  s.max_turns = max_turns ? *max_turns : setting_or<std::uint32_t>(config, "TOVAN_MAX_TURNS", s.max_turns);
  s.retry_timeout_seconds = config::recipe_retry_timeout(config, std::nullopt);
  s.on_failure_timeout_seconds = config::recipe_on_failure_timeout(config, std::nullopt);
  s.stop_hook_block_cap = setting_or<std::uint32_t>(config, "TOVAN_STOP_HOOK_BLOCK_CAP", s.stop_hook_block_cap);
  s.auto_compact_threshold = setting_or<double>(config, "TOVAN_AUTO_COMPACT_THRESHOLD", s.auto_compact_threshold);
  // A configured cutoff is taken as it is, 0 included; otherwise it is derived from the context
  // limit and the threshold read just above.
  if (auto cutoff = config.get_param<std::uint64_t>("TOVAN_TOOL_CALL_CUTOFF")) {
    s.tool_call_cutoff = static_cast<std::size_t>(*cutoff);
  } else {
    s.tool_call_cutoff = static_cast<std::size_t>(agent::computed_tool_call_cutoff(context_limit, s.auto_compact_threshold));
  }
  s.tool_pair_summarization = setting_or<bool>(config, "TOVAN_TOOL_PAIR_SUMMARIZATION", s.tool_pair_summarization);
  return s;
}

// Registry order is entry hook, slash command, the steps in the order they are pushed, then the
// model call. The slash command holds its own list of pointers to the same step operations, so one
// instance serves both a typed command and the ordinary turn.
sm::OperationRegistry build_state_machine_operations(const agent::StateMachineTurnInputs& inputs,
                                                      const TurnSettings& settings) {
  const auto& agent = inputs.agent;
  const auto& provider = inputs.provider;
  const auto& model = inputs.model_config;
  auto hooks = agent->shared_hooks();
  // This one answer governs both the compaction operation and the tool-pair summaries below.
  bool skips_stream_retry = provider::skips_stream_retry(*provider);

  // The operations between the slash command and the model call; the slash command
  // offers commands to the same ones.
  std::vector<sm::OperationPtr> steps;
  steps.push_back(make_steer_operation(inputs.steering, hooks));
  steps.push_back(make_max_turns_operation(settings.max_turns));
  steps.push_back(make_bang_shell_operation());
  // Such a provider is never compacted; the operation stays to refuse "/clear" and "/compact".
  steps.push_back(make_compaction_operation(model, provider, inputs.context_limit, settings.auto_compact_threshold,
                                            skips_stream_retry));
  // Both conditions must hold: with the setting on and a provider that skips stream retry, true &&
  // !true is false, and the operation never takes a step.
  steps.push_back(make_tool_pair_compaction_operation(model, provider, settings.tool_call_cutoff,
                                                      settings.tool_pair_summarization && !skips_stream_retry));
  // Approval stands ahead of tool execution because it sets the "tovan.executable" marks that
  // execution reads.
  steps.push_back(make_tool_approval_operation(agent));
  steps.push_back(make_doctor_operation());
  steps.push_back(make_project_operation());
  // Kept in named variables, as the reordering of the command list below finds these two by
  // pointer.
  auto skills = make_skills_operation(hooks);
  auto recipes = make_recipe_operation(provider, hooks);
  steps.push_back(skills);
  steps.push_back(recipes);
  steps.push_back(make_tool_execution_operation(agent, hooks));
  // Must come after the skills, recipe and tool-execution operations: it answers every call still
  // pending, so placed earlier it would turn down calls they could have handled.
  steps.push_back(make_unknown_tool_operation(hooks));
  steps.push_back(make_retry_operation(agent, whole_seconds(settings.retry_timeout_seconds),
                                       whole_seconds(settings.on_failure_timeout_seconds)));
  steps.push_back(make_stop_hook_operation(hooks, settings.stop_hook_block_cap));
  steps.push_back(make_exit_on_error_operation());

  // Copies the pointers, not the operations, and does so before the loop below moves them out of
  // `steps`. The swap then touches this copy only: commands are offered to recipes before skills,
  // while the turn itself keeps skills before recipes.
  std::vector<sm::OperationPtr> commands = steps;
  // A recipe's slash command is looked for before a skill of the same name.
  std::iter_swap(std::find(commands.begin(), commands.end(), skills),
                 std::find(commands.begin(), commands.end(), recipes));
  // Added to the command list alone, so it answers a typed command but is no entry of the
  // registry. Being last, it is offered a command only after the others took no step.
  commands.push_back(make_status_operation(model, provider, agent->tovan_mode()));

  sm::OperationRegistry registry;
  registry.emplace_back(make_entry_hook_operation(hooks));
  registry.emplace_back(make_slash_command_operation(std::move(commands)));
  // Moving leaves null pointers in `steps`, which is not read again; the slash command's copies
  // keep sharing the operations.
  for (auto& step : steps) {
    registry.emplace_back(std::move(step));
  }
  registry.emplace_back(
      make_llm_operation(model, provider, make_agent_inference_preparer(agent, inputs.context_limit)));
  return registry;
}

// Settings are read again for each registry, so one run's operations share a single set of values.
sm::OperationRegistry build_state_machine_operations(const agent::StateMachineTurnInputs& inputs) {
  return build_state_machine_operations(
      inputs, read_turn_settings(config::Config::global(), inputs.max_turns, inputs.context_limit));
}

// The lambda picks the one-argument overload; the bare function name is ambiguous and could not be
// turned into the builder's std::function.
void install_state_machine() {
  agent::install_turn_engine(registry_turn_engine(
      [](const agent::StateMachineTurnInputs& inputs) { return build_state_machine_operations(inputs); }));
}

}  // namespace tovan::agent_state_machine
