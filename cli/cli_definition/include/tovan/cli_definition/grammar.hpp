#pragma once
// The declarative form of a command line: commands with their arguments, argument groups
// and sub-commands. One tree of these drives parsing, help, error texts and completion
// scripts, so the four never disagree.

#include <any>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

namespace tovan::cli_definition::grammar {

// The readable name of a stored type, for the report of a getter that asks for another.
template <class T>
std::string type_name() {
  std::string_view f = __PRETTY_FUNCTION__;
  const auto start = f.find("T = ");
  if (start == std::string_view::npos) {
    return typeid(T).name();
  }
  f.remove_prefix(start + 4);
  return std::string(f.substr(0, f.find_first_of(";]")));
}

// One converted command-line value with the name of its type.
struct Value {
  std::any value;
  std::string type;

  // Not an aggregate: std::any would otherwise make Value constructible from anything,
  // std::expected<Value, ...> included, which some compilers cannot resolve.
  Value(std::any v, std::string t) : value(std::move(v)), type(std::move(t)) {}

  template <class T>
  static Value of(T v) {
    return Value{std::any(std::move(v)), type_name<T>()};
  }
};

// Turns one command-line word into a typed value, or gives the reason it cannot.
using Converter = std::function<std::expected<Value, std::string>(std::string_view)>;

// A member of a value set: its name, listed in help and errors, and aliases, accepted only.
struct PossibleValue {
  std::string name;
  std::vector<std::string> aliases;
};

enum class Action {
  SetTrue,  // a flag: no value, true when given, false when absent
  Set,      // one value
  Append,   // may be repeated; every value kept in order
};

struct Arg {
  std::string id;
  std::optional<std::string> long_name;
  std::optional<char> short_name;
  std::vector<std::string> hidden_long_aliases;
  std::vector<char> hidden_short_aliases;
  std::optional<std::string> value_name;
  Action action = Action::Set;
  bool positional = false;
  bool required = false;
  bool hidden = false;
  // One occurrence takes one or more words, up to the next word that looks like an option.
  bool several_values = false;
  // Paths need not be valid UTF-8; every other value must be.
  bool raw_bytes = false;
  std::optional<char> delimiter;
  std::optional<std::string> default_value;
  std::string help;
  std::optional<std::string> long_help;
  std::vector<std::string> conflicts;
  std::vector<std::string> requires_args;
  std::vector<PossibleValue> possible_values;
  // Absent: the word is kept as text (std::string), or matched against `possible_values`.
  Converter converter;

  // Builders: an option typed as --long, a positional, a flag.
  static Arg option(std::string id, std::string long_name);
  static Arg positional_arg(std::string id, std::string value_name);
  static Arg flag(std::string id, std::string long_name);

  Arg&& short_letter(char c) && { short_name = c; return std::move(*this); }
  Arg&& hidden_alias(std::string name) && { hidden_long_aliases.push_back(std::move(name)); return std::move(*this); }
  Arg&& hidden_short_alias(char c) && { hidden_short_aliases.push_back(c); return std::move(*this); }
  Arg&& value(std::string name) && { value_name = std::move(name); return std::move(*this); }
  Arg&& append() && { action = Action::Append; return std::move(*this); }
  Arg&& several() && { several_values = true; return std::move(*this); }
  Arg&& needed() && { required = true; return std::move(*this); }
  Arg&& hide() && { hidden = true; return std::move(*this); }
  Arg&& bytes() && { raw_bytes = true; return std::move(*this); }
  Arg&& split_at(char c) && { delimiter = c; return std::move(*this); }
  Arg&& default_to(std::string v) && { default_value = std::move(v); return std::move(*this); }
  Arg&& help_text(std::string text) && { help = std::move(text); return std::move(*this); }
  Arg&& long_help_text(std::string text) && { long_help = std::move(text); return std::move(*this); }
  Arg&& conflicts_with(std::vector<std::string> ids) && { conflicts = std::move(ids); return std::move(*this); }
  Arg&& requires_arg(std::string id) && { requires_args.push_back(std::move(id)); return std::move(*this); }
  Arg&& values(std::vector<PossibleValue> set) && { possible_values = std::move(set); return std::move(*this); }
  Arg&& convert(Converter c) && { converter = std::move(c); return std::move(*this); }

  [[nodiscard]] bool takes_value() const { return action != Action::SetTrue; }
  // "--name <NAME>", "-q, --quiet" style display used in errors: "--name <NAME>" or "<SHELL>".
  [[nodiscard]] std::string display() const;
  [[nodiscard]] std::string shown_value_name() const;
};

// A named set of arguments; several may be given unless `multiple` is false.
struct Group {
  std::string id;
  std::vector<std::string> members;
  bool multiple = true;
  bool required = false;
};

struct CommandDef {
  std::string name;
  std::string bin_name;  // the top command's name as the user types it
  std::string display_name;
  std::string version;
  std::string about;
  std::optional<std::string> long_about;
  std::vector<std::string> visible_aliases;
  bool hidden = false;
  bool subcommand_required = false;
  bool help_when_empty = false;
  std::vector<Arg> args;
  std::vector<Group> groups;
  std::vector<CommandDef> subcommands;

  explicit CommandDef(std::string n = {}) : name(std::move(n)) {}

  CommandDef& arg(Arg a) { args.push_back(std::move(a)); return *this; }
  CommandDef& group(std::string id, std::vector<std::string> members = {}, bool multiple = true) {
    groups.push_back(Group{std::move(id), std::move(members), multiple, false});
    return *this;
  }
  CommandDef& subcommand(CommandDef c) { subcommands.push_back(std::move(c)); return *this; }
  CommandDef& describe(std::string text, std::optional<std::string> long_text = std::nullopt) {
    about = std::move(text);
    long_about = std::move(long_text);
    return *this;
  }
  CommandDef& alias(std::string a) { visible_aliases.push_back(std::move(a)); return *this; }
  CommandDef& require_subcommand() {
    subcommand_required = true;
    help_when_empty = true;
    return *this;
  }

  [[nodiscard]] const Arg* find_arg(std::string_view id) const;
  [[nodiscard]] const CommandDef* find_subcommand(std::string_view name_or_alias) const;
};

}  // namespace tovan::cli_definition::grammar
