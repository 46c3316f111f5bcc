#include "tovan/cli_session/cli_session.hpp"

#include <boost/asio/this_coro.hpp>

#include <tovan/agent/agent.hpp>
#include <tovan/async/console_interrupt.hpp>
#include <tovan/cli_session/extension_loading.hpp>
#include <tovan/cli_session/notification_display.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/tovan_mode.hpp>
#include <tovan/input/attention.hpp>
#include <tovan/output/terminal_text.hpp>
#include <tovan/input/completion_cache.hpp>
#include <tovan/input/completion_cache_update.hpp>
#include <tovan/output/terminal_prompts.hpp>
#include <tovan/provider_registry/inventory.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/session/session_storage.hpp>

namespace tovan::cli_session {

namespace {

void fill_defaults(CliSessionServices& services) {
  if (!services.prompts) {
    // Keys on a terminal, lines from piped input.
    services.prompts = output::terminal_prompts();
  }
  if (!services.wait_for_interrupt) {
    // The watcher is cancelled at the end of every turn: that ends it as no interrupt.
    services.wait_for_interrupt = []() -> async::Task<bool> {
      co_return co_await async::watch_console_interrupt() == async::InterruptWaitEnd::interrupted;
    };
  }
  if (!services.output) {
    services.output = stdout_sink();
  }
  if (!services.refresh_completion_cache) {
    // The model lists add what the provider inventory keeps in the session database.
    services.refresh_completion_cache = [](std::shared_ptr<agent::Agent> agent, std::string session_id,
                                           std::shared_ptr<input::CompletionCache> cache) {
      auto inventory = std::make_shared<provider_registry::inventory::ProviderInventory>(
          [storage = agent->sessions()->storage()]() -> Result<sqlite::ConnectionPool*> {
            auto pool = storage->pool();
            if (!pool) return std::unexpected(session::to_error(pool.error()));
            return *pool;
          });
      return input::update_completion_cache(std::move(agent), std::move(session_id), std::move(cache),
                                            std::move(inventory), config::Config::global());
    };
  }
  if (!services.clean_display_line) {
    services.clean_display_line = [](std::string_view line) { return output::clean_display_line(line); };
  }
  if (!services.ring_bell) {
    services.ring_bell = [] { input::ring_bell(); };
  }
  if (!services.offer_top_up_link) {
    services.offer_top_up_link = [prompts = services.prompts](const std::vector<conversation::MessageContent>& content,
                                                              bool interactive, std::set<std::string>& offered) {
      input::offer_top_up_link(content, interactive, offered,
                               input::TopUpServices{prompts.get(), {}, [](std::string_view text) { print_notice(text); }});
    };
  }
  if (!services.approval_mode) {
    services.approval_mode = []() -> std::optional<provider::TovanMode> {
      auto mode = config::get_tovan_mode(config::Config::global());
      return mode ? std::optional(*mode) : std::nullopt;
    };
  }
}

}  // namespace

async::Task<Result<CliSession>> CliSession::create(CliSessionOptions options) {
  // The terminal shows the history and a JSON document carries it; a headless run in text
  // or as a stream of events looks only at this turn's messages, so it leaves the history
  // (which may be long) to the agent's one copy.
  const bool keeps_history = options.settings.interactive || options.settings.output_format == OutputFormat::Json;
  auto loading = keeps_history ? options.agent->sessions()->get_session(options.session_id, true)
                               : options.agent->sessions()->get_session_record(options.session_id);
  auto stored = co_await std::move(loading);
  if (!stored) {
    co_return std::unexpected(session::to_error(stored.error()).context("Failed to load session " + options.session_id));
  }
  CliSession session;
  session.agent = std::move(options.agent);
  session.session_id = std::move(options.session_id);
  session.conversation =
      conversation::Conversation(std::move(stored->conversation).value_or(std::vector<conversation::Message>{}));
  session.settings = std::move(options.settings);
  session.completion_cache =
      options.completion_cache ? std::move(options.completion_cache) : std::make_shared<input::CompletionCache>();
  session.services = std::move(options.services);
  fill_defaults(session.services);
  if (options.extension_loading.valid()) {
    auto ex = co_await boost::asio::this_coro::executor;
    session.extension_loading = async::spawn_joinable(
        ex,
        // Only the line editor reads the completion cache; a headless run leaves it empty.
        finish_extension_loading(session.session_id, session.agent, session.completion_cache,
                                 session.settings.interactive ? session.services.refresh_completion_cache : CompletionRefresh{},
                                 std::move(options.extension_loading)),
        "finish_extension_loading");
  }
  co_return session;
}

agent::SessionConfig CliSession::session_config() const {
  return agent::SessionConfig{session_id, settings.scheduled_job_id, settings.max_turns, settings.retry_config};
}

}  // namespace tovan::cli_session
