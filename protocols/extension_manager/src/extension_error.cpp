/*
 * Builds extension errors and renders them as text. The kind selects what is printed: client,
 * initialize and process_exit errors carry a service error, while the others rely on their own
 * text. display() gives the readable message and debug() the form with the kind's name.
 */
#include "tovan/extension_manager/extension_error.hpp"

#include <fmt/format.h>

namespace tovan::extension_manager {

ExtensionError ExtensionError::process_exit(std::string stderr_text, mcp::ServiceError source) {
  ExtensionError e(Kind::process_exit, std::move(source));
  e.text_ = std::move(stderr_text);
  return e;
}

std::string ExtensionError::display() const {
  const auto* service = service_error();
  switch (kind_) {
    // The service error is dereferenced unchecked, so an error of this kind must be built with
    // one; the same holds for the other kinds that print it.
    case Kind::client: return fmt::format("failed a client call to an MCP server: {}", service->display());
    case Kind::config: return fmt::format("invalid config: {}", text_);
    case Kind::setup: return fmt::format("error during extension setup: {}", text_);
    case Kind::task_join: return fmt::format("join error occurred during task execution: {}", text_);
    case Kind::io: return fmt::format("IO error: {}", text_);
    case Kind::initialize: return fmt::format("failed to initialize MCP client: {}", service->display());
    // Shows only the process's stderr; the underlying service error appears in debug() alone.
    case Kind::process_exit: return fmt::format("process quit before initialization: stderr = {}", text_);
  }
  return {};
}

std::string ExtensionError::debug() const {
  const auto* service = service_error();
  switch (kind_) {
    case Kind::client: return fmt::format("Client({})", service->display());
    // The "?" format quotes and escapes the text, so a line break in it prints as \n and the
    // output stays on one line.
    case Kind::config: return fmt::format("ConfigError({:?})", text_);
    case Kind::setup: return fmt::format("SetupError({:?})", text_);
    case Kind::task_join: return fmt::format("TaskJoinError({:?})", text_);
    case Kind::io: return fmt::format("IoError({:?})", text_);
    case Kind::initialize: return fmt::format("InitializeError({})", service->display());
    case Kind::process_exit:
      return fmt::format("ProcessExit {{ stderr: {:?}, source: {} }}", text_, service->display());
  }
  return {};
}

// Keeps only the display text; the kind and the service error are lost.
Error to_error(const ExtensionError& e) { return Error(e.display()); }

}  // namespace tovan::extension_manager
