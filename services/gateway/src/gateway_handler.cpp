#include "tovan/gateway/gateway_handler.hpp"

#include <algorithm>
#include <ctime>
#include <filesystem>

#include <tovan/gateway/log_target.hpp>
#include <tovan/unicode/case_mapping.hpp>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/execution_manager.hpp>
#include <tovan/base/text.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/model_settings.hpp>
#include <tovan/config/paths.hpp>
#include <tovan/config/providers.hpp>
#include <tovan/config/tovan_mode.hpp>
#include <tovan/log/log.hpp>
#include <tovan/session/session_manager.hpp>

#include "tovan/base/json.hpp"
#include "tovan/base/try.hpp"
#include "tovan/gateway/pairing_code.hpp"
#include "tovan/gateway/pending_code_store.hpp"

namespace tovan::gateway {

namespace {

std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

// Full Unicode lower case, as the answers are compared.
std::string lower(std::string_view text) {
  return unicode::to_lower(text, unicode::CaseLocale::process);
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::optional<conversation::Permission> parse_approval_reply(std::string_view text) {
  const std::string answer = lower(base::trim_whitespace(text));
  if (answer == "approve always") return conversation::Permission::AlwaysAllow;
  if (answer == "approve" || answer == "yes" || answer == "y") return conversation::Permission::AllowOnce;
  if (answer == "deny" || answer == "no" || answer == "n") return conversation::Permission::DenyOnce;
  if (answer == "deny always") return conversation::Permission::AlwaysDeny;
  return std::nullopt;
}

}  // namespace

std::optional<std::set<std::string>> allow_list_of(const Json& platform_config) {
  if (!platform_config.is_object()) return std::nullopt;
  auto it = platform_config.find("allowed_user_ids");
  if (it == platform_config.end() || !it->is_array()) return std::nullopt;
  std::set<std::string> ids;
  for (const auto& v : *it) {
    if (v.is_string()) ids.insert(v.get<std::string>());
    else if (v.is_number_unsigned()) ids.insert(std::to_string(v.get<std::uint64_t>()));
    else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) ids.insert(std::to_string(v.get<std::int64_t>()));
  }
  if (ids.empty()) return std::nullopt;
  return ids;
}

std::string format_approval_prompt(const std::string& tool_name, const Json& arguments,
                                   const std::optional<std::string>& prompt) {
  std::string args;
  try {
    args = arguments.dump(2);
  } catch (...) {
    args.clear();
  }
  std::string out = "🔐 Approval required\n\nTool: " + tool_name + "\nArguments:\n" + args;
  if (prompt) out += "\n\n" + *prompt;
  out += "\n\nReply with:\n• approve — allow once\n• approve always — always allow\n• deny — deny once\n• deny always "
         "— always deny";
  return out;
}

GatewayHandler::GatewayHandler(std::shared_ptr<agent::ExecutionManager> execution_manager,
                               std::shared_ptr<PairingStore> pairings, std::shared_ptr<PlatformGateway> gateway,
                               GatewayConfig config)
    : config_(std::move(config)),
      execution_manager_(std::move(execution_manager)),
      pairings_(std::move(pairings)),
      gateway_(std::move(gateway)),
      pending_approvals_(std::make_shared<ApprovalTable>()),
      user_locks_(std::make_shared<UserLockTable>()),
      approval_locks_(std::make_shared<UserLockTable>()),
      allowed_(allow_list_of(config_.platform_config)) {}

async::Task<Result<void>> GatewayHandler::send_text(const PlatformUser& user, std::string text) {
  OutgoingMessage message = OutgoingText{std::move(text)};
  co_return co_await gateway_->send_message(user, std::move(message));
}

async::Task<std::shared_ptr<async::AsyncMutex>> GatewayHandler::user_lock(UserLockTable& table,
                                                                         const PlatformUser& user) {
  auto guard = co_await table.mutex.lock();
  auto& slot = table.locks[user];
  if (!slot) slot = std::make_shared<async::AsyncMutex>();
  co_return slot;
}

async::Task<void> GatewayHandler::release_user_lock(UserLockTable& table, const PlatformUser& user) {
  auto guard = co_await table.mutex.lock();
  auto it = table.locks.find(user);
  if (it != table.locks.end() && it->second.use_count() < 2) table.locks.erase(it);
}

async::Task<Result<void>> GatewayHandler::handle_message(IncomingMessage message) {
  if (allowed_ && !allowed_->contains(message.user.user_id)) {
    log::info(kHandlerLogTarget, "gateway allowlist denied unlisted user",
              {{"platform", message.user.platform}, {"user_id", message.user.user_id}});
    co_return Result<void>{};
  }
  PairingState state = pairings_->get_state(message.user);

  if (const auto* paired = std::get_if<Paired>(&state)) {
    bool waiting = false;
    {
      auto guard = co_await pending_approvals_->mutex.lock();
      waiting = pending_approvals_->entries.contains(message.user);
    }
    if (waiting) co_return co_await handle_approval_reply(message);
    auto lock = co_await user_lock(*user_locks_, message.user);
    Result<void> outcome;
    {
      auto turn = co_await lock->lock();
      outcome = co_await stream_reply(paired->session_id, message);
    }
    lock.reset();
    co_await release_user_lock(*user_locks_, message.user);
    co_return outcome;
  }

  if (const auto* pending = std::get_if<PendingCode>(&state)) {
    if (unix_now() > pending->expires_at) {
      if (auto reset = pairings_->set_state(message.user, Unpaired{}); !reset) co_return reset;
      co_return co_await send_text(message.user, "Your pairing code expired. Please request a new one.");
    }
    if (ascii_iequal(base::trim_whitespace(message.text), pending->code)) {
      co_return co_await create_paired_session(message.user);
    }
    co_return co_await send_text(message.user, "Invalid code. Please try again.");
  }

  TOVAN_CO_TRY(auto redeemed, co_await redeem_pairing_code(std::string(base::trim_whitespace(message.text))));
  if (!redeemed) co_return co_await send_text(message.user, "Welcome! Enter your pairing code to connect to tovan.");
  if (*redeemed == config_.gateway_type) co_return co_await create_paired_session(message.user);
  co_return co_await send_text(message.user, "⚠️ That code is for a different gateway.");
}

async::Task<Result<std::optional<std::string>>> GatewayHandler::redeem_pairing_code(std::string text) {
  const std::string code = normalize_pairing_code(text);
  if (!is_pairing_code(code)) co_return std::optional<std::string>{};
  co_return PendingCodeStore(config::Config::global()).take_code(code, unix_now());
}

async::Task<Result<void>> GatewayHandler::handle_approval_reply(const IncomingMessage& message) {
  auto permission = parse_approval_reply(message.text);
  if (!permission) {
    co_return co_await send_text(message.user, "Please reply with: approve, approve always, deny, or deny always.");
  }
  auto lock = co_await user_lock(*approval_locks_, message.user);
  Result<void> outcome;
  {
    auto held = co_await lock->lock();
    std::optional<PendingApproval> oldest;
    std::string request_id;
    {
      auto guard = co_await pending_approvals_->mutex.lock();
      auto it = pending_approvals_->entries.find(message.user);
      if (it != pending_approvals_->entries.end() && !it->second.request_ids.empty()) {
        oldest = it->second;
        request_id = it->second.request_ids.front();
      }
    }
    if (oldest) {
      auto delivered = co_await oldest->agent->handle_confirmation(oldest->session_id, request_id, *permission);
      auto guard = co_await pending_approvals_->mutex.lock();
      auto it = pending_approvals_->entries.find(message.user);
      if (!delivered) {
        oldest->cancel.cancel();
        if (it != pending_approvals_->entries.end()) pending_approvals_->entries.erase(it);
        outcome = std::unexpected(std::move(delivered.error()));
      } else if (it != pending_approvals_->entries.end()) {
        auto& ids = it->second.request_ids;
        if (!ids.empty() && ids.front() == request_id) ids.pop_front();
        if (ids.empty()) pending_approvals_->entries.erase(it);
      }
    }
  }
  lock.reset();
  co_await release_user_lock(*approval_locks_, message.user);
  co_return outcome;
}

async::Task<void> GatewayHandler::deny_all_pending() {
  PendingApprovals taken;
  {
    auto guard = co_await pending_approvals_->mutex.lock();
    taken.swap(pending_approvals_->entries);
  }
  for (auto& [user, entry] : taken) {
    for (const auto& id : entry.request_ids) {
      auto denied = co_await entry.agent->handle_confirmation(entry.session_id, id, conversation::Permission::DenyOnce);
      if (!denied) {
        log::error(kHandlerLogTarget, "failed to deny pending gateway confirmation",
                   {{"error", denied.error().message()}, {"request_id", id}});
        entry.cancel.cancel();
      }
    }
  }
}

}  // namespace tovan::gateway
