#include <gtest/gtest.h>

#include <sstream>

#include "tovan/input/slash_command_console.hpp"
#include "tovan/output/console.hpp"
#include "tovan/slash_command/shell_words.hpp"
#include "tovan/slash_command/slash_command.hpp"

namespace tovan::slash_command {
namespace {

using namespace result;

// Parses with standard output captured.
struct Parsed {
  InputResult result;
  std::string printed;
};
Parsed parse(std::string_view text) {
  std::ostringstream out;
  output::Console console = output::process_console();
  console.out = &out;
  console.out_is_tty = false;
  output::ScopedConsole scoped(console);
  auto result = input::parse_slash_command(text);
  return {std::move(result), out.str()};
}

TEST(SlashCommand, GrammarTable) {
  struct Case {
    std::string_view text;
    InputResult expected;
  };
  const Case cases[] = {
      {"/exit", Exit{}},
      {"/quit", Exit{}},
      {"/EXIT", result::Message{"/EXIT"}},
      {"/t", ToggleTheme{}},
      {"/t Dark", SelectTheme{"dark"}},
      {"/r", ToggleFullToolOutput{}},
      {"/extension  FOO=1 npx srv", AddExtension{" FOO=1 npx srv"}},
      {"/extension", result::Message{"/extension"}},
      {"/builtin developer,memory", AddBuiltin{"developer,memory"}},
      {"/prompts", ListPrompts{}},
      {"/prompts --extension", ListPrompts{}},
      {"/prompts --extension a --extension b", ListPrompts{"a"}},
      {"/prompts --extension \"my ext\"", ListPrompts{"my ext"}},
      {"/prompts --extension 'open", ListPrompts{}},
      {"/prompt", PromptCommand{}},
      {"/mode  auto", SetMode{" auto"}},
      {"/mode", result::Message{"/mode"}},
      {"/model", SwitchModel{}},
      {"/model --provider", SwitchModel{.provider = "", .model = std::nullopt}},
      {"/model --provider openai", SwitchModel{.provider = "openai", .model = std::nullopt}},
      {"/model --provider openai gpt  4", SwitchModel{.provider = "openai", .model = "gpt 4"}},
      {"/model my model", SwitchModel{.provider = std::nullopt, .model = "my model"}},
      {"/compact", Compact{}},
      {"/clear", Clear{}},
      {"/new", NewSession{}},
      {"/edit", EditPrompt{}},
      {"/edit   ", EditPrompt{}},
      {"/edit  draft this ", EditPrompt{"draft this"}},
      {"/skills", ListSkills{}},
      {"/skills a  b", EnableSkills{{"a", "b"}}},
      {"/status", result::Message{"/status"}},
      {"/doctor", result::Message{"/doctor"}},
  };
  for (const auto& c : cases) {
    auto parsed = parse(c.text);
    EXPECT_EQ(parsed.result, c.expected) << c.text;
    EXPECT_EQ(parsed.printed, "") << c.text;
  }
}

TEST(SlashCommand, NoticesAndHelpArePrinted) {
  auto unknown = parse("/t Solarized");
  EXPECT_EQ(unknown.result, InputResult(Retry{}));
  EXPECT_EQ(unknown.printed, "Theme Unavailable: solarized Available themes are: light, dark, ansi\n");

  auto renamed = parse("/summarize");
  EXPECT_EQ(renamed.result, InputResult(Compact{}));
  EXPECT_EQ(renamed.printed,
            "⚠️  Note: /summarize has been renamed to /compact and will be removed in a future release.\n");

  for (const char* help : {"/help", "/?"}) {
    auto shown = parse(help);
    EXPECT_EQ(shown.result, InputResult(Retry{}));
    EXPECT_TRUE(shown.printed.starts_with("Available commands:\n/exit or /quit - Exit the session\n")) << help;
  }
}

TEST(SlashCommand, HelpTextLines) {
  const auto text = help_text(U'j');
  EXPECT_NE(text.find("/mode <name> - Set the tovan mode to use (auto, approve, smart_approve, chat)\n"),
            std::string::npos);
  EXPECT_NE(text.find("Ctrl+J - Add a newline (configurable via TOVAN_CLI_NEWLINE_KEY)\n"), std::string::npos);
  // The agent's commands the help does not describe itself sit between /compact and /status.
  EXPECT_NE(text.find("key information.\n/doctor - Check that your Tovan setup is working\n/goal - "),
            std::string::npos);
  EXPECT_NE(text.find("or clear with /grind off\n/status - "), std::string::npos);
  EXPECT_NE(text.find("finishes a turn or needs approval\nEditor Input:\n"), std::string::npos);
  // The help names settings that exist: `configure` takes no arguments.
  EXPECT_NE(text.find("  Configure editor: TOVAN_PROMPT_EDITOR: vim in config.yaml (or the environment)\n"),
            std::string::npos);
  EXPECT_TRUE(text.ends_with("TOVAN_PROMPT_EDITOR_ALWAYS: false in config.yaml\n"));
  EXPECT_EQ(text.find("tovan configure set"), std::string::npos);
  EXPECT_NE(help_text(U'k').find("Ctrl+K - Add a newline"), std::string::npos);

  EXPECT_EQ(extra_builtin_help_lines().size(), 3u);
}

TEST(PromptCommandOptions, WordsNamesAndArguments) {
  struct Case {
    std::string_view rest;
    PromptCommandOptions expected;
  };
  const Case cases[] = {
      {"--info", {.name = "--info", .info = true, .arguments = {}}},
      {"p a=1 b c=x=y a=2", {.name = "p", .info = false, .arguments = {{"a", "2"}, {"c", "x=y"}}}},
      {"p --info =v k=", {.name = "p", .info = true, .arguments = {{"", "v"}, {"k", ""}}}},
      {"p \"t=a b\"", {.name = "p", .info = false, .arguments = {{"t", "a b"}}}},
      {"p 'open", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_prompt_command(c.rest), c.expected) << c.rest;
}

TEST(ShellWords, PosixQuotingWithoutExpansion) {
  using W = std::vector<std::string>;
  EXPECT_EQ(posix_words(R"(code --wait)"), W({"code", "--wait"}));
  EXPECT_EQ(posix_words(R"("/opt/my editor/bin" -w)"), W({"/opt/my editor/bin", "-w"}));
  EXPECT_EQ(posix_words(R"(a\ b 'c "d' "e \"f\" \g" $HOME)"), W({"a b", "c \"d", "e \"f\" \\g", "$HOME"}));
  EXPECT_EQ(posix_words(R"(x '' "")"), W({"x", "", ""}));
  EXPECT_EQ(posix_words("   "), W{});
  for (const char* broken : {"\"open", "'open", "trailing\\", "\"esc\\"}) EXPECT_FALSE(posix_words(broken)) << broken;

  EXPECT_EQ(whitespace_words("a\u3000b \t c"), W({"a", "b", "c"}));
}

}  // namespace
}  // namespace tovan::slash_command
