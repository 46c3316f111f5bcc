// The interactive session at the terminal: start banners, the first prompt, the line
// editor with its history, then one cycle per input until the user leaves.
#include <ostream>

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

#include <tovan/async/console_interrupt.hpp>
#include <tovan/agent/agent.hpp>
#include <tovan/async/blocking_pool.hpp>
#include <tovan/canonical_cost/canonical_cost.hpp>
#include <tovan/cli_session/cli_session.hpp>
#include <tovan/cli_session/cost_line.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/paths.hpp>
#include <tovan/config/providers.hpp>
#include <tovan/extension_manager/extension_manager.hpp>
#include <tovan/hooks/hooks.hpp>
#include <tovan/input/get_input.hpp>
#include <tovan/input/line_editor.hpp>
#include <tovan/input/prompt_helper.hpp>
#include <tovan/output/console.hpp>
#include <tovan/output/session_lines.hpp>
#include <tovan/output/status_hook.hpp>
#include <tovan/output/style.hpp>
#include <tovan/output/terminal_text.hpp>
#include <tovan/plugin_hooks/plugin_hooks.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/tokens/context_limit.hpp>
#include "tovan/base/try.hpp"

namespace tovan::cli_session {

namespace {

// A banner is what a hook command printed: shown with its control characters visible.
void print_banner(std::string_view banner) {
  std::ostream& out = *output::console().out;
  out << output::clean_display_text(banner) << '\n';
  out.flush();
}

// Marks the session started for the agent, so its first reply does not run the
// session-start hooks a second time, and prints what those hooks offer as banners.
async::Task<void> show_start_banners(agent::Agent& agent, const std::string& session_id) {
  auto& started = agent.session_start_flag();
  const auto* hooks = dynamic_cast<const plugin_hooks::PluginHooks*>(agent.hooks());
  if (!hooks) {
    started.store(true);
    co_return;
  }
  auto banners = co_await hooks::Hooks::collect_banners(hooks->rules(), session_id, started);
  for (const auto& banner : banners) print_banner(banner);
}

void err_line(const std::string& text) {
  std::ostream& err = *output::console().err;
  err << text << '\n';
  err.flush();
}

// The history file in the state folder and the legacy one in the configuration folder.
output::CommandHistoryPaths history_paths_of() {
  output::CommandHistoryPaths paths;
  if (auto state = config::paths::Paths::dir(config::paths::DirType::State)) paths.current = *state / "history.txt";
  if (auto conf = config::paths::Paths::dir(config::paths::DirType::Config)) paths.old = *conf / "history.txt";
  return paths;
}

void load_history(input::LineEditor& editor, const output::CommandHistoryPaths& paths) {
  std::error_code ec;
  const auto parent = paths.current.parent_path();
  if (!parent.empty() && !std::filesystem::exists(parent, ec)) {
    std::filesystem::create_directories(parent, ec);
    if (ec) err_line("Warning: Failed to create history directory: " + ec.message());
  }
  std::filesystem::path from;
  if (std::filesystem::exists(paths.current, ec)) {
    from = paths.current;
  } else if (!paths.old.empty() && std::filesystem::exists(paths.old, ec)) {
    from = paths.old;
  }
  if (from.empty()) return;
  if (auto loaded = editor.history().load_history(from); !loaded) {
    err_line("Warning: Failed to load command history: " + loaded.error().display());
  }
}

std::vector<std::string> conversation_lines(const conversation::Conversation& conversation) {
  std::vector<std::string> lines;
  for (const auto& message : conversation.user_visible_messages()) {
    const char* who = message.role == conversation::Role::User ? "User" : "Assistant";
    lines.push_back(fmt::format("## {}: {}", who, message.as_concat_text()));
  }
  return lines;
}

}  // namespace

async::Task<Result<session_record::Session>> CliSession::get_session() const {
  auto loaded = co_await agent->sessions()->get_session(session_id, false);
  if (!loaded) co_return std::unexpected(session::to_error(loaded.error()));
  co_return std::move(*loaded);
}

// The status lines before each prompt: context usage and, when asked for, the cost.
// Fails only when the provider, its model settings or the context limit are missing.
async::Task<Result<void>> show_status_lines(CliSession& session) {
  TOVAN_CO_TRY(auto provider, session.agent->provider());
  TOVAN_CO_TRY(auto model, co_await session.agent->resolve_model_config(session.session_id));
  TOVAN_CO_TRY(auto limit, co_await tokens::configured_context_limit(*provider, model.model_name));
  const auto& config = config::Config::global();
  auto show_cost = config.get_param<bool>("TOVAN_CLI_SHOW_COST");
  const bool cost_wanted = show_cost && *show_cost;
  const std::string pricing_provider = config::providers::active_provider_name(config).value_or("unknown");
  auto record = co_await session.get_session();
  if (!record) {
    output::display_context_usage(0, limit);
    co_return Result<void>{};
  }
  output::display_context_usage(static_cast<std::uint64_t>(std::max(record->usage.total_tokens.value_or(0), 0)),
                                limit);
  if (cost_wanted) {
    if (auto pricing = canonical_cost::model_pricing(pricing_provider, model.model_name)) {
      if (auto line = cost_line(record->usage, *pricing)) err_line(*line);
    }
  }
  co_return Result<void>{};
}

namespace {

async::Task<Result<void>> run_session(CliSession& session, std::optional<std::string> prompt) {
  if (prompt) {
    auto message = conversation::Message::user().with_text(std::move(*prompt));
    auto done = co_await session.process_message(std::move(message), async::CancellationSource(), true);
    if (!done) co_return done;
  } else if (session.extension_loading && !session.extension_loading->finished()) {
    session.loading_announced = true;
    err_line("  " + output::err_style("\xE2\x8F\xB3 loading extensions in background...", output::Style::Dim));
  }

  input::LineEditor editor;
  editor.set_mode(session.settings.edit_mode == EditMode::Vi ? input::EditMode::Vi : input::EditMode::Emacs);
  editor.set_max_history(100);
  editor.set_completion_prompt_limit(100);
  editor.set_helper(std::make_shared<input::PromptHelper>(session.completion_cache));
  editor.set_width([] { return output::console().terminal_width(); });
  session.history_paths = history_paths_of();
  load_history(editor, session.history_paths);

  for (;;) {
    if (session.extension_loading && session.extension_loading->finished()) {
      auto waited = co_await session.wait_for_extensions(true);
      if (!waited) co_return waited;
    }
    auto status = co_await show_status_lines(session);
    if (!status) co_return status;
    auto lines = conversation_lines(session.conversation);
    output::run_status_hook("waiting");
    // The line editor blocks on the terminal; the runtime's workers stay free for the
    // extensions still loading and the status hook.
    TOVAN_CO_TRY(auto input, co_await async::blocking([&editor, &lines] { return input::get_input(editor, lines); }));
    if (std::holds_alternative<slash_command::result::Exit>(input)) co_return Result<void>{};
    auto handled = co_await session.handle_input(std::move(input), session.history_paths.current, editor, lines);
    if (!handled) co_return handled;
    // SIGTERM or SIGHUP ended the turn: the session closes as well.
    if (async::termination_signal_received() != 0) co_return Result<void>{};
  }
}

}  // namespace

async::Task<Result<void>> CliSession::interactive(std::optional<std::string> prompt) {
  co_await show_start_banners(*agent, session_id);
  auto outcome = co_await run_session(*this, std::move(prompt));
  co_await agent->emit_hook(agent::HookEvent::SessionEnd, session_id);
  // Remote extensions hold transfers of the HTTP client, which must end before the runtime
  // that drives them does.
  if (const auto& extensions = agent->extensions()) co_await extensions->shutdown_all();
  if (outcome) {
    std::ostream& out = *output::console().out;
    out << "\n  " << output::out_style("\xE2\x97\x8F", output::Style::Red) << ' '
        << output::out_style("session closed \xC2\xB7 " + session_id, output::Style::Dim) << '\n';
    out.flush();
  }
  co_return outcome;
}

}  // namespace tovan::cli_session
