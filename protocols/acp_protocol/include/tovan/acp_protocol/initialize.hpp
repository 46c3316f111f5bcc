#pragma once
// The records of the handshake: "initialize" with the client's and the agent's
// capabilities and descriptions, and "authenticate". Wire names are camelCase; every
// record may carry its own "_meta" object.
//
// Decoding is strict where a client's mistake must be reported (the protocol version,
// the file-system and terminal capabilities) and lenient where the agent only looks for
// hints (client info, elicitation, session and the "_meta" objects): a value there that
// does not read counts as absent.

#include <cstdint>
#include <optional>
#include <string>

#include <tovan/json/json.hpp>

#include "tovan/acp_protocol/errors.hpp"

namespace tovan::acp_protocol {

namespace method {
inline constexpr std::string_view initialize = "initialize";
inline constexpr std::string_view authenticate = "authenticate";
}  // namespace method

// A client or an agent describing itself.
struct Implementation {
  std::string name;
  std::optional<std::string> title;
  std::string version;
  std::optional<Json> meta;

  static json::Result<Implementation> from_json(const json::Node& node);  // "struct Implementation"
  [[nodiscard]] Json to_value() const;
  friend bool operator==(const Implementation&, const Implementation&) = default;
};

struct FileSystemCapabilities {
  bool read_text_file = false;
  bool write_text_file = false;
  std::optional<Json> meta;

  static json::Result<FileSystemCapabilities> from_json(const json::Node& node);
  friend bool operator==(const FileSystemCapabilities&, const FileSystemCapabilities&) = default;
};

// The kinds of elicitation a client offers; each member is an object when offered.
struct ElicitationCapabilities {
  std::optional<Json> form;
  std::optional<Json> url;

  static json::Result<ElicitationCapabilities> from_json(const json::Node& node);
  friend bool operator==(const ElicitationCapabilities&, const ElicitationCapabilities&) = default;
};

struct ClientCapabilities {
  FileSystemCapabilities fs;
  bool terminal = false;
  std::optional<ElicitationCapabilities> elicitation;  // lenient
  std::optional<Json> session;                         // lenient, an object
  std::optional<Json> meta;                            // lenient, an object

  static json::Result<ClientCapabilities> from_json(const json::Node& node);
  friend bool operator==(const ClientCapabilities&, const ClientCapabilities&) = default;
};

struct InitializeRequest {
  std::uint16_t protocol_version = 0;
  ClientCapabilities client_capabilities;      // absent: everything off
  std::optional<Implementation> client_info;   // lenient
  std::optional<Json> meta;                    // lenient, an object

  static json::Result<InitializeRequest> from_json(const json::Node& node);  // "struct InitializeRequest"
  [[nodiscard]] Json to_value() const;
  // The record as it reads in a log line.
  [[nodiscard]] std::string debug() const;
  friend bool operator==(const InitializeRequest&, const InitializeRequest&) = default;
};

struct PromptCapabilities {
  bool image = false;
  bool audio = false;
  bool embedded_context = false;
  std::optional<Json> meta;
};

struct McpCapabilities {
  bool http = false;
  bool sse = false;
  std::optional<Json> meta;
};

// Each offered session operation is an object (empty unless it has settings of its own).
struct SessionCapabilities {
  std::optional<Json> list;
  std::optional<Json> delete_;
  std::optional<Json> close;
  std::optional<Json> fork;
  std::optional<Json> resume;
  std::optional<Json> additional_directories;
  std::optional<Json> meta;
};

struct AuthCapabilities {
  std::optional<Json> logout;
  std::optional<Json> meta;
};

struct AgentCapabilities {
  bool load_session = false;
  PromptCapabilities prompt_capabilities;
  McpCapabilities mcp_capabilities;
  SessionCapabilities session_capabilities;
  AuthCapabilities auth;
  std::optional<Json> meta;

  [[nodiscard]] Json to_value() const;
};

struct AuthMethod {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::optional<Json> meta;

  [[nodiscard]] Json to_value() const;
};

struct InitializeResponse {
  std::uint16_t protocol_version = 0;
  AgentCapabilities agent_capabilities;
  std::vector<AuthMethod> auth_methods;
  std::optional<Implementation> agent_info;
  std::optional<Json> meta;

  [[nodiscard]] Json to_value() const;
};

struct AuthenticateRequest {
  std::string method_id;
  std::optional<Json> meta;

  static json::Result<AuthenticateRequest> from_json(const json::Node& node);  // "struct AuthenticateRequest"
};

}  // namespace tovan::acp_protocol
