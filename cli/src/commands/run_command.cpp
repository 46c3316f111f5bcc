#include <chrono>
#include <cstdio>

#include "tovan/cli/commands/run.hpp"
#include "tovan/cli/commands/session.hpp"
#include "tovan/cli/session_runs.hpp"
#include "tovan/config/config.hpp"
#include "tovan/log/log.hpp"
#include "tovan/session/session_manager.hpp"
#include "tovan/session_builder/session_builder.hpp"
#include "tovan/agent/agent.hpp"
#include "tovan/extension_manager/extension_manager.hpp"

namespace tovan::cli::commands::run {

namespace {

void write_err(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

::tovan::session::builder::SessionBuildOptions build_options(const Command::Run& run, const RunInput& input,
                                                    SessionChoice choice) {
  ::tovan::session::builder::SessionBuildOptions o;
  o.extensions = run.extension_options.extensions;
  for (const auto& http : run.extension_options.streamable_http_extensions) {
    o.streamable_http_extensions.emplace_back(http.url, http.timeout);
  }
  o.builtins = run.extension_options.builtins;
  o.output_format = run.output_options.output_format;
  o.session_id = std::move(choice.session_id);
  o.new_session = std::move(choice.new_session);
  o.additional_system_prompt = input.system_prompt;
  o.recipe = input.recipe;
  o.provider = run.model_options.provider;
  o.model = run.model_options.model;
  o.scheduled_job_id = run.run_behavior.scheduled_job_id;
  o.container = run.session_options.container;
  o.max_tool_repetitions = run.session_options.max_tool_repetitions;
  o.max_turns = run.session_options.max_turns;
  o.resume = run.run_behavior.resume;
  o.no_session = run.run_behavior.no_session;
  o.no_profile = run.extension_options.no_profile;
  o.debug = run.session_options.debug;
  o.interactive = run.run_behavior.interactive;
  o.quiet = run.output_options.quiet;
  o.stats = run.run_behavior.stats;
  return o;
}

}  // namespace

async::Task<Result<Outcome>> run_command(Command::Run run) {
  auto resolved = resolve_run_input(run.input_options, run.output_options.quiet, stdin, stderr);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  if (const auto* refused = std::get_if<InputRefused>(&*resolved)) co_return Outcome{.exit_status = refused->exit_status};
  if (std::holds_alternative<NothingToRun>(*resolved)) co_return Outcome{};
  RunInput input = std::move(std::get<RunInput>(*resolved));

  if (run.identifier && run.identifier->session_id && !run.run_behavior.resume) {
    write_err("Error: --session-id can only be used with --resume flag\n");
    co_return Outcome{.exit_status = 1};
  }
  auto manager = process_session_manager();
  if (!manager) co_return std::unexpected(std::move(manager.error()));
  auto choice = co_await resolve_session_id(**manager, run.identifier, run.run_behavior.resume,
                                            run.run_behavior.no_session);
  if (!choice) co_return std::unexpected(std::move(choice.error()));

  auto options = build_options(run, input, std::move(*choice));
  auto session = co_await ::tovan::session::builder::build_session(std::move(options));
  // The builder has shown why.
  if (!session) co_return Outcome{.exit_status = 1};

  // The input, when there is one, is the interactive session's first message.
  if (run.run_behavior.interactive) {
    auto ended = co_await session->interactive(std::move(input.contents));
    if (!ended) co_return std::unexpected(std::move(ended.error()));
    co_return Outcome{};
  }
  if (!input.contents) co_return fail("no text provided for prompt in headless mode");
  const auto start = std::chrono::steady_clock::now();
  const std::string label = input.recipe ? "recipe" : "run";
  TOVAN_LOG_INFO("tovan_cli::cli", "Headless session started", {"monotonic_counter.tovan.session_starts", 1},
                 {"session_type", label}, {"interactive", false});
  auto turn = co_await session->headless(std::move(*input.contents));
  // Remote extensions hold transfers of the HTTP client, which must end before the runtime
  // that drives them does.
  if (const auto& extensions = session->agent->extensions()) co_await extensions->shutdown_all();
  co_await log_session_completion(**manager, session->session_id, start, label, turn.has_value());
  // An error the turn has shown already fails the run without a second "Error:" line.
  if (!turn && session->error_shown) co_return Outcome{.exit_status = 1};
  if (!turn) co_return std::unexpected(std::move(turn.error()));
  co_return Outcome{};
}

}  // namespace tovan::cli::commands::run
