/*
 * Makes a recipe run end in structured output for the schema the recipe declares. A slash command
 * puts a recipe on the session; recipe_response_schema reads the schema back from there, and
 * pre_steps and tool_steps offer the final-output tool and its prompt text. On each pass run looks
 * at the current turn and takes at most one action: answer a pending final-output call, turn an
 * accepted one into the closing message, or remind the model to make it. Progress is worked out
 * from the messages, not kept in fields.
 */
#include "tovan/agent_state_machine/ops_recipe.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include <tovan/agent/final_output_slot.hpp>
#include <tovan/conversation/sanitize.hpp>
#include <tovan/execute_commands/execute_commands.hpp>
#include <tovan/recipe/recipe_encode.hpp>
#include <tovan/state_machine/conversation.hpp>
#include <tovan/tool_pipeline/final_output_tool.hpp>
#include <tovan/tool_pipeline/stored_recipe_response.hpp>

#include "tovan/agent_state_machine/command_replies.hpp"
#include "tovan/agent_state_machine/pending_tool_calls.hpp"
#include "tovan/agent_state_machine/tool_call_hooks.hpp"
#include "tovan/base/try.hpp"

namespace tovan::agent_state_machine {

namespace sm = tovan::state_machine;
using conversation::Json;
using conversation::Message;
using conversation::Role;
using conversation::ToolRequest;
using conversation::ToolResponse;

namespace {

// The final-output tool for a schema that has passed its checks.
Result<tool_pipeline::FinalOutputTool> final_output_tool(std::optional<Json> schema) {
  // create does the checking and its failure becomes an Error here, so calling this and dropping
  // the tool serves as a validity test.
  auto tool = tool_pipeline::FinalOutputTool::create(tool_pipeline::RecipeResponse{std::move(schema)});
  if (!tool) return std::unexpected(Error(std::move(tool.error())));
  return std::move(*tool);
}

bool is_final_output_call(const ToolRequest& request) {
  return request.tool_call && request.tool_call->name == tool_pipeline::kFinalOutputToolName;
}

template <class F>
void for_each_request(const conversation::Message& message, F&& f) {
  for (const auto& item : message.content) {
    if (const auto* request = std::get_if<ToolRequest>(&item)) f(*request);
  }
}

std::set<std::string> response_ids(std::span<const conversation::Message> turn) {
  std::set<std::string> ids;
  for (const conversation::Message& m : turn) {
    for (const auto& item : m.content) {
      if (const auto* response = std::get_if<ToolResponse>(&item)) ids.insert(response->id);
    }
  }
  return ids;
}

// A missing is_error counts as no error, but one text item must equal the acceptance text in full;
// a response without it is not taken as success.
bool accepted(const ToolResponse& response) {
  if (!response.tool_result || response.tool_result->is_error.value_or(false)) return false;
  for (const auto& content : response.tool_result->content) {
    const auto* text = std::get_if<conversation::TextContent>(&content);
    if (text != nullptr && text->text == tool_pipeline::kFinalOutputAccepted) return true;
  }
  return false;
}

// The consecutive assistant messages around `index`: [first, last).
std::pair<std::size_t, std::size_t> assistant_run(std::span<const conversation::Message> turn, std::size_t index) {
  // The message at index belongs to the range whatever its role. With roles user, assistant,
  // assistant, user and index 2 the result is [1, 3).
  std::size_t first = index;
  while (first > 0 && turn[first - 1].role == Role::Assistant) --first;
  std::size_t last = index + 1;
  while (last < turn.size() && turn[last].role == Role::Assistant) ++last;
  return {first, last};
}

async::Task<sm::StepResult> append_emitted(conversation::Message message, const sm::StepContext& context) {
  // The message that emit_message hands back is the one stored, not the one passed in.
  conversation::Message shown = co_await context.emit_message(std::move(message));
  sm::Step step;
  step.items.push_back(sm::item::Conversation{sm::edit::Append{std::move(shown)}});
  co_return std::optional<sm::Step>(std::move(step));
}

conversation::Message tool_response_message(const ToolRequest& request, ToolOutcome result) {
  // The response travels in a user message and repeats the request's id, which is how response_ids
  // later sees the call as answered.
  conversation::Message message = conversation::Message::user();
  message.content.emplace_back(
      ToolResponse{request.id, conversation::sanitized_content_text(std::move(result)), request.metadata});
  return message;
}

bool holds_request(const conversation::Message& message, std::string_view id) {
  bool found = false;
  for_each_request(message, [&](const ToolRequest& r) { found = found || r.id == id; });
  return found;
}

}  // namespace

Result<std::optional<Json>> recipe_response_schema(const sm::Session& session) {
  if (!session.recipe) return std::optional<Json>();
  auto section = tool_pipeline::stored_recipe_response(*session.recipe);
  if (!section) return std::optional<Json>();
  std::optional<Json> schema = std::move(section->json_schema);
  // A bad schema fails here, on a copy. That lets pre_steps and tool_steps unwrap the tool built
  // from the same schema without testing it again.
  TOVAN_TRY_VOID(final_output_tool(schema));
  return schema;
}

// Finds the arguments of the latest accepted final-output call in two passes: first collect the
// ids whose response was accepted, then walk messages and their items backwards to the first
// matching request.
std::optional<std::string> collect_final_output(std::span<const conversation::Message> turn) {
  const std::set<std::string> answered = response_ids(turn);
  std::set<std::string> succeeded;
  for (const conversation::Message& m : turn) {
    for (const auto& item : m.content) {
      if (const auto* response = std::get_if<ToolResponse>(&item); response != nullptr && accepted(*response)) {
        succeeded.insert(response->id);
      }
    }
  }
  for (std::size_t i = turn.size(); i-- > 0;) {
    const auto& content = turn[i].content;
    for (std::size_t j = content.size(); j-- > 0;) {
      const auto* request = std::get_if<ToolRequest>(&content[j]);
      if (request == nullptr || !succeeded.contains(request->id) || !is_final_output_call(*request)) continue;
      const auto [first, last] = assistant_run(turn, i);
      for (std::size_t k = first; k < last; ++k) {
        bool open = false;
        // Requests of one answer may be spread over neighbouring assistant messages, so the whole
        // run is searched. One call without a response holds the output back, and no earlier
        // accepted call is tried.
        for_each_request(turn[k], [&](const ToolRequest& r) { open = open || !answered.contains(r.id); });
        if (open) return std::nullopt;
      }
      const auto& arguments = request->tool_call->arguments;
      // A call without arguments still yields an output, the empty object.
      return arguments ? conversation::compact_json(*arguments) : std::string("{}");
    }
  }
  return std::nullopt;
}

bool has_other_unanswered_calls(std::span<const conversation::Message> turn, std::string_view id) {
  const std::set<std::string> answered = response_ids(turn);
  for (std::size_t i = 0; i < turn.size(); ++i) {
    if (!holds_request(turn[i], id)) continue;
    const auto [first, last] = assistant_run(turn, i);
    bool other = false;
    for (std::size_t k = first; k < last; ++k) {
      for_each_request(turn[k], [&](const ToolRequest& r) {
        // Further final-output calls do not count, or two in one answer would wait for each other
        // for ever. Say one answer holds another tool's call a and final-output calls b and c: b
        // waits while a is open, and goes ahead once a is answered although c is still open.
        other = other || (r.id != id && !answered.contains(r.id) && !is_final_output_call(r));
      });
    }
    return other;
  }
  return false;
}

// The config is kept by address, so the object passed in must outlive the operation.
RecipeOperation::RecipeOperation(provider::ProviderPtr provider, std::shared_ptr<agent::AgentHooks> hooks,
                                 const config::Config& config)
    : provider_(std::move(provider)), hooks_(std::move(hooks)), config_(&config) {}

async::Task<sm::StepResult> RecipeOperation::handle_command(const sm::SlashCommand& command, const sm::Session&,
                                                            const sm::Conversation& conversation,
                                                            const sm::StepContext& context) {
  auto resolved = execute_commands::resolve_recipe_command(command.name, command.arguments, *config_);
  if (std::holds_alternative<execute_commands::NotThisKind>(resolved)) {
    co_return std::optional<sm::Step>();
  }
  if (auto* error = std::get_if<execute_commands::CommandError>(&resolved)) {
    std::string text = std::move(error->text);
    co_return co_await reply_failure_to_command(std::move(text), conversation, context);
  }
  auto& found = std::get<execute_commands::RecipeCommand>(resolved);
  // The schema is tested before the prompt is built, so a recipe with a bad one gets a failure
  // reply and is not put on the session.
  if (found.recipe.response) {
    auto tool = final_output_tool(found.recipe.response->json_schema);
    if (!tool) {
      std::string text = fmt::format("Recipe /{} is not valid: {}", command.name, tool.error().message());
      co_return co_await reply_failure_to_command(std::move(text), conversation, context);
    }
  }
  conversation::Message prompt = conversation::Message::user().with_text(std::move(found.prompt));
  auto step = command_prompt(std::move(prompt), conversation);
  // The insertion below goes to index 1, so it counts on command_prompt having put the item that
  // hides the command first.
  if (!step) co_return step;
  // The recipe takes effect between hiding the command and handing the model its prompt.
  Json recipe = Json::parse(recipe::serialize(found.recipe));
  (*step)->items.insert((*step)->items.begin() + 1, sm::item::SetRecipe{std::move(recipe)});
  co_return step;
}

async::Task<Result<std::vector<mcp::Tool>>> RecipeOperation::pre_steps(const sm::Session& session) {
  TOVAN_CO_TRY(auto schema, recipe_response_schema(session));
  std::vector<mcp::Tool> tools;
  if (schema) {
    // The slot lives just long enough to turn the tool into its definition; run builds its own
    // tool when a call has to be executed.
    agent::FinalOutputSlot slot;
    slot.install(std::move(*final_output_tool(std::move(schema))));
    tools.push_back(*slot.definition());
  }
  co_return tools;
}

async::Task<Result<std::vector<sm::PromptSection>>> RecipeOperation::tool_steps(const sm::Session& session,
                                                                                const sm::Conversation&) {
  TOVAN_CO_TRY(auto schema, recipe_response_schema(session));
  std::vector<sm::PromptSection> sections;
  if (schema) sections.emplace_back("final_output", final_output_tool(std::move(schema))->system_prompt());
  co_return sections;
}

async::Task<sm::StepResult> RecipeOperation::run(const sm::Session& session, const sm::Conversation& conversation,
                                                 const sm::StepContext& context) {
  TOVAN_CO_TRY(auto schema, recipe_response_schema(session));
  if (!schema) co_return std::optional<sm::Step>();

  // Without tool calls a reminder could never be obeyed, so this comes before the turn is
  // examined.
  if (!provider_->supports_tool_calls()) {
    std::string text = fmt::format(
        "This recipe declares a structured `response`, but provider `{}` can't support it because it never receives "
        "tovan's built-in `final_output` tool, so the model can never satisfy this recipe. Remove the entire "
        "`response` block from the recipe or run it with a different provider.",
        provider_->get_name());
    co_return co_await reply_failure_to_command(std::move(text), conversation, context);
  }

  TOVAN_CO_TRY(auto turn, sm::conversation::kickoff_slice(conversation));
  const std::vector<PendingToolCall> pending = collect_pending_tool_calls(turn);
  const auto call = std::find_if(pending.begin(), pending.end(), [](const PendingToolCall& c) {
    return c.is_run() && is_final_output_call(c.request);
  });

  if (call == pending.end()) {
    if (auto output = collect_final_output(turn)) {
      auto kind = sm::conversation::last_message_kind(turn);
      // The output is written out as assistant text only right after a tool result. Once that text
      // is appended the turn no longer ends in one, so the next pass does nothing instead of
      // repeating it.
      if (kind && *kind == sm::conversation::LastMessageKind::ToolResult) {
        conversation::Message answer = conversation::Message::assistant().with_text(std::move(*output));
        co_return co_await append_emitted(std::move(answer), context);
      }
      co_return std::optional<sm::Step>();
    }
    // The model gave its answer with no accepted output to show for it; the reminder goes in as a
    // user message and asks for the call.
    if (sm::conversation::ends_with_final_answer(turn)) {
      conversation::Message reminder = conversation::Message::user().with_text(std::string(tool_pipeline::kFinalOutputNotCalled));
      co_return co_await append_emitted(std::move(reminder), context);
    }
    co_return std::optional<sm::Step>();
  }

  const ToolRequest& request = call->request;
  if (session.tovan_mode == provider::TovanMode::Chat) {
    conversation::Message skipped = tool_response_message(request, text_tool_result(kChatModeSkipText, false));
    co_return co_await append_emitted(std::move(skipped), context);
  }
  // The other calls of the same answer go first; this one is looked at again afterwards.
  if (has_other_unanswered_calls(turn, request.id)) co_return std::optional<sm::Step>();

  agent::ToolCallSubject subject{session.id, session.working_dir, request.id, request.tool_call->name,
                          request.tool_call->arguments};
  log::Span span = execute_tool_span(log::Context{}, subject, CallContent::untraced);
  ToolOutcome result;
  auto denial = co_await agent::run_policy_hooks(hooks_, subject, span);
  if (denial) {
    // A denial takes the place of the tool's result: the tool is not executed and the post-tool
    // hooks are skipped, but the call is still answered.
    result = std::unexpected(std::move(*denial));
  } else {
    TOVAN_CO_TRY(auto tool, final_output_tool(std::move(schema)));
    result = tool.execute_tool_call(*request.tool_call);
    // A call that failed outright and one that returned an error result get different error types
    // on the span. Both are sent back as the response, so the call counts as answered and the
    // model can make another.
    if (!result) {
      record_error_type(span, kToolExecutionError);
    } else if (result->is_error.value_or(false)) {
      record_error_type(span, kToolError);
    }
    (void)co_await emit_post_tool_hooks(hooks_, subject, result);
  }
  conversation::Message response = tool_response_message(request, std::move(result));
  co_return co_await append_emitted(std::move(response), context);
}

OperationPtr make_recipe_operation(provider::ProviderPtr provider, std::shared_ptr<agent::AgentHooks> hooks) {
  return std::make_shared<RecipeOperation>(std::move(provider), std::move(hooks), config::Config::global());
}

}  // namespace tovan::agent_state_machine
