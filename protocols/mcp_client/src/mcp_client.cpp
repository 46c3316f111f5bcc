/*
 * Sends the agent's requests to one MCP server and turns the replies into typed results. connect
 * starts the session with a handler that answers the server's own requests. An operation builds a
 * ClientRequest, and send_request adds the agent's metadata, records session and tool call with
 * the handler, sends, and waits. With a server whose revision can reply "input_required", the
 * methods this concerns go through request_with_input, which may take several rounds. client_lock_
 * orders sending, folder changes and closing, but is not held while an answer is awaited.
 */
#include "tovan/mcp_client/mcp_client.hpp"

#include <tovan/async/timer.hpp>
#include <tovan/log/log.hpp>
#include <tovan/mcp_client/agent_meta.hpp>

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"

namespace tovan::mcp_client {

namespace {

// These requests tell the server the session and the working folder but no tool call id. A method
// that is neither listed here nor tools_call gets no agent metadata from send_request, so a new
// method that needs it has to be added.
bool decorated_without_tool_call(std::string_view method) {
  return method == mcp::method::prompts_get || method == mcp::method::prompts_list ||
         method == mcp::method::resources_list || method == mcp::method::resources_read ||
         method == mcp::method::tools_list;
}

std::optional<std::string> working_dir_text(const std::optional<std::filesystem::path>& dir) {
  if (!dir) {
    return std::nullopt;
  }
  std::string text = dir->string();
  // A folder whose name is not Unicode travels without it.
  if (!base::is_valid_utf8(text)) {
    return std::nullopt;
  }
  return text;
}

// The requests that the newest revision may answer with "input_required".
bool asks_for_input(std::string_view method) {
  return method == mcp::method::tools_call || method == mcp::method::resources_read ||
         method == mcp::method::prompts_get;
}

// Counts requests sent, the first included. If the tenth answer still asks for input, its
// questions are put to the handler, but no eleventh request follows and the call ends with
// input_rounds_exceeded.
constexpr std::uint32_t max_input_rounds = 10;

}  // namespace

// The server answers "input_required" with the requests it needs answered; they are put
// to the handler as if the server had sent them, and the request goes again with the
// answers and the server's state. The time-out covers every round; neither it nor a
// cancellation is told to the server.
async::Task<ServiceResult<Json>> McpClient::request_with_input(std::shared_ptr<Service> service,
                                                               ClientRequest request,
                                                               async::CancellationToken cancel_token) {
  // One deadline is set before the first round, and each wait gets only what is left of it. With a
  // limit of 60 s and 45 s spent on earlier rounds and the user's answers, the next wait may last
  // 15 s.
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  Json params = request.params.is_object() ? std::move(request.params) : Json::object();
  for (std::uint32_t round = 0; round < max_input_rounds; ++round) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= std::chrono::nanoseconds::zero()) {
      co_return std::unexpected(ServiceError::timeout(timeout_));
    }
    // A copy is sent because `params` is the base of the next round, which adds the answers to it.
    std::optional<Json> sent = params;
    TOVAN_CO_TRY(auto pending, service->peer->send_request(request.method, std::move(sent)));
    auto answer = co_await service->peer->wait_response(std::move(pending), left, cancel_token, false);
    if (!answer) {
      // This round waited only for `left`, so the error is made anew with the whole limit that the
      // caller knows.
      if (answer.error().kind() == ServiceError::Kind::timeout) {
        co_return std::unexpected(ServiceError::timeout(timeout_));
      }
      co_return answer;
    }
    auto kind = answer->find("resultType");
    // A reply that is no object, or has another resultType or none, is the final one and goes back
    // unchanged.
    if (!answer->is_object() || kind == answer->end() || *kind != "input_required") {
      co_return answer;
    }
    Json responses = Json::object();
    if (auto asks = answer->find("inputRequests"); asks != answer->end() && asks->is_object()) {
      for (auto it = asks->begin(); it != asks->end(); ++it) {
        const Json& ask = it.value();
        mcp::Request inner;
        // The questions come keyed by name and not with request ids, so an id is made from the
        // key: "k1" becomes "input-k1". The answer is filed under the bare key.
        inner.id = mcp::RequestId("input-" + it.key());
        inner.method = ask.value("method", std::string());
        if (auto p = ask.find("params"); p != ask.end()) {
          inner.params = *p;
        }
        // Has to be built before `inner` is moved into the handler on the next line, as it takes
        // the id and the metadata from it.
        mcp::RequestContext ctx{inner.id, mcp::meta_of(inner.params), cancel_token, service->peer};
        // Questions are answered one after the other, and the first error ends the whole request;
        // answers already gathered are then not sent.
        auto got = co_await handler_->handle_request(std::move(inner), std::move(ctx));
        if (!got) {
          co_return std::unexpected(ServiceError::mcp(std::move(got.error())));
        }
        responses[it.key()] = std::move(*got);
      }
    }
    // Only the answers of this round go back, replacing those of the round before. The state is
    // likewise the latest: when the server sends none, the old one is removed so that it is not
    // returned a second time.
    params["inputResponses"] = std::move(responses);
    if (auto state = answer->find("requestState"); state != answer->end()) {
      params["requestState"] = *state;
    } else {
      params.erase("requestState");
    }
  }
  co_return std::unexpected(ServiceError::input_rounds_exceeded(max_input_rounds));
}

async::Task<ServiceResult<std::shared_ptr<McpClient>>> McpClient::connect(async::Executor executor,
                                                                          ConnectParams params) {
  // The handler offers notifications to this list and subscribe_notifications adds to it, so both
  // must share one object.
  auto subscribers = params.subscribers ? params.subscribers : std::make_shared<NotificationSubscribers>();
  // Built from copies, because `params` is still needed below for the transport and the time-outs.
  auto handler = std::make_shared<McpClientHandler>(McpClientHandler::Parts{
      params.client_name, params.working_dir, params.options, subscribers, params.provider, params.action_required,
      params.extension_manager, params.models});
  auto policy = mcp::VersionPolicy::for_version(params.options.protocol_version);
  std::shared_ptr<mcp::ClientHandler> as_client = handler;
  TOVAN_CO_TRY(auto session, co_await mcp::start_client(std::move(executor), std::move(params.transport), std::move(as_client),
                                            std::move(policy), params.handshake_timeout));
  std::shared_ptr<McpClient> client(new McpClient());
  // Requests copy this pointer while they run, and close waits until the copies are gone. Anything
  // that kept a copy for good would keep close from ever returning.
  client->service_ = std::make_shared<Service>(Service{std::move(session.peer)});
  client->handler_ = std::move(handler);
  client->subscribers_ = std::move(subscribers);
  client->server_info_ = std::move(session.server);
  client->timeout_ = params.timeout;
  co_return client;
}

// A destructor cannot await, so it only cancels the peer; close is the way to end the connection
// and wait until it has stopped.
McpClient::~McpClient() {
  if (service_ && service_->peer) {
    service_->peer->cancel();
  }
}

// Gives back the raw JSON reply. The session must be the one the handler already serves, or
// set_session_id throws before anything is sent.
async::Task<ServiceResult<Json>> McpClient::send_request(ClientRequest request, std::string session_id,
                                                         async::CancellationToken cancel_token,
                                                         std::optional<std::string> working_dir,
                                                         std::optional<std::string> tool_call_request_id) {
  if (asks_for_input(request.method)) {
    // Held just long enough to copy service_. From then on the copy tells close that a request is
    // under way; if the block below does not apply, it ends with this scope and the lock is taken
    // again further down.
    auto lock = co_await client_lock_.lock();
    std::shared_ptr<Service> service = service_;
    lock = {};
    if (service->peer->protocol_version() == mcp::protocol_version::input_required) {
      // A tool call still says on whose behalf it runs, and stays registered so that the
      // server's requests during it are tied to it; the other requests go bare.
      ActiveToolCalls::Guard guard;
      if (request.method == mcp::method::tools_call) {
        if (!request.params.is_object()) request.params = Json::object();
        // Written into the parameters and not into request.meta, since request_with_input sends
        // only the parameters. It stays there for all rounds.
        request.params["_meta"] = inject_agent_meta(Json::object(), session_id, working_dir, tool_call_request_id);
      }
      handler_->set_session_id(session_id);
      if (request.method == mcp::method::tools_call && tool_call_request_id && !tool_call_request_id->empty()) {
        guard = handler_->register_active_tool_call(session_id, *tool_call_request_id);
      }
      auto outcome = co_await request_with_input(std::move(service), std::move(request), std::move(cancel_token));
      // The call is over; left registered, it would make a later question in this session look
      // ambiguous or tie it to the wrong call.
      guard.release();
      co_return outcome;
    }
  }
  if (decorated_without_tool_call(request.method)) {
    request.meta = inject_agent_meta(request.meta, session_id, working_dir, std::nullopt);
  } else if (request.method == mcp::method::tools_call) {
    request.meta = inject_agent_meta(request.meta, session_id, working_dir, tool_call_request_id);
  }
  std::optional<std::string> registration;
  if (tool_call_request_id && !tool_call_request_id->empty()) {
    registration = *tool_call_request_id;
  }

  // Session and tool call are recorded before the request goes out, because the server may ask
  // something back as soon as it has it. The lock keeps these steps together and keeps close out
  // until the request is sent.
  auto lock = co_await client_lock_.lock();
  std::shared_ptr<Service> service = service_;
  handler_->set_session_id(session_id);
  ActiveToolCalls::Guard guard;
  if (registration) {
    guard = handler_->register_active_tool_call(session_id, *registration);
  }
  // Without metadata the parameters go as they are, with no empty "_meta" in them.
  if (request.meta.is_object() && !request.meta.empty()) {
    request.params["_meta"] = std::move(request.meta);
  }
  TOVAN_CO_TRY(auto pending, service->peer->send_request(std::move(request.method), std::move(request.params)));
  // Let go before the wait, or every other request and any change of the working folder would
  // stand still until this answer or its time-out.
  lock = {};
  auto outcome = co_await service->peer->wait_response(std::move(pending), timeout_, std::move(cancel_token));
  guard.release();
  co_return outcome;
}

// Sends and decodes in one step. Errors of the request pass through as they are; a reply that does
// not fit T becomes unexpected_response, without the detail of what did not fit.
template <class T>
async::Task<ServiceResult<T>> McpClient::typed(ClientRequest request, std::string session_id,
                                               async::CancellationToken cancel_token,
                                               std::optional<std::string> working_dir,
                                               std::optional<std::string> tool_call_request_id) {
  TOVAN_CO_TRY(auto raw, co_await send_request(std::move(request), std::move(session_id), std::move(cancel_token),
                                   std::move(working_dir), std::move(tool_call_request_id)));
  auto decoded = mcp::read_record<T>(raw);
  if (!decoded) {
    co_return std::unexpected(ServiceError::unexpected_response());
  }
  co_return std::move(*decoded);
}

async::Task<ServiceResult<mcp::ListToolsResult>> McpClient::list_tools(std::string session_id,
                                                                       std::optional<std::string> cursor,
                                                                       async::CancellationToken cancel_token) {
  ClientRequest r{std::string(mcp::method::tools_list), mcp::PaginatedParams{std::move(cursor)}.to_value(), {}};
  co_return co_await typed<mcp::ListToolsResult>(std::move(r), std::move(session_id), std::move(cancel_token));
}

// `ctx` is held by reference, so the caller must keep it alive while the task runs.
async::Task<ServiceResult<mcp::CallToolResult>> McpClient::call_tool(const ToolCallContext& ctx, std::string name,
                                                                     std::optional<Json> arguments,
                                                                     async::CancellationToken cancel_token) {
  ClientRequest r{std::string(mcp::method::tools_call),
                  mcp::CallToolParams{std::move(name), std::move(arguments)}.to_value(), {}};
  std::optional<std::string> tool_call;
  if (ctx.tool_call_request_id && !ctx.tool_call_request_id->empty()) {
    tool_call = ctx.tool_call_request_id;
  }
  co_return co_await typed<mcp::CallToolResult>(std::move(r), ctx.session_id, std::move(cancel_token),
                                                working_dir_text(ctx.working_dir), std::move(tool_call));
}

// The pointer leads into this client and is valid only as long as the client lives; null means the
// session gave no server info.
const mcp::InitializeResult* McpClient::get_info() const { return server_info_ ? &*server_info_ : nullptr; }

async::Task<NotificationReceiver> McpClient::subscribe_notifications() {
  // The subscription starts with the next notification, and earlier ones are not replayed. A
  // reader who lets the channel fill up misses what comes next, or loses the subscription if the
  // list has drop_behind set.
  auto [tx, rx] = async::make_channel<ServerNotification>(notification_channel_capacity);
  {
    std::lock_guard lock(subscribers_->mutex);
    subscribers_->senders.push_back(std::move(tx));
  }
  co_return std::move(rx);
}

async::Task<ServiceResult<mcp::ListResourcesResult>> McpClient::list_resources(std::string session_id,
                                                                               std::optional<std::string> cursor,
                                                                               async::CancellationToken cancel_token) {
  ClientRequest r{std::string(mcp::method::resources_list), mcp::PaginatedParams{std::move(cursor)}.to_value(), {}};
  co_return co_await typed<mcp::ListResourcesResult>(std::move(r), std::move(session_id), std::move(cancel_token));
}

async::Task<ServiceResult<mcp::ReadResourceResult>> McpClient::read_resource(std::string uri, std::string session_id,
                                                                             async::CancellationToken cancel_token) {
  ClientRequest r{std::string(mcp::method::resources_read), Json{{"uri", std::move(uri)}}, {}};
  co_return co_await typed<mcp::ReadResourceResult>(std::move(r), std::move(session_id), std::move(cancel_token));
}

async::Task<ServiceResult<mcp::ListPromptsResult>> McpClient::list_prompts(std::string session_id,
                                                                           std::optional<std::string> cursor,
                                                                           async::CancellationToken cancel_token) {
  ClientRequest r{std::string(mcp::method::prompts_list), mcp::PaginatedParams{std::move(cursor)}.to_value(), {}};
  co_return co_await typed<mcp::ListPromptsResult>(std::move(r), std::move(session_id), std::move(cancel_token));
}

async::Task<ServiceResult<mcp::GetPromptResult>> McpClient::get_prompt(std::string session_id, std::string name,
                                                                       Json arguments,
                                                                       async::CancellationToken cancel_token) {
  Json params = Json::object();
  params["name"] = std::move(name);
  if (arguments.is_object()) {
    params["arguments"] = std::move(arguments);
  }
  ClientRequest r{std::string(mcp::method::prompts_get), std::move(params), {}};
  co_return co_await typed<mcp::GetPromptResult>(std::move(r), std::move(session_id), std::move(cancel_token));
}

async::Task<ServiceResult<mcp::ListResourceTemplatesResult>> McpClient::list_resource_templates(
    std::string session_id, std::optional<std::string> cursor, async::CancellationToken cancel_token) {
  // Goes without agent metadata, as send_request adds none for this method.
  ClientRequest r{std::string(mcp::method::resources_templates_list),
                  mcp::PaginatedParams{std::move(cursor)}.to_value(), {}};
  co_return co_await typed<mcp::ListResourceTemplatesResult>(std::move(r), std::move(session_id),
                                                             std::move(cancel_token));
}

async::Task<ServiceResult<mcp::CompleteResult>> McpClient::complete(std::string session_id, mcp::CompleteParams params,
                                                                    async::CancellationToken cancel_token) {
  ClientRequest r{std::string(mcp::method::completion_complete), params.to_value(), {}};
  co_return co_await typed<mcp::CompleteResult>(std::move(r), std::move(session_id), std::move(cancel_token));
}

async::Task<ServiceResult<void>> McpClient::set_logging_level(std::string session_id, std::string level,
                                                              async::CancellationToken cancel_token) {
  ClientRequest r{std::string(mcp::method::logging_set_level), Json{{"level", std::move(level)}}, {}};
  // Only success or failure counts; the body of the reply is dropped undecoded.
  TOVAN_CO_TRY_VOID(co_await send_request(std::move(r), std::move(session_id), std::move(cancel_token), std::nullopt,
                                   std::nullopt));
  co_return ServiceResult<void>();
}

async::Task<Result<void>> McpClient::close() {
  // Kept until the end, so no request can take a new share of the service while the count below is
  // falling.
  auto lock = co_await client_lock_.lock();
  // Cancelling comes first so that waiting requests end early; otherwise the loop below could last
  // as long as their time-outs.
  service_->peer->cancel();
  // Operations in flight hold their own share of the service; wait until they let go.
  while (service_.use_count() > 1) {
    co_await async::sleep_for(std::chrono::milliseconds(10));
  }
  co_await service_->peer->wait_stopped();
  co_return Result<void>();
}

async::Task<ServiceResult<void>> McpClient::update_working_dir(std::filesystem::path working_dir) {
  auto lock = co_await client_lock_.lock();
  {
    // The inner scope gives up the write lock before the notification is awaited. The server may
    // respond by asking for the roots, and list_roots needs the same lock to read the path.
    auto store = handler_->working_dir();
    std::unique_lock write(store->mutex);
    store->path = std::move(working_dir);
  }
  // The message carries no path: it says that the roots changed, and the server has to ask for
  // them. If sending fails the error is returned, but the new folder stays in place.
  co_return co_await service_->peer->notify(std::string(mcp::method::roots_list_changed));
}

}  // namespace tovan::mcp_client
