/*
 * Builds the agent that carries out a delegated task, ready for its first message. The provider is
 * installed first, then the extensions and the final output tool, and only then is the tool list
 * read, because the system prompt rendered from it names the tools the agent has. The recipe's
 * instructions go into that prompt, while its prompt, or a default text, becomes the first
 * message.
 */
#include "tovan/summon/subagent_agent.hpp"

#include <cassert>

#include <fmt/format.h>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/session_extension_state.hpp>
#include <tovan/log/log.hpp>
#include <tovan/model_facing/model_facing.hpp>
#include <tovan/session/prompt_template.hpp>

#include "tovan/base/try.hpp"
#include "tovan/summon/log_target.hpp"

namespace tovan::summon {
namespace {

std::optional<tool_pipeline::RecipeResponse> response_of(const recipe::Recipe& recipe) {
  if (!recipe.response) return std::nullopt;
  return tool_pipeline::RecipeResponse{recipe.response->json_schema};
}

}  // namespace

async::Task<Result<PreparedSubagent>> prepare_subagent(agent::AgentConfig config, const recipe::Recipe& recipe,
                                                       const TaskConfig& task, std::string session_id) {
  // Precondition for callers: the limit is dereferenced below when the prompt's values are filled
  // in.
  assert(task.max_turns && "a task config always carries its turn limit");
  PreparedSubagent prepared;
  const std::string instructions = recipe.instructions.value_or("");
  prepared.first_message = recipe.prompt.value_or(std::string(kDefaultFirstMessage));
  prepared.agent = agent::Agent::with_config(std::move(config));
  auto& child = prepared.agent;

  auto installed = co_await child->update_provider(task.provider, task.model_config, session_id);
  if (!installed) {
    // The new message wraps the old one, and the causes are copied over so that the chain behind
    // the failure is kept.
    const Error& e = installed.error();
    co_return std::unexpected(Error::with_causes(fmt::format("Failed to set provider on sub agent: {}", e.message()),
                                                 {e.causes().begin(), e.causes().end()}));
  }

  // An extension that fails to start is logged and skipped, so the subagent runs with the others;
  // a provider that fails ends the set-up.
  for (const auto& extension : task.extensions) {
    auto added = co_await agent::add_extension(*child, extension, session_id);
    if (!added) {
      log::debug(kSubagentLogTarget,
                 fmt::format("Failed to add extension '{}' to subagent: {}", extension.name(), added.error().message()));
    }
  }

  TOVAN_CO_TRY_VOID(child->add_final_output_tool(response_of(recipe)));

  // Counts and names only the tools the model can see, so tool_count and available_tools agree
  // with each other.
  std::vector<std::string> names;
  for (const auto& tool : co_await child->list_tools(session_id)) {
    if (model_facing::is_visible_to_model(tool)) names.push_back(tool.name);
  }
  templating::Json context = templating::Json::object();
  context["max_turns"] = *task.max_turns;
  context["subagent_id"] = session_id;
  context["task_instructions"] = instructions;
  context["tool_count"] = names.size();
  context["available_tools"] = fmt::format("{}", fmt::join(names, ", "));
  auto prompt = session::prompt_template::render_template(kSubagentTemplate, context);
  if (!prompt) co_return fail(fmt::format("Failed to render subagent system prompt: {}", prompt.error().text()));
  child->set_system_prompt(std::move(*prompt));
  co_return prepared;
}

}  // namespace tovan::summon
