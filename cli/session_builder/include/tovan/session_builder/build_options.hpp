#pragma once
// What a caller asks of the session builder: one record of session options, and the fatal
// outcome every step may end with.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <tovan/cli_definition/option_groups.hpp>
#include <tovan/conversation/message.hpp>
#include <tovan/recipe/recipe.hpp>

namespace tovan::session_builder {

// The name of a session the command line makes, unless the user names it.
inline constexpr const char* kSessionName = "CLI Session";

// A new user session in the current folder, made by the build once the provider and the
// model are known, so that a run refused before then leaves no empty session behind.
struct NewSession {
  std::string name = kSessionName;
  bool user_named = false;  // the name was given on the command line
};

// The one record of a build's options, read by const reference by every step. The option
// groups are those of the parsed command, moved in whole; the rest is what the command
// worked out before the build.
struct SessionBuildOptions {
  cli_definition::ExtensionOptions extension_options;
  cli_definition::ModelOptions model_options;
  cli_definition::SessionOptions session_options;
  cli_definition::OutputOptions output_options;
  // `interactive`: a person is at the terminal, so questions are asked instead of
  // warnings printed; `no_session`: a fresh hidden session.
  cli_definition::RunBehavior run_behavior;
  std::optional<recipe::Recipe> recipe;
  // The recipe's file when a name lookup took it from the working folder's recipe folders:
  // what it starts then runs only in a trusted folder.
  std::optional<std::filesystem::path> folder_recipe_file;
  std::optional<std::string> session_id;
  // Without resume, no_session and session_id: the session to make.
  std::optional<NewSession> new_session;
  std::optional<std::string> additional_system_prompt;
  // A headless run's prompt, owned by the caller for the build's time: one too long for the
  // model ends the build before a new session is made for it.
  const conversation::Message* first_message = nullptr;
};

// A failure that ends the build: the message is shown as an error and the program ends
// with status 1. Nothing done before it is rolled back.
struct BuildExit {
  std::string message;
  // The run's prompt was refused: a JSON document or event stream on standard output
  // carries the refusal as the run's answer.
  bool refused_prompt = false;
  friend bool operator==(const BuildExit&, const BuildExit&) = default;
};

template <class T>
using BuildResult = std::expected<T, BuildExit>;

[[nodiscard]] inline std::unexpected<BuildExit> build_exit(std::string message) {
  return std::unexpected(BuildExit{std::move(message)});
}

}  // namespace tovan::session_builder
