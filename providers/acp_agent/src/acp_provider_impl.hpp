#pragma once
// The provider record: its operations run on the callers' runtime and reach the agent
// through the client loop's command channel.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <tovan/async/oneshot.hpp>
#include <tovan/conversation/permission_confirmation.hpp>
#include <tovan/provider/session_state_watch.hpp>

#include "client_loop.hpp"

#include "tovan/async/task.hpp"

namespace tovan::acp_agent {

// Tool confirmations the user still has to answer, by request id.
struct PendingPermissions {
  std::mutex mutex;
  std::map<std::string, async::OneshotSender<conversation::PermissionConfirmation>> waiting;
};

// What the reply stream needs to send the prompt again without the handoff text.
struct HandoffFallback {
  CommandSender commands;
  std::string session_id;
  Json prompt;
};

class AcpProvider final : public provider::Provider, public provider::AgentSession {
public:
  AcpProvider(std::string name, const AcpProviderConfig& config, TovanMode mode);
  ~AcpProvider() override;

  [[nodiscard]] std::string_view get_name() const override { return name_; }
  provider::AgentSession* agent_session() override { return this; }
  [[nodiscard]] std::optional<std::string> provider_session_id() const override { return session_id(); }
  async::Task<provider::ProviderResult<>> resume_session(std::string provider_session_id) override;
  async::Task<provider::ProviderResult<provider::MessageStreamPtr>> stream(
      const provider::ModelConfig& config, std::string system, std::vector<conversation::Message> messages,
      std::vector<provider::ToolDefinition> tools) override;
  async::Task<std::uint64_t> fetch_context_limit(std::string model, std::optional<std::uint64_t> known) override;
  async::Task<provider::ProviderResult<std::vector<std::string>>> fetch_supported_models() override;
  [[nodiscard]] bool skip_stream_retry() const override { return true; }
  [[nodiscard]] bool runs_own_tools() const override { return true; }
  [[nodiscard]] bool supports_tool_calls() const override { return false; }
  async::Task<provider::ProviderResult<>> update_mode(TovanMode mode) override;
  [[nodiscard]] std::optional<Json> current_session_state() const override;
  // Told of every change of the agent's effort option.
  [[nodiscard]] std::shared_ptr<void> shared_session_handle() const override { return watch_; }
  async::Task<provider::ProviderResult<bool>> set_thinking_effort(std::string effort) override;
  async::Task<provider::ProviderResult<>> set_model(provider::ModelConfig config) override;
  [[nodiscard]] bool replays_full_history() const override { return false; }
  async::Task<bool> answer_permission_request(std::string request_id,
                                                 conversation::PermissionConfirmation confirmation) override;

  // Start-up hands over the running client and the first session.
  void attach(ClientLoop loop, Json session_response);
  [[nodiscard]] const std::shared_ptr<SharedCells>& cells() const { return cells_; }

  [[nodiscard]] std::string session_id() const;
  async::Task<AgentResult<>> set_config_option(std::string config_id, std::string value);
  async::Task<AgentResult<>> apply_model(std::string model);
  async::Task<AgentResult<>> apply_effort_value(std::string config_id, std::string value);
  // A new update channel with the prompt queued on `commands`.
  static async::Task<AgentResult<UpdateReceiver>> send_prompt(const CommandSender& commands, Json prompt,
                                                                 std::string session_id);

private:
  friend async::Task<provider::ProviderResult<provider::MessageStreamPtr>> prompt_turn(
      AcpProvider& self, const provider::ModelConfig& config, std::vector<conversation::Message> messages);

  std::string name_;
  std::shared_ptr<SharedCells> cells_ = std::make_shared<SharedCells>();
  std::shared_ptr<provider::SessionStateWatch> watch_ = std::make_shared<provider::SessionStateWatch>();
  std::map<TovanMode, std::vector<std::string>> mode_mapping_;
  std::optional<std::string> model_option_id_;
  mutable std::mutex session_mutex_;
  std::string session_id_;
  Json session_response_;
  std::shared_ptr<PendingPermissions> pending_ = std::make_shared<PendingPermissions>();
  std::shared_ptr<std::atomic<bool>> first_prompt_sent_ = std::make_shared<std::atomic<bool>>(false);
  std::mutex applied_mutex_;
  std::optional<std::string> applied_model_;
  ClientLoop loop_;
};

// The prompt turn behind stream().
async::Task<provider::ProviderResult<provider::MessageStreamPtr>> prompt_turn(
    AcpProvider& self, const provider::ModelConfig& config, std::vector<conversation::Message> messages);


struct ReplyStreamInputs {
  std::string model_name;
  std::optional<HandoffFallback> fallback;
  std::shared_ptr<std::atomic<bool>> first_prompt_sent;
  bool handoff_claimed = false;
  UpdateReceiver updates;
  std::shared_ptr<PendingPermissions> pending;
  TovanMode mode = TovanMode::Auto;
  std::string agent_name;
  std::shared_ptr<SharedCells> cells;
};
provider::MessageStreamPtr prompt_reply_stream(ReplyStreamInputs inputs);

}  // namespace tovan::acp_agent
