/*
 * Serves an ACP client over the process's standard input and output. It resolves the data and
 * config directories, has a factory build the agent from them, and hands transport and agent to
 * the quit-aware serving loop; a step that fails before that ends the call with its error.
 */
#include "tovan/acp/serve_stdio.hpp"

#include <tovan/acp/log_target.hpp>
#include <tovan/acp/quit.hpp>
#include <tovan/acp/server_agent.hpp>
#include <tovan/acp_protocol/stdio.hpp>
#include <tovan/config/paths.hpp>
#include <tovan/log/log.hpp>
#include "tovan/base/try.hpp"

namespace tovan::acp::server {

async::Task<tovan::Result<void>> serve_stdio(std::vector<std::string> builtins, bool enable_scheduler,
                                             std::shared_ptr<const MethodTable> methods) {
  log::info(kLogTarget, "listening on stdio");
  auto transport = acp_protocol::make_stdio_transport();

  TOVAN_CO_TRY(auto data_dir, config::paths::Paths::dir(config::paths::DirType::Data));
  TOVAN_CO_TRY(auto config_dir, config::paths::Paths::dir(config::paths::DirType::Config));

  // An empty list yields "developer" as the default builtin and no explicit ones; names that were
  // given become the explicit list and leave the defaults empty.
  auto lists = builtin_extension_lists(std::move(builtins));
  AcpServerFactoryConfig config;
  config.default_builtins = std::move(lists.default_builtins);
  config.builtins = std::move(lists.builtins);
  config.data_dir = std::move(data_dir);
  config.config_dir = std::move(config_dir);
  config.not_platform = true;
  config.enable_scheduler = enable_scheduler;
  // A null table is allowed: AcpServerAgent::create then falls back to server_methods().
  config.methods = std::move(methods);
  const AcpServerFactory factory(std::move(config));

  TOVAN_CO_TRY(auto server, co_await factory.create_agent());

  async::CancellationSource quit_token;
  auto served = co_await quit::serve_with_quit(std::move(transport), std::move(server), std::move(quit_token));
  if (!served) {
    // A connection that broke off carries its cause as the error's text.
    const auto& data = served.error().data;
    // Data that is absent or not a string, such as an object, falls back to the error's display
    // text.
    co_return tovan::fail(data && data->is_string() ? data->get<std::string>() : served.error().display());
  }
  co_return tovan::Result<void>();
}

}  // namespace tovan::acp::server
