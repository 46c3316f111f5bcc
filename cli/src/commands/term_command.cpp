// `term init`, `term log`, `term run` and `term info`. Each invocation is its own
// process; they meet only in the session store.
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <map>
#include <ostream>

#include "tovan/agent/agent.hpp"
#include "tovan/base/text.hpp"
#include "tovan/cli/commands/session.hpp"
#include "tovan/cli/commands/stdout_writer.hpp"
#include "tovan/cli/commands/term.hpp"
#include "tovan/cli_definition/failure_texts.hpp"
#include "tovan/config/config.hpp"
#include "tovan/config/providers.hpp"
#include "tovan/config/tovan_mode.hpp"
#include "tovan/extension_manager/extension_manager.hpp"
#include "tovan/output/console.hpp"
#include "tovan/provider/model_info.hpp"
#include "tovan/provider_registry/init.hpp"
#include "tovan/session/session_manager.hpp"
#include "tovan/session/trailing_messages.hpp"
#include "tovan/session_builder/session_builder.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli::commands::term {

namespace {

using tovan::session_record::Session;
using tovan::session_record::SessionType;

constexpr const char* kDefaultName = "Tovan Term Session";
constexpr std::uint64_t kDefaultLimit = 128000;

std::optional<std::string> agent_session_id() {
  const char* value = std::getenv("AGENT_SESSION_ID");
  if (!value || !base::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Characters that mean the same inside and outside every quoting the scripts use.
bool shell_safe(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    const bool ok = std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == '+' || c == ',' ||
                    c == ':' || c == '@' || c == '~' || c >= 0x80;
    if (!ok) return false;
  }
  return true;
}

// The program's own path, or "tovan" (found on the PATH) when it cannot be read or
// holds characters a shell would read as syntax.
std::string program_path_text() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return "tovan";
  std::string text = base::to_valid_utf8(self.string());
  return shell_safe(text) ? text : "tovan";
}

}  // namespace

std::optional<std::string> format_shell_history(const std::vector<conversation::Message>& newest_first) {
  std::optional<std::string> joined;
  for (auto it = newest_first.rbegin(); it != newest_first.rend(); ++it) {
    if (it->metadata.turn_context) continue;
    if (joined) {
      *joined += '\n';
      *joined += it->as_concat_text();
    } else {
      joined = it->as_concat_text();
    }
  }
  return joined;
}

std::string context_gauge(std::uint64_t tokens, std::uint64_t limit) {
  std::size_t filled = 0;
  if (limit != 0) {
    const double p = std::round(100.0 * static_cast<double>(tokens) / static_cast<double>(limit));
    const std::uint64_t percent = p >= 1.8e19 ? UINT64_MAX : static_cast<std::uint64_t>(std::max(0.0, p));
    filled = percent < 20 ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(percent / 20, 5));
  }
  std::string gauge;
  for (std::size_t i = 0; i < 5; ++i) gauge += i < filled ? "●" : "○";
  return gauge;
}

std::string model_label(std::string_view model) {
  if (auto slash = model.rfind('/'); slash != std::string_view::npos) model.remove_prefix(slash + 1);
  if (model.starts_with("tovan-")) model.remove_prefix(6);
  return std::string(model);
}

async::Task<Result<void>> print_init_script(const SessionManager& manager, cli_definition::TermShell shell,
                                            std::optional<std::string> name, bool default_handler) {
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (ec) co_return fail(ec.message());
  std::optional<std::string> id;
  if (name) {
    std::vector<SessionType> types{SessionType::Terminal};
    auto listed = co_await manager.list_sessions_by_types(std::move(types));
    if (!listed) co_return std::unexpected(to_error(listed.error()));
    for (const auto& s : *listed) {
      if (s.name == *name) {
        id = s.id;
        break;
      }
    }
  }
  if (!id) {
    auto mode = config::get_tovan_mode(config::Config::global());
    auto created = co_await manager.create_session(cwd, kDefaultName, SessionType::Terminal,
                                                   mode ? *mode : provider::TovanMode::Auto);
    if (!created) co_return std::unexpected(to_error(created.error()));
    id = created->id;
    if (name) {
      auto renamed = co_await manager.update_session(*id).user_provided_name(*name).apply();
      if (!renamed) co_return std::unexpected(to_error(renamed.error()));
    }
  }
  // The id goes into the script unquoted by the templates' own rules; the store makes
  // ids of safe characters, and anything else is refused rather than run by a shell.
  if (!shell_safe(*id)) co_return fail("Session id '" + *id + "' cannot be used in a shell script");
  co_return write_stdout(init_script(shell, *id, program_path_text(), default_handler) + '\n');
}

async::Task<Result<void>> log_shell_command(const SessionManager& manager, std::string command) {
  auto id = agent_session_id();
  if (!id) {
    co_return std::unexpected(cli_definition::term_log_session_missing());
  }
  conversation::Message message;
  message.role = conversation::Role::User;
  message.created = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  message.content.push_back(conversation::TextContent{.text = std::move(command)});
  message.metadata.user_visible = true;
  message.metadata.agent_visible = false;
  auto added = co_await manager.add_message(*id, std::move(message));
  if (!added) co_return std::unexpected(to_error(added.error()));
  co_return Result<void>{};
}

async::Task<Result<std::string>> prepare_prompt(const SessionManager& manager, std::string session_id,
                                                std::vector<std::string> words) {
  std::string prompt;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) prompt += ' ';
    prompt += words[i];
  }
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (ec) co_return fail(ec.message());
  auto moved = co_await manager.update_session(session_id).working_dir(cwd).apply();
  if (!moved) co_return std::unexpected(to_error(moved.error()));
  // Collected and removed in one transaction: a line logged meanwhile is sent now or
  // stays for the next run, never deleted unsent.
  auto taken = co_await tovan::session::take_trailing_user_messages(manager, session_id);
  if (!taken) co_return std::unexpected(to_error(taken.error()));
  const std::vector<conversation::Message> trailing(taken->rbegin(), taken->rend());
  if (auto history = format_shell_history(trailing)) {
    prompt = "<shell_history>\n" + *history + "\n</shell_history>\n\n" + prompt;
  }
  co_return prompt;
}

async::Task<Result<void>> print_session_status(const SessionManager& manager) {
  auto id = agent_session_id();
  if (!id) co_return Result<void>{};
  auto loaded = co_await manager.get_session(*id, false);
  std::optional<Session> session;
  if (loaded) session = std::move(*loaded);

  std::uint64_t tokens = 0;
  if (session && session->usage.total_tokens) tokens = static_cast<std::uint64_t>(std::max(0, *session->usage.total_tokens));

  std::uint64_t limit = kDefaultLimit;
  if (session && session->provider_name && session->model_config) {
    auto setting = config::Config::global().get_param<std::uint64_t>("TOVAN_CONTEXT_LIMIT");
    if (setting) {
      if (*setting > 0) limit = *setting;
    } else if (setting.error().kind() == config::ConfigError::Kind::NotFound) {
      std::map<std::string, std::uint64_t> limits;
      if (auto entry = co_await provider_registry::init::get_from_registry(*session->provider_name)) {
        for (const auto& m : entry->metadata.known_models) {
          if (m.context_limit && *m.context_limit != 0) limits[m.name] = *m.context_limit;
        }
      }
      const std::string& model = session->model_config->model_name;
      std::optional<std::uint64_t> found;
      if (auto it = limits.find(model); it != limits.end()) {
        found = it->second;
      } else if (limits.size() == 1) {
        found = limits.begin()->second;
      }
      if (!found) {
        if (auto canonical = provider::canonical_catalog().lookup_canonical_model(*session->provider_name, model)) {
          found = canonical->context_limit;
        }
      }
      if (found) limit = *found;
    }
  }

  std::string model = "?";
  if (session && session->model_config) {
    model = session->model_config->model_name;
  } else if (auto configured = config::providers::active_model_name(config::Config::global())) {
    model = *configured;
  }
  co_return write_stdout(context_gauge(tokens, limit) + ' ' + model_label(model) + '\n');
}

async::Task<Result<Outcome>> run_term(cli_definition::TermCommand command) {
  TOVAN_CO_TRY(auto manager, process_session_manager());
  const auto& m = *manager;
  auto done = [](Result<void> r) -> Result<Outcome> {
    TOVAN_TRY_VOID(r);
    return Outcome{};
  };
  if (auto* init = std::get_if<cli_definition::TermCommand::Init>(&command.value)) {
    co_return done(co_await print_init_script(m, init->shell, std::move(init->name), init->default_handler));
  }
  if (auto* log = std::get_if<cli_definition::TermCommand::Log>(&command.value)) {
    co_return done(co_await log_shell_command(m, std::move(log->command)));
  }
  if (auto* run = std::get_if<cli_definition::TermCommand::Run>(&command.value)) {
    auto id = agent_session_id();
    if (!id) {
      co_return std::unexpected(cli_definition::term_run_session_missing());
    }
    TOVAN_CO_TRY(auto prompt, co_await prepare_prompt(m, *id, std::move(run->prompt)));
    const tovan::session_builder::SessionBuildOptions options{.output_options = {.quiet = true},
                                                               .run_behavior = {.resume = true},
                                                               .session_id = *id};
    auto session = co_await tovan::session_builder::build_session(options);
    // The builder has shown why.
    if (!session) co_return Outcome{.exit_status = 1};
    auto message = conversation::Message::user().with_text(std::move(prompt));
    auto turn = co_await session->headless(std::move(message));
    // As for `run`: the remote extensions end before the runtime does.
    if (const auto& extensions = session->agent->extensions()) co_await extensions->shutdown_all();
    if (!turn && session->error_shown) co_return Outcome{.exit_status = 1};
    co_return done(std::move(turn));
  }
  co_return done(co_await print_session_status(m));
}

}  // namespace tovan::cli::commands::term
