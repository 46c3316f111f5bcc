/*
 * Carries out one run of a scheduled job from start to end. run_scheduled_job loads the recipe,
 * sets up an agent, a session, its extensions and a provider, sends the recipe's prompt and drains
 * the reply stream until it ends, fails or is cancelled. The session id ties the steps together:
 * it must exist before extensions and provider are attached, and it is handed to `record_session`
 * so that the scheduler can show it while the run goes on. Faults during set-up return an error,
 * whereas an error inside the stream is logged and the session id is still returned.
 */
#include "tovan/scheduler/scheduled_run.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "tovan/agent/agent.hpp"
#include "tovan/agent/agent_config.hpp"
#include "tovan/agent/extension_loading.hpp"
#include "tovan/agent/registry_provider_source.hpp"
#include "tovan/agent/session_extension_state.hpp"
#include "tovan/async/first_of.hpp"
#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/config/config.hpp"
#include "tovan/config/extension_entry.hpp"
#include "tovan/config/extensions.hpp"
#include "tovan/extension_manager/platform_registry.hpp"
#include "tovan/json/json.hpp"
#include "tovan/log/log.hpp"
#include "tovan/os/unique_fd.hpp"
#include "tovan/permission/permission_manager.hpp"
#include "tovan/plugins/mcp_servers.hpp"
#include "tovan/recipe/recipe_run.hpp"
#include "tovan/scheduler/log_target.hpp"
#include "tovan/scheduler/scheduler.hpp"
#include "tovan/session/session_manager.hpp"

namespace tovan::scheduler {

namespace {

// "Is a directory (os error 21)": the system's own reason, as the run reports it.
std::string io_error_text(int code) {
  return fmt::format("{} (os error {})", std::error_code(code, std::generic_category()).message(), code);
}

Result<std::string> read_text(const std::string& path) {
  // Opening a directory read-only succeeds on POSIX systems, and the failure comes from the first
  // read instead. That is why both calls report through io_error_text.
  os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(io_error_text(errno));
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    // A signal can interrupt the read before any byte arrives; that is no failure, so the call is
    // repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(io_error_text(errno));
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  // The check runs on the whole text, not on each 64 KiB block, because a multi-byte character may
  // be split between two reads.
  if (!base::is_valid_utf8(out)) return fail("stream did not contain valid UTF-8");
  return out;
}

// Only platform extensions can be unknown: their normalized name must be in the platform registry.
// Other kinds pass without a lookup.
bool is_known(const extension::ExtensionConfig& config) {
  if (!std::holds_alternative<extension::PlatformExtension>(config.kind())) return true;
  return extension_manager::find_platform_extension(config::normalize_extension_name(config.name())).has_value();
}

// The recipe's own list when it has one; else the enabled extensions of the
// configuration and the servers of the working folder's plugins.
std::vector<extension::ExtensionConfig> session_extensions(const recipe::Recipe& recipe,
                                                           const std::filesystem::path& working_dir) {
  std::vector<extension::ExtensionConfig> out;
  // A list that is present but empty still counts as the recipe's own choice, so neither the
  // configuration nor the plugins add anything to it.
  if (recipe.extensions) {
    out = *recipe.extensions;
  } else {
    for (auto& [key, entry] : config::extensions::get_all_extensions(config::Config::global())) {
      if (entry.enabled) out.push_back(std::move(entry.config));
    }
  }
  // The filter covers the recipe's list and the configured one. Plugin servers are appended
  // afterwards and do not pass through it.
  std::erase_if(out, [](const auto& c) { return !is_known(c); });
  if (!recipe.extensions) {
    for (auto& plugin : plugins::mcp_servers::load_plugin_mcp_servers(working_dir, config::Config::global())) {
      out.push_back(std::move(plugin));
    }
  }
  return out;
}

// Trimming only decides whether the text counts as empty. Text with content is returned as it
// stands, with its outer whitespace: " go " stays " go ", while "   " gives an empty string.
std::string trimmed_or_empty(const std::optional<std::string>& text) {
  if (!text || base::trim_whitespace(*text).empty()) return {};
  return *text;
}

}  // namespace

// The parameters are taken by value because the coroutine suspends many times and must own what it
// uses after the caller's arguments are gone.
async::Task<Result<std::string>> run_scheduled_job(ScheduledJob job,
                                                   std::function<async::Task<void>(std::string)> record_session,
                                                   async::CancellationToken cancel,
                                                   std::shared_ptr<session::SessionManager> sessions) {
  TOVAN_CO_TRY(auto text, read_text(job.source));
  const std::filesystem::path source(job.source);
  // For a job that runs from a private copy, recipe_base_dir names the folder of the original, so
  // relative references in the recipe still resolve there and not beside the copy. Without it,
  // "/jobs/a.yaml" resolves against "/jobs".
  const std::filesystem::path recipe_dir =
      job.recipe_base_dir ? std::filesystem::path(*job.recipe_base_dir) : source.parent_path();
  auto loaded = recipe::load_recipe_file(text, recipe_dir, job.parameters);
  if (!loaded) co_return fail(loaded.error().text());
  recipe::Recipe recipe = std::move(*loaded);

  agent::AgentConfig config;
  config.sessions = sessions;
  if (auto permissions = permission::PermissionManager::instance()) config.permissions = std::move(*permissions);
  config.session_naming_disabled = true;
  config.mode = provider::TovanMode::Auto;
  auto agent = agent::Agent::with_config(std::move(config));

  // Provider and model are settled before the session is created, so a missing setting fails the
  // run without leaving a session behind.
  agent::RegistryProviderSource providers;
  auto provider_name = providers.active_provider_name();
  if (!provider_name) co_return fail("Configuration value not found: TOVAN_PROVIDER");
  auto model_name = providers.active_model_name();
  if (!model_name) co_return fail("Configuration value not found: TOVAN_MODEL");
  TOVAN_CO_TRY(auto model, providers.model_config_for(*provider_name, *model_name));
  TOVAN_CO_TRY(auto model_config, providers.refresh_cache_ttl(std::move(model)));

  std::error_code ec;
  const auto working_dir = std::filesystem::current_path(ec);
  if (ec) co_return fail(ec.message());
  auto session = co_await sessions->create_session(working_dir, fmt::format("Scheduled job: {}", job.id),
                                                   session_record::SessionType::Scheduled, provider::TovanMode::Auto);
  if (!session) co_return std::unexpected(session::to_error(session.error()));
  const std::string session_id = session->id;

  // Each one is recorded on the session as it starts; the provider gets the whole list.
  std::vector<extension::ExtensionConfig> extensions = session_extensions(recipe, working_dir);
  // One extension that fails to start ends the run. The loop has to come before providers.create,
  // which takes the list by move.
  for (const auto& extension : extensions) {
    auto added = co_await agent::add_extension(*agent, extension, session_id);
    if (!added) co_return fail(added.error().display());
  }
  TOVAN_CO_TRY(auto provider, co_await providers.create(*provider_name, std::move(extensions), working_dir));
  TOVAN_CO_TRY_VOID(co_await agent->update_provider(provider, std::move(model_config), session_id));
  constexpr auto again = agent::Agent::ModeWrite::WhenChanged;
  TOVAN_CO_TRY_VOID(co_await agent->update_tovan_mode(provider::TovanMode::Auto, session_id, again));
  // From here get_running_job_info can report the session; until then the job counts as running
  // without a known session.
  co_await record_session(session_id);

  const auto start = std::chrono::steady_clock::now();
  const std::string recipe_name = source.has_filename() ? base::to_valid_utf8(source.filename().string()) : job.id;
  TOVAN_LOG_INFO(kLogTarget, "Scheduled session started", {"monotonic_counter.tovan.session_starts", 1},
                 {"session_type", "schedule"}, {"interface", "scheduler"}, {"interactive", false});
  TOVAN_LOG_INFO(kLogTarget, "Recipe execution started", {"monotonic_counter.tovan.recipe_runs", 1},
                 {"recipe_name", recipe_name}, {"recipe_version", recipe.version}, {"session_type", "schedule"},
                 {"interface", "scheduler"});

  // The prompt wins over the instructions, and whitespace alone counts as missing. With a prompt
  // of "  " and instructions of "Sum up the news", the instructions are sent.
  std::string prompt = trimmed_or_empty(recipe.prompt);
  if (prompt.empty()) prompt = trimmed_or_empty(recipe.instructions);
  if (prompt.empty()) co_return fail("Recipe must specify at least one of `instructions` or `prompt`.");
  auto message = conversation::Message::user().with_text(prompt);

  // Scheduler::sessions finds the runs of a job by this schedule id, so a session without it would
  // not be listed there.
  auto stored = co_await sessions->update_session(session_id)
                    .schedule_id(job.id)
                    .recipe(recipe)
                    .apply();
  if (!stored) co_return std::unexpected(session::to_error(stored.error()));

  agent::SessionConfig turn;
  turn.id = session_id;
  turn.schedule_id = job.id;
  TOVAN_CO_TRY(auto stream, co_await agent->reply(std::move(message), std::move(turn), cancel));
  bool failed = false;
  while (true) {
    // Three layers are unwrapped in turn: nothing in `pulled` means the run was cancelled, nothing
    // in `item` means the stream has ended, and `*item` may hold an error. The first two leave
    // `failed` false.
    auto pulled = co_await async::until_cancelled(cancel, stream.next());
    if (!pulled) break;
    auto item = std::move(*pulled);
    if (!item) break;
    // Going back through the executor's queue after each item lets other work run, even when the
    // stream has its next items ready at once. The content of the items is not used here.
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
    if (!*item) {
      log::error(kLogTarget, fmt::format("Error in agent stream: {}", item->error().display()));
      failed = true;
      break;
    }
  }

  // The lower bound of zero matters because the count is cast to an unsigned type, where a
  // negative value would become a huge one.
  const auto elapsed = std::max(std::chrono::steady_clock::duration::zero(), std::chrono::steady_clock::now() - start);
  const auto duration_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  std::int64_t total_tokens = 0;
  std::uint64_t message_count = 0;
  // Totals come from the stored session. If it cannot be loaded they stay 0, and the run still
  // returns its session id.
  if (auto reloaded = co_await sessions->get_session(session_id, false)) {
    total_tokens = reloaded->usage.total_tokens.value_or(0);
    message_count = static_cast<std::uint64_t>(reloaded->message_count);
  }
  TOVAN_LOG_INFO(kLogTarget, "Session completed", {"monotonic_counter.tovan.session_completions", 1},
                 {"session_type", "schedule"}, {"interface", "scheduler"},
                 {"exit_type", std::string(failed ? "error" : "normal")}, {"duration_ms", duration_ms},
                 {"total_tokens", total_tokens}, {"message_count", message_count});
  TOVAN_LOG_INFO(kLogTarget, "Session duration", {"monotonic_counter.tovan.session_duration_ms", duration_ms},
                 {"session_type", "schedule"}, {"interface", "scheduler"});
  if (total_tokens >= 1) {
    TOVAN_LOG_INFO(kLogTarget, "Session tokens", {"monotonic_counter.tovan.session_tokens", total_tokens},
                   {"session_type", "schedule"}, {"interface", "scheduler"});
  }
  co_return session_id;
}

}  // namespace tovan::scheduler
