#pragma once
// The gateways one process runs: started with their handler as a background task, kept
// by type, stopped with every waiting approval denied; each start's configuration is
// saved (the platform settings, bot token included, as a secret).

#include <map>
#include <memory>
#include <string>

#include <tovan/async/async_mutex.hpp>
#include <tovan/async/cancellation_token.hpp>
#include <tovan/async/oneshot.hpp>

#include "tovan/gateway/gateway_handler.hpp"

namespace tovan::gateway {

class GatewayManager {
public:
  explicit GatewayManager(std::shared_ptr<agent::ExecutionManager> execution_manager);

  async::Task<Result<void>> start_gateway(GatewayConfig config, std::shared_ptr<PlatformGateway> gateway);
  async::Task<void> stop_all();

private:
  struct RunningGateway {
    GatewayConfig config;
    std::unique_ptr<GatewayHandler> handler;
    std::shared_ptr<PlatformGateway> gateway;
    async::CancellationSource cancel;
    async::OneshotReceiver<bool> ended;
  };

  std::shared_ptr<PairingStore> pairings_;
  std::shared_ptr<agent::ExecutionManager> execution_manager_;
  async::AsyncMutex mutex_;
  std::map<std::string, std::unique_ptr<RunningGateway>> gateways_;
};

}  // namespace tovan::gateway
