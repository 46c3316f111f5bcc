/*
 * Produces one classified input per call. When an always-editor command is configured, the
 * external editor is tried first, and a non-empty result is returned as a message without
 * classification. Otherwise the keys are bound anew around a fresh paste store, a line is read,
 * its placeholders are expanded, and the full text goes to the history and then to the classifier.
 * The paste handler and the expansion step must share the same store.
 */
#include "tovan/input/get_input.hpp"

#include <unistd.h>

#include <memory>

#include "tovan/base/text.hpp"
#include "tovan/cli_definition/prompt_editor_file.hpp"
#include "tovan/config/config.hpp"
#include "tovan/config/settings.hpp"
#include "tovan/input/external_editor.hpp"
#include "tovan/input/paste_capture.hpp"
#include "tovan/input/prompt_keys.hpp"
#include "tovan/input/slash_command_console.hpp"
#include "tovan/slash_command/slash_command.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/base/try.hpp"

namespace tovan::input {

namespace {

// The prompt-editor command when every input is to be composed in the editor: the setting
// is present and not empty, and TOVAN_PROMPT_EDITOR_ALWAYS is not an explicit false.
std::optional<std::string> always_editor(const config::Config& config) {
  // A setting that cannot be read is treated like one that is absent, so the prompt falls back to
  // line input.
  auto editor = config::prompt_editor(config);
  if (!editor || !*editor || (*editor)->empty()) return std::nullopt;
  auto always = config.get_param<bool>("TOVAN_PROMPT_EDITOR_ALWAYS");
  if (always && !*always) return std::nullopt;
  return **editor;
}

// Runs for each line read. The old bindings are cleared first, and the new handlers hold their own
// references to this input's store and to the helper's cache. The editor must already have a
// helper.
void bind_prompt_keys(LineEditor& editor, const std::shared_ptr<PasteStore>& store, const config::Config& config) {
  auto& keys = editor.bindings();
  keys.clear();
  editor.set_paste_handler([store](std::string_view text) { return capture_paste(*store, text); });
  const key_decoder::KeyHandler submit = [](const key_decoder::Key&, const key_decoder::KeyContext&) -> std::optional<key_decoder::EditCommand> {
    return key_decoder::EditCommand{.kind = key_decoder::EditCommand::Kind::Submit, .text = {}};
  };
  // Terminals commonly send Enter as a carriage return, the same byte as Ctrl+M, so both forms of
  // the key are bound to submit.
  keys.bind(key_decoder::Key::of(key_decoder::KeyCode::Enter), submit);
  keys.bind(key_decoder::Key::control('m'), submit);
  const auto newline = newline_key(config);
  // The newline key is neither "c" nor "m", so this binding cannot collide with submit above or
  // interrupt below.
  keys.bind({.code = key_decoder::KeyCode::Char, .ch = newline, .ctrl = true},
            [](const key_decoder::Key&, const key_decoder::KeyContext&) -> std::optional<key_decoder::EditCommand> {
              return key_decoder::EditCommand{.kind = key_decoder::EditCommand::Kind::Insert, .text = "\n"};
            });
  keys.bind(key_decoder::Key::control('c'), [interrupt = InterruptKeyHandler(editor.helper()->cache())](
                                   const key_decoder::Key&, const key_decoder::KeyContext& context) -> std::optional<key_decoder::EditCommand> {
    return interrupt.handle(context);
  });
}

}  // namespace

// The slash is looked for before trimming: "/help " is a command, " /help" is a message. The exit
// words must be the whole trimmed text in any ASCII case, so " EXIT " ends the session and "exit
// now" is sent as a message.
slash_command::InputResult classify_line(std::string_view line) {
  if (!line.empty() && line.front() == '/') return parse_slash_command(base::trim_whitespace(line));
  const auto text = base::trim_whitespace(line);
  if (text.empty()) return slash_command::result::Retry{};
  const auto lower = base::ascii_lower(text);
  if (lower == "exit" || lower == "quit") return slash_command::result::Exit{};
  return slash_command::result::Message{std::string(text)};
}

Result<slash_command::InputResult> get_input(LineEditor& editor, const std::vector<std::string>& conversation,
                              const InputServices& services) {
  const config::Config& config = services.config ? *services.config : config::Config::global();
  const auto run = services.run_editor ? services.run_editor
                                       : [](std::string_view command, const std::filesystem::path& file) {
                                           return run_editor(command, file);
                                         };

  if (auto command = always_editor(config)) {
    const auto folder = services.temp_folder.empty() ? os::temp_folder() : services.temp_folder;
    TOVAN_TRY(auto edited, cli_definition::edit_prompt(*command, conversation, std::nullopt, run, folder));
    // An empty result from the editor is no error and no retry; control falls through to the line
    // prompt below.
    if (edited.non_empty) {
      editor.add_history_entry(edited.prompt);
      return slash_command::result::Message{edited.prompt};
    }
  }

  // Checked before binding, which dereferences the helper. The editor path above works without
  // one.
  if (!editor.helper()) return std::unexpected(Error("Editor helper not set"));
  auto store = std::make_shared<PasteStore>();
  bind_prompt_keys(editor, store, config);

  TOVAN_TRY(auto read, services.read_line ? services.read_line(editor, "> ")
                                 : editor.read_line("> ", STDIN_FILENO, STDOUT_FILENO));
  // End of input and an interrupt both end the session.
  if (read.kind != ReadOutcome::Kind::Line) return slash_command::result::Exit{};

  // Expansion comes before history and classification, so a recalled entry holds the pasted text
  // itself, not a placeholder whose store is gone, and a paste at the start of the line that
  // begins with "/" counts as a command.
  const auto line = expand_paste_placeholders(read.line, *store);
  if (!base::trim_whitespace(line).empty()) editor.add_history_entry(line);
  return classify_line(line);
}

}  // namespace tovan::input
