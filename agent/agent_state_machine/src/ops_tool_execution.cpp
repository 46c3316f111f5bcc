#include "tovan/agent_state_machine/ops_tool_execution.hpp"

#include <set>
#include <unordered_set>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include <tovan/agent/session_extension_state.hpp>
#include <tovan/agent/tool_call_result.hpp>
#include <tovan/agent/tool_call_run.hpp>
#include <tovan/agent/tool_hooks.hpp>
#include <tovan/agent_state_machine/prompt_commands.hpp>
#include <tovan/agent_state_machine/pending_tool_calls.hpp>
#include <tovan/agent_state_machine/tool_call_hooks.hpp>
#include <tovan/conversation/conversation.hpp>
#include <tovan/conversation/sanitize.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/hints/hint_collector.hpp>
#include <tovan/state_machine/conversation.hpp>
#include <tovan/action_required/action_required_manager.hpp>
#include <tovan/tool_pipeline/tool_execution.hpp>
#include "tovan/base/try.hpp"

namespace tovan::agent_state_machine {
namespace {

namespace sm = ::tovan::state_machine;
using conversation::Message;

void add_response(conversation::Message& message, const conversation::ToolRequest& request, ToolOutcome result) {
  conversation::ToolResponse response{request.id, conversation::sanitized_content_text(std::move(result)),
                                      request.metadata};
  message.content.emplace_back(std::move(response));
}

sm::StepItem append(conversation::Message message) { return sm::item::Conversation{sm::edit::Append{std::move(message)}}; }

// The calls this step runs: parsed ones whose tool a loaded extension (but "skills") offers.
async::Task<std::vector<PendingToolCall>> claim_calls(extension_manager::ExtensionManager& extensions,
                                                      std::string session_id, std::vector<PendingToolCall> pending) {
  std::string skills(kSkillsExtension);
  auto tools = co_await extensions.prefixed_tools_except(std::move(skills), std::move(session_id));
  std::unordered_set<std::string> names;
  for (const auto& tool : tools) {
    names.insert(tool.name);
  }
  std::vector<PendingToolCall> claimed;
  for (auto& call : pending) {
    if (!call.invalid() && names.contains(std::string(call.tool_name()))) {
      claimed.push_back(std::move(call));
    }
  }
  co_return claimed;
}

// The calls' outputs as they come: notifications sent on, questions shown and appended,
// results answered in `response`. Answers whether an extension-management call failed.
async::Task<bool> take_outputs(agent::ToolCallBatch& batch, const std::vector<PendingToolCall>& claimed,
                               const std::set<std::string>& manage_ids, const sm::StepContext& context,
                               conversation::Message& response, sm::Step& step) {
  bool manage_failed = false;
  auto request_of = [&](const std::string& id) -> const conversation::ToolRequest* {
    for (const auto& call : claimed) {
      if (call.request.id == id) {
        return &call.request;
      }
    }
    return nullptr;
  };
  while (auto output = co_await batch.next(context.cancel())) {
    if (auto* n = std::get_if<mcp::Notification>(&output->item)) {
      reply_stream::AgentEvent event = reply_stream::McpNotification{output->request_id, std::move(*n)};
      co_await context.send(std::move(event));
    } else if (auto* m = std::get_if<conversation::Message>(&output->item)) {
      conversation::Message shown = co_await context.emit_message(std::move(*m));
      step.items.push_back(append(std::move(shown)));
    } else {
      auto& result = std::get<ToolOutcome>(output->item);
      const auto* request = request_of(output->request_id);
      if (!request) {
        continue;
      }
      if (!result) {
        if (manage_ids.contains(request->id)) {
          manage_failed = true;
        }
      } else if (auto platform = agent::platform_notification_in(result->meta)) {
        reply_stream::AgentEvent event = reply_stream::McpNotification{output->request_id, std::move(*platform)};
        co_await context.send(std::move(event));
      }
      add_response(response, *request, std::move(result));
    }
  }
  co_return manage_failed;
}

}  // namespace

ToolExecutionOperation::ToolExecutionOperation(std::shared_ptr<agent::Agent> agent, std::shared_ptr<agent::AgentHooks> hooks)
    : agent_(std::move(agent)), hooks_(std::move(hooks)) {}

async::Task<sm::StepResult> ToolExecutionOperation::handle_command(const sm::SlashCommand& command,
                                                                   const sm::Session& session,
                                                                   const sm::Conversation& conversation,
                                                                   const sm::StepContext& context) {
  co_return co_await handle_prompt_commands(command, session, conversation, context, *agent_->extensions());
}

async::Task<Result<std::vector<mcp::Tool>>> ToolExecutionOperation::pre_steps(const sm::Session& session) {
  std::string skills(kSkillsExtension);
  std::string session_id = session.id;
  co_return co_await agent_->extensions()->prefixed_tools_except(std::move(skills), std::move(session_id));
}

async::Task<Result<std::vector<sm::PromptSection>>> ToolExecutionOperation::tool_steps(
    const sm::Session& session, const sm::Conversation& conversation) {
  std::vector<sm::PromptSection> sections;
  // Sub-directory hints of the folders the conversation's calls pointed into.
  const std::filesystem::path working_dir(session.working_dir);
  hints::HintCollector collector;
  for (const auto& message : conversation) {
    for (const auto& item : message.content) {
      if (const auto* request = std::get_if<conversation::ToolRequest>(&item); request && request->tool_call) {
        collector.record_tool_call(request->tool_call->arguments, working_dir);
      }
    }
  }
  for (auto& hint : collector.collect(working_dir)) {
    sections.emplace_back(std::move(hint.key), std::move(hint.text));
  }
  auto& extensions = *agent_->extensions();
  if (co_await extensions.is_extension_enabled("code_execution")) {
    co_return sections;
  }
  std::filesystem::path info_folder = working_dir;
  auto infos = co_await extensions.get_extensions_info(std::move(info_folder));
  std::erase_if(infos, [](const extension_manager::ExtensionInfo& i) { return i.name == kSkillsExtension; });
  if (infos.empty()) {
    co_return sections;
  }
  std::string text = "# Extensions\n\n";
  text += kExtensionsSectionIntro;
  for (const auto& info : infos) {
    text += "\n\n## " + info.name;
    if (info.has_resources) {
      text += "\n\n" + info.name + " supports resources.";
    }
    if (!info.instructions.empty()) {
      text += "\n\n### Instructions\n" + info.instructions;
    }
  }
  sections.emplace_back("extensions", std::move(text));
  co_return sections;
}

async::Task<Result<std::vector<std::string>>> ToolExecutionOperation::post_steps(const sm::Session& session,
                                                                                const sm::Conversation&) {
  co_return co_await agent_->extensions()->collect_moim(session.id);
}

async::Task<sm::StepResult> ToolExecutionOperation::run(const sm::Session& session,
                                                        const sm::Conversation& conversation,
                                                        const sm::StepContext& context) {
  TOVAN_CO_TRY(auto turn, sm::conversation::kickoff_slice(conversation));
  auto pending = collect_pending_tool_calls(turn);
  if (pending.empty()) {
    co_return std::nullopt;
  }
  auto& extensions = *agent_->extensions();
  auto claimed = co_await claim_calls(extensions, session.id, std::move(pending));
  if (claimed.empty()) {
    co_return std::nullopt;
  }

  const auto mode = agent_->tovan_mode();
  if (mode == provider::TovanMode::Chat) {
    conversation::Message response = conversation::Message::user();
    for (const auto& call : claimed) {
      add_response(response, call.request, text_tool_result(kChatModeSkipText, false));
    }
    conversation::Message shown = co_await context.emit_message(std::move(response));
    sm::Step step;
    step.items.push_back(append(std::move(shown)));
    co_return step;
  }

  std::set<std::string> manage_ids;
  for (const auto& call : claimed) {
    if (call.tool_name() == kManageExtensionsTool) {
      manage_ids.insert(call.request.id);
    }
  }

  auto executor = co_await boost::asio::this_coro::executor;
  agent::ToolCallBatch batch(agent_, hooks_, session.id, session.working_dir, context.cancel(), executor);
  for (const auto& call : claimed) {
    if (call.is_run()) {
      log::Span span = execute_tool_span(log::Context{}, batch.subject(call.request));
      co_await batch.start(call.request, std::move(span));
    }
  }

  conversation::Message response = conversation::Message::user();
  for (const auto& call : claimed) {
    if (call.is_declined()) {
      add_response(response, call.request, tool_pipeline::declined_tool_result());
    }
  }

  sm::Step step;
  const bool manage_failed = co_await take_outputs(batch, claimed, manage_ids, context, response, step);
  // Calls still running (a cancelled turn) stop here.
  batch.stop();

  const auto answered = conversation::tool_response_ids(response.content);
  std::vector<const conversation::ToolRequest*> interrupted;
  for (const auto& call : claimed) {
    if (!answered.contains(call.request.id)) {
      interrupted.push_back(&call.request);
    }
  }
  for (const auto* request : interrupted) {
    add_response(response, *request, text_tool_result(kInterruptedToolText, true));
  }

  if (!manage_ids.empty() && !manage_failed) {
    auto configs = co_await extensions.get_extension_configs();
    step.items.push_back(sm::item::SetExtensionData{agent::with_enabled_extensions(session.extension_data, configs)});
  }

  response = std::move(response).ensure_id();
  reply_stream::AgentEvent shown = reply_stream::MessageEvent{conversation::user_visible_copy(response)};
  co_await context.send(std::move(shown));
  step.items.push_back(append(std::move(response)));
  co_return step;
}

OperationPtr make_tool_execution_operation(std::shared_ptr<agent::Agent> agent, std::shared_ptr<agent::AgentHooks> hooks) {
  return std::make_shared<ToolExecutionOperation>(std::move(agent), std::move(hooks));
}

}  // namespace tovan::agent_state_machine
