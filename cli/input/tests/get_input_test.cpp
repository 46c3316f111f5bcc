/*
 * Drives a whole read of user input, from scripted key bytes through the key decoder and the line
 * editor to the classified result. get() queues a script and calls get_input with replaced
 * services: read_line feeds the next script to the real line editor, while run_editor records its
 * command and rewrites the file. The editor, its history and the completion cache belong to the
 * fixture, so they carry over from one get() to the next within a test, and later expectations
 * build on that.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <tovan/config/config.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/output/console.hpp>

#include "tovan/input/get_input.hpp"

namespace tovan::input {
namespace {

using namespace slash_command::result;

// A session's prompt with its configuration over a private folder; each read types the
// next scripted keys into the real editing core.
class GetInput : public ::testing::Test {
protected:
  GetInput() {
    // A helper has to be set before the first read, because get_input fails without one. The
    // helper shares the fixture's cache, which is how tests see and set the hint state.
    editor.set_helper(std::make_shared<PromptHelper>(
        cache, PromptHelper::Sources{.skill_names = [] { return std::vector<std::string>{}; },
                                     .configured_provider = [] { return std::optional<std::string>(); },
                                     .newline_key = [] { return U'j'; }}));
    use_config({});
    console = output::process_console();
    console.out = &printed;
    console.out_is_tty = false;
  }

  // Replaces the old configuration and so frees it; any services made earlier would hold a
  // dangling pointer.
  void use_config(os::MapEnvironment env) {
    environment = std::move(env);
    config = config::Config::for_folder(folder.path(), environment);
  }

  // Made anew for each call, because it carries a raw pointer to the current configuration. The
  // lambdas capture the fixture, so their counts and records can be checked after the read.
  InputServices services() {
    return {.config = config.get(),
            .read_line = [this](LineEditor& e, std::string prompt) -> Result<ReadOutcome> {
              ++reads;
              e.begin(std::move(prompt));
              key_decoder::KeyDecoder decoder;
              // Once the scripts run out, Ctrl+D is typed, so an unexpected extra read ends the
              // input instead of failing on an empty list.
              const auto keys = scripts.empty() ? std::string("\x04") : scripts.front();
              if (!scripts.empty()) scripts.erase(scripts.begin());
              // One byte at a time, as a person types.
              std::vector<key_decoder::KeyEvent> events;
              for (char c : keys) {
                for (auto& ev : decoder.feed(std::string_view(&c, 1))) events.push_back(std::move(ev));
              }
              // Releases whatever the decoder still holds back as a possibly unfinished sequence,
              // now that no more bytes follow.
              for (auto& ev : decoder.flush()) events.push_back(std::move(ev));
              for (const auto& event : events) {
                // The first outcome ends the read, and any later events of the script are dropped.
                if (auto outcome = e.on_event(event)) return *outcome;
              }
              // A script without a final Enter becomes an error here, where a real terminal would
              // go on waiting.
              return std::unexpected(Error("script ended without a line"));
            },
            .run_editor =
                [this](std::string_view command, const std::filesystem::path& file) -> Result<void> {
              editor_commands.emplace_back(command);
              std::ifstream in(file);
              std::stringstream s;
              s << in.rdbuf();
              // Read before the file is overwritten, so a test can look at the text the editor was
              // given.
              editor_files.push_back(s.str());
              // The heading must be gone from the result: with "/exit" as editor_text, the
              // expected message is just "/exit".
              std::ofstream(file) << "# Your prompt:\n" << editor_text;
              return {};
            },
            .temp_folder = folder.path()};
  }

  // The script is queued even when the external editor supplies the text and nothing is typed. It
  // then stays in the queue, so a test must clear it before the next typed read.
  Result<slash_command::InputResult> get(std::string keys, std::vector<std::string> conversation = {}) {
    scripts.push_back(std::move(keys));
    output::ScopedConsole scoped(console);
    return get_input(editor, conversation, services());
  }

  os::TempFolder folder = os::TempFolder::create().value();
  os::MapEnvironment environment;
  std::unique_ptr<config::Config> config;
  std::shared_ptr<CompletionCache> cache = std::make_shared<CompletionCache>();
  LineEditor editor;
  std::vector<std::string> scripts;
  int reads = 0;
  std::vector<std::string> editor_commands;
  std::vector<std::string> editor_files;
  std::string editor_text;
  std::ostringstream printed;
  output::Console console;
};

TEST_F(GetInput, ClassifiesTypedLines) {
  struct Case {
    std::string keys;
    slash_command::InputResult expected;
  };
  const Case cases[] = {
      {"  hello there  \r", Message{"hello there"}},
      {" /exit\r", Message{"/exit"}},  // a blank first: not a command
      {"/exit\r", Exit{}},
      {"Exit\r", Exit{}},
      {"QUIT\r", Exit{}},
      {"exit now\r", Message{"exit now"}},
      {"   \r", Retry{}},
      {"\r", Retry{}},
      {"/model  gpt-5 \r", SwitchModel{.provider = std::nullopt, .model = "gpt-5"}},
      {"\x04", Exit{}},  // end of input
      {"one\x0atwo\r", Message{"one\ntwo"}},  // Ctrl+J inserts a line break
  };
  for (const auto& c : cases) {
    auto got = get(c.keys);
    ASSERT_TRUE(got) << c.keys;
    EXPECT_EQ(*got, c.expected) << c.keys;
  }
  // Every non-blank line is in the history, commands too; blank ones are not.
  EXPECT_EQ(editor.history().entries(),
            (std::vector<std::string>{"  hello there  ", " /exit", "/exit", "Exit", "QUIT", "exit now",
                                      "/model  gpt-5 ", "one\ntwo"}));
}

TEST_F(GetInput, CtrlCClearsThenArmsThenEnds) {
  // Text, Ctrl+C (cleared), Ctrl+C (armed), Ctrl+C (ends).
  auto got = get("draft\x03\x03\x03");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, slash_command::InputResult(Exit{}));
  // Ending leaves the hint armed, because the handler returns Interrupt from that state without
  // changing it.
  EXPECT_EQ(cache->hint_state, HintState::ExitArmed);

  // Typing after an armed Ctrl+C resets the hint.
  cache->set_hint_state(HintState::ExitArmed);
  auto typed = get("x\r");
  EXPECT_EQ(*typed, slash_command::InputResult(Message{"x"}));
  EXPECT_EQ(cache->hint_state, HintState::Idle);
}

TEST_F(GetInput, PastesArriveWhole) {
  // ESC[200~ and ESC[201~ mark a bracketed paste. Line ends inside it do not submit the line, and
  // each CR LF pair arrives as a single line break.
  auto got = get("look: \x1b[200~a\r\nb\r\nc\x1b[201~ ok\r");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, slash_command::InputResult(Message{"look: a\nb\nc ok"}));
  // The placeholder was in the line while typing; the history keeps the text.
  EXPECT_EQ(editor.history().entries().back(), "look: a\nb\nc ok");

  // Numbering starts again for the next input.
  auto next = get("\x1b[200~x\ny\x1b[201~\r");
  EXPECT_EQ(*next, slash_command::InputResult(Message{"x\ny"}));
}

TEST_F(GetInput, AlwaysEditorMode) {
  // Only the editor is named here, and that alone sends the input to it; the other variable is
  // needed just to opt out.
  use_config(os::MapEnvironment{{"TOVAN_PROMPT_EDITOR", "myedit --wait"}});
  editor_text = "/exit";
  auto got = get("unused\r", {"user: hi", "assistant: hello"});
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, slash_command::InputResult(Message{"/exit"}));  // not parsed as a command
  // The queued "unused" line was never read, since the editor's text was enough.
  EXPECT_EQ(reads, 0);
  // The command arrives as one string; splitting it into arguments is left to run_editor.
  EXPECT_EQ(editor_commands, std::vector<std::string>{"myedit --wait"});
  ASSERT_EQ(editor_files.size(), 1u);
  // The conversation appears in reverse order, with its last entry on top.
  EXPECT_NE(editor_files[0].find("assistant: hello\nuser: hi\n"), std::string::npos) << editor_files[0];
  // Text from the editor enters the history like a typed line.
  EXPECT_EQ(editor.history().entries().back(), "/exit");

  // An empty text falls back to the prompt for this input.
  editor_text = "  ";
  // Drops the leftover "unused" script, which would otherwise be read in place of "typed".
  scripts.clear();
  auto typed = get("typed\r");
  EXPECT_EQ(*typed, slash_command::InputResult(Message{"typed"}));
  EXPECT_EQ(reads, 1);

  // An explicit false keeps the prompt.
  use_config(os::MapEnvironment{{"TOVAN_PROMPT_EDITOR", "myedit"}, {"TOVAN_PROMPT_EDITOR_ALWAYS", "false"}});
  // Earlier inputs left their commands here, and the check below needs an empty start.
  editor_commands.clear();
  auto inline_prompt = get("inline\r");
  EXPECT_EQ(*inline_prompt, slash_command::InputResult(Message{"inline"}));
  EXPECT_TRUE(editor_commands.empty());
}

TEST_F(GetInput, NeedsTheHelper) {
  // Calls get_input directly, because get() would use the fixture's editor, which has a helper.
  LineEditor bare;
  output::ScopedConsole scoped(console);
  auto got = get_input(bare, {}, services());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "Editor helper not set");
}

}  // namespace
}  // namespace tovan::input
