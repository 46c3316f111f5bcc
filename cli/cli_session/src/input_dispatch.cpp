// One classified input of the interactive prompt carried out: a message for the agent,
// or one of the prompt's own slash commands.
#include <ostream>

#include <fmt/format.h>

#include <tovan/agent/agent.hpp>
#include <tovan/cli_session/cli_session.hpp>
#include <tovan/input/line_editor.hpp>
#include <tovan/output/console.hpp>
#include <tovan/output/extension_strings.hpp>
#include <tovan/output/full_tool_output.hpp>
#include <tovan/output/session_lines.hpp>
#include <tovan/output/style.hpp>
#include <tovan/output/theme.hpp>
#include <tovan/output/thinking.hpp>

#include "interactive_commands.hpp"

namespace tovan::cli_session {

namespace {

// Joins several lambdas into one callable by inheriting from all of them and exposing each
// operator(), so std::visit picks the handler by the type of the variant's alternative.
template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

// A parse failure and a failure to add the extension are both printed through the same branch. The
// task itself succeeds either way, so a mistyped command does not end the session.
async::Task<Result<void>> add_extension_command(CliSession& session, const std::string& command) {
  auto config = output::parse_stdio_extension(command);
  // Starts out as a failure carrying the parse error. If parsing worked, the text is empty and the
  // result of add_extensions replaces it before it is read.
  Result<void> added = fail(config ? std::string() : config.error());
  if (config) {
    std::vector<extension::ExtensionConfig> configs;
    configs.push_back(std::move(*config));
    added = co_await session.add_extensions(std::move(configs));
  }
  if (added) {
    output::render_extension_added(command);
  } else {
    output::render_extension_failed(command, added.error().message());
  }
  co_return Result<void>{};
}

async::Task<Result<void>> add_builtin_command(CliSession& session, const std::string& names) {
  auto added = co_await session.add_extensions(output::parse_builtin_extension_list(names));
  if (added) {
    output::render_builtin_added(names);
    co_return Result<void>{};
  }
  output::render_builtin_failed(names, added.error().message());
  co_return Result<void>{};
}

}  // namespace

async::Task<Result<void>> reply_with_indicator(CliSession& session) {
  output::show_thinking();
  // The result is held until the indicator is hidden, so a failed reply clears it as well.
  auto done = co_await session.process_agent_response(async::CancellationSource(), true);
  output::hide_thinking();
  co_return done;
}

async::Task<Result<void>> CliSession::handle_input(slash_command::InputResult input, const std::filesystem::path& history_file,
                                                   input::LineEditor& editor,
                                                   const std::vector<std::string>& conversation_lines) {
  // Runs before any command, since several of them work on the agent's extensions. A failure here
  // is returned and the input is not carried out.
  auto waited = co_await wait_for_extensions(true);
  if (!waited) co_return waited;
  // Messages and retries skip the save below; a message passes the editor's history on to
  // process_user_input instead.
  const bool saves_history = !std::holds_alternative<slash_command::result::Message>(input) &&
                             !std::holds_alternative<slash_command::result::Retry>(input);
  if (saves_history) {
    // The history file of this input is the session's current one; the old location
    // is left behind by the save.
    if (history_paths.current != history_file) history_paths.current = history_file;
    output::persist_command_history(history_paths, editor.history());
  }
  namespace r = slash_command::result;
  // The co_await belongs to the same full expression as the visit, so the temporary Overload, and
  // with it the captures of the coroutine lambdas, lives until the chosen task ends. Storing the
  // task and awaiting it in a later statement would leave those captures dangling. The string
  // references handed to the commands stay valid because input is a by-value parameter kept in
  // this coroutine's frame. Every handler must return the same task type, which is why the lambdas
  // containing co_return spell it out.
  co_return co_await std::visit(
      Overload{
          [&](r::Message& m) { return process_user_input(std::move(m.text), editor.history()); },
          [&](r::Exit&) -> async::Task<Result<void>> { co_return Result<void>{}; },
          [&](r::AddExtension& e) { return add_extension_command(*this, e.command); },
          [&](r::AddBuiltin& b) { return add_builtin_command(*this, b.names); },
          [&](r::ToggleTheme&) -> async::Task<Result<void>> {
            output::cycle_theme();
            co_return Result<void>{};
          },
          [&](r::SelectTheme& t) -> async::Task<Result<void>> {
            output::select_theme(t.name);
            co_return Result<void>{};
          },
          [&](r::ToggleFullToolOutput&) -> async::Task<Result<void>> {
            output::switch_full_tool_output();
            co_return Result<void>{};
          },
          [&](r::Retry&) -> async::Task<Result<void>> { co_return Result<void>{}; },
          [&](r::SetMode& m) { return set_mode(*this, m.mode); },
          [&](r::SwitchModel& s) { return switch_model(*this, std::move(s.provider), std::move(s.model)); },
          [&](r::Clear&) { return clear_conversation(*this); },
          [&](r::NewSession&) { return start_new_session(*this); },
          [&](r::Compact&) { return compact_conversation(*this); },
          [&](r::ListPrompts& p) { return list_prompts(*this, std::move(p.extension)); },
          [&](r::PromptCommand& p) { return run_prompt_command(*this, std::move(p.options)); },
          [&](r::ListSkills&) { return list_skills(); },
          [&](r::EnableSkills& s) { return load_skills(*this, s.names); },
          [&](r::EditPrompt& e) { return open_editor(*this, std::move(e.initial_text), editor, conversation_lines); },
      },
      input);
}

}  // namespace tovan::cli_session
