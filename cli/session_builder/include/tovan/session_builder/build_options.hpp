#pragma once
// What a caller asks of the session builder: one record of session options, handed over
// by value, and the fatal outcome every step may end with.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tovan/recipe/recipe.hpp>

namespace tovan::session::builder {

// The name of a session the command line makes, unless the user names it.
inline constexpr const char* kSessionName = "CLI Session";

// A new user session in the current folder, made by the build once the provider and the
// model are known, so that a run refused before then leaves no empty session behind.
struct NewSession {
  std::string name = kSessionName;
  bool user_named = false;  // the name was given on the command line
};

struct SessionBuildOptions {
  std::optional<recipe::Recipe> recipe;
  // Stdio extensions, one command string each ("[name:]VAR=value... command args...").
  std::vector<std::string> extensions;
  // URL and time-out in seconds.
  std::vector<std::pair<std::string, std::uint64_t>> streamable_http_extensions;
  // Each entry a comma-separated list of built-in names.
  std::vector<std::string> builtins;
  std::string output_format = "text";
  std::optional<std::string> session_id;
  // Without resume, no_session and session_id: the session to make.
  std::optional<NewSession> new_session;
  std::optional<std::string> additional_system_prompt;
  std::optional<std::string> provider;
  std::optional<std::string> model;
  std::optional<std::string> scheduled_job_id;
  std::optional<std::string> container;
  std::optional<std::uint32_t> max_turns;
  // The most identical tool calls in a row the agent runs; none: no limit.
  std::optional<std::uint32_t> max_tool_repetitions;
  bool resume = false;
  bool no_session = false;  // a fresh hidden session
  bool no_profile = false;  // no configured extensions
  bool debug = false;
  // A person is at the terminal: questions are asked instead of warnings printed.
  bool interactive = false;
  bool quiet = false;  // no session header
  bool stats = false;
};

// A failure that ends the build: the message is shown as an error and the program ends
// with status 1. Nothing done before it is rolled back.
struct BuildExit {
  std::string message;
  friend bool operator==(const BuildExit&, const BuildExit&) = default;
};

template <class T>
using BuildResult = std::expected<T, BuildExit>;

[[nodiscard]] inline std::unexpected<BuildExit> build_exit(std::string message) {
  return std::unexpected(BuildExit{std::move(message)});
}

}  // namespace tovan::session::builder
