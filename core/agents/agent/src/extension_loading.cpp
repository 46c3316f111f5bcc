/*
 * Starts a session's recorded extensions in its agent and gives one result per extension
 * attempted. The bulk load picks the configurations to start, spawns a task for each and gathers
 * the outcomes over a channel. Each task runs the single load, which skips names already loaded
 * and turns failures into error text. The agent's extension state is recorded on the session only
 * once the gathering has ended.
 */
#include "tovan/agent/extension_loading.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include <tovan/async/channel.hpp>
#include <tovan/agent/session_extension_state.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/log/log.hpp>
#include <tovan/session/session_manager.hpp>

namespace tovan::agent {
namespace {

constexpr std::string_view kTarget = "tovan::agents::agent";

// Takes its arguments by value because the spawned coroutine must own what it uses across
// suspensions. The index travels with the result, as tasks may finish in any order.
async::Task<void> load_one(std::shared_ptr<Agent> agent, extension::ExtensionConfig config, std::string session_id,
                           std::size_t index, async::Sender<std::pair<std::size_t, ExtensionLoadResult>> out) {
  auto result = co_await load_extension_for_session(std::move(agent), std::move(config), std::move(session_id));
  (void)out.try_send({index, std::move(result)});
}

}  // namespace

async::Task<ExtensionLoadResult> load_extension_for_session(std::shared_ptr<Agent> agent,
                                                            extension::ExtensionConfig config, std::string session_id) {
  ExtensionLoadResult result;
  // Read before config is moved into add_extension.
  result.name = config.name();
  // Already loaded counts as success, so in a bulk load it is enough to have the state recorded.
  if (co_await agent->extensions()->is_extension_enabled(result.name)) {
    log::debug(kTarget, fmt::format("Extension {} already loaded, skipping", result.name));
    result.success = true;
    co_return result;
  }
  auto session = co_await agent->sessions()->get_session(session_id, false);
  if (!session) {
    result.error = fmt::format("error during extension setup: Failed to get session '{}': {}", session_id,
                               session.error().message);
    log::warn(kTarget, fmt::format("Failed to load extension {}: {}", result.name, *result.error));
    co_return result;
  }
  auto added = co_await agent->extensions()->add_extension(std::move(config), std::filesystem::path(session->working_dir),
                                                           std::nullopt, session_id);
  if (!added) {
    result.error = added.error().display();
    log::warn(kTarget, fmt::format("Failed to load extension {}: {}", result.name, *result.error));
    co_return result;
  }
  result.success = true;
  co_return result;
}

async::Task<std::vector<ExtensionLoadResult>> load_extensions_from_session(std::shared_ptr<Agent> agent,
                                                                           session::Session session) {
  auto recorded = session_enabled_extensions(session.extension_data);
  if (!recorded) {
    log::warn(kTarget, fmt::format("No extensions found in session {}. This is unexpected.", session.id));
    co_return std::vector<ExtensionLoadResult>{};
  }
  bool set_aside = false;
  std::vector<extension::ExtensionConfig> to_start;
  auto provider = agent->provider();
  // With a provider whose skip_stream_retry() is true, one stdio extension and one of neither
  // external kind give a single result, for the second, and nothing is recorded on the session.
  for (auto& config : *recorded) {
    bool external = config.type() == extension::ExtensionKind::stdio ||
                    config.type() == extension::ExtensionKind::streamable_http;
    if (provider && (*provider)->skip_stream_retry() && external) {
      set_aside = true;
      continue;
    }
    to_start.push_back(std::move(config));
  }
  // All start at once; the results keep the configurations' order.
  auto executor = co_await boost::asio::this_coro::executor;
  auto [tx, rx] = async::make_unbounded_channel<std::pair<std::size_t, ExtensionLoadResult>>();
  for (std::size_t i = 0; i < to_start.size(); ++i) {
    async::spawn(executor, load_one(agent, to_start[i], session.id, i, tx), "extension load");
  }
  std::vector<ExtensionLoadResult> results(to_start.size());
  bool any_success = false;
  for (std::size_t n = 0; n < to_start.size(); ++n) {
    auto received = co_await rx.receive();
    if (!received) {
      break;
    }
    any_success = any_success || received->second.success;
    // If load 2 finishes before load 0, it still lands in results[2].
    results[received->first] = std::move(received->second);
  }
  // With some extensions set aside the agent was not given all that the session lists, so its
  // state is not recorded.
  if (any_success && !set_aside) {
    // A failed write is only logged; the load results still go back to the caller.
    auto persisted = co_await persist_extension_state(*agent, session.id);
    if (!persisted) {
      log::warn(kTarget, fmt::format("Failed to persist extension state after bulk load: {}", persisted.error().message()));
    }
  }
  co_return results;
}

}  // namespace tovan::agent
