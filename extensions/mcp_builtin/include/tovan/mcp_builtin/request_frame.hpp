#pragma once
// The one request frame of every built-in server: the revision checks on a request's
// "_meta", the answers to every MCP method from the server's information, tools and
// resources, and the finishing of an answer for the request's revision (the members
// "resultType", "ttlMs" and "cacheScope" that "2026-07-28" adds, and its error codes).

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tovan/mcp_builtin/builtin_server.hpp>
#include <tovan/mcp/records.hpp>

namespace tovan::mcp_builtin {

// Revisions known to the frame, oldest first.
[[nodiscard]] std::span<const std::string_view> known_protocol_versions();
// The first revision whose requests carry their revision and capabilities in "_meta".
inline constexpr std::string_view per_request_version = "2026-07-28";

inline constexpr std::string_view meta_protocol_version = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view meta_client_capabilities = "io.modelcontextprotocol/clientCapabilities";

// What one connection remembers: the client's initialize parameters (with the agreed
// revision) and whether it opened with a per-request "_meta" instead.
class Connection {
public:
  void set_initialize(mcp::InitializeRequestParams params);
  [[nodiscard]] std::optional<mcp::InitializeRequestParams> initialize() const;
  void set_per_request() { std::lock_guard lock(mutex_); per_request_ = true; }
  [[nodiscard]] bool per_request() const { std::lock_guard lock(mutex_); return per_request_; }

private:
  mutable std::mutex mutex_;
  std::optional<mcp::InitializeRequestParams> initialize_;
  bool per_request_ = false;
};

// The "_meta" keys a request lacks to name its own revision, in the order they are
// reported; empty when both are there and well formed.
[[nodiscard]] std::string missing_meta_fields(const Json& meta);

// Answers one request of the connection.
[[nodiscard]] std::expected<Json, ErrorObject> handle_request(const BuiltinServer& server, Connection& connection,
                                                              const mcp::Request& request);

}  // namespace tovan::mcp_builtin
