/*
 * Runs a delegated task to its end and reduces the conversation to one text. execute_subagent_task
 * has the agent prepared, records the recipe on the subagent's session, starts the reply and reads
 * its event stream, passing messages and tool calls on to the caller's callbacks as they arrive.
 * The result is the structured final output if there is one, otherwise text from the last message.
 * durable_turn_count stands apart and works out progress from a list of messages.
 */
#include "tovan/summon/subagent_runner.hpp"

#include <fmt/format.h>

#include <tovan/agent/agent.hpp>
#include <tovan/conversation/conversation.hpp>
#include <tovan/json/json.hpp>
#include <tovan/log/log.hpp>
#include <tovan/session/error.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/session_context/session_context.hpp>
#include <tovan/session/session_update.hpp>
#include <tovan/summon/log_target.hpp>
#include <tovan/summon/subagent_agent.hpp>

#include "tovan/base/try.hpp"

namespace tovan::summon {
namespace {

std::optional<agent::RecipeRetryConfig> retry_of(const recipe::Recipe& recipe) {
  if (!recipe.retry) return std::nullopt;
  agent::RecipeRetryConfig out;
  out.max_retries = recipe.retry->max_retries;
  for (const auto& check : recipe.retry->checks) out.checks.push_back({check.command});
  out.on_failure = recipe.retry->on_failure;
  out.timeout_seconds = recipe.retry->timeout_seconds;
  out.on_failure_timeout_seconds = recipe.retry->on_failure_timeout_seconds;
  return out;
}

// Sends one notification for each tool request that holds a call, and skips requests without one.
// A failed send is only logged, so a receiver that has gone away does not stop the task.
void report_tool_calls(const SubagentRun& run, const conversation::Message& message) {
  if (!run.notifier) return;
  for (const auto& item : message.content) {
    const auto* request = std::get_if<conversation::ToolRequest>(&item);
    if (request == nullptr || !request->tool_call) continue;
    const bool sent =
        run.notifier(subagent_tool_notification(run.session_id, request->tool_call->name, request->tool_call->arguments));
    if (!sent) log::debug(kSubagentLogTarget, fmt::format("Notification receiver dropped for subagent {}", run.session_id));
  }
}

struct Collected {
  std::vector<conversation::Message> messages;
  std::optional<std::string> final_output;
};

async::Task<Result<Collected>> collect_subagent_messages(SubagentRun& run) {
  const std::size_t max_turns = *run.task.max_turns;
  auto sessions = run.agent_config.sessions;
  TOVAN_CO_TRY(auto prepared, co_await prepare_subagent(run.agent_config, run.recipe, run.task, run.session_id));
  auto child = prepared.agent;
  const bool structured = run.recipe.response.has_value();

  conversation::Message first = conversation::Message::user().with_text(prepared.first_message);
  // Takes a copy of the first message, since the original is moved into reply below; the collected
  // conversation therefore starts with the kickoff.
  conversation::Conversation collected({first});

  // The recipe is stored before the reply starts, and a failure here ends the run before the first
  // turn.
  auto update = sessions->update_session(run.session_id).recipe(run.recipe);
  auto recorded = co_await std::move(update).apply();
  if (!recorded) co_return std::unexpected(session::to_error(recorded.error()));
  if (run.recipe.activities) {
    for (const auto& activity : *run.recipe.activities) log::info(kSubagentLogTarget, fmt::format("Recipe activity: {}", activity));
  }

  agent::SessionConfig settings;
  settings.id = run.session_id;
  // Clamped before the cast, because narrowing a larger value to 32 bits would wrap: 4294967296
  // would become 0.
  settings.max_turns = static_cast<std::uint32_t>(std::min<std::size_t>(max_turns, UINT32_MAX));
  settings.retry_config = retry_of(run.recipe);
  // The subagent's session is the current one only while its reply starts.
  auto reply_call = child->reply(std::move(first), std::move(settings), run.cancel);
  auto scoped = session_context::with_session_id(run.session_id, std::move(reply_call));
  auto stream = co_await std::move(scoped);
  if (!stream) co_return fail(fmt::format("Failed to get reply from agent: {}", stream.error().message()));

  // Ends when the stream runs out or yields an error. After an error the messages gathered so far
  // are kept, and the result is drawn from them.
  while (auto item = co_await stream->next()) {
    if (!*item) {
      log::error(kSubagentLogTarget, fmt::format("Error receiving message from subagent: {}", item->error().message()));
      break;
    }
    reply_stream::AgentEvent& event = **item;
    if (auto* m = std::get_if<reply_stream::MessageEvent>(&event)) {
      // Both reports read the message, so they must come before the push that moves it away.
      if (run.activity && *run.activity) (*run.activity)(m->message);
      report_tool_calls(run, m->message);
      collected.push(std::move(m->message));
    } else if (auto* replaced = std::get_if<reply_stream::HistoryReplaced>(&event)) {
      // Drops what was collected so far, the kickoff included, in favour of the new history; later
      // messages are added to that.
      collected = conversation::Conversation(std::move(replaced->messages));
    }
  }
  Collected out;
  out.messages = std::move(collected).take_messages();
  if (structured) out.final_output = child->final_output().take_if_present();
  co_return out;
}

}  // namespace

mcp::Notification subagent_tool_notification(const std::string& subagent_id, const std::string& tool,
                                             const std::optional<Json>& arguments) {
  Json data = Json::object();
  data["type"] = "subagent_tool_request";
  data["subagent_id"] = subagent_id;
  Json call = Json::object();
  call["name"] = tool;
  // Absent arguments are sent as null, so the key is there in either case.
  call["arguments"] = arguments ? *arguments : Json();
  data["tool_call"] = std::move(call);
  Json params = Json::object();
  params["level"] = "info";
  params["logger"] = fmt::format("subagent:{}", subagent_id);
  params["data"] = std::move(data);
  return mcp::Notification{"notifications/message", std::move(params)};
}

async::Task<Result<std::string>> execute_subagent_task(SubagentRun run) {
  auto collected = co_await collect_subagent_messages(run);
  if (!collected) {
    co_return fail(fmt::format("-32603: Failed to execute task: {}", collected.error().message()));
  }
  if (collected->final_output) co_return std::move(*collected->final_output);
  if (!collected->messages.empty()) {
    // Takes the first text item of the last message only; earlier messages are not searched, and a
    // last message without text leads to the fixed sentence below.
    for (const auto& item : collected->messages.back().content) {
      if (const auto* text = std::get_if<conversation::TextContent>(&item)) co_return text->text;
    }
  }
  co_return std::string("No text content in last message");
}

// Counts the assistant's turns since the latest kickoff, a turn being a run of assistant messages
// with no other role between them. For user text, assistant, assistant, tool response, assistant
// the result is 2. Without a kickoff it is 0.
std::uint32_t durable_turn_count(const std::vector<conversation::Message>& messages) {
  auto is_kickoff = [](const conversation::Message& m) {
    if (m.role != conversation::Role::User || !m.metadata.user_visible) return false;
    // Tool responses also travel under the user role, so a message holding one does not count as a
    // kickoff.
    for (const auto& item : m.content) {
      if (std::holds_alternative<conversation::ToolResponse>(item)) return false;
    }
    return true;
  };
  std::size_t start = messages.size();
  for (std::size_t i = messages.size(); i-- > 0;) {
    if (is_kickoff(messages[i])) {
      start = i;
      break;
    }
  }
  if (start == messages.size()) return 0;
  std::uint32_t runs = 0;
  bool in_run = false;
  for (std::size_t i = start + 1; i < messages.size(); ++i) {
    const auto& m = messages[i];
    if (m.role != conversation::Role::Assistant) {
      in_run = false;
      continue;
    }
    // A hidden assistant message neither starts a turn nor ends one: visible, hidden, visible in a
    // row still counts as 1.
    if (!m.metadata.user_visible) continue;
    if (!in_run) ++runs;
    in_run = true;
  }
  return runs;
}

}  // namespace tovan::summon
