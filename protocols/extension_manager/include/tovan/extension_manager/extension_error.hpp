#pragma once
// The error of extension operations: starting an extension, listing its tools, calling
// them, reading resources. Seven kinds, each with a fixed display text.

#include <string>
#include <variant>

#include <tovan/base/error.hpp>
#include <tovan/mcp/service_error.hpp>

namespace tovan::extension_manager {

class ExtensionError {
public:
  enum class Kind { client, config, setup, task_join, io, initialize, process_exit };

  static ExtensionError client(mcp::ServiceError e) { return ExtensionError(Kind::client, std::move(e)); }
  static ExtensionError config(std::string text) { return ExtensionError(Kind::config, std::move(text)); }
  static ExtensionError setup(std::string text) { return ExtensionError(Kind::setup, std::move(text)); }
  // The text of the runtime's report of a task that failed or was cancelled.
  static ExtensionError task_join(std::string text) { return ExtensionError(Kind::task_join, std::move(text)); }
  // The operating system's text of an input/output failure.
  static ExtensionError io(std::string text) { return ExtensionError(Kind::io, std::move(text)); }
  static ExtensionError initialize(mcp::ServiceError e) { return ExtensionError(Kind::initialize, std::move(e)); }
  // The child process ended before the handshake; only `stderr_text` is displayed.
  static ExtensionError process_exit(std::string stderr_text, mcp::ServiceError source);

  [[nodiscard]] Kind kind() const { return kind_; }
  // The text payload of the text kinds, and the captured stderr of process_exit.
  [[nodiscard]] const std::string& text() const { return text_; }
  // The protocol error of client, initialize and process_exit.
  [[nodiscard]] const mcp::ServiceError* service_error() const { return std::get_if<mcp::ServiceError>(&payload_); }

  // "failed a client call to an MCP server: ...", "invalid config: ...", ...
  [[nodiscard]] std::string display() const;
  // The kind's name and its payload: `ProcessExit { stderr: "...", source: ... }`.
  [[nodiscard]] std::string debug() const;

  friend bool operator==(const ExtensionError&, const ExtensionError&) = default;

private:
  ExtensionError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  ExtensionError(Kind kind, mcp::ServiceError e) : kind_(kind), payload_(std::move(e)) {}

  Kind kind_;
  std::string text_;
  std::variant<std::monostate, mcp::ServiceError> payload_;
};

template <class T = void>
using ExtensionResult = std::expected<T, ExtensionError>;

Error to_error(const ExtensionError& e);

}  // namespace tovan::extension_manager
