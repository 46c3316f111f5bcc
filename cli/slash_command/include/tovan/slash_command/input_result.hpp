/*
 * Gives every outcome a small value type of its own and joins them in one variant, so the code
 * that acts on an input can branch on the type and find just the data that outcome needs. The
 * types compare by value, which lets whole results be compared directly. Message comes first in
 * the variant, so a default-constructed result is a message with empty text. A new outcome needs
 * both a struct and an entry in the variant.
 */
#pragma once
// What one input at the interactive prompt becomes: a message for the agent, a slash
// command for the interactive loop to carry out, the end of the session, or nothing.

#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tovan::slash_command {

struct PromptCommandOptions {
  std::string name;  // empty when none was given
  bool info = false;
  // Keys are unique and have no defined order, so code that shows the arguments must sort them if
  // it needs a stable order.
  std::unordered_map<std::string, std::string> arguments;
  friend bool operator==(const PromptCommandOptions&, const PromptCommandOptions&) = default;
};

namespace result {
struct Message {
  // Holds the submitted text unchanged, including any blanks around it; the fuzz target traps on a
  // difference.
  std::string text;
  friend bool operator==(const Message&, const Message&) = default;
};
struct Exit {
  friend bool operator==(const Exit&, const Exit&) = default;
};
struct AddExtension {
  std::string command;
  friend bool operator==(const AddExtension&, const AddExtension&) = default;
};
struct AddBuiltin {
  // Still one string, so whoever carries out the command has to split it.
  std::string names;  // comma-separated
  friend bool operator==(const AddBuiltin&, const AddBuiltin&) = default;
};
struct ToggleTheme {
  friend bool operator==(const ToggleTheme&, const ToggleTheme&) = default;
};
struct SelectTheme {
  std::string name;  // "light", "dark" or "ansi"
  friend bool operator==(const SelectTheme&, const SelectTheme&) = default;
};
struct Retry {
  friend bool operator==(const Retry&, const Retry&) = default;
};
struct ListPrompts {
  std::optional<std::string> extension;
  friend bool operator==(const ListPrompts&, const ListPrompts&) = default;
};
struct PromptCommand {
  PromptCommandOptions options;
  friend bool operator==(const PromptCommand&, const PromptCommand&) = default;
};
struct SetMode {
  // Plain text and not a mode value, so this type does not rule out an unknown mode.
  std::string mode;  // as typed
  friend bool operator==(const SetMode&, const SetMode&) = default;
};
struct SwitchModel {
  // The two are independent: either can be present without the other.
  std::optional<std::string> provider;
  std::optional<std::string> model;
  friend bool operator==(const SwitchModel&, const SwitchModel&) = default;
};
struct Clear {
  friend bool operator==(const Clear&, const Clear&) = default;
};
struct NewSession {
  friend bool operator==(const NewSession&, const NewSession&) = default;
};
struct Compact {
  friend bool operator==(const Compact&, const Compact&) = default;
};
struct ToggleFullToolOutput {
  friend bool operator==(const ToggleFullToolOutput&, const ToggleFullToolOutput&) = default;
};
struct EditPrompt {
  std::optional<std::string> initial_text;
  friend bool operator==(const EditPrompt&, const EditPrompt&) = default;
};
struct ListSkills {
  friend bool operator==(const ListSkills&, const ListSkills&) = default;
};
struct EnableSkills {
  // Keeps order and duplicates, and can be empty.
  std::vector<std::string> names;
  friend bool operator==(const EnableSkills&, const EnableSkills&) = default;
};
}  // namespace result

using InputResult =
    std::variant<result::Message, result::Exit, result::AddExtension, result::AddBuiltin, result::ToggleTheme,
                 result::SelectTheme, result::Retry, result::ListPrompts, result::PromptCommand, result::SetMode,
                 result::SwitchModel, result::Clear, result::NewSession, result::Compact,
                 result::ToggleFullToolOutput, result::EditPrompt, result::ListSkills, result::EnableSkills>;

}  // namespace tovan::slash_command
