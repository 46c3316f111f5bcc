#pragma once
// Parsing a command line (without the program name) through the whole grammar.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tovan/cli_definition/command_line.hpp"
#include "tovan/cli_definition/parser.hpp"

namespace tovan::cli_definition::testing {

struct Parsed {
  std::optional<Cli> cli;
  std::optional<grammar::Stop> stop;
  std::optional<CommandLineError> error;
};

inline Parsed parse_words(const std::vector<std::string>& words) {
  std::vector<std::string> args{"tovan"};
  args.insert(args.end(), words.begin(), words.end());
  const auto root = Cli::command_definition();
  auto m = grammar::parse(root, args);
  if (!m) {
    return Parsed{std::nullopt, std::move(m.error()), std::nullopt};
  }
  auto cli = Cli::from_matches(*m);
  if (!cli) {
    return Parsed{std::nullopt, std::nullopt, std::move(cli.error())};
  }
  return Parsed{std::move(*cli), std::nullopt, std::nullopt};
}

inline std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& w : words) {
    out += (out.empty() ? "" : " ") + w;
  }
  return out;
}

// The command a line that must parse gives; a failure is reported with the line.
inline Command command_of(const std::vector<std::string>& words) {
  auto p = parse_words(words);
  if (p.stop) {
    ADD_FAILURE() << joined(words) << " stopped: " << p.stop->text;
    return {};
  }
  if (!p.cli || !p.cli->command) {
    ADD_FAILURE() << joined(words) << " gave no command";
    return {};
  }
  return std::move(*p.cli->command);
}

// The stop of a line that the parser must end (help, version or an error).
inline grammar::Stop stop_of(const std::vector<std::string>& words) {
  auto p = parse_words(words);
  if (!p.stop) {
    ADD_FAILURE() << joined(words) << " parsed";
    return {};
  }
  return std::move(*p.stop);
}

template <class T>
T variant_of(const std::vector<std::string>& words) {
  auto c = command_of(words);
  if (auto* v = std::get_if<T>(&c.value)) {
    return std::move(*v);
  }
  ADD_FAILURE() << joined(words) << " gave another command: " << c.name();
  return T{};
}

}  // namespace tovan::cli_definition::testing
