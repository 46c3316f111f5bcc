#include "tovan/gateway/gateway_manager.hpp"

#include <algorithm>

#include <tovan/agent/execution_manager.hpp>
#include <tovan/config/config.hpp>
#include <tovan/gateway/log_target.hpp>
#include <tovan/log/log.hpp>

#include "tovan/base/json.hpp"

namespace tovan::gateway {

namespace {

async::Task<void> run_gateway_task(GatewayHandler handler, std::string gateway_type,
                                   std::shared_ptr<PlatformGateway> gateway, async::CancellationToken token,
                                   async::OneshotSender<bool> ended) {
  auto ran = co_await gateway->start(std::move(handler), std::move(token));
  if (!ran) log::error(kManagerLogTarget, "gateway stopped with error", {{"gateway", gateway_type}, {"error", ran.error().message()}});
  (void)std::move(ended).send(true);
}

Json saved_entry(const GatewayConfig& config) {
  Json ids = nullptr;
  if (auto allowed = allow_list_of(config.platform_config)) {
    // Kept in the order given, as texts.
    ids = Json::array();
    for (const auto& v : config.platform_config["allowed_user_ids"]) {
      if (v.is_string()) ids.push_back(v);
      else if (v.is_number_unsigned()) ids.push_back(std::to_string(v.get<std::uint64_t>()));
      else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) ids.push_back(std::to_string(v.get<std::int64_t>()));
    }
  }
  return Json{{"gateway_type", config.gateway_type}, {"max_sessions", config.max_sessions}, {"allowed_user_ids", ids}};
}

}  // namespace

GatewayManager::GatewayManager(std::shared_ptr<agent::ExecutionManager> execution_manager)
    : pairings_(PairingStore::load(config::Config::global())), execution_manager_(std::move(execution_manager)) {}

async::Task<Result<void>> GatewayManager::start_gateway(GatewayConfig config, std::shared_ptr<PlatformGateway> gateway) {
  {
    auto guard = co_await mutex_.lock();
    if (gateways_.contains(config.gateway_type)) co_return fail("Gateway '" + config.gateway_type + "' is already running");
  }
  if (auto valid = co_await gateway->validate_config(); !valid) co_return valid;

  auto running = std::make_unique<RunningGateway>();
  running->config = config;
  running->handler = std::make_unique<GatewayHandler>(execution_manager_, pairings_, gateway, config);
  running->gateway = gateway;
  auto [ended_tx, ended_rx] = async::make_oneshot<bool>();
  running->ended = std::move(ended_rx);
  auto executor = co_await boost::asio::this_coro::executor;
  async::spawn(executor,
               run_gateway_task(*running->handler, config.gateway_type, gateway, running->cancel.token(),
                                std::move(ended_tx)),
               "gateway " + config.gateway_type);
  {
    auto guard = co_await mutex_.lock();
    gateways_[config.gateway_type] = std::move(running);
  }

  const auto& store = config::Config::global();
  if (auto saved = store.set_json_secret(platform_config_secret_key(config.gateway_type), config.platform_config); !saved) {
    co_return fail("failed to save gateway secret: " + saved.error().message());
  }
  Json list = Json::array();
  for (const auto& entry : read_saved_gateways(store)) {
    if (entry.gateway_type == config.gateway_type) continue;
    Json ids = nullptr;
    if (entry.allowed_user_ids) ids = *entry.allowed_user_ids;
    list.push_back(Json{{"gateway_type", entry.gateway_type}, {"max_sessions", entry.max_sessions}, {"allowed_user_ids", ids}});
  }
  list.push_back(saved_entry(config));
  if (auto saved = store.set_params({{std::string(kGatewayConfigsKey), std::move(list)}}); !saved) {
    co_return fail("failed to save gateway config: " + saved.error().message());
  }
  co_return Result<void>{};
}

async::Task<void> GatewayManager::stop_all() {
  std::map<std::string, std::unique_ptr<RunningGateway>> taken;
  {
    auto guard = co_await mutex_.lock();
    taken.swap(gateways_);
  }
  for (auto& [type, running] : taken) {
    co_await running->handler->deny_all_pending();
    running->cancel.cancel();
    (void)co_await running->ended.receive();
    log::info(kManagerLogTarget, "gateway stopped", {{"gateway", type}});
  }
}

}  // namespace tovan::gateway
