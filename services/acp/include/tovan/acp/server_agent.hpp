#pragma once
// The state behind one ACP connection, and the factory that makes one for every
// connection of a server. The factory owns what all connections of one server share:
// the table of running prompt turns and, with --enable-scheduler, the scheduler.
//
// The runs and session tables are classes of their own (active_runs.hpp,
// session_table.hpp), each lock held only for one lookup or change; no operation holds
// two of them or holds one across a wait on the session store, the agent manager or a
// provider. What the client declared at "initialize" is kept in set-once cells that
// readers read without waiting (unset: off).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <tovan/acp/active_runs.hpp>
#include <tovan/acp/client_capabilities.hpp>
#include <tovan/acp/provider_factory.hpp>
#include <tovan/acp/server_state.hpp>
#include <tovan/acp/session_setup_meta.hpp>
#include <tovan/acp/recipe_path_index.hpp>
#include <tovan/acp/session_table.hpp>
#include <tovan/acp_protocol/connection.hpp>
#include <tovan/acp_protocol/initialize.hpp>
#include <tovan/acp_protocol/session_records.hpp>
#include <tovan/async/async_mutex.hpp>
#include <tovan/async/cancellation_token.hpp>
#include <tovan/async/channel.hpp>
#include <tovan/async/set_once.hpp>
#include <tovan/base/error.hpp>

namespace tovan::agent {
class Agent;
class ExecutionManager;
class ProviderSource;
struct SessionAgent;
}  // namespace tovan::agent
namespace tovan::session_record {
struct Session;
}  // namespace tovan::session_record

namespace tovan::session {
class SessionManager;
class SessionStorage;
}  // namespace tovan::session
namespace tovan::permission {
class PermissionManager;
}
namespace tovan::provider_registry::inventory {
class ProviderInventory;
}
namespace tovan::scheduler {
class SchedulerTrait;
}

namespace tovan::acp::server {

class MethodTable;

// A value behind its own asynchronous mutex.
template <class T>
struct Locked {
  async::AsyncMutex mutex;
  T value;
};

// A value behind a plain mutex, held only for a read or a change and never across a
// suspension.
template <class T>
struct Guarded {
  std::mutex mutex;
  T value;
};

// A further folder agents are looked for in, with its kind.
struct AgentSourceRoot {
  std::filesystem::path path;
  std::uint8_t kind = 0;
  friend bool operator==(const AgentSourceRoot&, const AgentSourceRoot&) = default;
};

struct AcpServerFactoryConfig {
  std::vector<std::string> default_builtins;
  std::vector<std::string> builtins;
  std::filesystem::path data_dir;
  std::filesystem::path config_dir;
  std::vector<AgentSourceRoot> additional_source_roots;
  std::optional<std::filesystem::path> optional_dir;
  bool not_platform = true;
  bool enable_scheduler = false;
  // The methods its connections answer; none: the server's own alone (method_table.hpp).
  std::shared_ptr<const MethodTable> methods;
};

// The builtin extensions of the server's sessions: ("developer", none) when the command
// line names none, else (none, the names as given).
struct BuiltinLists {
  std::vector<std::string> default_builtins;
  std::vector<std::string> builtins;
};
[[nodiscard]] BuiltinLists builtin_extension_lists(std::vector<std::string> names);

class AcpServerAgent {
public:
  // What a server agent is built from; the stores are its own, the runs the factory's.
  struct Parts {
    AcpServerFactoryConfig config;
    std::shared_ptr<ActiveRuns> active_runs;
    bool disable_session_naming = false;
    std::shared_ptr<scheduler::SchedulerTrait> scheduler;  // none: no scheduler in this process
    SharedProviderFactory provider_factory;                // none: the registry's
    std::shared_ptr<session::SessionStorage> storage;      // none: a store of its own
  };
  // Takes the given session storage or opens its own (warmed up in the background on
  // `executor`), opens the permission store and builds its agent manager. Fails only when
  // a store cannot be opened.
  static tovan::Result<std::shared_ptr<AcpServerAgent>> create(Parts parts, const async::Executor& executor);

  AcpServerAgent(const AcpServerAgent&) = delete;
  AcpServerAgent& operator=(const AcpServerAgent&) = delete;

  // The "initialize" handler: records what the client declared (the first call of the
  // connection fixes it) and answers with the agent's description. Never fails.
  async::Task<acp_protocol::InitializeResponse> initialize(acp_protocol::InitializeRequest request);

  // Ends one session of the connection: no new prompt turn can start for it, a running
  // one is cancelled (it removes its own run entry), its agent is dropped here and in the
  // agent manager. Stored records stay. Answers the empty result, also for an unknown id.
  async::Task<Json> close_session(std::string session_id);
  // Deletes the stored session with its messages, then drops its agent here and in the
  // agent manager. A store failure is -32603 with the store's text, and nothing else
  // changes.
  async::Task<std::expected<Json, acp_protocol::Error>> delete_session(std::string session_id);
  // Removes the session's run entry when it still is the run `run_id`; a session closed
  // meanwhile then leaves the tables and the agent manager once more.
  async::Task<void> clear_active_run(std::string session_id, std::string run_id);
  // Drops the session's agent from the connection's table and from the agent manager.
  async::Task<void> forget_session(const std::string& session_id);

  // ---- session agents (session_agent.cpp) ----
  // The agent serving the session on this connection: from the table, else, once a client
  // is attached, built for the stored session and registered. A session closed here or
  // one the store cannot give is -32002 "Session not found: <id>".
  async::Task<std::expected<std::shared_ptr<agent::Agent>, acp_protocol::Error>> get_session_agent(std::string session_id);
  // Builds the agent of a stored session for this connection and registers it.
  async::Task<std::expected<agent::SessionAgent, acp_protocol::Error>> open_session_agent(acp_protocol::ConnectionHandle connection,
                                                                           session_record::Session session);
  // A provider through the server's provider constructor; its failure comes back as is.
  async::Task<tovan::Result<provider::ProviderPtr>> create_provider(
      std::string name, provider_registry::ExtensionList extensions, std::optional<provider_registry::WorkingFolderContext> folder,
      bool use_defaults) const;
  // Puts the agent into the table, replacing one registered under the same id.
  async::Task<void> register_session_agent(std::string session_id, std::shared_ptr<agent::Agent> agent);

  // ---- session methods ----
  // "session/new": the session row, its extensions, its agent; a failure after the row
  // exists removes the session again.
  async::Task<std::expected<SessionSetupAnswer, acp_protocol::Error>> new_session(acp_protocol::NewSessionRequest request);
  // "session/load": the stored session brought in line with the request, its history
  // replayed to the client (all of it before the answer), its agent up, and its waiting
  // tool confirmations picked up (`self` is this server, kept by a resumed turn).
  async::Task<std::expected<SessionSetupAnswer, acp_protocol::Error>> load_session(acp_protocol::LoadSessionRequest request,
                                                                     std::shared_ptr<AcpServerAgent> self);
  // The request's folder and MCP servers (and the configured provider and model when the
  // session has none) written to the session; the cached agent is dropped and the
  // session read back. Nothing is written when nothing differs.
  async::Task<std::expected<session_record::Session, acp_protocol::Error>> apply_session_request_settings(session_record::Session session,
                                                                                   std::filesystem::path working_dir,
                                                                                   std::vector<acp_protocol::McpServer> servers);
  // "session/fork": a copy of a stored session (optionally cut before a time) named
  // "<name> (copy)", in the request's folder with its MCP servers, its agent up here.
  async::Task<std::expected<SessionSetupAnswer, acp_protocol::Error>> fork_session(acp_protocol::ForkSessionRequest request);
  // "session/list": one page of 50, most recent first, with a cursor for the next.
  async::Task<std::expected<Json, acp_protocol::Error>> list_sessions(acp_protocol::ListSessionsRequest request);
  // "session/set_config_option": changes one option, then gives the session's options
  // as rebuilt from its live agent.
  async::Task<std::expected<Json, acp_protocol::Error>> set_config_option(acp_protocol::SetSessionConfigOptionRequest request);
  // The session's four options from its live agent: the list, and the
  // "config_option_update" notification carrying it.
  struct ConfigUpdate {
    Json notification;
    Json options;
  };
  async::Task<std::expected<ConfigUpdate, acp_protocol::Error>> build_config_update(std::string session_id);
  // "session/set_mode": the mode id is checked before the session is looked up.
  async::Task<std::expected<Json, acp_protocol::Error>> set_session_mode(std::string session_id, std::string mode_id);
  // After a new, load or fork answer: the session's usage and context size (and, for a
  // client that takes them, the program's own usage notification). A failure is only
  // logged, as a warning with `warning` as its message.
  async::Task<void> send_setup_notifications(std::string session_id, std::string_view warning);
  // Removes a session that could not be set up: row, table entry, agent manager entry.
  async::Task<void> discard_new_session(const std::string& session_id);

  // ---- the record, field by field ----
  // The methods this connection answers, by name.
  std::shared_ptr<const MethodTable> methods;
  std::shared_ptr<SessionTable> sessions = std::make_shared<SessionTable>();
  std::shared_ptr<ActiveRuns> active_runs;
  async::CancellationSource cancel_token;
  std::shared_ptr<agent::ExecutionManager> execution_manager;
  SharedProviderFactory provider_factory;
  // Session agents' providers, built through `provider_factory`.
  std::shared_ptr<agent::ProviderSource> provider_source;
  std::vector<std::string> default_builtins;
  std::vector<std::string> builtins;
  async::SetOnce<acp_protocol::FileSystemCapabilities> client_fs_capability;
  async::SetOnce<McpHostInfo> client_mcp_host_info;
  async::SetOnce<acp_protocol::ConnectionHandle> client_connection;
  // Session ids whose thinking effort changed; the dispatch entry takes the receiver.
  async::Sender<std::string> effort_update_sender;
  Locked<std::optional<async::Receiver<std::string>>> effort_update_receiver;
  std::filesystem::path config_dir;
  std::shared_ptr<session::SessionManager> session_manager;
  std::shared_ptr<permission::PermissionManager> permission_manager;
  std::shared_ptr<provider_registry::inventory::ProviderInventory> provider_inventory;
  std::vector<AgentSourceRoot> additional_source_roots;
  std::optional<std::filesystem::path> optional_dir;
  bool not_platform = true;
  async::SetOnce<bool> client_terminal_capability;
  async::SetOnce<bool> use_login_shell_path;
  async::SetOnce<bool> client_custom_notifications;
  async::SetOnce<bool> client_recipe_parameter_requests;
  async::SetOnce<bool> client_tool_call_label_enrichment;
  async::SetOnce<bool> client_form_elicitation;
  // Set by the first initialize; the session methods are refused before it.
  async::SetOnce<bool> initialized;
  bool disable_session_naming = false;
  // Recipe ids to the files they name (recipe_library.hpp).
  std::shared_ptr<RecipePathIndex> recipe_path_cache = std::make_shared<RecipePathIndex>();

private:
  AcpServerAgent() = default;
};

class AcpServerFactory {
public:
  explicit AcpServerFactory(AcpServerFactoryConfig config);

  [[nodiscard]] const AcpServerFactoryConfig& config() const { return config_; }
  [[nodiscard]] const std::shared_ptr<ActiveRuns>& active_runs() const { return active_runs_; }

  // A new server agent for one connection, sharing the factory's active runs and, when
  // configured for it, the scheduler over "schedule.json" in the data folder. The first
  // scheduler made is kept; a failed start is "Failed to start the scheduler: <why>" and
  // the next call tries again.
  async::Task<tovan::Result<std::shared_ptr<AcpServerAgent>>> create_agent() const;
  // The scheduler of --enable-scheduler, started on the first call and kept; none without
  // the flag. A failed start is "Failed to start the scheduler: <why>"; the next call tries
  // again.
  async::Task<tovan::Result<std::shared_ptr<scheduler::SchedulerTrait>>> start_scheduler() const;
  // The kept scheduler, none before one started.
  [[nodiscard]] std::shared_ptr<scheduler::SchedulerTrait> scheduler() const;

  // Serves one connection with a fresh server agent until it ends. When no server agent
  // can be made the connection is not served and the run fails with -32603 carrying the
  // reason.
  async::Task<std::expected<void, acp_protocol::Error>> serve_connection(std::unique_ptr<mcp::Transport> transport) const;

private:
  AcpServerFactoryConfig config_;
  std::shared_ptr<ActiveRuns> active_runs_;
  std::shared_ptr<Locked<std::shared_ptr<scheduler::SchedulerTrait>>> scheduler_;
  // The one session store of every connection and the scheduler, so the process holds no
  // more database connections than its pool however many clients come and go.
  std::shared_ptr<Guarded<std::shared_ptr<session::SessionStorage>>> storage_;
  SharedProviderFactory provider_factory_;
  async::Task<tovan::Result<std::shared_ptr<session::SessionStorage>>> storage() const;
};

// The connection's name on both front ends.
inline constexpr std::string_view kConnectionName = "tovan-acp";

}  // namespace tovan::acp::server
