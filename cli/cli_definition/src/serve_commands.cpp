// The commands that make tovan serve another process: one built-in MCP server over
// stdio, ACP over stdio, and ACP over HTTP and WebSocket.
#include "tovan/cli_definition/command_line.hpp"

#include "tovan/base/try.hpp"

namespace tovan::cli_definition {

using grammar::Arg;
using grammar::CommandDef;
using grammar::Matches;

namespace {

constexpr const char* kBuiltinHelp = "Add builtin extensions by name (e.g., 'developer' or multiple: 'developer,github')";
constexpr const char* kBuiltinLongHelp =
    "Add one or more builtin extensions that are bundled with tovan by specifying their names, comma-separated";

// Shared by acp and serve so that the option behaves the same in both. append gathers repeated
// options and split_at breaks each value at commas: "--with-builtin developer,github" gives two
// entries. Both extract functions read the list under the key "builtins".
Arg builtins_arg() {
  return Arg::option("builtins", "with-builtin")
      .value("NAME")
      .append()
      .split_at(',')
      .help_text(kBuiltinHelp)
      .long_help_text(kBuiltinLongHelp);
}

// The extract functions read this key with take_required<bool>, so they count on the grammar
// supplying a value even when the flag is not typed.
Arg scheduler_flag() { return Arg::flag("enable_scheduler", "enable-scheduler").help_text("Enable scheduled recipe execution"); }

}  // namespace

namespace definitions {

CommandDef mcp() {
  CommandDef cmd("mcp");
  cmd.group("Mcp", {"server"});
  // The converter must yield McpServerKind, because that is the type extract::mcp asks for under
  // "server".
  cmd.arg(Arg::positional_arg("server", "SERVER").needed().convert(convert::mcp_server_kind()));
  cmd.describe("Run one of the mcp servers bundled with tovan");
  return cmd;
}

CommandDef acp() {
  CommandDef cmd("acp");
  cmd.group("Acp", {"builtins", "enable_scheduler"});
  cmd.arg(builtins_arg());
  cmd.arg(scheduler_flag());
  cmd.describe("Run tovan as an ACP agent server on stdio");
  return cmd;
}

// Host, port and platform carry defaults, which lets extract::serve treat them as required without
// making the user type them. The group's key list repeats the arguments added below and has to be
// kept in step with them.
CommandDef serve() {
  CommandDef cmd("serve");
  cmd.group("Serve", {"host", "port", "tls", "tls_cert_path", "tls_key_path", "platform", "builtins",
                      "dangerously_unauthenticated", "allowed_origins", "enable_scheduler"});
  cmd.arg(Arg::option("host", "host").default_to("127.0.0.1"));
  // The default is written as text like a typed value, while the extracted port is a
  // std::uint16_t, so the default must be a number from 0 to 65535.
  cmd.arg(Arg::option("port", "port").convert(convert::u16_number()).default_to("3284"));
  cmd.arg(Arg::flag("tls", "tls").help_text("Serve ACP over TLS"));
  // The certificate and key paths have no default and are read with take_one, so they stay unset
  // in the command when not given.
  cmd.arg(Arg::option("tls_cert_path", "tls-cert-path").value("PATH"));
  cmd.arg(Arg::option("tls_key_path", "tls-key-path").value("PATH"));
  cmd.arg(Arg::option("platform", "platform")
              .values({{"cli", {}}, {"desktop", {}}})
              .convert(convert::value_set<ServePlatform>({"cli", "desktop"}))
              .default_to("cli"));
  cmd.arg(builtins_arg());
  cmd.arg(Arg::flag("dangerously_unauthenticated", "dangerously-unauthenticated")
              .help_text("Start the ACP endpoint without requiring TOVAN_SERVER__SECRET_KEY"));
  // No default is set here, so an empty list tells later code that no origin was given. The
  // loopback origins named in the help text have to be supplied where the list is used.
  cmd.arg(Arg::option("allowed_origins", "allowed-origin")
              .value("ORIGIN")
              .append()
              .help_text("Allow an exact Origin value for ACP CORS; may be specified multiple times and replaces the "
                         "default loopback origins"));
  cmd.arg(scheduler_flag());
  cmd.describe("Start ACP server over HTTP and WebSocket");
  return cmd;
}

}  // namespace definitions

namespace extract {

Extracted<Command::Mcp> mcp(Matches& m) {
  TOVAN_TRY(auto server, take_required<McpServerKind>(m, "server"));
  return Command::Mcp{server};
}

// Builtins may be left out, in which case the list is simply empty, so take_list needs no error
// path.
Extracted<Command::Acp> acp(Matches& m) {
  Command::Acp a;
  a.builtins = take_list<std::string>(m, "builtins");
  TOVAN_TRY(auto scheduler, take_required<bool>(m, "enable_scheduler"));
  a.enable_scheduler = scheduler;
  return a;
}

// Fills the command from the keys declared in definitions::serve. take_required is used for flags
// and defaulted options, take_one for values that may be absent, and take_list for repeatable
// ones. A failed lookup returns its error at once, and the partly filled s is dropped.
Extracted<Command::Serve> serve(Matches& m) {
  Command::Serve s;
  TOVAN_TRY(auto host, take_required<std::string>(m, "host"));
  TOVAN_TRY(auto port, take_required<std::uint16_t>(m, "port"));
  TOVAN_TRY(auto tls, take_required<bool>(m, "tls"));
  s.host = std::move(host);
  s.port = port;
  s.tls = tls;
  s.tls_cert_path = m.take_one<std::string>("tls_cert_path");
  s.tls_key_path = m.take_one<std::string>("tls_key_path");
  TOVAN_TRY(auto platform, take_required<ServePlatform>(m, "platform"));
  s.platform = platform;
  s.builtins = take_list<std::string>(m, "builtins");
  TOVAN_TRY(auto unauthenticated, take_required<bool>(m, "dangerously_unauthenticated"));
  s.dangerously_unauthenticated = unauthenticated;
  s.allowed_origins = take_list<std::string>(m, "allowed_origins");
  TOVAN_TRY(auto scheduler, take_required<bool>(m, "enable_scheduler"));
  s.enable_scheduler = scheduler;
  return s;
}

}  // namespace extract

}  // namespace tovan::cli_definition
