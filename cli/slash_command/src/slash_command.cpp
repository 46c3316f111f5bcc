#include "tovan/slash_command/slash_command.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "tovan/base/text.hpp"
#include "tovan/builtin_commands/builtin_commands.hpp"
#include "tovan/slash_command/shell_words.hpp"

namespace tovan::slash_command {

namespace {

using namespace result;

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The rest after `prefix` when the text begins with it.
std::optional<std::string_view> after(std::string_view text, std::string_view prefix) {
  if (!starts_with(text, prefix)) return std::nullopt;
  return text.substr(prefix.size());
}

std::optional<std::string> prompts_extension(std::string_view rest) {
  const auto words = posix_words(rest);
  if (!words) return std::nullopt;
  for (std::size_t i = 0; i + 1 < words->size(); ++i) {
    if ((*words)[i] == "--extension") return (*words)[i + 1];
  }
  return std::nullopt;
}

SwitchModel switch_model(std::string_view rest) {
  const auto r = base::trim_whitespace(rest);
  if (r.empty()) return {};
  if (r == "--provider") return {.provider = std::string(), .model = std::nullopt};
  if (auto remainder = after(r, "--provider ")) {
    const auto words = whitespace_words(*remainder);
    if (words.empty()) return {};
    SwitchModel out{.provider = words[0], .model = std::nullopt};
    if (words.size() > 1) {
      std::string model;
      for (std::size_t i = 1; i < words.size(); ++i) model += (i > 1 ? " " : "") + words[i];
      out.model = std::move(model);
    }
    return out;
  }
  return {.provider = std::nullopt, .model = std::string(r)};
}

InputResult theme(std::string_view rest, const SlashCommandPrinter& printer) {
  const auto name = base::ascii_lower(base::trim_whitespace(rest));
  if (name == "light" || name == "dark" || name == "ansi") return SelectTheme{name};
  if (printer.print) printer.print(fmt::format("Theme Unavailable: {} Available themes are: light, dark, ansi\n", name));
  return Retry{};
}

}  // namespace

const std::vector<std::pair<std::string_view, std::string_view>>& builtin_commands() {
  static const std::vector<std::pair<std::string_view, std::string_view>> table = [] {
    std::vector<std::pair<std::string_view, std::string_view>> t;
    for (const auto& c : builtin_commands::kBuiltinCommands) t.emplace_back(c.name, c.description);
    return t;
  }();
  return table;
}

const std::vector<std::string_view>& prompt_commands() {
  static const std::vector<std::string_view> list = {"/exit",      "/quit",    "/help", "/?",     "/t",
                                                     "/extension", "/builtin", "/mode", "/model", "/new"};
  return list;
}

const std::vector<std::string_view>& mode_names() {
  static const std::vector<std::string_view> list = {"auto", "approve", "smart_approve", "chat"};
  return list;
}

PromptCommandOptions parse_prompt_command(std::string_view rest) {
  PromptCommandOptions options;
  const auto words = posix_words(rest);
  if (!words || words->empty()) return options;
  options.name = (*words)[0];
  for (std::size_t i = 0; i < words->size(); ++i) {
    const auto& word = (*words)[i];
    if (word == "--info") {
      options.info = true;
      continue;
    }
    if (i == 0) continue;
    if (const auto eq = word.find('='); eq != std::string::npos) {
      options.arguments.insert_or_assign(word.substr(0, eq), word.substr(eq + 1));
    }
  }
  return options;
}

std::vector<std::string> extra_builtin_help_lines() {
  static constexpr std::string_view described[] = {"clear", "prompt", "prompts", "skills", "status", "compact"};
  std::vector<std::string> lines;
  for (const auto& [name, description] : builtin_commands()) {
    if (std::find(std::begin(described), std::end(described), name) != std::end(described)) continue;
    lines.push_back(fmt::format("/{} - {}", name, description));
  }
  return lines;
}

std::string help_text(char32_t newline_key) {
  std::string modes;
  for (const auto mode : mode_names()) modes += (modes.empty() ? "" : ", ") + std::string(mode);
  std::string extra;
  for (const auto& line : extra_builtin_help_lines()) extra += line + "\n";
  std::string key;
  base::append_utf8(key, (newline_key >= U'a' && newline_key <= U'z') ? newline_key - U'a' + U'A' : newline_key);
  return fmt::format(
      "Available commands:\n"
      "/exit or /quit - Exit the session\n"
      "/t - Toggle Light/Dark/Ansi theme\n"
      "/t <name> - Set theme directly (light, dark, ansi)\n"
      "/r - Toggle full tool output display (show complete tool parameters without truncation)\n"
      "/extension <command> - Add a stdio extension (format: ENV1=val1 command args...)\n"
      "/builtin <names> - Add builtin extensions by name (comma-separated)\n"
      "/prompts [--extension <name>] - List all available prompts, optionally filtered by extension\n"
      "/prompt <n> [--info] [key=value...] - Get prompt info or execute a prompt\n"
      "/mode <name> - Set the tovan mode to use ({})\n"
      "/model [name] - Show the current model, or switch models for this session while keeping the same provider\n"
      "/model --provider <name> [model] - Switch to a different provider (optionally specifying a model)\n"
      "/compact - Compact the current conversation to reduce context length while preserving key information.\n"
      "{}"
      "/status - Show session status: model, provider, mode, and token usage.\n"
      "/edit [text] - Open your prompt editor to compose a message. Optionally pre-fill with text.\n"
      "               Uses $TOVAN_PROMPT_EDITOR, $VISUAL, or $EDITOR (in that order).\n"
      "/skills - List available skills or enable skills by name (usage: /skills [<name>...])\n"
      "/? or /help - Display this help message\n"
      "/clear - Clears the current chat history\n"
      "/new - Start a fresh session in this process, keeping the current provider, model and extensions\n"
      "\n"
      "Navigation:\n"
      "Enter - Send message\n"
      "Ctrl+{} - Add a newline (configurable via TOVAN_CLI_NEWLINE_KEY)\n"
      "Ctrl+C - Clear current line if text is entered, otherwise exit the session\n"
      "Up/Down arrows - Navigate through command history\n"
      "TOVAN_CLI_BELL=true - Ring the terminal bell when tovan finishes a turn or needs approval\n"
      "Editor Input:\n"
      "  /edit opens your configured editor for composing prompts.\n"
      "  Use '/edit some text' to pre-fill the editor with initial text.\n"
      "  Previous conversation is included as markdown headings for context.\n"
      "  Configure editor: TOVAN_PROMPT_EDITOR: vim in config.yaml (or the environment)\n"
      "  Falls back to $VISUAL or $EDITOR if TOVAN_PROMPT_EDITOR is not set.\n"
      "  When TOVAN_PROMPT_EDITOR is set, the editor is used for every prompt by default.\n"
      "  To use inline prompts with on-demand /edit: TOVAN_PROMPT_EDITOR_ALWAYS: false in config.yaml\n",
      modes, extra, key);
}

InputResult parse_slash_command(std::string_view t, const SlashCommandPrinter& printer) {
  if (t == "/exit" || t == "/quit") return Exit{};
  if (t == "/help" || t == "/?") {
    if (printer.print) printer.print(help_text(printer.newline_key ? printer.newline_key() : U'j'));
    return Retry{};
  }
  if (t == "/t") return ToggleTheme{};
  if (auto rest = after(t, "/t ")) return theme(*rest, printer);
  if (t == "/r") return ToggleFullToolOutput{};
  if (auto rest = after(t, "/extension ")) return AddExtension{std::string(*rest)};
  if (auto rest = after(t, "/builtin ")) return AddBuiltin{std::string(*rest)};
  if (t == "/prompts") return ListPrompts{};
  if (auto rest = after(t, "/prompts ")) return ListPrompts{prompts_extension(*rest)};
  if (t == "/prompt") return PromptCommand{};
  if (auto rest = after(t, "/prompt ")) return PromptCommand{parse_prompt_command(*rest)};
  if (auto rest = after(t, "/mode ")) return SetMode{std::string(*rest)};
  if (t == "/model") return SwitchModel{};
  if (auto rest = after(t, "/model ")) return switch_model(*rest);
  if (t == "/compact") return Compact{};
  if (t == "/summarize") {
    if (printer.warn) printer.warn("⚠️  Note: /summarize has been renamed to /compact and will be removed in a future release.");
    return Compact{};
  }
  if (t == "/clear") return Clear{};
  if (t == "/new") return NewSession{};
  if (t == "/edit") return EditPrompt{};
  if (auto rest = after(t, "/edit ")) {
    const auto initial = base::trim_whitespace(*rest);
    if (initial.empty()) return EditPrompt{};
    return EditPrompt{std::string(initial)};
  }
  if (t == "/skills") return ListSkills{};
  if (auto rest = after(t, "/skills ")) {
    auto names = whitespace_words(*rest);
    if (names.empty()) return ListSkills{};
    return EnableSkills{std::move(names)};
  }
  return result::Message{std::string(t)};
}

}  // namespace tovan::slash_command
