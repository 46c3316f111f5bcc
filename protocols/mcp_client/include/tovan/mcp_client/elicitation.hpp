#pragma once
// Elicitation: the server asks the user something while a tool call runs. The tool
// pipeline routes the question to the user; this is the slice the client calls.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <tovan/async/spawn.hpp>
#include <tovan/mcp/json_rpc.hpp>

namespace tovan::mcp_client {

struct ElicitationAnswer {
  std::string action;  // "accept", "decline" or "cancel"
  std::optional<Json> content;
};

class ActionRequiredManager {
public:
  virtual ~ActionRequiredManager() = default;
  // Asks the user on behalf of the tool call and waits at most `timeout`; the error is a
  // display text ("Timeout waiting for user response").
  virtual async::Task<std::expected<ElicitationAnswer, std::string>> request_and_wait(
      std::string session_id, std::string tool_call_request_id, std::string message, Json schema,
      std::chrono::seconds timeout) = 0;
};

// Answers every elicitation of a connection instead of the user, synchronously.
class ElicitationDelegate {
public:
  virtual ~ElicitationDelegate() = default;
  virtual std::expected<Json, mcp::ErrorObject> elicit(const Json& params) = 0;
};

}  // namespace tovan::mcp_client
