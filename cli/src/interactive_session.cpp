#include "tovan/cli/interactive_session.hpp"

#include <cstdio>

#include "tovan/agent/agent.hpp"
#include "tovan/cli/commands/session.hpp"
#include "tovan/cli/log_target.hpp"
#include "tovan/cli/session_runs.hpp"
#include "tovan/cli_session/cli_session.hpp"
#include "tovan/cli_session/editor.hpp"
#include "tovan/config/config.hpp"
#include "tovan/config/settings.hpp"
#include "tovan/input/external_editor.hpp"
#include "tovan/log/log.hpp"
#include "tovan/output/message_rendering.hpp"
#include "tovan/session/session_manager.hpp"
#include "tovan/session_builder/session_builder.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli {

namespace {

cli_session::EditorServices editor_services() {
  cli_session::EditorServices services;
  services.prompt_editor = []() -> Result<std::optional<std::string>> {
    auto setting = config::prompt_editor(config::Config::global());
    if (!setting) return std::optional<std::string>();
    return *setting;
  };
  services.run_editor = [](std::string_view command, const std::filesystem::path& file) {
    return input::run_editor(command, file);
  };
  services.environment = [](std::string_view name) { return os::process_environment().get(name); };
  return services;
}

// The copy for `--fork` and the edited conversation for `--edit`; the id the session
// then runs on.
async::Task<Result<std::string>> fork_and_edit(const session::SessionManager& manager, std::string id, bool fork,
                                               bool edit) {
  auto loaded = co_await manager.get_session(id, true);
  if (!loaded) co_return std::unexpected(session::to_error(loaded.error()));
  if (fork) {
    auto copy = co_await manager.copy_session(id, loaded->name);
    if (!copy) co_return std::unexpected(session::to_error(copy.error()));
    id = copy->id;
  }
  if (edit) {
    // An empty conversation opens as an empty list, to be written in the editor.
    if (!loaded->conversation) co_return fail("session has no messages to edit");
    TOVAN_CO_TRY(auto edited, cli_session::edit_messages_in_editor(*loaded->conversation, editor_services()));
    auto replaced = co_await manager.replace_conversation(id, std::move(edited));
    if (!replaced) co_return std::unexpected(session::to_error(replaced.error()));
  }
  co_return id;
}

Result<Outcome> finished(Result<void> result) {
  TOVAN_TRY_VOID(result);
  return Outcome{};
}

}  // namespace

async::Task<Result<Outcome>> run_session_command(cli_definition::Command::Session options) {
  const auto started = std::chrono::steady_clock::now();
  const std::string type = options.fork ? "forked" : options.resume ? "resumed" : "new";
  TOVAN_LOG_INFO(kLogTarget, "Session started", {"monotonic_counter.tovan.session_starts", 1},
                 {"session_type", type}, {"interactive", true});
  if (options.identifier && options.identifier->session_id && !options.resume) {
    std::fputs("Error: --session-id can only be used with --resume flag\n", stderr);
    co_return Outcome{.exit_status = 1};
  }
  TOVAN_CO_TRY(auto manager, process_session_manager());
  TOVAN_CO_TRY(auto resolved, co_await resolve_session_id(*manager, options.identifier, options.resume, false));
  std::optional<std::string> id = std::move(resolved.session_id);
  if (id && (options.fork || options.edit)) {
    TOVAN_CO_TRY(auto changed, co_await fork_and_edit(*manager, *id, options.fork, options.edit));
    id = std::move(changed);
  }
  const session_builder::SessionBuildOptions build{
      .extension_options = std::move(options.extension_options),
      .model_options = std::move(options.model_options),
      .session_options = std::move(options.session_options),
      .run_behavior = {.interactive = true, .resume = options.resume},
      .session_id = std::move(id),
      .new_session = std::move(resolved.new_session),
      .additional_system_prompt = std::move(options.system)};
  auto session = co_await session_builder::build_session(build);
  if (!session) co_return Outcome{.exit_status = 1};
  if (options.history && (options.resume || options.fork)) {
    output::render_message_history(session->conversation, session->settings.debug);
  }
  auto result = co_await session->interactive(std::nullopt);
  co_await log_session_completion(*manager, session->session_id, started, type, result.has_value());
  co_return finished(std::move(result));
}

async::Task<Result<Outcome>> run_default_session() {
  TOVAN_CO_TRY(auto manager, process_session_manager());
  TOVAN_CO_TRY(auto resolved, co_await resolve_session_id(*manager, std::nullopt, false, false));
  const session_builder::SessionBuildOptions build{.run_behavior = {.interactive = true},
                                                    .session_id = std::move(resolved.session_id),
                                                    .new_session = std::move(resolved.new_session)};
  auto session = co_await session_builder::build_session(build);
  if (!session) co_return Outcome{.exit_status = 1};
  co_return finished(co_await session->interactive(std::nullopt));
}

async::Task<Result<Outcome>> run_doctor() {
  const session_builder::SessionBuildOptions build{.run_behavior = {.interactive = true, .no_session = true}};
  auto session = co_await session_builder::build_session(build);
  if (!session) co_return Outcome{.exit_status = 1};
  co_return finished(co_await session->interactive(std::string("/doctor")));
}

}  // namespace tovan::cli
