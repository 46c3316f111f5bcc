#include "tovan/acp/server_agent.hpp"

#include <tovan/acp/dispatch.hpp>
#include <tovan/acp/method_table.hpp>
#include <tovan/acp/log_target.hpp>
#include <tovan/agent/execution_manager.hpp>
#include <tovan/agent/session_turn_lock.hpp>
#include <tovan/async/every_worker.hpp>
#include <tovan/async/idle_threads.hpp>
#include <tovan/async/lane.hpp>
#include <tovan/async/spawn.hpp>
#include <tovan/async/timer.hpp>
#include <tovan/config/config.hpp>
#include <tovan/log/log.hpp>
#include <tovan/os/free_memory.hpp>
#include <tovan/permission/permission_manager.hpp>
#include <tovan/provider_registry/inventory.hpp>
#include <tovan/scheduler/scheduler.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/sqlite/connection_pool.hpp>

#include <atomic>
#include <chrono>

#include <boost/asio/this_coro.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp::server {

namespace {

struct OpenPool {
  std::shared_ptr<session::SessionStorage> storage;
  bool operator()() const { return storage->pool().has_value(); }
};

async::Task<void> warm_up(std::shared_ptr<session::SessionStorage> storage) {
  // The first request that needs the database waits for the same one-time set-up; a
  // failure shows up there again. The job is a named value (g++ 12 and coroutines).
  async::Lane& lane = storage->read_lane();
  OpenPool job{std::move(storage)};
  auto open = lane.run(std::move(job));
  (void)co_await std::move(open);
}

// The connections being served in this process.
std::atomic<std::size_t> connections_served{0};

// Once no client is left, the session store lets go of its cached sessions and idle
// readers and the heap that the connections and their turns freed goes back to the
// system: the allocator otherwise keeps the peak of a busy hour for the rest of the run.
// What the store and the table of turn locks keep was mostly made during the load,
// scattered over the heap, and each block of it holds a whole page that could otherwise
// be given back. So do the blocks each worker's allocator cache holds, which only that
// worker can hand back, and the threads the load started for blocking work, idle now.
void give_memory_back(session::SessionStorage& store, const async::Executor& executor) {
  store.release_memory();
  agent::forget_idle_turn_locks();
  async::on_every_worker(executor, os::flush_this_thread_cache, [] {
    async::retire_idle_blocking_threads();
    os::give_back_free_memory();
  });
}

// The connection's tasks still wind down on their strands after it ended, and what they
// free then would stay: given back once more a moment later, unless a client came.
async::Task<void> give_memory_back_later(std::shared_ptr<session::SessionStorage> store) {
  co_await async::sleep_for(std::chrono::seconds(2));
  auto executor = co_await boost::asio::this_coro::executor;
  if (connections_served.load() == 0) give_memory_back(*store, executor);
}

}  // namespace

BuiltinLists builtin_extension_lists(std::vector<std::string> names) {
  if (names.empty()) return BuiltinLists{{"developer"}, {}};
  return BuiltinLists{{}, std::move(names)};
}

tovan::Result<std::shared_ptr<AcpServerAgent>> AcpServerAgent::create(Parts parts, const async::Executor& executor) {
  tovan::Result<std::shared_ptr<session::SessionStorage>> storage = parts.storage;
  if (!parts.storage) {
    auto opened = session::SessionStorage::create(parts.config.data_dir);
    if (!opened) return std::unexpected(session::to_error(opened.error()).context("Failed to open the session store"));
    storage = std::move(*opened);
  }
  auto permissions = permission::PermissionManager::create(parts.config.config_dir);
  if (!permissions) return std::unexpected(permission::to_error(permissions.error()));

  // The server outlives its clients: what they freed goes back while it waits for more.
  os::give_back_free_memory_in_background();
  std::shared_ptr<AcpServerAgent> self(new AcpServerAgent());
  self->active_runs = std::move(parts.active_runs);
  self->session_manager = std::make_shared<session::SessionManager>(*storage);
  self->permission_manager = std::move(*permissions);
  self->provider_inventory = std::make_shared<provider_registry::inventory::ProviderInventory>(
      [storage = *storage]() -> tovan::Result<sqlite::ConnectionPool*> {
        auto pool = storage->pool();
        if (!pool) return std::unexpected(session::to_error(pool.error()));
        return *pool;
      });

  const auto settings = agent::ExecutionManager::settings_from(config::Config::global());
  agent::AgentConfig defaults;
  defaults.sessions = self->session_manager;
  defaults.permissions = self->permission_manager;
  defaults.mode = settings.mode;
  defaults.session_naming_disabled = parts.disable_session_naming;
  defaults.cli = parts.config.not_platform;
  defaults.load_hooks = agent::ExecutionManager::instance_hook_loader();
  defaults.scheduler = std::move(parts.scheduler);
  self->provider_factory = parts.provider_factory ? std::move(parts.provider_factory) : registry_provider_factory();
  self->provider_source = std::make_shared<FactoryProviderSource>(self->provider_factory);
  self->execution_manager =
      std::make_shared<agent::ExecutionManager>(std::nullopt, std::move(defaults), self->provider_source);

  auto [tx, rx] = async::make_unbounded_channel<std::string>();
  self->effort_update_sender = std::move(tx);
  self->effort_update_receiver.value = std::move(rx);

  self->default_builtins = std::move(parts.config.default_builtins);
  // Sessions of a process that runs a scheduler get its extension unless the
  // configuration disables it.
  if (self->execution_manager->agent_defaults().scheduler) self->default_builtins.push_back("scheduler");
  self->builtins = std::move(parts.config.builtins);
  self->config_dir = std::move(parts.config.config_dir);
  self->additional_source_roots = std::move(parts.config.additional_source_roots);
  self->optional_dir = std::move(parts.config.optional_dir);
  self->not_platform = parts.config.not_platform;
  self->disable_session_naming = parts.disable_session_naming;
  self->methods = parts.config.methods ? std::move(parts.config.methods) : server_methods();

  async::spawn(executor, warm_up(*storage), "acp session store warm-up");
  return self;
}

AcpServerFactory::AcpServerFactory(AcpServerFactoryConfig config)
    : config_(std::move(config)),
      active_runs_(std::make_shared<ActiveRuns>()),
      scheduler_(std::make_shared<Locked<std::shared_ptr<scheduler::SchedulerTrait>>>()),
      storage_(std::make_shared<Guarded<std::shared_ptr<session::SessionStorage>>>()),
      provider_factory_(registry_provider_factory()) {}

std::shared_ptr<scheduler::SchedulerTrait> AcpServerFactory::scheduler() const {
  auto guard = scheduler_->mutex.try_lock();
  return guard ? scheduler_->value : nullptr;
}

async::Task<tovan::Result<std::shared_ptr<session::SessionStorage>>> AcpServerFactory::storage() const {
  std::lock_guard guard(storage_->mutex);
  if (!storage_->value) {
    auto opened = session::SessionStorage::create(config_.data_dir);
    if (!opened) co_return std::unexpected(session::to_error(opened.error()).context("Failed to open the session store"));
    storage_->value = std::move(*opened);
  }
  co_return storage_->value;
}

async::Task<tovan::Result<std::shared_ptr<scheduler::SchedulerTrait>>> AcpServerFactory::start_scheduler() const {
  if (!config_.enable_scheduler) co_return std::shared_ptr<scheduler::SchedulerTrait>{};
  auto guard = co_await scheduler_->mutex.lock();
  if (!scheduler_->value) {
    auto storage = co_await this->storage();
    if (!storage) co_return tovan::fail("Failed to start the scheduler: " + storage.error().display());
    auto made = co_await scheduler::Scheduler::create(config_.data_dir / "schedule.json",
                                                      std::make_shared<session::SessionManager>(*storage));
    if (!made) co_return tovan::fail("Failed to start the scheduler: " + made.error().text());
    scheduler_->value = std::move(*made);
  }
  co_return scheduler_->value;
}

async::Task<tovan::Result<std::shared_ptr<AcpServerAgent>>> AcpServerFactory::create_agent() const {
  const auto settings = agent::ExecutionManager::settings_from(config::Config::global());
  TOVAN_CO_TRY(auto started, co_await start_scheduler());
  std::shared_ptr<scheduler::SchedulerTrait> running = std::move(started);
  // Each connection's agent waits until the scheduler has read its jobs once.
  if (running) (void)co_await running->list_scheduled_jobs();
  TOVAN_CO_TRY(auto storage, co_await this->storage());
  auto executor = co_await boost::asio::this_coro::executor;
  TOVAN_CO_TRY(auto agent, AcpServerAgent::create(
      AcpServerAgent::Parts{config_, active_runs_, settings.session_naming_disabled, std::move(running),
                            provider_factory_, std::move(storage)}, executor));
  log::info(kServerFactoryLogTarget, "Created new ACP agent");
  co_return std::move(agent);
}

async::Task<std::expected<void, acp_protocol::Error>> AcpServerFactory::serve_connection(std::unique_ptr<mcp::Transport> transport) const {
  auto agent = co_await create_agent();
  if (!agent) co_return std::unexpected(acp_protocol::internal_error(Json(agent.error().display_chain())));
  std::shared_ptr<session::SessionStorage> store = (*agent)->session_manager->storage();
  acp_protocol::ConnectionOptions options;
  options.name = std::string(kConnectionName);
  acp_protocol::Handler handler = dispatch_handler(*agent, std::nullopt);
  agent->reset();
  connections_served.fetch_add(1);
  auto served = co_await acp_protocol::run_connection(std::move(transport), std::move(options), std::move(handler));
  if (connections_served.fetch_sub(1) == 1 && store) {
    auto executor = co_await boost::asio::this_coro::executor;
    give_memory_back(*store, executor);
    async::spawn(executor, give_memory_back_later(store), "acp memory give-back");
  }
  co_return served;
}

}  // namespace tovan::acp::server
