#include "client_loop.hpp"

#include "json_members.hpp"
#include "session_update.hpp"

#include <csignal>
#include <sys/types.h>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include <tovan/acp_agent/log_target.hpp>
#include <tovan/acp_protocol/connection.hpp>
#include <tovan/async/runtime.hpp>
#include <tovan/log/log.hpp>
#include <tovan/mcp/child_process_transport.hpp>
#include <tovan/os/environment.hpp>

namespace tovan::acp_agent {

struct ClientControl {
  async::CancellationSource stop;
  // Touched on the client thread only.
  std::optional<pid_t> agent_pid;
  bool agent_running = false;

  std::promise<void> done;
  std::shared_future<void> finished = done.get_future().share();
  bool done_set = false;

  // Stops the connection, whose wind-down closes the agent's input and ends it the gentle
  // way (`mcp::end_child`): the agent's own exit clean-up runs.
  void end_agent() { stop.cancel(); }
  // The last resort for an agent whose connection does not wind down: kills its process
  // group while its child is unreaped (so the id is still ours).
  void kill_agent() {
    if (agent_running && agent_pid) ::kill(-*agent_pid, SIGKILL);
  }
  void mark_done() {
    if (!done_set) {
      done_set = true;
      done.set_value();
    }
  }
};

namespace {

namespace asio = boost::asio;
using Modes = AgentModes;

// Marks the body finished however its frame ends, also when the runtime destroys it.
struct DoneGuard {
  std::shared_ptr<ClientControl> control;
  ~DoneGuard() {
    if (control) control->mark_done();
  }
};

// The servers the agent can use: stdio always, http only when it says so, never sse.
Json build_mcp_servers(const std::vector<Json>& configured, const Json& capabilities) {
  const Json* http = member(capabilities, "http");
  const bool takes_http = http && http->is_boolean() && http->get<bool>();
  Json out = Json::array();
  for (const auto& server : configured) {
    const std::string type = text_of(server, "type");
    if (type == "http") {
      if (!takes_http) {
        log::debug(kLogTarget, "skipping HTTP server, agent lacks capability", {{"name", text_of(server, "name")}});
        continue;
      }
    } else if (type == "sse") {
      log::debug(kLogTarget, "skipping SSE server, unsupported", {{"name", text_of(server, "name")}});
      continue;
    }
    out.push_back(server);
  }
  return out;
}

// Hands the agent's question to the running prompt and answers with what it decided.
async::Task<void> answer_permission(std::shared_ptr<SharedCells> cells, std::optional<Json> params,
                                    acp_protocol::Responder responder) {
  auto made = async::make_oneshot<Json>();
  auto tx = std::move(made.first);
  auto rx = std::move(made.second);
  auto reply = std::make_shared<async::OneshotSender<Json>>(std::move(tx));
  bool offered = false;
  {
    std::lock_guard lock(cells->route_mutex);
    if (cells->prompt_route) {
      offered = cells->prompt_route->try_send(PermissionAsk{params.value_or(Json::object()), reply}).has_value();
    }
  }
  reply.reset();
  if (!offered) {
    (void)co_await responder.respond_error(acp_protocol::internal_error());
    co_return;
  }
  auto answer = co_await rx.receive();
  Json response = Json::object();
  if (answer) {
    response = std::move(*answer);
  } else {
    response["outcome"] = Json{{"outcome", "cancelled"}};
  }
  (void)co_await responder.respond(std::move(response));
}

Json session_only(const std::string& id) {
  Json params = Json::object();
  params["sessionId"] = id;
  return params;
}

Json initialize_params() {
  Json fs = Json::object();
  fs["readTextFile"] = false;
  fs["writeTextFile"] = false;
  Json caps = Json::object();
  caps["fs"] = std::move(fs);
  caps["terminal"] = false;
  Json params = Json::object();
  params["protocolVersion"] = 1;
  params["clientCapabilities"] = std::move(caps);
  return params;
}

Json option_params(const std::string& session, const std::string& option, const std::string& value) {
  Json p = session_only(session);
  p["configId"] = option;
  p["value"] = value;
  return p;
}
Json mode_params(const std::string& session, const std::string& mode) {
  Json p = session_only(session);
  p["modeId"] = mode;
  return p;
}
Json prompt_params(const std::string& session, Json prompt) {
  Json p = session_only(session);
  p["prompt"] = std::move(prompt);
  return p;
}
Json load_response(const std::string& session, const Json& loaded) {
  Json response = session_only(session);
  for (const char* key : {"modes", "configOptions", "_meta"}) {
    if (const Json* v = member(loaded, key)) response[key] = *v;
  }
  return response;
}

void log_close_failure(std::string_view message, const std::string& id, const acp_protocol::Error& error) {
  log::debug(kLogTarget, message, {{"method", "session/close"}, {"session_id", id}, {"error", agent_error_text(error)}});
}

template <class T>
void deliver(async::OneshotSender<T>& reply, T value, std::string_view method) {
  if (!std::move(reply).send(std::move(value))) {
    log::debug(kLogTarget, "response not delivered", {{"method", std::string(method)}});
  }
}

class Connection {
public:
  Connection(acp_protocol::ConnectionHandle handle, AcpProviderConfig config, std::shared_ptr<SharedCells> cells,
             std::shared_ptr<ClientControl> control)
      : handle_(std::move(handle)), config_(std::move(config)), cells_(std::move(cells)),
        control_(std::move(control)) {}

  async::Task<void> run(CommandReceiver commands, async::OneshotSender<AgentResult<Json>> init) {
    auto initialized = co_await handle_.request("initialize", initialize_params());
    if (!initialized) {
      deliver(init, AgentResult<Json>(std::unexpected(failed("initialize", initialized.error()))), "initialize");
      end("initialize failed");
      co_return;
    }
    const Json* caps = member(*initialized, "agentCapabilities");
    if (caps) {
      const Json* session_caps = member(*caps, "sessionCapabilities");
      supports_close_ = session_caps && session_caps->is_object() && session_caps->contains("close");
      const Json* load = member(*caps, "loadSession");
      supports_load_ = load && load->is_boolean() && load->get<bool>();
      if (const Json* mcp = member(*caps, "mcpCapabilities")) mcp_capabilities_ = *mcp;
    }
    deliver(init, AgentResult<Json>(std::move(*initialized)), "initialize");

    while (true) {
      auto command = co_await commands.receive();
      if (!command) break;
      bool go_on = co_await serve_command(*command);
      if (!go_on) co_return;
    }
    if (supports_close_ && !supports_load_) {
      for (const auto& id : open_sessions_) {
        auto closed = co_await handle_.request("session/close", session_only(id));
        if (!closed) log_close_failure("failed on shutdown", id, closed.error());
      }
    }
    end(std::string_view());
  }

private:
  async::Task<bool> serve_command(AcpCommand& command) {
    if (auto* c = std::get_if<NewSessionCommand>(&command)) co_return co_await serve(*c);
    if (auto* c = std::get_if<LoadSessionCommand>(&command)) co_return co_await serve(*c);
    if (auto* c = std::get_if<CloseSessionCommand>(&command)) co_return co_await serve(*c);
    if (auto* c = std::get_if<SetModeCommand>(&command)) co_return co_await serve(*c);
    if (auto* c = std::get_if<SetConfigOptionCommand>(&command)) co_return co_await serve(*c);
    co_return co_await serve(std::get<PromptCommand>(command));
  }

  static AgentError failed(std::string_view method, const acp_protocol::Error& e) {
    return AgentError{fmt::format("ACP {} failed: {}", method, agent_error_text(e)), e};
  }

  void end(std::string_view why) {
    if (!why.empty()) log::error(kLogTarget, "ACP protocol loop error", {{"error", std::string(why)}});
    control_->end_agent();
  }

  Json session_params(const std::optional<std::string>& id) {
    Json p{{"cwd", config_.work_dir.string()}, {"mcpServers", build_mcp_servers(config_.mcp_servers, mcp_capabilities_)}};
    if (id) p["sessionId"] = *id;
    return p;
  }

  void set_current(std::optional<std::string> id) {
    std::lock_guard lock(cells_->current_session_mutex);
    cells_->current_session_id = std::move(id);
  }

  async::Task<AgentResult<>> apply_initial_options(const std::string& session_id) {
    for (const auto& [option, value] : config_.initial_options) {
      auto set = co_await handle_.request("session/set_config_option", option_params(session_id, option, value));
      if (!set) {
        co_return std::unexpected(AgentError{fmt::format("ACP agent rejected {} for '{}': {}", "session/set_config_option",
                                                         option, agent_error_text(set.error())),
                                             set.error()});
      }
      if (const Json* options = member(*set, "configOptions")) cells_->replace_effort(effort_from_options(*options));
    }
    co_return AgentResult<>{};
  }

  async::Task<AgentResult<Json>> apply_session_mode(Json response) {
    std::vector<std::string> candidates;
    auto mapped = config_.mode_mapping.find(cells_->read_mode());
    if (mapped != config_.mode_mapping.end()) {
      candidates = mapped->second;
    } else if (config_.initial_mode_id) {
      candidates = {*config_.initial_mode_id};
    }
    const Json* modes = member(response, "modes");
    if (!modes || candidates.empty()) co_return response;
    std::vector<std::string> available;
    if (const Json* list = member(*modes, "availableModes"); list && list->is_array()) {
      for (const auto& m : *list) available.push_back(text_of(m, "id"));
    }
    std::optional<std::string> chosen;
    for (const auto& c : candidates) {
      if (std::find(available.begin(), available.end(), c) != available.end()) {
        chosen = c;
        break;
      }
    }
    if (!chosen) {
      co_return std::unexpected(AgentError{fmt::format("Requested mode(s) [{}] not offered by agent. Available modes: {}",
                                                       fmt::join(candidates, ", "), fmt::join(available, ", ")),
                                           std::nullopt});
    }
    if (*chosen == text_of(*modes, "currentModeId")) co_return response;
    auto set = co_await handle_.request("session/set_mode", mode_params(text_of(response, "sessionId"), *chosen));
    if (!set) {
      co_return std::unexpected(AgentError{
          fmt::format("ACP agent rejected {}: {}", "session/set_mode", agent_error_text(set.error())), set.error()});
    }
    co_return response;
  }

  async::Task<bool> serve(NewSessionCommand& c) {
    auto created = co_await handle_.request("session/new", session_params(std::nullopt));
    if (!created) {
      deliver(c.reply, AgentResult<Json>(std::unexpected(failed("session/new", created.error()))), "session/new");
      co_return true;
    }
    const std::string id = text_of(*created, "sessionId");
    set_current(id);
    open_sessions_.push_back(id);
    if (const Json* options = member(*created, "configOptions")) cells_->replace_effort(effort_from_options(*options));
    auto applied = co_await apply_initial_options(id);
    if (!applied) {
      end(applied.error().text);
      co_return false;
    }
    deliver(c.reply, co_await apply_session_mode(std::move(*created)), "session/new");
    co_return true;
  }

  async::Task<bool> serve(LoadSessionCommand& c) {
    std::optional<std::string> previous;
    {
      std::lock_guard lock(cells_->current_session_mutex);
      previous = std::exchange(cells_->current_session_id, c.session_id);
    }
    auto previous_effort = cells_->replace_effort(std::nullopt);
    auto restore = [&] {
      set_current(previous);
      cells_->replace_effort(previous_effort);
    };
    if (!supports_load_) {
      restore();
      deliver(c.reply, AgentResult<Json>(std::unexpected(AgentError{"ACP agent does not support session/load", {}})),
              "session/load");
      co_return true;
    }
    auto loaded = co_await handle_.request("session/load", session_params(c.session_id));
    if (!loaded) {
      restore();
      deliver(c.reply, AgentResult<Json>(std::unexpected(from_agent(loaded.error()))), "session/load");
      co_return true;
    }
    Json response = load_response(c.session_id, *loaded);
    open_sessions_.push_back(c.session_id);
    if (const Json* options = member(response, "configOptions")) cells_->replace_effort(effort_from_options(*options));
    auto applied = co_await apply_initial_options(c.session_id);
    if (!applied) {
      end(applied.error().text);
      co_return false;
    }
    deliver(c.reply, co_await apply_session_mode(std::move(response)), "session/load");
    co_return true;
  }

  async::Task<bool> serve(CloseSessionCommand& c) {
    if (supports_close_) {
      auto closed = co_await handle_.request("session/close", session_only(c.session_id));
      if (!closed) log_close_failure("failed to close replaced ACP session", c.session_id, closed.error());
    }
    std::erase(open_sessions_, c.session_id);
    co_return true;
  }

  async::Task<bool> serve(SetModeCommand& c) {
    auto set = co_await handle_.request("session/set_mode", mode_params(c.session_id, c.mode_id));
    deliver(c.reply, set ? AgentResult<>{} : AgentResult<>(std::unexpected(from_agent(set.error()))), "session/set_mode");
    co_return true;
  }

  async::Task<bool> serve(SetConfigOptionCommand& c) {
    auto set = co_await handle_.request("session/set_config_option", option_params(c.session_id, c.config_id, c.value));
    if (set) {
      if (const Json* options = member(*set, "configOptions")) cells_->replace_effort(effort_from_options(*options));
    }
    deliver(c.reply, set ? AgentResult<>{} : AgentResult<>(std::unexpected(from_agent(set.error()))),
            "session/set_config_option");
    co_return true;
  }

  async::Task<bool> serve(PromptCommand& c) {
    {
      std::lock_guard lock(cells_->route_mutex);
      cells_->prompt_route = c.updates;
    }
    auto answered =
        co_await handle_.request("session/prompt", prompt_params(c.session_id, std::move(c.prompt)));
    if (!answered && handle_.closed() && answered.error() == acp_protocol::connection_closed()) {
      // The agent went away mid-turn: the prompt ends without a final item, and its
      // stream says so. A stream that broke off fails the prompt with its cause.
      cells_->connection_ended.store(true);
    } else {
      PromptUpdate last = answered ? PromptUpdate(PromptFinished{std::move(*answered)})
                                   : PromptUpdate(PromptFailed{answered.error()});
      if (!c.updates.try_send(std::move(last))) {
        log::debug(kLogTarget, "response not delivered", {{"method", "session/prompt"}});
      }
    }
    {
      std::lock_guard lock(cells_->route_mutex);
      cells_->prompt_route.reset();
    }
    c.updates.reset();
    co_return true;
  }

  acp_protocol::ConnectionHandle handle_;
  AcpProviderConfig config_;
  std::shared_ptr<SharedCells> cells_;
  std::shared_ptr<ClientControl> control_;
  bool supports_close_ = false;
  bool supports_load_ = false;
  Json mcp_capabilities_ = Json::object();
  std::vector<std::string> open_sessions_;
};

void log_read_error(const std::string& error) { log::debug(kChildStderrLogTarget, "stderr read error", {{"error", error}}); }

// One INFO record per line the agent writes to its standard error.
async::Task<void> log_child_stderr(os::AsyncPipeReader reader) {
  constexpr std::size_t kLineLimit = 8192;
  std::string pending;
  pending.reserve(256);
  auto emit = [&pending] {
    if (pending.empty()) return;
    if (pending.back() == '\r') pending.pop_back();
    if (!pending.empty()) log::info(kChildStderrLogTarget, pending);
    pending.clear();
  };
  std::array<char, 1024> chunk{};
  while (true) {
    auto got = co_await reader.read_some(chunk);
    if (!got) {
      log_read_error(got.error().display());
      break;
    }
    if (*got == 0) break;
    for (std::size_t i = 0; i < *got; ++i) {
      if (chunk[i] == '\n') {
        emit();
        continue;
      }
      pending.push_back(chunk[i]);
      if (pending.size() >= kLineLimit) emit();
    }
  }
  emit();
}

// The agent's PATH: its own folder in front of the inherited entries.
Result<std::optional<std::string>> agent_path(const std::filesystem::path& command) {
  const auto folder = command.parent_path();
  if (folder.empty() || folder == command.root_path()) return std::optional<std::string>{};
  if (folder.string().find(':') != std::string::npos) return fail("path segment contains `:`");
  std::string path = folder.string();
  if (auto inherited = os::process_environment().get("PATH")) path += ":" + *inherited;
  return std::optional<std::string>(std::move(path));
}

async::Task<void> client_body(AcpProviderConfig config, CommandReceiver commands,
                              async::OneshotSender<AgentResult<Json>> init, std::shared_ptr<SharedCells> cells,
                              std::shared_ptr<ClientControl> control) {
  DoneGuard guard{control};
  auto executor = co_await asio::this_coro::executor;
  auto start_failed = [&](const std::string& why) {
    log::error(kLogTarget, "failed to spawn ACP process: " + why);
    deliver(init, AgentResult<Json>(std::unexpected(AgentError{why, std::nullopt})), "initialize");
  };
  auto path = agent_path(config.command);
  if (!path) {
    start_failed(path.error().message());
    co_return;
  }
  os::SpawnOptions options;
  options.argv.push_back(config.command.string());
  options.argv.insert(options.argv.end(), config.args.begin(), config.args.end());
  options.stdin_mode = options.stdout_mode = options.stderr_mode = os::Stdio::Pipe;
  if (*path) options.set["PATH"] = **path;
  for (const auto& name : config.env_remove) {
    options.remove.push_back(name);
    options.set.erase(name);
  }
  for (const auto& [name, value] : config.env) {
    options.set[name] = value;
    std::erase(options.remove, name);
  }
  auto spawned = mcp::ChildProcessTransport::spawn_keeping_stderr(executor, std::move(options), "acp agent");
  if (!spawned) {
    start_failed("failed to spawn ACP process");
    co_return;
  }
  auto parts = std::move(*spawned);
  auto transport = std::move(parts.first);
  auto stderr_reader = std::move(parts.second);
  control->agent_pid = transport->pid();
  control->agent_running = true;
  async::spawn(executor, log_child_stderr(std::move(stderr_reader)), "acp agent stderr");

  auto modes = std::make_shared<Modes>();
  for (const auto& [mode, ids] : config.mode_mapping) {
    for (const auto& id : ids) (*modes)[id].push_back(mode);
  }
  // The connection task holds the receiver and the initialization sender; when the
  // connection ends first, both go with it and the waiters see the channels closed.
  auto serve = std::make_shared<std::optional<std::pair<CommandReceiver, async::OneshotSender<AgentResult<Json>>>>>(
      std::in_place, std::move(commands), std::move(init));
  acp_protocol::ConnectionOptions connection;
  connection.name = "acp-agent";
  connection.peer_role = "agent";
  connection.on_start = [serve, config, cells, control](const acp_protocol::ConnectionHandle& handle) {
    auto task = [](std::shared_ptr<Connection> c, CommandReceiver rx,
                   async::OneshotSender<AgentResult<Json>> tx) -> async::Task<void> {
      co_await c->run(std::move(rx), std::move(tx));
    };
    auto conn = std::make_shared<Connection>(handle, config, cells, control);
    auto [rx, tx] = std::move(**serve);
    serve->reset();
    (void)handle.spawn(task(conn, std::move(rx), std::move(tx)), "acp connection task");
  };
  acp_protocol::Handler handler = [cells, modes](acp_protocol::Incoming message,
                                        acp_protocol::ConnectionHandle handle) -> async::Task<std::expected<void, acp_protocol::Error>> {
    if (auto* answer = std::get_if<acp_protocol::IncomingResponse>(&message)) co_return answer->router.deliver();
    if (auto* note = std::get_if<acp_protocol::IncomingNotification>(&message)) {
      if (note->method == "session/update" && note->params) on_session_update(*cells, *modes, *note->params);
      co_return std::expected<void, acp_protocol::Error>{};
    }
    auto& request = std::get<acp_protocol::IncomingRequest>(message);
    if (request.method == "session/request_permission") {
      co_return handle.spawn(answer_permission(cells, std::move(request.params), request.responder), "acp permission");
    }
    co_return std::unexpected(acp_protocol::method_not_found());
  };
  auto outcome = co_await acp_protocol::run_connection(std::move(transport), std::move(connection), std::move(handler),
                                              control->stop.token());
  control->agent_running = false;
  // Waiting prompts learn that the agent is gone once their channel closes.
  cells->connection_ended.store(true);
  {
    std::lock_guard lock(cells->route_mutex);
    cells->prompt_route.reset();
  }
  if (outcome) {
    log::debug(kLogTarget, "ACP protocol loop exited cleanly");
  } else {
    log::error(kLogTarget, "ACP protocol loop error", {{"error", agent_error_text(outcome.error())}});
  }
}

}  // namespace

ClientLoop::ClientLoop() = default;
ClientLoop::ClientLoop(ClientLoop&&) noexcept = default;
ClientLoop& ClientLoop::operator=(ClientLoop&& other) noexcept {
  if (this != &other) {
    release();
    runtime_ = std::move(other.runtime_);
    control_ = std::move(other.control_);
    command_tx_ = std::move(other.command_tx_);
  }
  return *this;
}
ClientLoop::~ClientLoop() { release(); }

void ClientLoop::release(std::chrono::milliseconds grace) {
  if (!runtime_) return;
  command_tx_.reset();
  if (control_->finished.wait_for(grace) != std::future_status::ready) {
    // A command still in progress (typically a stalled prompt): abandon the agent.
    asio::post(runtime_->executor(), [control = control_] { control->end_agent(); });
    if (control_->finished.wait_for(kEndLimit) != std::future_status::ready) {
      asio::post(runtime_->executor(), [control = control_] { control->kill_agent(); });
      (void)control_->finished.wait_for(std::chrono::seconds(2));
    }
  }
  runtime_->shutdown(std::chrono::milliseconds(500));
  runtime_.reset();
}

Result<std::pair<ClientLoop, async::OneshotReceiver<AgentResult<Json>>>> start_client(
    AcpProviderConfig config, std::shared_ptr<SharedCells> cells) {
  auto runtime = async::Runtime::create({.worker_threads = 1, .max_blocking_threads = 2});
  if (!runtime) return fail("failed to build ACP client runtime");
  auto [command_tx, command_rx] = async::make_channel<AcpCommand>(kCommandCapacity);
  auto [init_tx, init_rx] = async::make_oneshot<AgentResult<Json>>();
  ClientLoop loop;
  loop.runtime_ = std::move(*runtime);
  loop.control_ = std::make_shared<ClientControl>();
  loop.command_tx_ = std::move(command_tx);
  loop.runtime_->spawn(
      client_body(std::move(config), std::move(command_rx), std::move(init_tx), std::move(cells), loop.control_),
      "acp client");
  return std::pair<ClientLoop, async::OneshotReceiver<AgentResult<Json>>>(std::move(loop), std::move(init_rx));
}

}  // namespace tovan::acp_agent
