/*
 * Carries a script's function calls to the agent's tools and the answers back. The callable from
 * make_tool_callback builds a request and spawns answer_callback, which awaits
 * run_callback_tool_call for the dispatch and the result, then passes the outcome to a Reply. The
 * task owns the Reply, so the script gets an answer even when the task is dropped before sending
 * one. callback_value picks what the script sees from the tool's content.
 */
#include "tovan/code_execution/tool_callback.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include <tovan/extension_manager/extension_manager.hpp>

namespace tovan::code_execution {

namespace {

// Anything short of a non-empty audience list counts as no restriction. An audience of ["user"]
// hides the item, ["user", "assistant"] keeps it.
bool meant_for_model(const Json& item) {
  auto annotations = item.find("annotations");
  if (annotations == item.end() || !annotations->is_object()) return true;
  auto audience = annotations->find("audience");
  if (audience == annotations->end() || !audience->is_array() || audience->empty()) return true;
  for (const auto& role : *audience) {
    if (role.is_string() && role.get_ref<const std::string&>() == "assistant") return true;
  }
  return false;
}

}  // namespace

std::string error_object_text(const mcp::ErrorObject& error) {
  std::string text = fmt::format("{}: {}", error.code, error.message);
  // No space goes before the data: code 5, message bad and data {"a":1} give 5: bad({"a":1}).
  if (error.data) text += "(" + error.data->dump() + ")";
  return text;
}

Json callback_value(const mcp::CallToolResult& result) {
  std::string joined;
  bool first = true;
  if (result.content.is_array()) {
    for (const auto& item : result.content) {
      if (!item.is_object()) continue;
      auto type = item.find("type");
      auto text = item.find("text");
      if (type == item.end() || *type != "text" || text == item.end() || !text->is_string()) continue;
      if (!meant_for_model(item)) continue;
      // The flag, not an empty joined, marks the start, so an empty first text still gets its line
      // feed.
      if (!first) joined += '\n';
      joined += text->get_ref<const std::string&>();
      first = false;
    }
  }
  // Parsed without exceptions. The text 12 becomes a number, while two items 1 and 2 join to two
  // lines that do not parse and stay a string; so does the empty text of a result with no fitting
  // item.
  auto parsed = Json::parse(joined, nullptr, false);
  if (parsed.is_discarded()) return Json(joined);
  return parsed;
}

async::Task<CallbackOutcome> run_callback_tool_call(std::shared_ptr<extension_manager::ExtensionManager> manager,
                                                    mcp_client::ToolCallContext context, mcp::CallToolParams request,
                                                    async::CancellationToken token) {
  auto dispatched = co_await manager->dispatch_tool_call(std::move(request), std::move(context), std::move(token),
                                                         std::nullopt, false);
  if (!dispatched) co_return std::unexpected("Dispatch error: " + error_object_text(dispatched.error()));
  auto outcome = co_await std::move(dispatched->result);
  if (!outcome) co_return std::unexpected("Tool error: " + outcome.error().message);
  co_return callback_value(*outcome);
}

namespace {

// Answers once; dropped unanswered (the task never ran, or was cut short) it reports
// the failed task.
class Reply {
public:
  explicit Reply(code_mode::CallbackDone done) : done_(std::move(done)) {}
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply() {
    if (done_) done_(std::unexpected(std::string("Callback task failed: task was cancelled")));
  }
  void send(CallbackOutcome outcome) {
    // done_ is emptied before the call, so neither a second send nor the destructor answers again.
    // A moved-from callable need not test as empty, hence the explicit null.
    auto done = std::move(done_);
    done_ = nullptr;
    if (done) done(std::move(outcome));
  }

private:
  code_mode::CallbackDone done_;
};

async::Task<void> answer_callback(std::shared_ptr<extension_manager::ExtensionManager> manager,
                                  mcp_client::ToolCallContext context, mcp::CallToolParams request,
                                  async::CancellationToken token, std::shared_ptr<Reply> reply) {
  CallbackOutcome outcome = std::unexpected(std::string());
  // system_error derives from std::exception, so its handler has to stand first for a cancellation
  // to be told apart from other failures.
  try {
    outcome = co_await run_callback_tool_call(std::move(manager), std::move(context), std::move(request),
                                              std::move(token));
  } catch (const boost::system::system_error& e) {
    outcome = std::unexpected(e.code() == boost::asio::error::operation_aborted
                                  ? std::string("Callback task failed: task was cancelled")
                                  : std::string("Callback task failed: task panicked: ") + e.what());
  } catch (const std::exception& e) {
    outcome = std::unexpected(std::string("Callback task failed: task panicked: ") + e.what());
  }
  reply->send(std::move(outcome));
}

}  // namespace

code_mode::ToolCallback make_tool_callback(async::Executor agent_executor, mcp_client::ToolCallContext context,
                                           std::string tool_name,
                                           std::shared_ptr<extension_manager::ExtensionManager> manager,
                                           async::CancellationToken token) {
  return [executor = std::move(agent_executor), context = std::move(context), name = std::move(tool_name),
          manager = std::move(manager), token = std::move(token)](std::optional<Json> arguments,
                                                                  code_mode::CallbackDone done) {
    mcp::CallToolParams request;
    request.name = name;
    // Arguments that are not an object are dropped, and the tool is called without any.
    if (arguments && arguments->is_object()) request.arguments = std::move(*arguments);
    auto reply = std::make_shared<Reply>(std::move(done));
    // The callable may be invoked many times, so manager, context and token are copied for each
    // call; the reply is moved, which leaves the task its sole owner.
    auto task = answer_callback(manager, context, std::move(request), token, std::move(reply));
    async::spawn(executor, std::move(task), "code mode tool call");
  };
}

}  // namespace tovan::code_execution
