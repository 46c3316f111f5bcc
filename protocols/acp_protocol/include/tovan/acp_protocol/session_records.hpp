#pragma once
// Records of the session methods, as far as the server routes them so far.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tovan/json/json.hpp>

#include "tovan/acp_protocol/errors.hpp"

namespace tovan::acp_protocol {

namespace method {
inline constexpr std::string_view session_cancel = "session/cancel";
inline constexpr std::string_view session_close = "session/close";
inline constexpr std::string_view session_delete = "session/delete";
inline constexpr std::string_view session_fork = "session/fork";
inline constexpr std::string_view session_list = "session/list";
inline constexpr std::string_view session_load = "session/load";
inline constexpr std::string_view session_new = "session/new";
inline constexpr std::string_view session_set_mode = "session/set_mode";
inline constexpr std::string_view session_set_config_option = "session/set_config_option";
}  // namespace method

// "session/cancel": stop the session's running prompt turn.
struct CancelNotification {
  std::string session_id;
  std::optional<Json> meta;

  static json::Result<CancelNotification> from_json(const json::Node& node);  // "struct CancelNotification"
  [[nodiscard]] Json to_value() const;
};

// "session/close": end the session on this connection.
struct CloseSessionRequest {
  std::string session_id;
  std::optional<Json> meta;

  static json::Result<CloseSessionRequest> from_json(const json::Node& node);  // "struct CloseSessionRequest"
};

// "session/delete": remove a stored session with its messages.
struct DeleteSessionRequest {
  std::string session_id;
  std::optional<Json> meta;

  static json::Result<DeleteSessionRequest> from_json(const json::Node& node);  // "struct DeleteSessionRequest"
};

// One MCP server a client asks a session to use.
struct McpServer {
  enum class Kind { Stdio, Http, Sse };
  Kind kind = Kind::Stdio;
  std::string name;
  std::string command;                                       // stdio
  std::vector<std::string> args;                             // stdio
  std::vector<std::pair<std::string, std::string>> env;      // stdio
  std::string url;                                           // http, sse
  std::vector<std::pair<std::string, std::string>> headers;  // http, sse
  std::optional<Json> meta;

  friend bool operator==(const McpServer&, const McpServer&) = default;
};

// One server entry: "http" or "sse" by its "type", else a stdio server; none when it fits
// no form.
[[nodiscard]] std::optional<McpServer> mcp_server_from(const Json& entry);
// The servers of a request, read leniently: a value that is no array gives none, an
// entry that fits no server form is left out.
[[nodiscard]] std::vector<McpServer> mcp_servers_from(const Json& value);

// "session/new": a fresh session in a working folder.
struct NewSessionRequest {
  std::string cwd;
  std::vector<McpServer> mcp_servers;
  std::vector<std::string> additional_directories;
  std::optional<Json> meta;

  static json::Result<NewSessionRequest> from_json(const json::Node& node);  // "struct NewSessionRequest"
};

// "session/list": one page of stored sessions.
struct ListSessionsRequest {
  std::optional<std::string> cwd;
  std::optional<std::string> cursor;
  std::optional<Json> meta;

  static json::Result<ListSessionsRequest> from_json(const json::Node& node);  // "struct ListSessionsRequest"
};

// "session/load": reopen a stored session, its history replayed.
struct LoadSessionRequest {
  std::string session_id;
  std::string cwd;
  std::vector<McpServer> mcp_servers;
  std::vector<std::string> additional_directories;
  std::optional<Json> meta;

  static json::Result<LoadSessionRequest> from_json(const json::Node& node);  // "struct LoadSessionRequest"
};

// "session/fork": a new session continuing from a stored one.
struct ForkSessionRequest {
  std::string session_id;
  std::string cwd;
  std::vector<McpServer> mcp_servers;
  std::vector<std::string> additional_directories;
  std::optional<Json> meta;

  static json::Result<ForkSessionRequest> from_json(const json::Node& node);  // "struct ForkSessionRequest"
};

// "session/set_config_option": one option of a session changed. The value is a value id
// (text), or a boolean with "type": "boolean".
struct SetSessionConfigOptionRequest {
  std::string session_id;
  std::string config_id;
  std::optional<std::string> value_id;  // none: the boolean form
  std::optional<Json> meta;

  static json::Result<SetSessionConfigOptionRequest> from_json(const json::Node& node);
};

// "session/set_mode": switch a session's approval mode.
struct SetSessionModeRequest {
  std::string session_id;
  std::string mode_id;
  std::optional<Json> meta;

  static json::Result<SetSessionModeRequest> from_json(const json::Node& node);  // "struct SetSessionModeRequest"
};

}  // namespace tovan::acp_protocol
