/*
 * Runs the labelling of tool calls in the background and sends each label to the client as a
 * tool_call_update. The spawn functions check whether there is anything to do and start a task on
 * the connection; the task awaits the label code, which also stores the label, and then sends it.
 * The conversion functions at the end of this path write a chain summary for the client and read a
 * stored one back.
 */
#include "tovan/acp/tool_call_enrichment.hpp"

#include <tovan/acp/server_agent.hpp>
#include <tovan/acp/turn_notifications.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/session/session_manager.hpp>

namespace tovan::acp::server {

namespace {

// The task outlives the call that spawned it, so its coroutine frame owns the agent, connection,
// store and request instead of referring to the caller's.
async::Task<void> title_task(std::shared_ptr<agent::Agent> agent, acp_protocol::ConnectionHandle connection,
                             std::shared_ptr<session::SessionManager> store, std::string session_id,
                             conversation::ToolRequest request) {
  // The request is moved into the labelling call, and the update still has to name the tool call
  // afterwards.
  const std::string id = request.id;
  auto title = co_await tool_call_labels::label_tool_call(std::move(agent), std::move(store), session_id,
                                                          std::move(request));
  // No label means no update, so the client keeps the title it already shows.
  if (!title) co_return;
  Json update = Json::object();
  update["sessionUpdate"] = "tool_call_update";
  update["toolCallId"] = id;
  update["title"] = std::move(*title);
  (void)co_await send_session_update(connection, std::move(session_id), std::move(update));
}

async::Task<void> chain_task(std::shared_ptr<agent::Agent> agent, acp_protocol::ConnectionHandle connection,
                             std::shared_ptr<session::SessionManager> store, std::string session_id,
                             std::vector<conversation::ToolRequest> chain) {
  // A summary belongs to the whole chain but is attached to its first call. Taking front() needs a
  // chain that is not empty, which spawn_tool_chain_summary checks before starting the task.
  const std::string anchor = chain.front().id;
  auto summary = co_await tool_call_labels::summarize_tool_chain(std::move(agent), std::move(store), session_id,
                                                                 std::move(chain));
  if (!summary) co_return;
  auto [key, record] = tool_chain_summary_meta(*summary);
  Json tovan = Json::object();
  tovan[key] = std::move(record);
  Json update = Json::object();
  update["sessionUpdate"] = "tool_call_update";
  update["toolCallId"] = anchor;
  update["_meta"] = Json{{"tovan", std::move(tovan)}};
  (void)co_await send_session_update(connection, std::move(session_id), std::move(update));
}

}  // namespace

std::pair<std::string, Json> tool_chain_summary_meta(const tool_call_labels::ToolChainSummary& summary) {
  return {"toolChainSummary", summary.to_value()};
}

// Looks up the summary that summarize_tool_chain stored in the request's metadata. Metadata that
// is absent, is not an object, lacks the key or holds a malformed record gives nullopt.
std::optional<tool_call_labels::ToolChainSummary> stored_chain_summary(const conversation::ToolRequest& request) {
  if (!request.tool_meta || !request.tool_meta->is_object()) return std::nullopt;
  auto it = request.tool_meta->find(std::string(tool_call_labels::kChainKey));
  if (it == request.tool_meta->end()) return std::nullopt;
  return tool_call_labels::ToolChainSummary::from_value(*it);
}

void spawn_tool_call_title(std::shared_ptr<agent::Agent> agent, const acp_protocol::ConnectionHandle& connection,
                           std::shared_ptr<session::SessionManager> store, std::string session_id,
                           conversation::ToolRequest request) {
  // The task dereferences the agent, so a null one must stop here. The client's label setting is
  // not read in this function.
  if (!agent) return;
  (void)connection.spawn(title_task(std::move(agent), connection, std::move(store), std::move(session_id),
                                    std::move(request)),
                         "acp tool call title");
}

void spawn_tool_chain_summary(const AcpServerAgent& server, std::vector<conversation::ToolRequest> chain,
                              std::shared_ptr<agent::Agent> agent, std::string session_id,
                              const acp_protocol::ConnectionHandle& connection) {
  // The setting may not have been filled in yet, which reads as null and counts the same as false.
  const bool* labels = server.client_tool_call_label_enrichment.get();
  if (!labels || !*labels || chain.empty() || !agent) return;
  (void)connection.spawn(chain_task(std::move(agent), connection, server.session_manager, std::move(session_id),
                                    std::move(chain)),
                         "acp tool chain summary");
}

}  // namespace tovan::acp::server
