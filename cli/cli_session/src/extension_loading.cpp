/*
 * Loads a session's extensions in a background task and reports what failed, so the session can
 * begin before they are ready. The load yields a list of failures, a second task waits for it and
 * refreshes the completions, and the session takes that result once, when it first has to wait. An
 * extension that fails during this load only brings a warning, while a broken task or a failed
 * refresh is an error.
 */
#include "tovan/cli_session/extension_loading.hpp"

#include <fmt/format.h>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/extension_loading.hpp>
#include <tovan/agent/session_extension_state.hpp>
#include <tovan/cli_definition/failure_texts.hpp>
#include <tovan/cli_session/log_target.hpp>
#include <tovan/input/completion_cache.hpp>
#include <tovan/log/log.hpp>
#include <tovan/output/console.hpp>
#include <tovan/output/style.hpp>

#include <ostream>
#include "tovan/base/try.hpp"

namespace tovan::cli_session {

namespace {

std::string task_failure(const async::JoinError& failure) {
  return cli_definition::extension_loading_task_failed(failure.message).message();
}

void err_line(const std::string& line) {
  std::ostream& err = *output::console().err;
  err << line << '\n';
  err.flush();
}

// The error is taken by value because the spawned task may run after the caller has returned, when
// a reference would dangle.
async::Task<std::vector<ExtensionLoadFailure>> already_failed(Error error) {
  co_return std::vector<ExtensionLoadFailure>{ExtensionLoadFailure{std::nullopt, std::move(error)}};
}

}  // namespace

// Failures come back as values, not as an error. An entry without a name stands for the load as a
// whole, one with a name for that extension alone; an empty list means that all of them started.
async::Task<std::vector<ExtensionLoadFailure>> load_extensions_task(std::shared_ptr<agent::Agent> agent,
                                                                    std::vector<extension::ExtensionConfig> extensions,
                                                                    std::string session_id) {
  auto loaded = co_await agent::bulk_load_extensions(std::move(agent), std::move(extensions), std::move(session_id));
  std::vector<ExtensionLoadFailure> failures;
  if (!loaded) {
    // Logged before the next line moves the error away.
    log::error(kBuilderLogTarget, "failed to load extensions: " + loaded.error().display());
    failures.push_back(ExtensionLoadFailure{std::nullopt, std::move(loaded.error())});
    co_return failures;
  }
  for (auto& result : *loaded) {
    if (result.error) {
      failures.push_back(ExtensionLoadFailure{std::move(result.name), Error(std::move(*result.error))});
    }
  }
  co_return failures;
}

// Gives a failure that is already known the form of a running load, so the waiting code needs no
// second path. The task ends with a single nameless entry.
ExtensionLoading failed_extension_loading(const async::Executor& ex, Error error) {
  return async::spawn_joinable(ex, already_failed(std::move(error)), "load_extensions");
}

async::Task<LoadingResult> finish_extension_loading(std::string session_id, std::shared_ptr<agent::Agent> agent,
                                                    std::shared_ptr<input::CompletionCache> cache,
                                                    CompletionRefresh refresh, ExtensionLoading loading) {
  auto joined = co_await loading.join();
  if (!joined) {
    co_return fail(task_failure(joined.error()));
  }
  // Comes after the join so that the completions can take in the extensions just loaded. If the
  // refresh fails, its error is returned in place of the list.
  if (refresh) {
    TOVAN_CO_TRY_VOID(co_await refresh(std::move(agent), std::move(session_id), std::move(cache)));
  }
  co_return std::move(*joined);
}

async::Task<Result<void>> CliSession::wait_for_extensions(bool interactive_wait) {
  if (!extension_loading) {
    co_return Result<void>{};
  }
  // Moving the value out leaves the optional engaged, so it is also reset. This makes the result
  // one that is taken once: a later call finds nothing to wait for and returns success, even if
  // this one ends in an error.
  auto loading = std::move(*extension_loading);
  extension_loading.reset();
  // Has to be read before the join, after which the task is finished in any case.
  const bool waited = !loading.finished();
  if (waited && interactive_wait) {
    err_line("  " + output::err_style("\xE2\x8F\xB3 waiting for extensions to finish loading...", output::Style::Dim));
  }
  auto joined = co_await loading.join();
  if (!joined) {
    co_return fail(task_failure(joined.error()));
  }
  // There are three levels of failure here. The outer result tells whether the task ran to its
  // end, the inner one whether the refresh worked, and the list inside holds the extensions that
  // didn't start, which are only printed.
  if (!*joined) {
    co_return std::unexpected(std::move(joined->error()));
  }
  for (const auto& failure : **joined) {
    if (!failure.name) {
      err_line(output::err_style(
          fmt::format("  \xE2\x9A\xA0 Failed to start extensions ({})", failure.error.message()), output::Style::Yellow));
      continue;
    }
    err_line(output::err_style(fmt::format("  \xE2\x9A\xA0 Failed to start extension '{}' ({}), continuing without it",
                                           *failure.name, failure.error.message()),
                               output::Style::Yellow));
    err_line(output::err_style(fmt::format("    Hint: ask tovan to help debug the '{}' extension", *failure.name),
                               output::Style::Dim));
  }
  // Also printed when the load ended before this call but had been announced, so that the
  // announcement gets its closing line.
  if (interactive_wait && (waited || loading_announced)) {
    err_line("  " + output::err_style("\xE2\x9C\x93 extensions ready", output::Style::Green));
  }
  loading_announced = false;
  co_return Result<void>{};
}

// Waits for the background load first, so the two don't add extensions at the same time. It stops
// at the first one that fails, and those added before it stay in the agent.
async::Task<Result<void>> CliSession::add_extensions(std::vector<extension::ExtensionConfig> configs) {
  auto waited = co_await wait_for_extensions(true);
  if (!waited) {
    co_return waited;
  }
  for (auto& config : configs) {
    auto added = co_await agent::add_extension(*agent, std::move(config), session_id);
    if (!added) {
      co_return std::unexpected(cli_definition::extension_start_failed(added.error().message()));
    }
  }
  // Completions gathered earlier don't know the new extensions. They are only marked as out of
  // date here, not rebuilt.
  invalidate_completion_cache();
  co_return Result<void>{};
}

async::Task<Result<void>> CliSession::update_completion_cache() {
  // Without a refresh function there is nothing to do, which counts as success.
  if (!services.refresh_completion_cache) {
    co_return Result<void>{};
  }
  co_return co_await services.refresh_completion_cache(agent, session_id, completion_cache);
}

void CliSession::invalidate_completion_cache() { completion_cache->invalidate(); }

}  // namespace tovan::cli_session
