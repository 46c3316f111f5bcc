#pragma once
// The developer extension of an ACP session whose client reads or writes text files or
// runs terminals: "read", "write" and "edit" go to the client's file system, "shell" to
// a terminal of the client, as far as the client declared it can. Every other call, and
// a routed name whose capability is missing, goes to the developer extension's own
// client unchanged.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <tovan/acp_protocol/connection.hpp>
#include <tovan/mcp_client/mcp_client_trait.hpp>

namespace tovan::acp::fs {

struct ClientAbilities {
  bool read_text_file = false;
  bool write_text_file = false;
  bool terminal = false;
  [[nodiscard]] bool any() const { return read_text_file || write_text_file || terminal; }
};

// The terminal's output is kept by the client up to this many bytes.
inline constexpr std::uint64_t kTerminalOutputByteLimit = 50000;

class AcpDeveloperClient final : public mcp_client::McpClientTrait {
public:
  AcpDeveloperClient(std::shared_ptr<mcp_client::McpClientTrait> inner, std::string session_id,
                     acp_protocol::ConnectionHandle connection, ClientAbilities abilities);

  // The developer extension's tools, with "read" first when the client reads files.
  async::Task<mcp_client::ServiceResult<mcp::ListToolsResult>> list_tools(std::string session_id,
                                                                          std::optional<std::string> cursor,
                                                                          async::CancellationToken cancel_token) override;
  // Results of the client-backed routes carry the meta entry "_tovan/acp-aware": true.
  async::Task<mcp_client::ServiceResult<mcp::CallToolResult>> call_tool(const mcp_client::ToolCallContext& ctx,
                                                                        std::string name,
                                                                        std::optional<Json> arguments,
                                                                        async::CancellationToken cancel_token) override;
  [[nodiscard]] const mcp::InitializeResult* get_info() const override { return inner_->get_info(); }
  [[nodiscard]] std::optional<std::string> get_instructions() const override { return inner_->get_instructions(); }
  async::Task<mcp_client::NotificationReceiver> subscribe_notifications() override {
    return inner_->subscribe_notifications();
  }
  async::Task<tovan::Result<void>> close() override { return inner_->close(); }
  async::Task<mcp_client::ServiceResult<void>> update_working_dir(std::filesystem::path working_dir) override {
    return inner_->update_working_dir(std::move(working_dir));
  }

private:
  struct Call;
  async::Task<mcp::CallToolResult> read(const Call& call);
  async::Task<mcp::CallToolResult> write(const Call& call);
  async::Task<mcp::CallToolResult> edit(const Call& call);
  async::Task<mcp_client::ServiceResult<mcp::CallToolResult>> shell(const Call& call);
  // The terminal's output once its command ended, or was killed at the time limit.
  async::Task<std::expected<Json, mcp::ErrorObject>> wait_for_terminal_output(const std::string& terminal_id,
                                                                              std::optional<std::uint64_t> timeout_secs);
  async::Task<std::expected<std::string, std::string>> read_text_file(const std::string& path,
                                                                     std::optional<std::uint32_t> line,
                                                                     std::optional<std::uint32_t> limit);
  async::Task<std::expected<void, std::string>> write_text_file(const std::string& path, const std::string& content);
  // A "tool_call_update" with these fields; none without a tool call id. Not awaited by
  // the caller's logic: a refused notification is only logged.
  async::Task<void> update_tool_call(const std::optional<std::string>& tool_call_id, Json fields);
  [[nodiscard]] Json params(Json extra) const;
  [[nodiscard]] Json terminal_params(const std::string& terminal_id) const;

  std::shared_ptr<mcp_client::McpClientTrait> inner_;
  std::string session_id_;
  acp_protocol::ConnectionHandle connection_;
  ClientAbilities abilities_;
};

// One text item with the error flag set.
[[nodiscard]] mcp::CallToolResult error_result(std::string text);
// "Failed to <verb> <path>: <error>".
[[nodiscard]] mcp::CallToolResult failure_result(std::string_view verb, std::string_view path, std::string_view error);
// Adds "_tovan/acp-aware": true to the result's meta.
[[nodiscard]] mcp::CallToolResult mark_acp_aware(mcp::CallToolResult result);

}  // namespace tovan::acp::fs
