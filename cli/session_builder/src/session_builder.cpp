/*
 * Turns command-line options and configuration into a running session, or into a message and exit
 * when the run cannot start. try_build_session takes the steps in a fixed order: folder trust,
 * agent, provider choice, session id, extensions, the provider itself, then the session object and
 * its system prompt. A step that cannot be done without ends the build with a BuildExit, while
 * lesser failures only warn or log. The session id is the thread between the steps: an existing
 * session has it early, a new one only after the refusals that would leave an empty record behind.
 * build_session wraps this with the global configuration and shows the failure.
 */
#include "tovan/session_builder/session_builder.hpp"

#include <fstream>
#include <ostream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include <tovan/agent/agent.hpp>
#include <tovan/agent/prompt_size_check.hpp>
#include <tovan/agent/session_extension_state.hpp>
#include <tovan/base/text.hpp>
#include <tovan/cli_session/cli_agent.hpp>
#include <tovan/cli_session/extension_loading.hpp>
#include <tovan/cli_session/headless_output.hpp>
#include <tovan/config/config.hpp>
#include <tovan/config/extensions.hpp>
#include <tovan/conversation/provider_error_texts.hpp>
#include <tovan/log/log.hpp>
#include <tovan/output/console.hpp>
#include <tovan/output/session_lines.hpp>
#include <tovan/output/terminal_prompts.hpp>
#include <tovan/folder_trust/trust_texts.hpp>
#include <tovan/plugins/folder_commands.hpp>
#include <tovan/plugins/mcp_servers.hpp>
#include <tovan/recipe/folder_recipes.hpp>
#include <tovan/session/session_manager.hpp>
#include <tovan/session_builder/log_target.hpp>
#include <tovan/session_builder/provider_resolution.hpp>
#include <tovan/session_builder/session_selection.hpp>

#include "build_messages.hpp"

#include "tovan/async/task.hpp"
#include "tovan/base/try.hpp"

namespace tovan::session_builder {
namespace {

// A JSON document or JSON lines on standard output leave no room there for the header or
// the builder's error line.
output::Channel line_channel(cli_definition::OutputFormat format) {
  // Both JSON formats give Err here, so what a program parses from standard output stays whole.
  return format == cli_definition::OutputFormat::Text ? output::Channel::Out : output::Channel::Err;
}

// Copies the recipe's retry block into the agent's own type. Both a missing recipe and a recipe
// without a retry block give nullopt, so callers need not tell them apart. Of each check only its
// command is carried over, in the recipe's order.
std::optional<agent::RecipeRetryConfig> retry_of(const std::optional<recipe::Recipe>& recipe) {
  if (!recipe || !recipe->retry) return std::nullopt;
  const recipe::RetryConfig& r = *recipe->retry;
  agent::RecipeRetryConfig out;
  out.max_retries = r.max_retries;
  for (const auto& check : r.checks) out.checks.push_back({check.command});
  out.on_failure = r.on_failure;
  out.timeout_seconds = r.timeout_seconds;
  out.on_failure_timeout_seconds = r.on_failure_timeout_seconds;
  return out;
}

// The value is lowered first, so "VI" and "vi" choose the same mode. An unset and an unknown value
// both give nullopt, but only the unknown one is reported.
std::optional<cli_session::EditMode> edit_mode(const config::Config& config) {
  auto text = config.get_param<std::string>("EDIT_MODE");
  if (!text) return std::nullopt;
  const std::string mode = base::ascii_lower(*text);
  if (mode == "emacs") return cli_session::EditMode::Emacs;
  if (mode == "vi") return cli_session::EditMode::Vi;
  *output::console().err << "Invalid EDIT_MODE specified, defaulting to Emacs\n";
  return std::nullopt;
}

// The provider counts as changed when the stored one differs, or, with none stored, when
// one was asked for; the same for the model.
bool resume_changes_choice(const SessionBuildOptions& options, const StoredChoice& stored,
                           const CreatedProvider& created) {
  // With "a" stored and "b" created the provider counts as changed. With nothing stored, naming a
  // provider is enough, whatever was created.
  const bool provider_changed =
      stored.provider_name ? *stored.provider_name != created.provider_name : options.model_options.provider.has_value();
  // Only the model's name is compared, so a difference elsewhere in the model configuration is no
  // change.
  const bool model_changed = stored.model_config ? stored.model_config->model_name != created.model_config.model_name
                                                 : options.model_options.model.has_value();
  return provider_changed || model_changed;
}

// Applies the two sources of prompt text: the extra text from the options, and then a file named
// in the configuration. Only the file can fail, and then the agent's prompt is not set from it.
async::Task<BuildResult<void>> configure_system_prompt(agent::Agent& agent,
                                                                  const SessionBuildOptions& options,
                                                                  const config::Config& config) {
  if (options.additional_system_prompt) agent.extend_system_prompt("additional", *options.additional_system_prompt);
  auto path = config.get_param<std::string>("TOVAN_SYSTEM_PROMPT_FILE_PATH");
  if (!path) co_return BuildResult<void>{};
  std::ifstream file(*path, std::ios::binary);
  std::ostringstream text;
  // An empty file marks the string stream as failed but not the file stream. It therefore passes
  // the check below and sets an empty prompt.
  if (file) text << file.rdbuf();
  if (!file || file.bad()) {
    const std::string error = std::error_code(errno, std::generic_category()).message();
    co_return build_exit(fmt::format("Failed to read system prompt file '{}': {}", *path, error));
  }
  agent.set_system_prompt(text.str());
  co_return BuildResult<void>{};
}

// A working folder's plugins start their commands only once the folder is trusted. A person
// at the terminal is asked before the agent reads them, once per folder and command set;
// the runs that never ask hear of it from discovery's notice.
void settle_folder_trust(const SessionBuildOptions& options, const config::Config& config,
                         const std::shared_ptr<output::TerminalPrompts>& given) {
  // A run without a person present must not block on a question, so it leaves before anything is
  // printed.
  if (!options.run_behavior.interactive) return;
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  // With the working folder unknown there is nothing to ask about. A recipe from the folder is
  // still stopped, as check_folder_recipe treats the same failure as an error.
  if (ec) return;
  const auto check = plugins::folder_commands::check_working_folder(cwd, config);
  if (!check.needs_answer()) return;
  auto prompts = given ? given : output::terminal_prompts();
  // An interrupted question is no answer: the folder goes without, and is asked again.
  *output::console().err << folder_trust::trust_preamble(check);
  auto answer = prompts->confirm(folder_trust::kTrustQuestion, false);
  if (!answer) return;
  // A no is handed over to be remembered just like a yes. If that fails the build goes on with a
  // warning.
  if (auto kept = folder_trust::remember(check, *answer, config); !kept) {
    print_warning("Failed to remember the folder's trust: " + config::to_error(kept.error()).display_chain());
  }
}

// A recipe the working folder brought runs only once the folder is trusted: without its
// extensions and checks it could not do what it says, so it does not run at all.
BuildResult<void> check_folder_recipe(const SessionBuildOptions& options, const config::Config& config) {
  // Only a recipe that came with a folder file is checked; one given in another way passes here.
  if (!options.recipe || !options.folder_recipe_file) return {};
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return build_exit("Failed to run the recipe: the working folder is unknown: " + ec.message());
  // A recipe that brings no commands needs no trust and runs in an untrusted folder too.
  if (recipe::recipe_commands(*options.recipe, *options.folder_recipe_file, cwd).empty()) return {};
  // The text returned is the reason for holding the recipe back, and it becomes the exit message
  // as it stands. No text means the recipe may run.
  if (auto why = plugins::folder_commands::hold_back_recipe(*options.folder_recipe_file, cwd, config)) {
    return build_exit(std::move(*why));
  }
  return {};
}

}  // namespace

// Shows a failed build in the form the chosen format expects. Only a refused prompt reaches
// standard output's format, as one JSON document or one error event; other failures, such as an
// unreadable prompt file, go to standard error alone. A refused prompt is written to standard
// error as well.
void show_build_exit(const BuildExit& exit, cli_definition::OutputFormat format, const cli_session::OutputSink& out) {
  // A refused prompt is the run's answer, which a machine format carries as its error.
  if (exit.refused_prompt && format == cli_definition::OutputFormat::Json) {
    const std::vector<conversation::Message> answer{
        conversation::failure_message(conversation::ErrorContentKind::Other, exit.message)};
    // The refusal comes before the first turn, so the totals are zero and the last field stays
    // empty.
    const cli_session::UsageTotals none{0, 0, 0, 0, 0, std::nullopt};
    out(cli_session::encode_headless_json_output(answer, none, false));
  } else if (exit.refused_prompt && format == cli_definition::OutputFormat::StreamJson) {
    cli_session::write_headless_event(cli_session::ErrorEvent{exit.message}, out);
  }
  // Said where a failure is looked for: standard output holds a run's answer alone.
  output::render_error(exit.message, output::Channel::Err);
}

// Options and configuration are held by reference across every suspension, so the caller must keep
// both alive until the task is done. The services are owned by the task and partly moved on into
// the session.
async::Task<BuildResult<cli_session::CliSession>> try_build_session(const SessionBuildOptions& options,
                                                                               const config::Config& config,
                                                                               BuildServices services) {
  // The question comes before the recipe check, so a yes given now can already count when the
  // check asks whether the folder is trusted.
  settle_folder_trust(options, config, services.prompts);
  TOVAN_CO_TRY_VOID(check_folder_recipe(options, config));
  auto made =
      services.make_agent ? services.make_agent() : cli_session::create_cli_agent(options.session_options.max_tool_repetitions);
  if (!made) co_return build_exit("Failed to initialize agent: " + made.error().display_chain());
  // Ownership is shared because the extension loading task and the session both take the agent.
  std::shared_ptr<agent::Agent> agent = std::move(*made);
  // This refers to the manager the agent holds, so it is usable only while the agent lives.
  const session::SessionManager& sessions = *agent->sessions();

  if (options.session_options.container) co_await agent->container().set(options.session_options.container);

  // Stays empty unless a session is resumed by its id. A lookup that fails is passed over here,
  // since resolve_session_id reports the missing session further down.
  StoredChoice stored;
  if (options.run_behavior.resume && options.session_id) {
    auto session = co_await sessions.get_session_record(*options.session_id);
    if (session) stored = {session->provider_name, session->model_config};
  }

  TOVAN_CO_TRY(auto resolved, co_await resolve_provider_and_model(options, config, stored));

  std::optional<tool_pipeline::RecipeResponse> response;
  if (options.recipe && options.recipe->response) response = tool_pipeline::RecipeResponse{options.recipe->response->json_schema};
  // Called without a recipe response too, then with an empty optional. An error means the agent
  // did not accept the recipe's schema.
  if (auto installed = agent->add_final_output_tool(std::move(response)); !installed) {
    co_return build_exit("Invalid recipe response: " + installed.error().message());
  }

  // A session the build makes is made once the provider is created and the run's prompt
  // fits its model: a run refused before then leaves no empty session behind.
  const bool new_session = makes_new_session(options);
  std::string id;
  // An existing session is resolved now because collecting the extensions may need its record. For
  // a new one the id stays empty until it is made below, so exactly one of the two resolve calls
  // runs.
  if (!new_session) {
    TOVAN_CO_TRY(auto session_id, co_await resolve_session_id(options, sessions, agent->tovan_mode()));
    id = std::move(session_id);
  }

  // This may move the whole process to the session's folder. It has to come before the extensions
  // are collected, as the plugin loader is given the current folder.
  if (options.run_behavior.resume && !new_session) {
    auto prompts = services.prompts ? services.prompts : std::make_shared<output::LinePrompts>();
    TOVAN_CO_TRY_VOID(co_await check_working_directory(sessions, id, options.run_behavior.interactive, *prompts));
  }

  PluginServerLoader plugin_servers = services.plugin_servers;
  if (!plugin_servers) {
    // The loader keeps a reference to the configuration, which is fine because it is used only
    // within this build.
    plugin_servers = [&config](const std::optional<std::filesystem::path>& folder) {
      return plugins::mcp_servers::load_plugin_mcp_servers(folder, config);
    };
  }
  TOVAN_CO_TRY(auto extensions, co_await collect_extensions(options, id, config, sessions, plugin_servers));

  TOVAN_CO_TRY(auto created, co_await create_provider(std::move(resolved), extensions, options, config));
  log::info(kLogTarget, "🤖 Using model: " + created.model_config.model_name);

  // All three conditions must hold. For such a provider, a session stored with model "m1" and
  // resumed with "m2" is refused, while resuming it with "m1" goes on.
  if (options.run_behavior.resume && provider::skips_stream_retry(*created.provider) && resume_changes_choice(options, stored, created)) {
    co_return build_exit(fmt::format(
        "Cannot resume with provider or model changes because provider '{}' manages its own conversation context. "
        "Start a new session to use this provider or model.",
        created.provider_name));
  }

  if (options.first_message) {
    std::string model = created.model_config.model_name;
    if (auto refusal = co_await agent::prompt_over_context_limit(*created.provider, std::move(model), *options.first_message)) {
      // The true marks a refused prompt, which makes show_build_exit put the message into the JSON
      // output too.
      co_return std::unexpected(BuildExit{refusal->message(), true});
    }
  }
  if (new_session) {
    TOVAN_CO_TRY(auto made, co_await resolve_session_id(options, sessions, agent->tovan_mode()));
    id = std::move(made);
  }

  // The provider is installed together with the session id, so this cannot move above the point
  // where a new session gets one.
  auto installed = co_await agent->update_provider(created.provider, created.model_config, id);
  if (!installed) co_return build_exit("Failed to initialize agent: " + installed.error().display_chain());

  // Hands the agent its own mode back, now with the session id, which the agent was created
  // without.
  auto mode_set = co_await agent->update_tovan_mode(agent->tovan_mode(), id, agent::Agent::ModeWrite::WhenChanged);
  if (!mode_set) co_return build_exit("Failed to set session mode: " + mode_set.error().display_chain());

  if (options.recipe) {
    auto recipe_stored = co_await sessions.update_session(id).recipe(*options.recipe).apply();
    // The recipe is already in hand for this run, so failing to store it is logged and does not
    // stop the build.
    if (!recipe_stored) log::warn(kLogTarget, "Failed to store recipe on session: " + recipe_stored.error().message);
  }

  for (const auto& warning : config::extensions::get_warnings(config)) print_warning(warning);

  // Loading is started on the executor this coroutine runs on, and the build goes on without
  // waiting for it.
  const auto ex = co_await boost::asio::this_coro::executor;
  cli_session::ExtensionLoading loading;
  // Saving must come first, as the list is moved into the loading task right after. A failed save
  // does not end the build: the session gets a loading handle that carries the error instead.
  if (auto saved = co_await agent::save_extension_state(*agent, extensions, id)) {
    loading = async::spawn_joinable(ex, cli_session::load_extensions_task(agent, std::move(extensions), id),
                                    "load_extensions");
  } else {
    loading = cli_session::failed_extension_loading(ex, std::move(saved.error()));
  }

  cli_session::CliSessionOptions session_options;
  session_options.agent = agent;
  session_options.session_id = id;
  // Debug is on if either the option or TOVAN_DEBUG says so, and a setting that is absent counts
  // as false. The designated initializers have to follow the order in which the fields are
  // declared.
  session_options.settings = {
      .output_format = options.output_options.output_format,
      .debug = options.session_options.debug || config.get_param<bool>("TOVAN_DEBUG").value_or(false),
      .stats = options.run_behavior.stats,
      .interactive = options.run_behavior.interactive,
      .edit_mode = edit_mode(config),
      .scheduled_job_id = options.run_behavior.scheduled_job_id,
      .max_turns = options.session_options.max_turns,
      .retry_config = retry_of(options.recipe),
  };
  session_options.extension_loading = std::move(loading);
  session_options.services = std::move(services.session_services);
  auto session = co_await cli_session::CliSession::create(std::move(session_options));
  if (!session) co_return build_exit("Failed to load session " + id + ": " + session.error().message());

  TOVAN_CO_TRY_VOID(co_await configure_system_prompt(*agent, options, config));

  // Quiet drops only this header; warnings and errors are printed regardless.
  if (!options.output_options.quiet) {
    output::display_session_info(options.run_behavior.resume, created.provider_name, created.model_config.model_name, id,
                                 line_channel(options.output_options.output_format));
  }
  co_return std::move(*session);
}

// An empty result means that the failure has already been shown, so the caller has only to stop.
// The options must outlive the task, which reads them again after the build.
async::Task<std::optional<cli_session::CliSession>> build_session(const SessionBuildOptions& options,
                                                                             BuildServices services) {
  auto built = co_await try_build_session(options, config::Config::global(), std::move(services));
  if (!built) {
    show_build_exit(built.error(), options.output_options.output_format, cli_session::stdout_sink());
    co_return std::nullopt;
  }
  co_return std::move(*built);
}

}  // namespace tovan::session_builder
