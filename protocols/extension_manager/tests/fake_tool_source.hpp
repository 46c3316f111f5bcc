/*
 * Stands in for an MCP client in tests, so that code which lists, calls and reads through the
 * client interface can run without a server. A test fills the answer fields first, runs its task
 * on the small runtime at the end, and then looks at what the fake recorded. Listing answers are
 * found by a key built from the cursor, and the key helpers must agree with that lookup.
 */
#pragma once
// A scripted tool source: pages by cursor, call answers, resource reads, turn context,
// and a record of every request it received.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <tovan/async/runtime.hpp>
#include <tovan/extension_manager/mcp_client_trait.hpp>

namespace tovan::extension_manager::testing {

// Meant for well-formed literals: value() throws if the text does not parse or does not describe a
// tool.
inline mcp::Tool make_tool(std::string_view json_text) {
  return json::from_value<mcp::Tool>(json::parse(json_text).value()).value();
}

inline mcp::Tool named_tool(std::string_view name) {
  // Doubled braces are fmt's escape for single ones. The name goes in unescaped, so it must not
  // contain quotes or backslashes.
  return make_tool(fmt::format(R"({{"name":"{}","inputSchema":{{"type":"object"}}}})", name));
}

// Without a next cursor the page is the last one.
inline mcp::ListToolsResult page(std::vector<std::string> names, std::optional<std::string> next = std::nullopt) {
  mcp::ListToolsResult r;
  for (const auto& n : names) r.tools.push_back(named_tool(n));
  r.next_cursor = std::move(next);
  return r;
}

class FakeToolSource : public McpClientTrait {
public:
  // The page answered for a cursor ("" key for the first request: no cursor).
  std::map<std::string, ServiceResult<mcp::ListToolsResult>> pages;
  ServiceResult<mcp::CallToolResult> call_answer = mcp::CallToolResult{};
  // Reads fail unless a test sets an answer, whereas calls succeed with an empty result by
  // default.
  ServiceResult<mcp::ReadResourceResult> read_answer = std::unexpected(ServiceError::transport_closed());
  bool serves_resources = false;
  std::optional<std::string> instructions;
  std::optional<std::string> moim;
  // Empty until something subscribes; a later subscription replaces the sender.
  std::optional<NotificationSender> notify;  // set by subscribe()

  // A request for the first page is recorded as nullopt.
  std::vector<std::optional<std::string>> cursors_asked;
  std::vector<std::string> calls;  // server tool names
  std::vector<std::string> reads;  // resource URIs
  std::vector<std::string> moim_asked;
  std::vector<std::filesystem::path> roots_given;
  ServiceResult<void> roots_answer;
  std::optional<ToolInvocationContext> last_context;
  std::optional<Json> last_arguments;

  async::Task<ServiceResult<mcp::ListToolsResult>> list_tools(std::string, std::optional<std::string> cursor,
                                                              async::CancellationToken) override {
    cursors_asked.push_back(cursor);
    // The "=" keeps an empty cursor apart from a missing one: cursor "" looks up "=", no cursor
    // looks up "". A key without a page is answered as a closed transport.
    auto it = pages.find(cursor ? "=" + *cursor : std::string());
    if (it == pages.end()) co_return std::unexpected(ServiceError::transport_closed());
    co_return it->second;
  }
  async::Task<ServiceResult<mcp::CallToolResult>> call_tool(const ToolInvocationContext& ctx, std::string name,
                                                            std::optional<Json> arguments,
                                                            async::CancellationToken) override {
    calls.push_back(name);
    last_context = ctx;
    last_arguments = std::move(arguments);
    co_return call_answer;
  }
  const mcp::InitializeResult* get_info() const override { return nullptr; }
  std::optional<std::string> get_instructions() const override { return instructions; }
  async::Task<NotificationReceiver> subscribe_notifications() override {
    auto [tx, rx] = async::make_channel<ServerNotification>(notification_subscription_capacity);
    notify = std::move(tx);
    co_return std::move(rx);
  }
  async::Task<ServiceResult<mcp::ReadResourceResult>> read_resource(std::string uri, std::string session_id,
                                                                    async::CancellationToken token) override {
    // With the flag off, the base class answers and the URI is not recorded in reads.
    if (!serves_resources) co_return co_await McpClientTrait::read_resource(uri, session_id, token);
    reads.push_back(uri);
    co_return read_answer;
  }
  async::Task<std::optional<std::string>> get_moim(std::string session_id) override {
    // Recorded even when there is no text to return, so a test can tell that it was asked.
    moim_asked.push_back(session_id);
    co_return moim;
  }
  async::Task<ServiceResult<void>> update_working_dir(std::filesystem::path working_dir) override {
    roots_given.push_back(std::move(working_dir));
    co_return roots_answer;
  }
};

// Pages keyed for FakeToolSource::pages: first() for the request without a cursor.
inline std::string first() { return {}; }
// Builds the key that list_tools looks up: after("p2") is "=p2".
inline std::string after(std::string_view cursor) { return "=" + std::string(cursor); }

// Runs a task on a one-thread runtime and returns its value.
class TestRuntime {
public:
  template <class T>
  T run(async::Task<T> task) {
    // Blocks the calling thread until the task has finished, so the fake's records can be read as
    // soon as this returns.
    return runtime_.block_on(std::move(task));
  }

private:
  async::Runtime runtime_{async::RuntimeOptions{.worker_threads = 1}};
};

}  // namespace tovan::extension_manager::testing
