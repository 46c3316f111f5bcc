#include <ctime>

#include <fmt/format.h>

#include "tovan/cli/commands/gateway.hpp"
#include "tovan/cli/commands/stdout_writer.hpp"
#include "tovan/config/config.hpp"
#include "tovan/gateway/pairing_code.hpp"
#include "tovan/gateway/pairing_store.hpp"
#include "tovan/gateway/pending_code_store.hpp"
#include "tovan/gateway/saved_gateways.hpp"
#include "tovan/gateway/gateway_manager.hpp"
#include "tovan/gateway/telegram_gateway.hpp"
#include <tovan/agent/execution_manager.hpp>
#include <tovan/async/console_interrupt.hpp>
#include "tovan/base/try.hpp"

namespace tovan::cli::commands {

namespace {

std::int64_t unix_now() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string clock_time_utc(std::int64_t unix_seconds) {
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (gmtime_r(&t, &tm) == nullptr) return "unknown";
  char buf[16];
  if (std::strftime(buf, sizeof buf, "%H:%M:%S", &tm) == 0) return "unknown";
  return buf;
}

Result<void> gateway_pair(const std::string& gateway_type) {
  const auto& config = config::Config::global();
  const auto code = gateway::generate_pairing_code();
  const auto expires_at = unix_now() + gateway::kPairingCodeTtlSecs;
  if (auto issued = gateway::PendingCodeStore(config).issue_code(code, gateway_type, expires_at); !issued) {
    return issued;
  }
  return write_stdout(fmt::format("Pairing code: {}\nExpires at: {}\n", code, clock_time_utc(expires_at)));
}

Result<void> gateway_status() {
  const auto& config = config::Config::global();
  const auto pairings = gateway::PairingStore::load(config);
  return write_stdout(gateway::format_status(gateway::gateway_status(config, *pairings, {})));
}

// Runs the gateway in the foreground until Ctrl+C; the saved allow-list comes along.
async::Task<Result<void>> gateway_start(std::string gateway_type, std::string bot_token) {
  Json platform_config{{"bot_token", bot_token}};
  for (const auto& entry : gateway::read_saved_gateways(config::Config::global())) {
    if (entry.gateway_type != gateway_type) continue;
    if (entry.allowed_user_ids) platform_config["allowed_user_ids"] = *entry.allowed_user_ids;
    break;
  }
  TOVAN_CO_TRY(auto executions, agent::ExecutionManager::instance());
  gateway::GatewayManager manager(executions);
  if (gateway_type != "telegram") co_return fail("Unknown gateway type: " + gateway_type);
  TOVAN_CO_TRY(auto telegram, gateway::TelegramGateway::create(platform_config));
  gateway::GatewayConfig config{gateway_type, std::move(platform_config), 0};
  std::shared_ptr<gateway::PlatformGateway> platform = std::move(telegram);
  if (auto started = co_await manager.start_gateway(std::move(config), std::move(platform)); !started) co_return started;
  if (auto printed = write_stdout("Gateway started. Press Ctrl+C to stop.\n"); !printed) co_return printed;
  const bool interrupted = co_await async::wait_for_console_interrupt();
  if (!interrupted) co_return fail("Failed to listen for Ctrl+C");
  co_await manager.stop_all();
  co_return Result<void>{};
}

}  // namespace

async::Task<Result<void>> handle_gateway_command(cli_definition::GatewayCommand command) {
  // Every sub-command works in a process that can run agents.
  TOVAN_CO_TRY_VOID(agent::ExecutionManager::instance());
  if (const auto* pair = std::get_if<cli_definition::GatewayCommand::Pair>(&command.value)) co_return gateway_pair(pair->gateway_type);
  if (std::holds_alternative<cli_definition::GatewayCommand::Status>(command.value)) co_return gateway_status();
  if (const auto* stop = std::get_if<cli_definition::GatewayCommand::Stop>(&command.value)) {
    // A gateway runs only in the process that started it; this one runs none.
    co_return fail("Gateway '" + stop->gateway_type + "' is not running");
  }
  const auto& start = std::get<cli_definition::GatewayCommand::Start>(command.value);
  co_return co_await gateway_start(start.gateway_type, start.bot_token);
}

}  // namespace tovan::cli::commands
