#pragma once
// Moving values out of the parser's matches into records, and the command-line errors
// the extraction reports.

#include <expected>
#include <string>
#include <vector>

#include "tovan/cli_definition/matches.hpp"

namespace tovan::cli_definition {

struct CommandLineError {
  enum class Kind { MissingSubcommand, InvalidSubcommand, MissingRequiredArgument };
  Kind kind;
  std::string message;
  bool operator==(const CommandLineError&) const = default;

  static CommandLineError missing_subcommand() {
    return {Kind::MissingSubcommand, "a subcommand is required but one was not provided"};
  }
  static CommandLineError invalid_subcommand(const std::string& name) {
    return {Kind::InvalidSubcommand, "the subcommand '" + name + "' wasn't recognized"};
  }
  static CommandLineError missing_argument(const std::string& id) {
    return {Kind::MissingRequiredArgument, "the following required argument was not provided: " + id};
  }
};

template <class T>
using Extracted = std::expected<T, CommandLineError>;

// A value that must be there (a flag's false counts): missing is the missing-argument error.
template <class T>
Extracted<T> take_required(grammar::Matches& m, const std::string& id) {
  auto v = m.take_one<T>(id);
  if (!v) {
    return std::unexpected(CommandLineError::missing_argument(id));
  }
  return std::move(*v);
}

// Every value of a list argument; none given is an empty list.
template <class T>
std::vector<T> take_list(grammar::Matches& m, const std::string& id) {
  auto v = m.take_all<T>(id);
  return v ? std::move(*v) : std::vector<T>{};
}

}  // namespace tovan::cli_definition
