#pragma once
// The records of the option groups that several commands share.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tovan/cli_definition/extraction.hpp"
#include "tovan/cli_definition/grammar.hpp"
#include "tovan/cli_definition/value_parsers.hpp"

namespace tovan::cli_definition {

// One stored session, by name, identifier or the file name of a legacy session file.
struct Identifier {
  std::optional<std::string> name;
  std::optional<std::string> session_id;
  std::optional<std::filesystem::path> path;
  bool operator==(const Identifier&) const = default;

  static void add_to(grammar::CommandDef& cmd);
  // Present only when the group was given on the command line.
  static std::optional<Identifier> from_matches(grammar::Matches& m);
};

// The identifier a legacy session file path stands for: its file name without the last
// extension; "Could not extract session ID from path: " and the path when there is none.
[[nodiscard]] std::expected<std::string, std::string> session_id_from_path(const std::filesystem::path& path);

struct SessionOptions {
  bool debug = false;
  std::optional<std::uint32_t> max_tool_repetitions;
  std::optional<std::uint32_t> max_turns;
  std::optional<std::string> container;
  bool operator==(const SessionOptions&) const = default;

  static void add_to(grammar::CommandDef& cmd);
  static Extracted<SessionOptions> from_matches(grammar::Matches& m);
};

struct ExtensionOptions {
  std::vector<std::string> extensions;
  std::vector<HttpExtensionSpec> streamable_http_extensions;
  std::vector<std::string> builtins;
  bool no_profile = false;
  bool operator==(const ExtensionOptions&) const = default;

  static void add_to(grammar::CommandDef& cmd);
  static Extracted<ExtensionOptions> from_matches(grammar::Matches& m);
};

struct ModelOptions {
  std::optional<std::string> provider;
  std::optional<std::string> model;
  bool operator==(const ModelOptions&) const = default;

  static void add_to(grammar::CommandDef& cmd);
  static Extracted<ModelOptions> from_matches(grammar::Matches& m);
};

struct OutputOptions {
  bool quiet = false;
  OutputFormat output_format = OutputFormat::Text;
  bool operator==(const OutputOptions&) const = default;

  static void add_to(grammar::CommandDef& cmd);
  static Extracted<OutputOptions> from_matches(grammar::Matches& m);
};

struct InputOptions {
  std::optional<std::string> instructions;
  std::optional<std::string> input_text;
  std::optional<std::string> recipe;
  std::optional<std::string> system;
  std::vector<KeyValue> params;
  std::vector<std::string> additional_sub_recipes;
  bool explain = false;
  bool render_recipe = false;
  bool operator==(const InputOptions&) const = default;

  static void add_to(grammar::CommandDef& cmd);
  static Extracted<InputOptions> from_matches(grammar::Matches& m);
};

struct RunBehavior {
  bool interactive = false;
  bool no_session = false;
  bool resume = false;
  bool stats = false;
  std::optional<std::string> scheduled_job_id;
  bool operator==(const RunBehavior&) const = default;

  static void add_to(grammar::CommandDef& cmd);
  static Extracted<RunBehavior> from_matches(grammar::Matches& m);
};

}  // namespace tovan::cli_definition
