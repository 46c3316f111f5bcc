/*
 * Turns each failure the command line reports into an Error with fixed wording, holding no state;
 * caller text that arrives as a string_view is first copied into a std::string that becomes part
 * of the message.
 */
#include "tovan/cli_definition/failure_texts.hpp"

#include <string>

namespace tovan::cli_definition {

Error term_log_session_missing() {
  return Error(
      "AGENT_SESSION_ID not set. Initialize terminal integration with `tovan term init <shell>` and reload your shell "
      "first.");
}

// Same cause as term_log_session_missing, but the advice stands in its own paragraph and names the
// shell profile.
Error term_run_session_missing() {
  return Error(
      "AGENT_SESSION_ID not set.\n\nInitialize terminal integration with `tovan term init <shell>` in your shell "
      "profile, then restart or reload that shell.");
}

Error session_path_without_id(std::string_view path_display) {
  return Error("Could not extract session ID from path: " + std::string(path_display));
}

Error extension_loading_task_failed(std::string_view error) {
  return Error("Extension loading task failed: " + std::string(error));
}

Error extension_start_failed(std::string_view error) { return Error("Failed to start extension: " + std::string(error)); }

Error model_configuration_failed(std::string_view error) {
  return Error("Failed to create model configuration: " + std::string(error));
}

Error invalid_thinking_effort() { return Error("invalid thinking effort"); }

}  // namespace tovan::cli_definition
