/*
 * Runs one prompt turn of an ACP session, from the client's prompt blocks to the final stop reason
 * and usage. prompt() finds the agent, registers a run in the server's active_runs, announces it,
 * starts the reply and passes the stream to forward_reply_stream, which turns agent events into
 * client updates. The run is then cleared before usage is sent and the answer built. steer() joins
 * a running turn from outside: it looks the run up in the same map and queues an extra message on
 * its agent. The map is shared, so it is read and changed under its mutex.
 */
#include "tovan/acp/prompt_turn.hpp"

#include <fstream>
#include <sstream>
#include <unordered_map>

#include <boost/asio/this_coro.hpp>

#include <tovan/acp/message_payloads.hpp>
#include <tovan/acp/permission_request.hpp>
#include <tovan/acp/session_agent.hpp>
#include <tovan/acp/tool_call_batches.hpp>
#include <tovan/acp/tool_call_payloads.hpp>
#include <tovan/acp/turn_notifications.hpp>
#include <tovan/acp/usage_updates.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/log/log.hpp>
#include <tovan/os/random.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/tokens/context_limit.hpp>

namespace tovan::acp::server {

namespace {

constexpr std::string_view target = "tovan::acp::server";

using conversation::Message;
using conversation::MessageContent;
using conversation::Role;

using Sent = std::expected<void, Error>;

// A cell that has not been set yet counts as false, so optional client features stay off until
// they are known to be wanted.
bool flag(const async::SetOnce<bool>& cell) {
  const bool* v = cell.get();
  return v && *v;
}

std::optional<conversation::Annotations> annotations_from(const Value& block) {
  auto it = block.find("annotations");
  if (it == block.end() || !it->is_object()) return std::nullopt;
  conversation::Annotations out;
  if (auto a = it->find("audience"); a != it->end() && a->is_array()) {
    // Unknown roles are skipped: ["user", "robot"] gives just User. An array without a known role
    // still sets an empty audience, which differs from having none.
    std::vector<Role> roles;
    for (const auto& r : *a) {
      if (r == "user") roles.push_back(Role::User);
      else if (r == "assistant") roles.push_back(Role::Assistant);
    }
    out.audience = std::move(roles);
  }
  if (auto p = it->find("priority"); p != it->end() && p->is_number()) out.priority = p->get<float>();
  if (auto l = it->find("lastModified"); l != it->end() && l->is_string()) out.last_modified = l->get<std::string>();
  return out;
}

// A missing member and one of another type look the same to the caller, which chooses between
// dropping the block and using an empty string.
std::optional<std::string> string_member(const Value& object, std::string_view key) {
  auto it = object.find(std::string(key));
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // A value no digit can have, so the caller can test for failure with a sign check.
  return -1;
}

// The local path of a "file:" URL ("file:///p", "file://localhost/p"); nothing for
// another scheme or a bad escape.
std::optional<std::string> file_url_path(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  if (!uri.starts_with(scheme)) return std::nullopt;
  uri.remove_prefix(scheme.size());
  if (uri.starts_with("localhost/")) uri.remove_prefix(std::string_view("localhost").size());
  if (!uri.starts_with('/')) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < uri.size(); ++i) {
    if (uri[i] != '%') {
      out.push_back(uri[i]);
      continue;
    }
    // The bounds are tested before each digit is read, so an escape cut short at the end, such as
    // "%4", gives -1 and not a read past the view. For "%2F" the digits are 2 and 15, and 2 * 16 +
    // 15 = 47 is the slash.
    int hi = i + 1 < uri.size() ? hex_value(uri[i + 1]) : -1;
    int lo = i + 2 < uri.size() ? hex_value(uri[i + 2]) : -1;
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Skips the two digits; the loop's own increment skips the percent sign.
    i += 2;
  }
  return out;
}

// Gives nothing when the file cannot be opened, and the caller then describes the link instead. An
// empty file gives an empty string, so it is still inlined.
std::optional<std::string> read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(text).str();
}

// A block that is malformed or of an unsupported type yields nothing, and the caller leaves it out
// without failing the prompt. Resource links are more lenient: a missing uri or name is replaced
// by an empty string.
std::optional<MessageContent> prompt_item(const Value& block) {
  if (!block.is_object()) return std::nullopt;
  auto type = string_member(block, "type");
  if (!type) return std::nullopt;
  if (*type == "text") {
    auto text = string_member(block, "text");
    if (!text) return std::nullopt;
    return conversation::TextContent{std::move(*text), std::nullopt, annotations_from(block)};
  }
  if (*type == "image") {
    auto data = string_member(block, "data");
    auto mime = string_member(block, "mimeType");
    if (!data || !mime) return std::nullopt;
    return conversation::ImageContent{std::move(*data), std::move(*mime), std::nullopt, annotations_from(block)};
  }
  if (*type == "resource_link") {
    auto uri = string_member(block, "uri").value_or("");
    auto name = string_member(block, "name").value_or("");
    // Both steps must succeed for the content to be inlined. A web address, a bad escape or a file
    // that does not open falls through to the block that only names the link.
    if (auto path = file_url_path(uri)) {
      if (auto text = read_text_file(*path)) {
        return conversation::text_content("\n\n# " + *path + "\n```\n" + *text + "\n```");
      }
    }
    Value link = Value::object();
    link["name"] = name;
    link["uri"] = uri;
    return conversation::text_content("\n\n--- Resource link (not inlined) ---\n" + conversation::compact_json(link) +
                                      "\n---");
  }
  if (*type == "resource") {
    auto it = block.find("resource");
    if (it == block.end() || !it->is_object()) return std::nullopt;
    auto text = string_member(*it, "text");
    if (!text) return std::nullopt;  // a blob has no text form
    auto uri = string_member(*it, "uri").value_or("");
    return conversation::text_content("--- Resource: " + uri + " ---\n" + *text + "\n---\n");
  }
  return std::nullopt;
}


// Ends the run when the prompt handler lets go of it, however it ends: the token is
// cancelled and the entry removed (when it is still this run) by a task of its own.
class ActiveRunGuard {
public:
  // Everything is held by value, because the clean-up may run after the handler's own variables
  // are gone.
  ActiveRunGuard(async::Executor executor, std::shared_ptr<Locked<ActiveRuns>> runs, std::string session_id,
                 std::string run_id, async::CancellationSource token)
      : executor_(std::move(executor)),
        runs_(std::move(runs)),
        session_id_(std::move(session_id)),
        run_id_(std::move(run_id)),
        token_(std::move(token)) {}
  // Not copyable: destroying a copy would cancel the token and start a clean-up while the run was
  // still going on.
  ActiveRunGuard(const ActiveRunGuard&) = delete;
  ActiveRunGuard& operator=(const ActiveRunGuard&) = delete;
  // A destructor cannot await the mutex, so the removal is spawned. The members are moved into the
  // task's own parameters, which leaves it independent of this object. The token is cancelled
  // first, so work still watching it is told to stop without waiting for the lock.
  ~ActiveRunGuard() {
    token_.cancel();
    async::spawn(executor_, remove_run(std::move(runs_), std::move(session_id_), std::move(run_id_)),
                 "acp active run clean-up");
  }

private:
  static async::Task<void> remove_run(std::shared_ptr<Locked<ActiveRuns>> runs, std::string session_id,
                                      std::string run_id) {
    // Declared outside the locked block, so that if this is the last reference, the agent is
    // destroyed after the mutex has been released.
    std::shared_ptr<agent::Agent> agent;
    {
      auto lock = co_await runs->mutex.lock();
      auto it = runs->value.find(session_id);
      // By the time this task gets the lock, the session may have a newer run. Comparing the id
      // keeps that run in place; when prompt() has already cleared its own, nothing is found and
      // nothing happens.
      if (it != runs->value.end() && it->second.run_id == run_id) {
        agent = std::move(it->second.agent);
        runs->value.erase(it);
      }
    }
  }

  async::Executor executor_;
  std::shared_ptr<Locked<ActiveRuns>> runs_;
  std::string session_id_;
  std::string run_id_;
  async::CancellationSource token_;
};

// A boolean at tovan.unrolledAgentLoop decides for this request, false included. If it is missing
// or of another type, the agent's general setting applies.
bool unrolled_loop(const std::optional<Value>& meta) {
  if (meta && meta->is_object()) {
    auto tovan = meta->find("tovan");
    if (tovan != meta->end() && tovan->is_object()) {
      auto flag_it = tovan->find("unrolledAgentLoop");
      if (flag_it != tovan->end() && flag_it->is_boolean()) return flag_it->get<bool>();
    }
  }
  return agent::state_machine_enabled();
}

// Chains of at least two tool calls are summarised only for clients that asked for
// labels; the summariser is not built, so a finished chain is dropped.
void hand_over_finished_batch(AcpServerAgent& server, std::optional<ToolCallBatches::Requests> batch,
                              const std::string& session_id) {
  if (!batch || !flag(server.client_tool_call_label_enrichment)) return;
  log::debug(target, "tool chain finished", {{"session_id", session_id}, {"count", batch->size()}});
}

// The lock covers the lookup alone, so the answer describes that moment; the session can still go
// away afterwards.
async::Task<bool> session_known(AcpServerAgent& server, const std::string& session_id) {
  auto lock = co_await server.sessions->mutex.lock();
  co_return server.sessions->value.contains(session_id);
}

// The local provider takes a while to load its model; the client is told why.
async::Task<Sent> send_local_model_notice(AcpServerAgent& server, const ConnectionHandle& connection,
                                          const std::string& session_id, const agent::Agent& agent) {
  auto provider = agent.provider();
  // No provider counts as success here, since the notice is only informative.
  if (!provider || (*provider)->get_name() != "local") co_return Sent{};
  std::string model = "local model";
  auto config = co_await agent.resolve_model_config(session_id);
  // A failed lookup or an empty model name keeps the generic wording, so neither stops the prompt.
  if (config && !config->model_name.empty()) model = config->model_name;
  co_return co_await send_status_notice(connection, flag(server.client_custom_notifications), session_id,
                                        "Loading local model " + model + "...");
}

}  // namespace

// The content can come back empty, either because the prompt is not an array or because no block
// could be converted. Callers that need content have to check, as steer() does.
conversation::Message prompt_to_message(const Value& prompt) {
  Message message = Message::user();
  message.created = conversation::now_seconds();
  if (!prompt.is_array()) return message;
  for (const auto& block : prompt) {
    if (auto item = prompt_item(block)) message.content.push_back(std::move(*item));
  }
  return message;
}

async::Task<std::expected<void, Error>> send_active_run_status(const ConnectionHandle& connection,
                                                               std::string session_id,
                                                               std::optional<std::string> run_id) {
  Value update = Value::object();
  update["sessionUpdate"] = "session_info_update";
  // Without a run the id is sent as an explicit null, which is how the client learns that the
  // earlier one is over.
  update["_meta"] = Value{{"tovan", Value{{"activeRunId", run_id ? Value(*run_id) : Value()}}}};
  co_return co_await send_session_update(connection, std::move(session_id), std::move(update));
}

async::Task<std::expected<void, Error>> register_run(AcpServerAgent& server, std::string session_id,
                                                     std::string run_id, async::CancellationSource token,
                                                     std::shared_ptr<agent::Agent> agent) {
  bool closed = false;
  {
    // This lock is released before the one on active_runs is taken, so the two are not held
    // together and cannot be caught in a deadlock with each other here.
    auto lock = co_await server.closed_sessions->mutex.lock();
    closed = server.closed_sessions->value.contains(session_id);
  }
  if (closed) co_return std::unexpected(session_not_found(session_id));
  auto lock = co_await server.active_runs->mutex.lock();
  // Tested with active_runs locked, so the test and the insertion below are a single step to other
  // holders of that lock.
  if (server.cancel_token.is_cancelled()) {
    token.cancel();
    co_return std::unexpected(invalid_request(Value("ACP is shutting down")));
  }
  auto& runs = server.active_runs->value;
  // A session has at most one run. The second prompt is refused, not queued, and its error names
  // the run in progress so that the client can steer it. The check also means that emplace() below
  // finds the key free.
  if (auto it = runs.find(session_id); it != runs.end()) {
    co_return std::unexpected(invalid_params(
        Value("session already has active run `" + it->second.run_id + "`; use _tovan/unstable/session/steer")));
  }
  runs.emplace(session_id, ActiveRun{std::move(run_id), std::move(token), std::move(agent)});
  co_return std::expected<void, Error>{};
}

// Ends in one of two ways: a TurnEnd when the stream runs out or is cancelled, or an error when
// the stream, a message or a send fails. It does not clear the run; prompt() does that for both.
async::Task<std::expected<TurnEnd, Error>> forward_reply_stream(AcpServerAgent& server, ConnectionHandle connection,
                                                                std::string session_id,
                                                                std::shared_ptr<agent::Agent> agent,
                                                                async::CancellationSource token,
                                                                agent::ReplyStream stream) {
  // Requests are kept by id for the whole turn, because a response usually arrives in a later
  // message than its request and its update is built from both.
  std::unordered_map<std::string, conversation::ToolRequest> tool_requests;
  ToolCallBatches batches;
  const PermissionContext permission_context{session_id, agent, token};
  const bool custom = flag(server.client_custom_notifications);
  const bool labels = flag(server.client_tool_call_label_enrichment);
  TurnEnd end;

  while (true) {
    auto item = co_await stream.next();
    if (!item) break;
    // Looked at before the item itself, so an error that arrives once the run is cancelled ends
    // the turn as cancelled and not as a failure.
    if (token.is_cancelled()) {
      end.cancelled = true;
      break;
    }
    if (!*item) {
      co_return std::unexpected(internal_error(Value("Error in agent response stream: " + item->error().message())));
    }
    agent::AgentEvent& event = **item;
    if (auto* usage = std::get_if<agent::SessionMetrics>(&event)) {
      auto sent = co_await forward_message_usage(connection, session_id, custom, *usage);
      if (!sent) co_return std::unexpected(std::move(sent.error()));
      continue;
    }
    if (auto* notification = std::get_if<agent::McpNotification>(&event)) {
      auto sent = co_await forward_mcp_notification(connection, session_id, *notification);
      if (!sent) co_return std::unexpected(std::move(sent.error()));
      continue;
    }
    auto* message_event = std::get_if<agent::MessageEvent>(&event);
    if (!message_event) continue;
    Message& message = message_event->message;
    if (message.role == Role::Assistant) {
      // The latest assistant message decides: if one hits the limit and another follows that does
      // not, the turn ends with "end_turn".
      end.stop_reason = message.metadata.output_token_limit_reached ? "max_tokens" : "end_turn";
    }
    // Asked again for each message, because the session may be removed while the stream is
    // running.
    if (!co_await session_known(server, session_id)) {
      co_return std::unexpected(invalid_params(Value("Session not found: " + session_id)));
    }
    apply_output_limit_fallback(message);

    for (const MessageContent& content : message.content) {
      // Ends the turn at once, but the items ahead of this one in the message have already been
      // sent.
      if (auto error = turn_error_from_content(content)) co_return std::unexpected(std::move(*error));
      // Starts out as success, so content that matches no branch below is passed over quietly.
      Sent sent;
      if (auto chunk = chunk_item(content, message)) {
        sent = co_await send_session_update(connection, session_id, content_chunk_with_meta(*chunk, message));
        // Visible output between tool calls ends the open chain; an error chunk is sent but leaves
        // the chain open.
        if (!std::holds_alternative<conversation::ErrorContent>(content)) {
          hand_over_finished_batch(server, batches.close_open_batch(), session_id);
        }
      } else if (const auto* request = std::get_if<conversation::ToolRequest>(&content)) {
        // A copy is stored, as the message belongs to the current event and is gone on the next
        // round. A repeated id replaces the earlier request.
        tool_requests.insert_or_assign(request->id, *request);
        sent = co_await send_session_update(connection, session_id, build_tool_call(*request, message, labels));
        batches.add_request(*request);
      } else if (const auto* response = std::get_if<conversation::ToolResponse>(&content)) {
        auto known = tool_requests.find(response->id);
        // A response whose request was not seen in this turn is still forwarded, with a null
        // pointer in place of the request.
        const conversation::ToolRequest* matching = known == tool_requests.end() ? nullptr : &known->second;
        sent = co_await send_session_update(connection, session_id, build_tool_call_update(*response, matching, false));
        hand_over_finished_batch(server, batches.mark_answered(response->id), session_id);
      } else if (const auto* action = std::get_if<conversation::ActionRequired>(&content)) {
        if (const auto* confirmation = std::get_if<conversation::ToolConfirmation>(&action->data)) {
          // Called without co_await, unlike the other sends, so the loop does not suspend here and
          // sent holds just the immediate result.
          sent = request_tool_permission(connection, *confirmation, permission_context);
        } else if (const auto* elicitation = std::get_if<conversation::Elicitation>(&action->data)) {
          sent = co_await forward_elicitation(server, agent, session_id, *elicitation);
        }
      } else if (const auto* notice = std::get_if<conversation::SystemNotificationContent>(&content)) {
        sent = co_await forward_system_notification(connection, custom, session_id, *notice);
      }
      if (!sent) co_return std::unexpected(std::move(sent.error()));
    }
  }
  // Catches a cancellation that made the stream end without another item, which the check inside
  // the loop cannot see.
  if (token.is_cancelled()) end.cancelled = true;
  // A turn that ends on tool calls may still have an open chain, since no later chunk came to
  // close it. After a cancellation it is left alone.
  if (!end.cancelled) hand_over_finished_batch(server, batches.close_open_batch(), session_id);
  co_return end;
}

async::Task<std::expected<session::Session, Error>> update_usage_after_turn(AcpServerAgent& server,
                                                                            ConnectionHandle connection,
                                                                            std::string session_id,
                                                                            std::shared_ptr<agent::Agent> agent) {
  // Read afresh from the store, so that the numbers include what the turn has just recorded. The
  // same session is returned at the end, which saves prompt() another load.
  auto stored = co_await server.session_manager->get_session(session_id, false);
  if (!stored) co_return std::unexpected(internal_error_with_context("Failed to load session", stored.error().message));
  auto provider = agent->provider();
  if (!provider) {
    co_return std::unexpected(internal_error_with_context("Failed to resolve session provider", provider.error().message()));
  }
  if (!stored->model_config) co_return std::unexpected(internal_error(Value("Session has no model")));
  auto limit = co_await tokens::configured_context_limit(**provider, stored->model_config->model_name);
  if (!limit) {
    co_return std::unexpected(internal_error_with_context("Failed to resolve context limit", limit.error().message()));
  }
  UsageUpdates updates = build_usage_updates(*stored, *limit);
  // The custom update goes only to clients that asked for it, and ahead of the protocol's own. If
  // it fails, the second one is not sent.
  if (flag(server.client_custom_notifications)) {
    auto sent = co_await send_tovan_update(connection, session_id, std::move(updates.tovan));
    if (!sent) co_return std::unexpected(std::move(sent.error()));
  }
  auto sent = co_await send_session_update(connection, session_id, std::move(updates.protocol));
  if (!sent) co_return std::unexpected(std::move(sent.error()));
  co_return std::move(*stored);
}

async::Task<std::expected<Value, Error>> prompt(std::shared_ptr<AcpServerAgent> server, PromptRequest request,
                                                ConnectionHandle connection) {
  const std::string session_id = request.session_id;
  const std::string run_id = "run_" + os::uuid_v4();
  // Copies of this token go to the run entry, the guard and the reply loop. The checks below rely
  // on a cancellation through one copy showing in the others.
  async::CancellationSource token;

  auto found = co_await server->get_session_agent(session_id);
  if (!found) co_return std::unexpected(std::move(found.error()));
  std::shared_ptr<agent::Agent> agent = std::move(*found);

  // Registration comes before the first message to the client, so a refused prompt announces
  // nothing.
  auto registered = co_await register_run(*server, session_id, run_id, token, agent);
  if (!registered) co_return std::unexpected(std::move(registered.error()));
  auto executor = co_await boost::asio::this_coro::executor;
  // Created only once registration has succeeded. The normal paths clear the run themselves and
  // can wait for it; the guard is for exits that do not get that far, and on the others its
  // removal finds no entry with this id.
  ActiveRunGuard guard(executor, server->active_runs, session_id, run_id, token);

  // Once registered, the run can be reached through the map, so it may have been cancelled
  // already. That is answered as a normal result with stop reason "cancelled", not as an error.
  if (token.is_cancelled()) {
    co_await server->clear_active_run(session_id, run_id);
    auto cleared = co_await send_active_run_status(connection, session_id, std::nullopt);
    if (!cleared) co_return std::unexpected(std::move(cleared.error()));
    co_return Value{{"stopReason", "cancelled"}};
  }
  auto announced = co_await send_active_run_status(connection, session_id, run_id);
  if (!announced) {
    // No closing status is sent here, as the opening one has just failed on the same connection.
    co_await server->clear_active_run(session_id, run_id);
    co_return std::unexpected(std::move(announced.error()));
  }
  auto notice = co_await send_local_model_notice(*server, connection, session_id, *agent);
  if (!notice) {
    co_await server->clear_active_run(session_id, run_id);
    (void)co_await send_active_run_status(connection, session_id, std::nullopt);
    co_return std::unexpected(std::move(notice.error()));
  }

  Message message = prompt_to_message(request.prompt);
  agent::SessionConfig config;
  config.id = session_id;
  auto stream = co_await agent->reply(std::move(message), std::move(config), token.token(), unrolled_loop(request.meta));
  if (!stream) {
    // The run is cleared and the client told so before the error is returned. The result of that
    // status update is ignored, so it cannot hide the reason the reply failed.
    co_await server->clear_active_run(session_id, run_id);
    (void)co_await send_active_run_status(connection, session_id, std::nullopt);
    co_return std::unexpected(internal_error(Value("Error getting agent reply: " + stream.error().message())));
  }
  auto turn = co_await forward_reply_stream(*server, connection, session_id, agent, token, std::move(*stream));

  // Done before the turn's own result is looked at, so a failed turn also leaves the session free
  // for the next prompt. If the status update fails too, its error is the one returned.
  co_await server->clear_active_run(session_id, run_id);
  auto cleared = co_await send_active_run_status(connection, session_id, std::nullopt);
  if (!cleared) co_return std::unexpected(std::move(cleared.error()));
  if (!turn) co_return std::unexpected(std::move(turn.error()));

  // Runs for cancelled turns too, and after the run has been cleared. An error here therefore
  // fails the request even though the reply was already delivered.
  auto stored = co_await update_usage_after_turn(*server, connection, session_id, agent);
  if (!stored) co_return std::unexpected(std::move(stored.error()));

  Value answer = Value::object();
  // Cancellation takes precedence over the reason recorded from the last assistant message.
  answer["stopReason"] = turn->cancelled ? std::string("cancelled") : turn->stop_reason;
  if (auto usage = prompt_usage(*stored)) answer["usage"] = std::move(*usage);
  co_return answer;
}

// The caller names the run it means to steer, so a message meant for a turn that has just ended
// does not land in the next one.
async::Task<std::expected<Value, Error>> steer(AcpServerAgent& server, SteerSessionRequest request) {
  if (request.prompt.empty()) co_return std::unexpected(invalid_params(Value("prompt must not be empty")));
  if (request.expected_run_id.empty()) {
    co_return std::unexpected(invalid_params(Value("expectedRunId must not be empty")));
  }
  std::string run_id;
  std::shared_ptr<agent::Agent> agent;
  {
    // The id and the agent are copied out under the lock, which is released before anything else
    // is awaited. The shared pointer keeps the agent alive even if the run is removed meanwhile.
    auto lock = co_await server.active_runs->mutex.lock();
    auto& runs = server.active_runs->value;
    auto it = runs.find(request.session_id);
    if (it == runs.end()) co_return std::unexpected(invalid_params(Value("no active run to steer")));
    if (it->second.run_id != request.expected_run_id) {
      // Both ids are sent as separate members besides the text, so the client can pick up the
      // actual run without parsing the message.
      Value data = Value::object();
      data["message"] = "expected active run id `" + request.expected_run_id + "` but found `" + it->second.run_id + "`";
      data["expectedRunId"] = request.expected_run_id;
      data["actualRunId"] = it->second.run_id;
      co_return std::unexpected(invalid_params(std::move(data)));
    }
    run_id = it->second.run_id;
    agent = it->second.agent;
  }
  Message message = prompt_to_message(request.prompt);
  // A list that is not empty can still convert to nothing, for instance one holding just a
  // resource without text; queuing it would give the agent an empty message.
  if (message.content.empty()) co_return std::unexpected(invalid_params(Value("prompt must contain steerable content")));
  const std::string message_id = "steer_" + os::uuid_v4();
  // Set before the message is moved into the queue. The same id goes into the notification and the
  // answer, so the client can match them.
  message.id = message_id;
  auto queue = co_await agent->steering_queue(request.session_id);
  co_await queue->push(std::move(message));
  // The message is already queued by now, so the notification is a courtesy: without a connection
  // it is skipped, and a failed send does not fail the request.
  if (const ConnectionHandle* connection = server.client_connection.get()) {
    Value update = Value::object();
    update["sessionUpdate"] = "session_info_update";
    update["_meta"] = Value{{"tovan", Value{{"queuedSteer", Value{{"messageId", message_id}, {"runId", run_id}}}}}};
    (void)co_await send_session_update(*connection, request.session_id, std::move(update));
  }
  co_return SteerSessionResponse{run_id, message_id}.to_value();
}

}  // namespace tovan::acp::server
