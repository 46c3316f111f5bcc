// The top command: its settings, the eighteen sub-commands in their fixed order, the
// three that need no shared group (configure, info, doctor), and the extraction that
// turns the top-level matches into `Cli`.
#include "tovan/cli_definition/command_line.hpp"

#include "tovan/base/try.hpp"

namespace tovan::cli_definition {

using grammar::Arg;
using grammar::CommandDef;
using grammar::Matches;

namespace definitions {

// One table, `kEntries`, ties each sub-command's name to the function that builds its definition
// and the one that turns its matches into a `Command`; building, name lookup and extraction all go
// through it. `Cli::parse` first tries a tree holding just the sub-command named by the first
// argument, then the full tree when that yields no result. Extraction moves values out of the
// `Matches` it reads, so the second attempt parses again.
CommandDef configure() {
  CommandDef cmd("configure");
  cmd.group("Configure");
  cmd.describe("Configure tovan settings");
  return cmd;
}

CommandDef info() {
  CommandDef cmd("info");
  cmd.group("Info", {"verbose", "check"});
  cmd.arg(Arg::flag("verbose", "verbose").short_letter('v').help_text("Show verbose information including config.yaml"));
  cmd.arg(Arg::flag("check", "check").help_text("Test provider connection and show status"));
  cmd.describe("Display tovan information");
  return cmd;
}

CommandDef doctor() {
  CommandDef cmd("doctor");
  cmd.group("Doctor");
  cmd.describe("Check that your Tovan setup is working");
  return cmd;
}

}  // namespace definitions

namespace extract {

// Both ids must be the ones `definitions::info` gives its flags, so renaming a flag means changing
// both places.
Extracted<Command::Info> info(Matches& m) {
  TOVAN_TRY(auto verbose, take_required<bool>(m, "verbose"));
  TOVAN_TRY(auto check, take_required<bool>(m, "check"));
  return Command::Info{verbose, check};
}

}  // namespace extract

namespace {

using Extractor = Extracted<Command> (*)(Matches&);

// A failed extraction returns at the macro, so `*r` is read only when it holds a value.
template <class T>
Extracted<Command> wrap(Extracted<T> r) {
  TOVAN_TRY_VOID(r);
  return Command{std::move(*r)};
}

// For commands with sub-commands of their own: `decltype` finds the type of `T`'s `command`
// member, whose `from_matches` reads the inner matches. `T` must be constructible from that one
// value.
template <class T>
Extracted<Command> nested(Matches& m) {
  TOVAN_TRY(auto r, decltype(T::command)::from_matches(m));
  return Command{T{std::move(r)}};
}

// `name` has to equal the name `define` gives its `CommandDef`, since `Command::from_matches`
// compares it with the name held in the matches.
struct Entry {
  const char* name;
  CommandDef (*define)();
  Extractor extract;
};

// The sub-commands in the order the top command adds them, which is also the order of
// `Command`'s variants.
const Entry kEntries[] = {
    {"configure", definitions::configure, [](Matches&) -> Extracted<Command> { return Command{Command::Configure{}}; }},
    {"info", definitions::info, [](Matches& m) { return wrap(extract::info(m)); }},
    {"doctor", definitions::doctor, [](Matches&) -> Extracted<Command> { return Command{Command::Doctor{}}; }},
    {"mcp", definitions::mcp, [](Matches& m) { return wrap(extract::mcp(m)); }},
    {"acp", definitions::acp, [](Matches& m) { return wrap(extract::acp(m)); }},
    {"serve", definitions::serve, [](Matches& m) { return wrap(extract::serve(m)); }},
    {"session", definitions::session, [](Matches& m) { return wrap(extract::session(m)); }},
    {"run", definitions::run, [](Matches& m) { return wrap(extract::run(m)); }},
    {"recipe", definitions::recipe, nested<Command::Recipe>},
    {"skills", definitions::skills, nested<Command::Skills>},
    {"plugin", definitions::plugin, nested<Command::Plugin>},
    {"schedule", definitions::schedule, nested<Command::Schedule>},
    {"gateway", definitions::gateway, nested<Command::Gateway>},
    {"term", definitions::term, nested<Command::Term>},
    {"completion", definitions::completion, [](Matches& m) { return wrap(extract::completion(m)); }},
    {"review", definitions::review, [](Matches& m) { return wrap(extract::review(m)); }},
    {"validate-extensions", definitions::validate_extensions,
     [](Matches& m) { return wrap(extract::validate_extensions(m)); }},
    {"mcp-probe", definitions::mcp_probe, [](Matches& m) { return wrap(extract::mcp_probe(m)); }},
};

}  // namespace

void Command::add_subcommands(CommandDef& cmd) {
  for (const auto& e : kEntries) {
    cmd.subcommand(e.define());
  }
}

bool Command::is_subcommand_name(std::string_view name) {
  for (const auto& e : kEntries) {
    if (name == e.name) {
      return true;
    }
  }
  return false;
}

// The variant's index serves as the row number: the third alternative has index 2 and gives
// "doctor". Moving a row without its alternative would compile and return wrong names.
std::string_view Command::name() const { return kEntries[value.index()].name; }

Extracted<Command> Command::from_matches(Matches& m) {
  // This moves the sub-command out of `m`, so a second call on the same matches reports a missing
  // sub-command.
  auto sub = m.take_subcommand();
  if (!sub) {
    return std::unexpected(CommandLineError::missing_subcommand());
  }
  for (const auto& e : kEntries) {
    if (sub->first == e.name) {
      return e.extract(sub->second);
    }
  }
  return std::unexpected(CommandLineError::invalid_subcommand(sub->first));
}

namespace {

CommandDef top_command() {
  CommandDef cmd("tovan");
  cmd.group("Cli");
  cmd.version = kCliVersion;
  cmd.describe("An AI agent");
  cmd.display_name = "";
  return cmd;
}

}  // namespace

CommandDef Cli::command_definition() {
  CommandDef cmd = top_command();
  Command::add_subcommands(cmd);
  return cmd;
}

// Only the table's names count here; an alias or unknown word gives nothing, which sends
// `Cli::parse` to the full tree.
std::optional<CommandDef> Cli::command_definition_for(std::string_view name) {
  for (const auto& e : kEntries) {
    if (name == e.name) {
      CommandDef cmd = top_command();
      cmd.subcommand(e.define());
      return cmd;
    }
  }
  return std::nullopt;
}

std::expected<Cli, grammar::Stop> Cli::parse(std::span<const std::string> args) {
  if (args.size() > 1) {
    if (const auto narrow = command_definition_for(args[1])) {
      // A failure of either step is not reported from here, because this tree knows a single
      // sub-command. Help and errors come from the full tree below, so `tovan info --help` is
      // parsed twice.
      if (auto matches = grammar::parse(*narrow, args)) {
        if (auto parsed = from_matches(*matches)) return std::move(*parsed);
      }
    }
  }
  const auto definition = command_definition();
  TOVAN_TRY(auto matches, grammar::parse(definition, args));
  auto parsed = from_matches(matches);
  // The empty path puts the top command's usage in the report, whichever sub-command failed.
  if (!parsed) return std::unexpected(grammar::error_stop(definition, {}, parsed.error().message));
  return std::move(*parsed);
}

Extracted<Cli> Cli::from_matches(Matches& m) {
  const auto* name = m.subcommand_name();
  // A missing or unlisted name is a success with a default `Cli`, not an error. The name is only
  // looked at, leaving the matches whole for `Command::from_matches`.
  if (!name || !Command::is_subcommand_name(*name)) {
    return Cli{};
  }
  TOVAN_TRY(auto command, Command::from_matches(m));
  return Cli{std::move(command)};
}

}  // namespace tovan::cli_definition
