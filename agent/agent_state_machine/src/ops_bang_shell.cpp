/*
 * Turns a prompt such as "!ls -la" into a shell tool request built here rather than by the model.
 * The operation keeps no state and reads its stage from the conversation: with the kickoff message
 * last it appends the request, with a tool result last it ends the turn, and otherwise it returns
 * nothing.
 */
#include "tovan/agent_state_machine/ops_bang_shell.hpp"

#include <tovan/base/text.hpp>
#include <tovan/conversation/conversation.hpp>
#include <tovan/os/random.hpp>
#include <tovan/state_machine/conversation.hpp>

namespace tovan::agent_state_machine {
namespace {

namespace sm = ::tovan::state_machine;
using conversation::Json;
using conversation::Message;

// The command of a "!command" message; none for any other text.
std::optional<std::string> shell_command(const conversation::Message& kickoff) {
  // The views below point into this string, so it must outlive them, and the result is copied out
  // at the end. "  !  ls -l " gives "ls -l"; a lone "!" gives none.
  const std::string text = conversation::user_visible_copy(kickoff).as_concat_text();
  const std::string_view trimmed = base::trim_whitespace(text);
  if (trimmed.empty() || trimmed.front() != '!') {
    return std::nullopt;
  }
  const std::string_view command = base::trim_whitespace(trimmed.substr(1));
  if (command.empty()) {
    return std::nullopt;
  }
  return std::string(command);
}

class BangShellOperation final : public sm::Operation {
public:
  [[nodiscard]] std::string_view name() const override { return "bang_shell"; }

  async::Task<sm::StepResult> run(const sm::Session&, const sm::Conversation& conversation,
                                  const sm::StepContext& context) override {
    auto index = sm::conversation::kickoff_index(conversation);
    if (!index) {
      co_return std::unexpected(Error(std::string(sm::conversation::kNoKickoffMessage)));
    }
    auto command = shell_command(conversation[*index]);
    if (!command) {
      co_return std::nullopt;
    }
    if (*index + 1 == conversation.size()) {
      conversation::CallToolRequestParams call;
      call.name = "shell";
      call.arguments = Json::object({{"command", *command}});
      // The fresh UUID keeps the call ids of several shell prompts in one conversation apart.
      conversation::Message request = conversation::Message::assistant().with_content(
          conversation::tool_request_content("bang_shell_" + os::uuid_v7(), std::move(call)));
      // The step stores the message that emit_message hands back, not the one built here.
      conversation::Message shown = co_await context.emit_message(std::move(request));
      sm::Step step;
      step.items.push_back(sm::item::Conversation{sm::edit::Append{std::move(shown)}});
      co_return step;
    }
    // The call went through the tool pipeline; once its result is in, the turn is over.
    auto kind = sm::conversation::last_message_kind(std::span(conversation).subspan(*index));
    if (kind && *kind == sm::conversation::LastMessageKind::ToolResult) {
      sm::Step step;
      step.ends_turn = true;
      co_return step;
    }
    // The request is still waiting for its result, so this operation has nothing to add yet.
    co_return std::nullopt;
  }
};

}  // namespace

sm::OperationPtr make_bang_shell_operation() { return std::make_shared<BangShellOperation>(); }

}  // namespace tovan::agent_state_machine
