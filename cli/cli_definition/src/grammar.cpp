/*
 * Builds argument definitions and looks up arguments and sub-commands in a command tree. The three
 * Arg factories set the fields that tell options, positionals and flags apart, and display() reads
 * those fields back to write an argument as a user would type it. The find functions return
 * pointers into the command's own vectors, so adding to those vectors can invalidate them.
 */
#include "tovan/cli_definition/grammar.hpp"

#include "tovan/base/text.hpp"

namespace tovan::cli_definition::grammar {

Arg Arg::option(std::string id, std::string long_name) {
  Arg a;
  // Has to come before id is moved from; "bot_token" gives "BOT_TOKEN".
  a.value_name = base::ascii_upper(id);
  a.id = std::move(id);
  a.long_name = std::move(long_name);
  return a;
}

Arg Arg::positional_arg(std::string id, std::string value_name) {
  Arg a;
  a.id = std::move(id);
  a.value_name = std::move(value_name);
  a.positional = true;
  return a;
}

Arg Arg::flag(std::string id, std::string long_name) {
  Arg a;
  a.id = std::move(id);
  a.long_name = std::move(long_name);
  a.action = Action::SetTrue;
  return a;
}

std::string Arg::shown_value_name() const { return value_name ? *value_name : base::ascii_upper(id); }

std::string Arg::display() const {
  if (positional) {
    return "<" + shown_value_name() + ">" + (several_values ? "..." : "");
  }
  // A non-positional argument without a long name must have a short one, since it is dereferenced
  // unchecked.
  std::string out = long_name ? "--" + *long_name : std::string("-") + *short_name;
  if (takes_value()) {
    out += " <" + shown_value_name() + ">";
    if (several_values) {
      out += "...";
    }
  }
  return out;
}

const Arg* CommandDef::find_arg(std::string_view id) const {
  for (const auto& a : args) {
    if (a.id == id) {
      return &a;
    }
  }
  return nullptr;
}

// Searches in insertion order and the first match wins, so an earlier command's alias beats a
// later command's name.
const CommandDef* CommandDef::find_subcommand(std::string_view name_or_alias) const {
  for (const auto& c : subcommands) {
    if (c.name == name_or_alias) {
      return &c;
    }
    for (const auto& a : c.visible_aliases) {
      if (a == name_or_alias) {
        return &c;
      }
    }
  }
  return nullptr;
}

}  // namespace tovan::cli_definition::grammar
