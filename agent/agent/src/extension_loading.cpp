/*
 * Starts extensions for an agent, either those recorded in its session or a given list, and
 * reports one result per extension. Both paths turn each extension into a task, run the tasks
 * concurrently through run_all, drop the results of extensions left out quietly, and then persist
 * the agent's extension state. A failed start becomes a result with an error text and does not
 * stop the others. The paths differ in what they tolerate: loading from a session logs a failed
 * save, while the bulk load returns it to the caller.
 */
#include "tovan/agent/extension_loading.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include <tovan/agent/log_target.hpp>
#include <tovan/agent/session_extension_state.hpp>
#include <tovan/extension/extension_name.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/extension_manager/platform_registry.hpp>
#include <tovan/log/log.hpp>
#include <tovan/session/session_manager.hpp>
#include "tovan/base/try.hpp"

namespace tovan::agent {
namespace {

namespace asio = boost::asio;

// A hidden platform extension that cannot run in this process (the scheduler without a
// scheduler) is not something the user asked for by name: no warning.
bool left_out_quietly(const std::string& name, const extension_manager::ExtensionError& error) {
  // Both the kind and the exact text must match, so any other configuration error of a hidden
  // extension is still warned about.
  if (error.kind() != extension_manager::ExtensionError::Kind::config ||
      error.text() != extension_manager::platform_no_client_text(name)) {
    return false;
  }
  auto entry = extension_manager::find_platform_extension(extension::normalize_extension_name(name));
  return entry && entry->hidden;
}

// Encodes three outcomes: success; failure with an error text; and failure without one, which
// marks an extension left out quietly. without_left_out relies on that last combination to
// recognise them.
ExtensionLoadResult reported(std::string name, const extension_manager::ExtensionResult<void>& added) {
  ExtensionLoadResult result{std::move(name), added.has_value(), std::nullopt};
  if (!added && left_out_quietly(result.name, added.error())) {
    log::debug(kLogTarget, fmt::format("Leaving out extension {}: no client in this process", result.name));
    return result;
  }
  if (!added) {
    result.error = added.error().display();
    log::warn(kLogTarget, fmt::format("Failed to load extension {}: {}", result.name, *result.error));
  }
  return result;
}

// Extensions left out quietly are no part of what a session's start reports.
std::vector<ExtensionLoadResult> without_left_out(std::vector<ExtensionLoadResult> results) {
  std::erase_if(results, [](const ExtensionLoadResult& r) { return !r.success && !r.error; });
  return results;
}

// Runs every start concurrently within the calling task; results in the starts' order.
async::Task<std::vector<ExtensionLoadResult>> run_all(std::vector<async::Task<ExtensionLoadResult>> starts) {
  std::vector<ExtensionLoadResult> results;
  if (starts.empty()) {
    co_return results;
  }
  auto executor = co_await asio::this_coro::executor;
  using Op = decltype(asio::co_spawn(executor, std::move(starts[0]), asio::deferred));
  // Deferred operations do not run when created; the group launches them together. The vector
  // needs a single element type, which is why Op is derived from the first start.
  std::vector<Op> ops;
  ops.reserve(starts.size());
  for (auto& start : starts) {
    ops.push_back(asio::co_spawn(executor, std::move(start), asio::deferred));
  }
  auto group = asio::experimental::make_parallel_group(std::move(ops));
  // Waits for the slowest start. The values are placed by position in ops, not by completion, so
  // results line up with the starts.
  auto [order, errors, values] = co_await group.async_wait(asio::experimental::wait_for_all(), asio::deferred);
  (void)order;
  for (auto& e : errors) {
    // An exception from one start surfaces after all have finished; the first in order is thrown
    // and the results of the others are lost.
    if (e) std::rethrow_exception(e);
  }
  co_return std::move(values);
}

}  // namespace

async::Task<extension_manager::ExtensionResult<void>> add_extension_to_manager(Agent& agent,
                                                                               extension::ExtensionConfig config,
                                                                               std::string session_id) {
  // The session record supplies the working directory, so an unknown session is an error here,
  // unlike in the bulk load.
  auto session = co_await agent.sessions()->get_session_record(session_id);
  if (!session) {
    co_return std::unexpected(extension_manager::ExtensionError::setup(
        fmt::format("Failed to get session '{}': {}", session_id, session.error().message)));
  }
  // The held value must stay in scope until add_extension has finished, so keep it a local of this
  // coroutine and do not reduce it to the id.
  auto held = co_await agent.container().hold();
  std::optional<extension_manager::Container> container;
  if (held.container_id) {
    container = extension_manager::Container{*held.container_id};
  }
  co_return co_await agent.extensions()->add_extension(std::move(config), std::filesystem::path(session->working_dir),
                                                       std::move(container), std::move(session_id));
}

// A name that is already enabled counts as a success without a second start, so loading the same
// session again is harmless. The name is copied first because the config is moved away before the
// result is made.
async::Task<ExtensionLoadResult> load_extension_for_session(std::shared_ptr<Agent> agent,
                                                            extension::ExtensionConfig config, std::string session_id) {
  std::string name = config.name();
  if (co_await agent->extensions()->is_extension_enabled(name)) {
    log::debug(kLogTarget, fmt::format("Extension {} already loaded, skipping", name));
    co_return ExtensionLoadResult{std::move(name), true, std::nullopt};
  }
  auto added = co_await add_extension_to_manager(*agent, std::move(config), std::move(session_id));
  co_return reported(std::move(name), added);
}

// Takes the working directory and container already resolved, so a bulk load looks them up once
// for its whole list. It makes no check for an extension already loaded.
async::Task<ExtensionLoadResult> load_extension_into_manager(
    extension::ExtensionConfig config, std::string session_id, std::optional<std::filesystem::path> working_dir,
    std::optional<extension_manager::Container> container,
    std::shared_ptr<extension_manager::ExtensionManager> manager) {
  std::string name = config.name();
  auto added = co_await manager->add_extension(std::move(config), std::move(working_dir), std::move(container),
                                               std::move(session_id));
  co_return reported(std::move(name), added);
}

async::Task<std::vector<ExtensionLoadResult>> load_extensions_from_session(std::shared_ptr<Agent> agent,
                                                                           session_record::Session session) {
  auto recorded = session_enabled_extensions(session.extension_data);
  if (!recorded) {
    log::warn(kLogTarget, fmt::format("No extensions found in session {}. This is unexpected.", session.id));
    co_return std::vector<ExtensionLoadResult>{};
  }
  // Set when a recorded extension is skipped on account of the provider. Saving would then replace
  // the record with one lacking it: of a recorded stdio and a platform extension, just the
  // platform one would remain.
  bool set_aside = false;
  std::vector<extension::ExtensionConfig> to_start;
  auto provider = agent->provider();
  for (auto& config : *recorded) {
    bool external = config.type() == extension::ExtensionKind::stdio ||
                    config.type() == extension::ExtensionKind::streamable_http;
    // An extension that is a process or an HTTP server is not started for a provider that skips
    // stream retries; without a provider, nothing is set aside.
    if (provider && provider::skips_stream_retry(**provider) && external) {
      set_aside = true;
      continue;
    }
    to_start.push_back(std::move(config));
  }
  std::vector<async::Task<ExtensionLoadResult>> starts;
  starts.reserve(to_start.size());
  for (auto& config : to_start) {
    starts.push_back(load_extension_for_session(agent, std::move(config), session.id));
  }
  auto results = without_left_out(co_await run_all(std::move(starts)));
  bool any_success = std::any_of(results.begin(), results.end(), [](const auto& r) { return r.success; });
  // With no successful start the record is also left as it was, so a later load can try the same
  // extensions again.
  if (any_success && !set_aside) {
    auto persisted = co_await persist_extension_state(*agent, session.id);
    if (!persisted) {
      log::warn(kLogTarget,
                fmt::format("Failed to persist extension state after bulk load: {}", persisted.error().message()));
    }
  }
  co_return results;
}

// An unreadable session is logged and the extensions start without a working directory.
async::Task<Result<std::vector<ExtensionLoadResult>>> bulk_load_extensions(
    std::shared_ptr<Agent> agent, std::vector<extension::ExtensionConfig> configs, std::string session_id) {
  std::optional<std::filesystem::path> working_dir;
  auto session = co_await agent->sessions()->get_session_record(session_id);
  if (session) {
    working_dir = std::filesystem::path(session->working_dir);
  } else {
    log::warn(kLogTarget, "Failed to get session for bulk load: " + session.error().message);
  }
  std::optional<extension_manager::Container> container;
  if (auto id = co_await agent->container().get()) {
    container = extension_manager::Container{*id};
  }
  std::vector<async::Task<ExtensionLoadResult>> starts;
  starts.reserve(configs.size());
  for (auto& config : configs) {
    starts.push_back(load_extension_into_manager(std::move(config), session_id, working_dir, container,
                                                 agent->extensions()));
  }
  auto results = without_left_out(co_await run_all(std::move(starts)));
  // Runs even if every start failed. If the save fails, the caller gets that error in place of the
  // results, while the extensions that started stay loaded.
  TOVAN_CO_TRY_VOID(co_await persist_extension_state(*agent, session_id));
  co_return results;
}

}  // namespace tovan::agent
