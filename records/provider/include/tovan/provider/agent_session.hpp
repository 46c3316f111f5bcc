#pragma once
// What a provider that is an agent of its own (a command-line or ACP agent) adds to the
// Provider interface: it keeps the conversation or a session on its side, runs its own
// tools and asks its own permissions. Reached through Provider::agent_session(), null for
// a stateless API. Each method answers by default as such an agent that supports nothing
// special.

#include <memory>
#include <optional>
#include <string>

#include "tovan/conversation/permission_confirmation.hpp"
#include "tovan/provider/json.hpp"
#include "tovan/provider/model_config.hpp"
#include "tovan/provider/provider_error.hpp"
#include "tovan/provider/task.hpp"

namespace tovan::provider {

// The approval mode of a session.
enum class TovanMode { Auto, SmartApprove, Chat, Approve };

template <class T = void>
using ProviderResult = std::expected<T, ProviderError>;

// Every method may be called concurrently from several tasks; a failing method returns a
// ProviderError; none throws.
class AgentSession {
public:
  virtual ~AgentSession() = default;

  // The id of the session the agent keeps on its own side, to be stored with ours and
  // handed back to resume_session; none by default.
  [[nodiscard]] virtual std::optional<std::string> provider_session_id() const { return std::nullopt; }
  // Re-attaches to the agent-side session of that id, as a resumed session does; fails
  // when the agent cannot. The default succeeds and does nothing.
  virtual Task<ProviderResult<>> resume_session(std::string provider_session_id);
  // True for an agent that must not be asked twice: its first stream item is not retried,
  // and callers that would send it extra requests (tool-pair summaries, tool-call labels)
  // skip them. False by default.
  [[nodiscard]] virtual bool skip_stream_retry() const { return false; }
  // True when the agent runs the tools itself and only reports them, so nothing here runs
  // the tool requests it streams. False by default.
  [[nodiscard]] virtual bool runs_own_tools() const { return false; }
  // Tells the agent the session's approval mode; fails when it refuses the mode. The
  // default succeeds and does nothing.
  virtual Task<ProviderResult<>> update_mode(TovanMode mode);
  // The agent-side session's options (an external agent's effort selector) as the session
  // options read them; none by default.
  [[nodiscard]] virtual std::optional<Json> current_session_state() const { return std::nullopt; }
  // A SessionStateWatch (session_state_watch.hpp) that reports changes of
  // current_session_state; null for an agent whose state does not change on its own.
  [[nodiscard]] virtual std::shared_ptr<void> shared_session_handle() const { return nullptr; }
  // Hands a thinking effort to the agent-side session: true when it took it, an error
  // when it refused it. The default succeeds with false and ignores the name.
  virtual Task<ProviderResult<bool>> set_thinking_effort(std::string effort);
  // The model settings the agent chose for its session, for an agent that keeps them on
  // its side; fails when it refuses them. The default succeeds and does nothing.
  virtual Task<ProviderResult<>> set_model(ModelConfig config);
  // True when every request carries the whole conversation; false for an agent that keeps
  // the conversation itself and is sent only what is new (then a permission answer goes
  // to answer_permission_request). True by default.
  [[nodiscard]] virtual bool replays_full_history() const { return true; }
  // The user's answer to a permission request this agent asked itself; true when a
  // request of that id was waiting and took it. The default takes none (false).
  virtual Task<bool> answer_permission_request(std::string request_id,
                                               conversation::PermissionConfirmation confirmation);
};

}  // namespace tovan::provider
