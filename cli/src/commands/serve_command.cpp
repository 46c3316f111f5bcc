/*
 * Starts the ACP server from the command's options, the environment and the configuration. The
 * settings go into an agent factory and a router configuration, which are handed to
 * acp_http::serve together with an optional TLS context; its result becomes the command's result.
 * The key and the origins are checked before the scheduler starts, so a refusal there leaves no
 * jobs running. The provider warm-up and the signal watcher run as separate tasks beside the
 * server.
 */
#include "tovan/cli/commands/serve.hpp"
#include "tovan/cli/commands/transport_key.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "tovan/acp/server_agent.hpp"
#include "tovan/acp_methods/method_rows.hpp"
#include "tovan/acp_http/serve.hpp"
#include "tovan/acp_tls/tls.hpp"
#include "tovan/async/cancelled_at_scope_end.hpp"
#include "tovan/async/spawn.hpp"
#include "tovan/async/termination_signal.hpp"
#include "tovan/base/try.hpp"
#include "tovan/base/text.hpp"
#include "tovan/cli/log_target.hpp"
#include "tovan/config/config.hpp"
#include "tovan/config/path_list.hpp"
#include "tovan/config/paths.hpp"
#include "tovan/log/log.hpp"
#include "tovan/os/exit_removal.hpp"
#include "tovan/provider_registry/init.hpp"
#include "tovan/base/try.hpp"

namespace tovan::cli::commands {

namespace {

// The lookup and the messages to the user share this constant, so the name they mention is the one
// that is read.
constexpr std::string_view kKeyVar = "TOVAN_SERVER__SECRET_KEY";

// Unset, blank and non-UTF-8 values all count as no key, and serve_command then refuses to start
// unless told otherwise. Surrounding whitespace is dropped: " abc " gives "abc".
std::optional<std::string> configured_key() {
  // getenv needs a terminated string, which a string_view does not promise, hence the temporary
  // std::string.
  const char* raw = std::getenv(std::string(kKeyVar).c_str());
  if (!raw) return std::nullopt;
  const std::string_view value(raw);
  if (!base::is_valid_utf8(value)) return std::nullopt;
  const auto trimmed = base::trim_whitespace(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// What the server tells the person who started it, on standard error.
void say(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// An unset or unreadable setting gives no extra roots and is not an error.
std::vector<acp::server::AgentSourceRoot> extra_source_roots() {
  std::vector<acp::server::AgentSourceRoot> roots;
  auto text = config::Config::global().get_param<std::string>("ADDITIONAL_AGENT_SOURCE_ROOTS");
  if (!text) return roots;
  for (auto& entry : config::split_path_list(*text)) {
    // Made absolute as written: a root reached through a link keeps the link's path.
    std::error_code ec;
    auto absolute = std::filesystem::absolute(entry, ec);
    // If the path cannot be made absolute, the entry is kept as it was written, so one bad entry
    // does not drop the others.
    roots.push_back({ec ? entry : absolute, 0});
  }
  return roots;
}

// A time-out setting in seconds; unset or zero keeps the default.
std::chrono::milliseconds seconds_setting(std::string_view key, std::chrono::milliseconds fallback) {
  auto value = config::Config::global().get_param<std::uint64_t>(key);
  if (!value || *value == 0) return fallback;
  // The cap of 365 days, 31536000 seconds, keeps the conversion to milliseconds from overflowing
  // on a huge setting. A setting of 30 gives 30000 ms.
  return std::chrono::seconds(std::min<std::uint64_t>(*value, 365ULL * 24 * 3600));
}

// A setting that is missing or cannot be read as text counts as absent, so the caller cannot tell
// the two apart.
std::optional<std::string> config_text(std::string_view key) {
  auto value = config::Config::global().get_param<std::string>(key);
  if (!value) return std::nullopt;
  return std::move(*value);
}

// Every session's set-up lists the providers, which builds the registry and each of its
// entries: the server builds them as it starts, not during its first client's set-up. A
// failure shows up again at that set-up.
async::Task<void> build_provider_registry() {
  auto listing = provider_registry::init::providers();
  auto listed = co_await std::move(listing);
  (void)listed;
}

// Ctrl+C or SIGTERM ends the server by the signal's own action, which runs no exit
// handler: what the process removes on its way out (the sessions' temporary folders) goes
// first.
async::Task<void> end_on_signal() {
  // Zero means that the wait ended without a signal, so the process is left alone.
  const int number = co_await async::wait_for_termination_signal();
  if (number == 0) co_return;
  os::remove_exit_paths();
  // The default action must be back in place before the signal is raised again; the process then
  // ends by that signal, and its parent sees this in the exit status. The removal has to come
  // first, because nothing after the raise can be relied on to run.
  std::signal(number, SIG_DFL);
  std::raise(number);
}

}  // namespace

// Returns the trimmed value, or fails when it is blank, a lone "*", or holds a control character
// other than tab. A line break inside the value is refused, while one at its end is trimmed away
// first.
Result<std::string> validate_allowed_origin(std::string_view value) {
  const auto trimmed = base::trim_whitespace(value);
  if (trimmed.empty() || trimmed == "*") return fail("--allowed-origin must be a non-wildcard Origin value");
  // Read as unsigned, so bytes above 127 are not taken for negative numbers and refused as control
  // characters.
  for (unsigned char c : trimmed) {
    if ((c < 32 && c != '\t') || c == 127) {
      return fail(fmt::format("invalid --allowed-origin value `{}`: failed to parse header value", trimmed));
    }
  }
  return std::string(trimmed);
}

// The options are taken by value because they are read across suspension points for as long as the
// set-up lasts. Failures up to the origin check return before anything has been started.
async::Task<Result<void>> serve_command(cli_definition::Command::Serve options) {
  auto lists = acp::server::builtin_extension_lists(std::move(options.builtins));
  auto roots = extra_source_roots();
  TOVAN_CO_TRY(auto data_dir, config::paths::Paths::dir(config::paths::DirType::Data));
  TOVAN_CO_TRY(auto config_dir, config::paths::Paths::dir(config::paths::DirType::Config));

  acp::server::AcpServerFactoryConfig factory_config;
  factory_config.default_builtins = std::move(lists.default_builtins);
  factory_config.builtins = std::move(lists.builtins);
  factory_config.data_dir = std::move(data_dir);
  factory_config.config_dir = std::move(config_dir);
  factory_config.additional_source_roots = std::move(roots);
  factory_config.not_platform = options.platform == cli_definition::ServePlatform::Cli;
  factory_config.enable_scheduler = options.enable_scheduler;
  TOVAN_CO_TRY(factory_config.methods, acp_methods::program_methods());
  auto factory = std::make_shared<const acp::server::AcpServerFactory>(std::move(factory_config));

  const auto key = configured_key();
  if (!key) {
    if (!options.dangerously_unauthenticated) {
      co_return fail(fmt::format(
          "{} must be set to start `tovan serve`; pass --dangerously-unauthenticated to run without ACP authentication",
          kKeyVar));
    }
    const std::string warning = fmt::format(
        "{} is not set and --dangerously-unauthenticated was passed; the ACP endpoint will accept unauthenticated "
        "connections",
        kKeyVar);
    log::warn(kLogTarget, warning);
    say("Warning: " + warning);
  }

  std::vector<std::string> origins;
  // The first bad origin ends the command; no shorter list is used in its place.
  for (const auto& value : options.allowed_origins) {
    TOVAN_CO_TRY(auto origin, validate_allowed_origin(value));
    origins.push_back(std::move(origin));
  }

  // Jobs run from the start, not from the first connection; a failed start is tried again
  // when a client connects.
  if (auto started = co_await factory->start_scheduler(); !started) {
    log::warn(kLogTarget, "Scheduler failed to start; scheduled jobs will not run until a client connects: " +
                           started.error().display());
  }

  auto executor = co_await boost::asio::this_coro::executor;
  // Spawned and not awaited, so a slow registry build does not hold up the start of the server.
  async::spawn(executor, build_provider_registry(), "provider registry warm-up");

  acp_http::RouterConfig router;
  router.factory = factory;
  // The router gets a key either way. Without a configured one it is generated, and require_key
  // stays false.
  router.secret_key = key ? *key : generate_transport_key();
  router.require_key = key.has_value();
  router.allowed_origins = std::move(origins);
  // The fallback is the router's own default, read before the field is overwritten.
  router.header_timeout = seconds_setting("TOVAN_SERVE_HEADER_TIMEOUT_SECS", router.header_timeout);
  router.idle_timeout = seconds_setting("TOVAN_SERVE_IDLE_TIMEOUT_SECS", router.idle_timeout);
  router.session_timeout = seconds_setting("TOVAN_SERVE_SESSION_TIMEOUT_SECS", router.session_timeout);

  // An option wins over the configuration, for each path on its own: the certificate may come from
  // the command line and the key from the configuration.
  auto cert_path = options.tls_cert_path ? options.tls_cert_path : config_text("TOVAN_TLS_CERT_PATH");
  auto key_path = options.tls_key_path ? options.tls_key_path : config_text("TOVAN_TLS_KEY_PATH");
  bool tls = options.tls;
  if (!tls) {
    auto forced = config::Config::global().get_param<bool>("TOVAN_TLS");
    // Naming either file is enough to turn TLS on, even without --tls or TOVAN_TLS.
    tls = (forced && *forced) || cert_path || key_path;
  }

  const std::string address = fmt::format("{}:{}", options.host, options.port);
  // A malformed address fails here, before any TLS set-up is done.
  TOVAN_CO_TRY_VOID(acp_http::parse_socket_address(address));

  std::shared_ptr<boost::asio::ssl::context> context;
  if (tls) {
    TOVAN_CO_TRY(auto setup, acp_tls::setup_tls(cert_path, key_path, [](std::string_view line) {
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }));
    context = std::move(setup.config);
  }
  // Copied out because the router is moved into serve below, while the callback needs the flag
  // later.
  const bool require_key = router.require_key;
  auto listening = [require_key](std::string_view url) {
    say("Starting ACP server on " + std::string(url));
    if (require_key) say(fmt::format("Clients must present {} as the X-Secret-Key header or the token query parameter", kKeyVar));
  };
  // This must stay a named object: it lives until serve has returned, whereas a temporary would be
  // destroyed at the end of this line.
  const async::CancelledAtScopeEnd on_signal(async::spawn(executor, end_on_signal(), "serve signals"));
  co_return co_await acp_http::serve(address, std::move(router), std::move(context), std::move(listening));
}

}  // namespace tovan::cli::commands
