#include <chrono>
#include <cstdio>

#include "tovan/base/text.hpp"
#include "tovan/cli/commands/run.hpp"
#include "tovan/cli/commands/session.hpp"
#include "tovan/cli/log_target.hpp"
#include "tovan/cli/session_runs.hpp"
#include "tovan/config/config.hpp"
#include "tovan/log/log.hpp"
#include "tovan/session/session_manager.hpp"
#include "tovan/session_builder/session_builder.hpp"
#include "tovan/agent/agent.hpp"
#include "tovan/extension_manager/extension_manager.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli::commands::run {

namespace {

void write_err(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The command's option groups and the input's recipe move into the build's options; the
// input's contents stay for the turn.
::tovan::session_builder::SessionBuildOptions build_options(cli_definition::Command::Run& run, RunInput& input,
                                                             SessionChoice choice) {
  return {.extension_options = std::move(run.extension_options),
          .model_options = std::move(run.model_options),
          .session_options = std::move(run.session_options),
          .output_options = std::move(run.output_options),
          .run_behavior = std::move(run.run_behavior),
          .recipe = std::move(input.recipe),
          .folder_recipe_file = std::move(input.folder_recipe_file),
          .session_id = std::move(choice.session_id),
          .new_session = std::move(choice.new_session),
          .additional_system_prompt = std::move(input.system_prompt)};
}

}  // namespace

async::Task<Result<Outcome>> run_command(cli_definition::Command::Run run) {
  TOVAN_CO_TRY(auto resolved, resolve_run_input(run.input_options, run.output_options.quiet, stdin, stderr));
  if (const auto* refused = std::get_if<InputRefused>(&resolved)) co_return Outcome{.exit_status = refused->exit_status};
  if (std::holds_alternative<NothingToRun>(resolved)) co_return Outcome{};
  RunInput input = std::move(std::get<RunInput>(resolved));
  // A blank prompt would cost a model call and a stored session for an answer to nothing.
  if (!run.run_behavior.interactive && input.contents && base::trim_whitespace(*input.contents).empty()) {
    write_err("Error: The prompt is empty: give the task as the text of --text, --instructions or a recipe's prompt\n");
    co_return Outcome{.exit_status = 1};
  }

  if (run.identifier && run.identifier->session_id && !run.run_behavior.resume) {
    write_err("Error: --session-id can only be used with --resume flag\n");
    co_return Outcome{.exit_status = 1};
  }
  TOVAN_CO_TRY(auto manager, process_session_manager());
  TOVAN_CO_TRY(auto choice, co_await resolve_session_id(*manager, run.identifier, run.run_behavior.resume,
                                            run.run_behavior.no_session));

  // A headless run's prompt is weighed against the model before a session is made for it.
  std::optional<conversation::Message> prompt;
  if (!run.run_behavior.interactive && input.contents) {
    prompt = conversation::Message::user().with_text(std::move(*input.contents));
  }
  auto options = build_options(run, input, std::move(choice));
  options.first_message = prompt ? &*prompt : nullptr;
  auto session = co_await ::tovan::session_builder::build_session(options);
  // The builder has shown why.
  if (!session) co_return Outcome{.exit_status = 1};

  // The input, when there is one, is the interactive session's first message.
  if (options.run_behavior.interactive) {
    TOVAN_CO_TRY_VOID(co_await session->interactive(std::move(input.contents)));
    co_return Outcome{};
  }
  if (!prompt) co_return fail("no text provided for prompt in headless mode");
  const auto start = std::chrono::steady_clock::now();
  const std::string label = options.recipe ? "recipe" : "run";
  TOVAN_LOG_INFO(kLogTarget, "Headless session started", {"monotonic_counter.tovan.session_starts", 1},
                 {"session_type", label}, {"interactive", false});
  auto turn = co_await session->headless(std::move(*prompt));
  // Remote extensions hold transfers of the HTTP client, which must end before the runtime
  // that drives them does.
  if (const auto& extensions = session->agent->extensions()) co_await extensions->shutdown_all();
  co_await log_session_completion(*manager, session->session_id, start, label, turn.has_value());
  // An error the turn has shown already fails the run without a second "Error:" line.
  if (!turn && session->error_shown) co_return Outcome{.exit_status = 1};
  TOVAN_CO_TRY_VOID(turn);
  co_return Outcome{};
}

}  // namespace tovan::cli::commands::run
