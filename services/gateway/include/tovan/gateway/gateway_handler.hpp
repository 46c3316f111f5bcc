#pragma once
// The platform-independent side of one running gateway: every incoming message is sorted
// by the allow-list and the sender's pairing; codes pair users, typed answers reach the
// tool approvals that wait for them, and any other text of a paired user runs one agent
// turn whose text and approval questions go back into the chat. Copies share the tables.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "tovan/base/json.hpp"

#include <tovan/async/async_mutex.hpp>
#include <tovan/async/cancellation_token.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/base/error.hpp>

#include "tovan/gateway/pairing_store.hpp"
#include "tovan/gateway/platform_gateway.hpp"
#include "tovan/gateway/saved_gateways.hpp"

namespace tovan::agent {
class Agent;
class ExecutionManager;
}  // namespace tovan::agent

namespace tovan::conversation {
struct ToolConfirmation;
}  // namespace tovan::conversation

namespace tovan::gateway {

struct PendingApproval {
  std::string session_id;
  std::deque<std::string> request_ids;  // oldest first; never empty
  std::shared_ptr<agent::Agent> agent;
  async::CancellationSource cancel;
};

using PendingApprovals = std::unordered_map<PlatformUser, PendingApproval, PlatformUserHash>;

struct UserLockTable {
  async::AsyncMutex mutex;
  std::unordered_map<PlatformUser, std::shared_ptr<async::AsyncMutex>, PlatformUserHash> locks;
};

struct ApprovalTable {
  async::AsyncMutex mutex;
  PendingApprovals entries;
};

class GatewayHandler {
public:
  GatewayHandler(std::shared_ptr<agent::ExecutionManager> execution_manager, std::shared_ptr<PairingStore> pairings,
                 std::shared_ptr<PlatformGateway> gateway, GatewayConfig config);

  async::Task<Result<void>> handle_message(IncomingMessage message);
  // Every approval still waiting is answered with a denial.
  async::Task<void> deny_all_pending();

  [[nodiscard]] const GatewayConfig& config() const { return config_; }
  [[nodiscard]] const std::optional<std::set<std::string>>& allowed_user_ids() const { return allowed_; }

private:
  async::Task<Result<std::optional<std::string>>> redeem_pairing_code(std::string text);
  async::Task<Result<void>> handle_approval_reply(const IncomingMessage& message);
  async::Task<Result<void>> create_paired_session(const PlatformUser& user);
  async::Task<Result<void>> stream_reply(std::string session_id, const IncomingMessage& message);
  async::Task<Result<bool>> sync_session_config(const std::string& session_id);
  // Queues the request and asks the chat; a question that cannot be sent denies it once.
  async::Task<void> ask_approval(const std::string& session_id, const PlatformUser& user,
                                 std::shared_ptr<agent::Agent> agent, async::CancellationSource turn,
                                 const conversation::ToolConfirmation& confirmation);
  async::Task<Result<void>> send_text(const PlatformUser& user, std::string text);
  static async::Task<std::shared_ptr<async::AsyncMutex>> user_lock(UserLockTable& table, const PlatformUser& user);
  static async::Task<void> release_user_lock(UserLockTable& table, const PlatformUser& user);

  GatewayConfig config_;
  std::shared_ptr<agent::ExecutionManager> execution_manager_;
  std::shared_ptr<PairingStore> pairings_;
  std::shared_ptr<PlatformGateway> gateway_;
  std::shared_ptr<ApprovalTable> pending_approvals_;
  std::shared_ptr<UserLockTable> user_locks_;
  std::shared_ptr<UserLockTable> approval_locks_;
  std::optional<std::set<std::string>> allowed_;
};

// The approval question: the tool, its arguments as indented JSON, the prompt, the help.
[[nodiscard]] std::string format_approval_prompt(const std::string& tool_name, const Json& arguments,
                                                 const std::optional<std::string>& prompt);

// The ids of `allowed_user_ids`: texts as they are, non-negative integers in decimal.
[[nodiscard]] std::optional<std::set<std::string>> allow_list_of(const Json& platform_config);

}  // namespace tovan::gateway
