#include <ctime>

#include <fmt/format.h>

#include "tovan/cli/commands/gateway.hpp"
#include "tovan/cli/commands/stdout_writer.hpp"
#include "tovan/config/config.hpp"
#include "tovan/gateway/pairing_code.hpp"
#include "tovan/gateway/pairing_store.hpp"
#include "tovan/gateway/pending_code_store.hpp"
#include "tovan/gateway/saved_gateways.hpp"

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

}  // namespace

async::Task<Result<void>> handle_gateway_command(GatewayCommand command) {
  if (const auto* pair = std::get_if<GatewayCommand::Pair>(&command.value)) co_return gateway_pair(pair->gateway_type);
  if (std::holds_alternative<GatewayCommand::Status>(command.value)) co_return gateway_status();
  if (const auto* stop = std::get_if<GatewayCommand::Stop>(&command.value)) {
    // A gateway runs only in the process that started it; this one runs none.
    co_return fail("Gateway '" + stop->gateway_type + "' is not running");
  }
  const auto& start = std::get<GatewayCommand::Start>(command.value);
  if (start.gateway_type != "telegram") co_return fail("Unknown gateway type: " + start.gateway_type);
  co_return fail("the 'gateway start' command is not available in this build");
}

}  // namespace tovan::cli::commands
