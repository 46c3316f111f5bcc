// Answers to what the agent asks the user during a reply: whether a tool call may run,
// and the input an extension's elicitation requests. Asked at the terminal in an
// interactive turn, decided by fixed rules otherwise.

#include <ostream>
#include <sstream>

#include <tovan/agent/agent.hpp>
#include <tovan/cli_session/log_target.hpp>
#include <tovan/conversation/sanitize.hpp>
#include <tovan/log/log.hpp>
#include <tovan/output/console.hpp>
#include <tovan/output/elicitation_prompt.hpp>
#include <tovan/output/session_lines.hpp>
#include <tovan/output/style.hpp>
#include <tovan/output/terminal_prompts.hpp>
#include <tovan/output/thinking.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/session_record/session.hpp>

#include "turn.hpp"

namespace tovan::cli_session {

namespace {

using conversation::Permission;

// Splits the text at line feeds and cleans each line by itself, so the text keeps its line breaks
// while each line is made safe to show. Empty text writes nothing, and a final line feed adds no
// blank line: "a\nb\n" gives two indented lines.
void write_dim_lines(std::ostream& err, std::string_view text, const CliSessionServices& services) {
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    err << "    " << output::err_style(services.clean_display_line(line), output::Style::Dim) << '\n';
  }
}

void show_request(const conversation::ToolConfirmation& request, const CliSessionServices& services) {
  std::ostream& err = *output::console().err;
  err << '\n';
  if (request.prompt) {
    err << "  " << output::err_style("Provider-provided approval notice", output::Style::Bold) << '\n';
    write_dim_lines(err, *request.prompt, services);
    err << '\n';
  }
  err << "  " << output::err_style("Tool approval request", output::Style::Bold) << '\n';
  conversation::Json call = conversation::Json::object();
  call["tool_name"] = request.tool_name;
  call["arguments"] = request.arguments;
  // The compact call is laid out with two-space indentation, and line feeds inside argument
  // strings stay escaped, so an argument cannot start a display line of its own. The replace
  // handler puts a substitute character for invalid UTF-8, where the default handler would throw.
  write_dim_lines(err, call.dump(2, ' ', false, conversation::Json::error_handler_t::replace), services);
  err << '\n';
  err.flush();
}

// Builds two lists in step, the choices shown and the permissions they stand for, so the index the
// prompt returns picks the answer. Adding to only one of them would shift every later answer.
std::expected<Permission, output::PromptError> ask(output::TerminalPrompts& prompts, bool with_notice) {
  std::vector<output::ChoiceEntry> entries;
  std::vector<Permission> answers;
  auto add = [&](const char* label, const char* hint, Permission answer) {
    entries.push_back({std::string(label), label, hint});
    answers.push_back(answer);
  };
  add("Allow", "Allow the tool call once", Permission::AllowOnce);
  // A request that carries a notice gets no standing permission. Index 1 then means Deny, while
  // without a notice it means Always Allow.
  if (!with_notice) add("Always Allow", "Always allow the tool call", Permission::AlwaysAllow);
  add("Deny", "Deny the tool call", Permission::DenyOnce);
  add("Cancel", "Cancel the AI response and tool call", Permission::Cancel);
  auto chosen = prompts.select(with_notice ? "Do you allow this tool call?"
                                           : "Tovan would like to call the above tool, do you allow?",
                               entries, 0);
  if (!chosen) {
    // An interrupt at the prompt counts as choosing Cancel; other prompt errors go back to the
    // caller.
    if (chosen.error().interrupted) return Permission::Cancel;
    return std::unexpected(chosen.error());
  }
  return answers.at(*chosen);
}

// The stored answer to a cancelled call, so the conversation does not end on an open
// request.
async::Task<Result<void>> record_cancellation(Turn& turn, const std::string& request_id) {
  conversation::ErrorData error{conversation::kInvalidRequest, "Tool call cancelled by user", std::nullopt};
  auto response = conversation::Message::user();
  // The response carries the id of the request it closes and holds an error in place of a tool
  // result.
  response.content.push_back(
      conversation::tool_response_content(request_id, conversation::sanitized_content_text(std::unexpected(error))));
  CliSession& session = turn.session;
  // The store comes first: when it fails, the conversation in memory is left without the response
  // too.
  auto stored = co_await session.agent->sessions()->add_message(session.session_id, response);
  if (!stored) {
    co_return std::unexpected(session::to_error(stored.error()));
  }
  session.conversation.push(std::move(response));
  co_return Result<void>{};
}

// Hands the decision to the agent and turns the outcome into a flow: a failure ends the turn with
// the agent's error, success lets the reply go on.
async::Task<Flow> deliver(Turn& turn, const std::string& request_id, Permission answer) {
  CliSession& session = turn.session;
  auto delivered = co_await session.agent->handle_confirmation(session.session_id, request_id, answer);
  if (!delivered) {
    co_return Flow::failed(std::move(delivered.error()));
  }
  co_return Flow::next();
}

}  // namespace

async::Task<Flow> answer_tool_confirmation(Turn& turn, const conversation::ToolConfirmation& request) {
  CliSession& session = turn.session;
  if (!turn.interactive) {
    // An approval mode that is not set or cannot be read counts as Auto, so the call is allowed
    // below.
    const auto mode = session.services.approval_mode().value_or(provider::TovanMode::Auto);
    if (mode == provider::TovanMode::Approve || mode == provider::TovanMode::SmartApprove) {
      // No decision is delivered here; the turn is stopped and the error names the mode that needs
      // a terminal.
      turn.stop();
      co_return Flow::failed(Error(approval_required_error(session_record::to_text(mode))));
    }
    log::warn(kLogTarget, "Tool confirmation required in non-interactive mode, auto-allowing");
    co_return co_await deliver(turn, request.id, Permission::AllowOnce);
  }
  output::hide_thinking();
  session.services.ring_bell();
  show_request(request, session.services);
  auto answer = ask(*session.services.prompts, request.prompt.has_value());
  if (!answer) {
    co_return Flow::failed(Error(answer.error().message));
  }
  if (*answer == Permission::Cancel) {
    print_notice("Tool call cancelled. Returning to chat...");
  }
  auto delivered = co_await deliver(turn, request.id, *answer);
  // Cancel is also delivered to the agent first. Only a cancellation that was delivered goes on to
  // be recorded; a failed delivery or another answer returns here.
  if (delivered.end || *answer != Permission::Cancel) {
    co_return delivered;
  }
  auto recorded = co_await record_cancellation(turn, request.id);
  if (!recorded) {
    co_return Flow::failed(std::move(recorded.error()));
  }
  // A recorded cancellation ends the turn without an error.
  turn.stop();
  co_return Flow::done();
}

// Without a terminal the turn is stopped with an error. Otherwise the form's answer goes back to
// the agent as a user message, and the action decides whether the reply continues.
async::Task<Flow> answer_elicitation(Turn& turn, const conversation::Elicitation& request) {
  CliSession& session = turn.session;
  if (!turn.interactive) {
    log::warn(kLogTarget, "Elicitation requested in non-interactive mode, cancelling");
    turn.stop();
    co_return Flow::failed(Error("Elicitation requested but no interactive terminal is available to collect user input"));
  }
  output::hide_thinking();
  // The indicator area is drawn on the same terminal, so it is taken off before the form appears.
  turn.display.hide();
  auto answer = output::prompt_elicitation(request.message, request.requested_schema, *session.services.prompts);
  if (!answer) {
    // A form that fails is reported here, so the turn ends as done and the caller gets no error;
    // no response is sent for the request.
    output::render_error("Failed to collect input: " + answer.error().message());
    turn.stop();
    co_return Flow::done();
  }
  if (answer->action == conversation::ElicitationAction::Decline) {
    print_notice("Information request declined.");
  } else if (answer->action == conversation::ElicitationAction::Cancel) {
    print_notice("Information request cancelled.");
  }
  // Content that is not a JSON object, such as null, is sent as an empty object.
  conversation::ElicitationResponse response{
      request.id, answer->content.is_object() ? answer->content : conversation::Json::object(), answer->action};
  auto message = conversation::Message::user();
  message.content.push_back(conversation::ActionRequired{std::move(response)});
  // Pushes a copy, because the message itself is moved into the reply call next.
  session.conversation.push(message);
  auto delivered = co_await session.agent->reply(std::move(message), session.session_config(), turn.cancel.token());
  if (!delivered) {
    co_return Flow::failed(std::move(delivered.error()));
  }
  // The agent has the response by now. Cancel then ends the turn, while a declined request lets
  // the reply continue.
  if (answer->action == conversation::ElicitationAction::Cancel) {
    turn.stop();
    co_return Flow::done();
  }
  co_return Flow::next();
}

}  // namespace tovan::cli_session
