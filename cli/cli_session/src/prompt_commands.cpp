// "/prompts", "/prompt", "/skills" and "/edit": text brought into the conversation from
// the extensions' prompts, the skills and the user's editor.
#include <algorithm>
#include <ostream>

#include <fmt/format.h>

#include <tovan/agent/agent.hpp>
#include <tovan/async/blocking_pool.hpp>
#include <tovan/base/text.hpp>
#include <tovan/cli_definition/prompt_editor_file.hpp>
#include <tovan/cli_session/cli_session.hpp>
#include <tovan/config/config.hpp>
#include <tovan/extension_manager/prompt_message.hpp>
#include <tovan/input/external_editor.hpp>
#include <tovan/input/line_editor.hpp>
#include <tovan/mcp/records.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/output/console.hpp>
#include <tovan/output/message_rendering.hpp>
#include <tovan/output/session_lines.hpp>
#include <tovan/output/session_utilities.hpp>
#include <tovan/output/style.hpp>
#include <tovan/output/terminal_text.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/skills/skill_discovery.hpp>

#include "interactive_commands.hpp"

namespace tovan::cli_session {

namespace {

using conversation::Role;

const char* role_name(Role role) { return role == Role::User ? "User" : "Assistant"; }

// Returns text that fills the column, measured in display columns and not bytes: short text is
// padded with spaces and long text ends in an ellipsis.
std::string table_cell(std::string_view text, std::size_t width) {
  std::string cell(text);
  if (output::display_width(cell) > width) {
    // The extra 1 reserves a column for the ellipsis. "abcdef" in a width of 4 loses letters until
    // 3 + 1 fits, giving "abc" and the ellipsis.
    while (!cell.empty() && output::display_width(cell) + 1 > width) {
      cell.pop_back();
      while (!cell.empty() && (static_cast<unsigned char>(cell.back()) & 0xC0) == 0x80) cell.pop_back();
      if (!cell.empty() && (static_cast<unsigned char>(cell.back()) & 0xC0) == 0xC0) cell.pop_back();
    }
    cell += "\xE2\x80\xA6";
  }
  // min() keeps the unsigned subtraction from wrapping if the cell is still wider than the column,
  // as with a width of zero.
  return cell + std::string(width - std::min(width, output::display_width(cell)), ' ');
}

// An ASCII table whose last column shrinks to fit the terminal.
std::string ascii_table(const std::vector<std::vector<std::string>>& rows) {
  // The first row sets the number of columns, so there must be at least one row, and no later row
  // may be longer than it.
  std::vector<std::size_t> widths(rows.front().size(), 0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], output::display_width(row[i]));
  }
  // When the width is unknown, the columns keep their natural size.
  if (auto terminal = output::console().terminal_width()) {
    std::size_t fixed = 1;
    for (std::size_t i = 0; i + 1 < widths.size(); ++i) fixed += widths[i] + 3;
    // fixed counts the left border and, for each column but the last, its text, two spaces and a
    // bar. The last column needs 3 more, and one column stays free. With a terminal of 80 and
    // leading widths of 10 and 8, fixed is 1 + 13 + 11 = 25 and the room is 51. Comparing before
    // subtracting prevents wrapping on narrow terminals.
    const std::size_t room = *terminal > fixed + 4 ? *terminal - fixed - 4 : 8;
    // A last column that already fits is not widened, and the limit never drops below 8, even if
    // the table then overruns the terminal.
    widths.back() = std::min(widths.back(), std::max<std::size_t>(room, 8));
  }
  auto rule = [&](char fill) {
    std::string line = "+";
    // The 2 covers the space on either side of the cell, which keeps the corners in line with the
    // bars.
    for (auto w : widths) line += std::string(w + 2, fill) + "+";
    return line + "\n";
  };
  std::string out = rule('-');
  for (std::size_t r = 0; r < rows.size(); ++r) {
    out += "|";
    for (std::size_t i = 0; i < rows[r].size(); ++i) out += " " + table_cell(rows[r][i], widths[i]) + " |";
    out += "\n";
    // The first row is the header, so the rule under it is drawn with '='.
    out += rule(r == 0 ? '=' : '-');
  }
  return out;
}

}  // namespace

// Waits for the extensions before asking for their prompts. A failed wait is returned as an error,
// while an unknown extension name is reported on screen and counts as success.
async::Task<Result<void>> list_prompts(CliSession& session, std::optional<std::string> extension) {
  auto waited = co_await session.wait_for_extensions(true);
  if (!waited) co_return waited;
  auto prompts = co_await session.agent->list_extension_prompts(session.session_id);
  if (extension && !prompts.contains(*extension)) {
    output::render_error(fmt::format("Extension '{}' not found", *extension));
    co_return Result<void>{};
  }
  std::ostream& out = *output::console().out;
  out << '\n';
  for (const auto& [name, list] : prompts) {
    if (extension && name != *extension) continue;
    // The names are the extensions' text: shown with their control characters visible.
    out << ' ' << output::out_style(output::clean_display_line(name), output::Style::Cyan) << '\n';
    for (const auto& prompt : list) {
      out << "  - " << output::out_style(output::clean_display_line(prompt.name), output::Style::Cyan) << '\n';
    }
  }
  out << '\n';
  out.flush();
  co_return Result<void>{};
}

// Either describes a prompt or runs it. Bad names and failed lookups are printed and return
// success; errors from waiting, storing a message or the reply itself reach the caller.
async::Task<Result<void>> run_prompt_command(CliSession& session, slash_command::PromptCommandOptions options) {
  if (options.name.empty()) {
    output::render_error("Prompt name argument is required");
    co_return Result<void>{};
  }
  auto waited = co_await session.wait_for_extensions(true);
  if (!waited) co_return waited;
  if (options.info) {
    auto prompts = co_await session.agent->list_extension_prompts(session.session_id);
    // Prompts in two extensions may share a name; the first match in listing order is shown and
    // the search ends there.
    for (const auto& [extension, list] : prompts) {
      for (const auto& prompt : list) {
        if (prompt.name != options.name) continue;
        output::PromptInfo info{prompt.name, prompt.description, std::nullopt, extension};
        // Arguments stay unset when the prompt has no such array, which differs from an empty
        // array, where the list is set but empty.
        if (prompt.value.is_object() && prompt.value.contains("arguments") && prompt.value["arguments"].is_array()) {
          std::vector<output::PromptArgumentInfo> arguments;
          for (const auto& argument : prompt.value["arguments"]) {
            output::PromptArgumentInfo a;
            a.name = argument.value("name", "");
            if (argument.contains("description") && argument["description"].is_string()) {
              a.description = argument["description"].get<std::string>();
            }
            // A missing or mistyped flag leaves the default of PromptArgumentInfo in place, as
            // with the description above.
            if (argument.contains("required") && argument["required"].is_boolean()) {
              a.required = argument["required"].get<bool>();
            }
            arguments.push_back(std::move(a));
          }
          info.arguments = std::move(arguments);
        }
        output::render_prompt_info(info);
        co_return Result<void>{};
      }
    }
    output::render_error(fmt::format("Prompt '{}' not found", options.name));
    co_return Result<void>{};
  }
  Json arguments = Json::object();
  for (const auto& [key, value] : options.arguments) arguments[key] = value;
  auto prompt = co_await session.agent->get_prompt(session.session_id, options.name, std::move(arguments));
  if (!prompt) {
    output::render_error(prompt.error().message());
    co_return Result<void>{};
  }
  auto& messages = session.conversation.messages();
  // Marks where this prompt's messages begin, both for the rollback and for the storing loop
  // below.
  const std::size_t before = messages.size();
  for (std::size_t i = 0; i < prompt->messages.size(); ++i) {
    // Roles must alternate from the user on: position 0 is User, 1 Assistant, 2 User.
    const Role expected = i % 2 == 0 ? Role::User : Role::Assistant;
    auto message = extension_manager::prompt_message_to_message(prompt->messages[i]);
    // A message that cannot be converted is refused like one with the wrong role; the error then
    // quotes the role string as the prompt gave it.
    if (!message || message->role != expected) {
      output::render_error(fmt::format("Expected {} message at position {}, but found {}", role_name(expected), i,
                                       message ? role_name(message->role) : prompt->messages[i].role.c_str()));
      // Earlier messages of the same prompt may have been pushed already. Cutting back to the old
      // size leaves the conversation as it was, and nothing has been stored yet.
      messages.resize(before);
      co_return Result<void>{};
    }
    // Only the user's side is rendered here; the prompt's assistant messages join the conversation
    // without being printed.
    if (message->role == Role::User) output::render_message(*message, session.settings.debug);
    session.conversation.push(std::move(*message));
  }
  const auto& added = session.conversation.messages();
  // Stores the new messages except the last. With 5 messages before and 3 added, indexes 5 and 6
  // are stored and 7 is not; a single added message stores nothing here.
  for (std::size_t i = before; added.size() >= before + 2 && i + 1 < added.size(); ++i) {
    // A storage failure ends the command before the reply begins, with the new messages still in
    // the conversation in memory.
    if (auto stored = co_await session.agent->sessions()->add_message(session.session_id, added[i]); !stored) {
      co_return std::unexpected(session::to_error(stored.error()));
    }
  }
  co_return co_await reply_with_indicator(session);
}

async::Task<Result<void>> list_skills() {
  // The error_code overload does not throw if the working directory has gone; discovery then gets
  // an empty path.
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  auto skills = skills::discover_skills(ec ? std::filesystem::path() : cwd, config::Config::global());
  std::ostream& out = *output::console().out;
  if (skills.empty()) {
    out << output::out_style("No skills available.", output::Style::Yellow) << '\n';
    out.flush();
    co_return Result<void>{};
  }
  std::sort(skills.begin(), skills.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  // The header row also guarantees ascii_table its first row. Description stands last because that
  // is the column that gets cut to fit.
  std::vector<std::vector<std::string>> rows{{"Skill", "Location", "Description"}};
  for (const auto& skill : skills) {
    // Built-in is tested first, so a built-in skill is labelled that way whatever its global flag
    // says.
    const char* where = skill.type == skills::SourceType::builtinSkill ? "built-in" : skill.global ? "global" : "project";
    // Names and descriptions are a folder's text: shown with their control characters visible.
    rows.push_back({output::clean_display_line(skill.name), where, output::clean_display_line(skill.description)});
  }
  out << ascii_table(rows) << '\n';
  out.flush();
  co_return Result<void>{};
}

// Loads nothing itself. It adds a user message asking the model to call the load_skill tool, then
// starts a reply. Names a and b appear in it as "a", "b".
async::Task<Result<void>> load_skills(CliSession& session, const std::vector<std::string>& names) {
  std::vector<std::string> quoted;
  for (const auto& name : names) quoted.push_back('"' + name + '"');
  session.conversation.push(conversation::Message::user().with_text(
      fmt::format("Use the load_skill tool to load the following skills: {}.", fmt::join(quoted, ", "))));
  co_return co_await reply_with_indicator(session);
}

// Lets the user write a message in an external editor and sends it as if typed. A missing editor
// or a failed edit is printed and counts as success.
async::Task<Result<void>> open_editor(CliSession& session, std::optional<std::string> initial_text,
                                      input::LineEditor& editor, const std::vector<std::string>& conversation_lines) {
  auto command = output::editor_command();
  if (!command) {
    output::render_error(
        "No editor found. Set one with:\n  TOVAN_PROMPT_EDITOR: vim in config.yaml\n  or set $VISUAL or "
        "$EDITOR in your shell.");
    co_return Result<void>{};
  }
  // The editor can stay open for a long time, so it runs through async::blocking and not directly
  // in the coroutine. Capturing by reference works because this frame, with the command and
  // initial text, stays alive while the co_await is pending.
  auto edited = co_await async::blocking([&] {
    return cli_definition::edit_prompt(
        *command, conversation_lines, initial_text ? std::optional<std::string_view>(*initial_text) : std::nullopt,
        [](std::string_view c, const std::filesystem::path& file) { return input::run_editor(c, file); },
        os::temp_folder());
  });
  if (!edited) {
    output::render_error("Failed to open editor: " + edited.error().message());
    co_return Result<void>{};
  }
  // An empty result sends nothing and leaves the history untouched.
  if (!edited->non_empty) co_return Result<void>{};
  // Added first, so the history handed to process_user_input already contains this prompt.
  editor.add_history_entry(edited->prompt);
  co_return co_await session.process_user_input(edited->prompt, editor.history());
}

}  // namespace tovan::cli_session
