/*
 * Takes a command line in two stages: a grammar tree from the functions in `definitions` turns
 * words into matches, and the from_matches functions, with those in `extract`, move the values
 * into plain records. Argument ids and value types link the stages, so a change on one side has to
 * be made on the other. A type mismatch throws, while a refused line comes back as a
 * CommandLineError or a Stop. Callers use Cli::parse, test Cli::command, then pick the active
 * alternative of Command::value; command families nested below it hold a variant of their own.
 */
#pragma once
// The parsed command line of tovan: `Cli` holds at most one `Command`, one variant per
// sub-command, with the records of its option groups and nested sub-commands. Each record
// knows how its part of the grammar is built and how it is taken out of the matches.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tovan/cli_definition/extraction.hpp"
#include "tovan/cli_definition/grammar.hpp"
#include "tovan/cli_definition/parser.hpp"
#include "tovan/cli_definition/option_groups.hpp"
#include "tovan/cli_definition/value_parsers.hpp"

namespace tovan::cli_definition {

// The version the top command reports.
inline constexpr const char* kCliVersion = TOVAN_VERSION;

// The initialisers here and in the other records are what a record built directly in code starts
// with. An optional field tells "not given" apart from a given value, so a limit of 0 is not the
// same as no limit.
struct SessionCommand {
  struct List {
    std::string format = "text";
    bool ascending = false;
    std::optional<std::filesystem::path> working_dir;
    std::optional<std::uint64_t> limit;
    bool operator==(const List&) const = default;
  };
  struct Remove {
    // Both fields may be empty or both set as far as the type goes, so code that uses the record
    // has to handle every combination.
    std::optional<Identifier> identifier;
    std::optional<std::string> regex;
    bool operator==(const Remove&) const = default;
  };
  struct Export {
    std::optional<Identifier> identifier;
    std::optional<std::filesystem::path> output;
    std::string format = "markdown";
    bool nostr = false;
    std::vector<std::string> relays;
    bool operator==(const Export&) const = default;
  };
  struct Import {
    std::string input;
    bool nostr = false;
    bool operator==(const Import&) const = default;
  };
  struct Diagnostics {
    std::optional<Identifier> identifier;
    std::optional<std::filesystem::path> output;
    bool operator==(const Diagnostics&) const = default;
  };
  // A default-constructed SessionCommand holds List, the first alternative, so reordering the list
  // changes that default. Equality compares the active alternative first and then its fields: a
  // default List never equals a default Remove.
  std::variant<List, Remove, Export, Import, Diagnostics> value;
  bool operator==(const SessionCommand&) const = default;

  static void add_subcommands(grammar::CommandDef& cmd);
  static bool is_subcommand_name(std::string_view name);
  // From the matches of `session`.
  static Extracted<SessionCommand> from_matches(grammar::Matches& m);
};

// Held by Command::Schedule. A default-constructed value is an Add with empty strings, so it does
// not stand for "no command".
struct SchedulerCommand {
  struct Add {
    std::string schedule_id;
    std::string cron;
    std::string recipe_source;
    // Typed as KeyValue pairs, whereas RecipeCommand::Deeplink and RecipeCommand::Open hold their
    // params as plain strings; the two lists cannot be passed on interchangeably.
    std::vector<KeyValue> params;
    bool operator==(const Add&) const = default;
  };
  struct List {
    bool operator==(const List&) const = default;
  };
  struct Remove {
    std::string schedule_id;
    bool operator==(const Remove&) const = default;
  };
  struct Sessions {
    std::string schedule_id;
    std::optional<std::uint64_t> limit;
    bool operator==(const Sessions&) const = default;
  };
  struct RunNow {
    std::string schedule_id;
    bool operator==(const RunNow&) const = default;
  };
  // Has no fields: being the active alternative is the whole message. The type still needs its own
  // equality, because the variant's defaulted comparison requires it of each alternative.
  struct ServicesStatus {
    bool operator==(const ServicesStatus&) const = default;
  };
  struct ServicesStop {
    bool operator==(const ServicesStop&) const = default;
  };
  struct CronHelp {
    bool operator==(const CronHelp&) const = default;
  };
  std::variant<Add, List, Remove, Sessions, RunNow, ServicesStatus, ServicesStop, CronHelp> value;
  bool operator==(const SchedulerCommand&) const = default;

  static void add_subcommands(grammar::CommandDef& cmd);
  static Extracted<SchedulerCommand> from_matches(grammar::Matches& m);
};

struct TermCommand {
  struct Init {
    TermShell shell = TermShell::Bash;
    std::optional<std::string> name;
    // Named this way because `default` is a C++ keyword and cannot be a field name.
    bool default_handler = false;  // --default
    bool operator==(const Init&) const = default;
  };
  struct Log {
    std::string command;
    bool operator==(const Log&) const = default;
  };
  struct Run {
    // Kept as separate strings, in order; whoever needs one text has to join them and handle an
    // empty list.
    std::vector<std::string> prompt;
    bool operator==(const Run&) const = default;
  };
  struct Info {
    bool operator==(const Info&) const = default;
  };
  std::variant<Init, Log, Run, Info> value;
  bool operator==(const TermCommand&) const = default;

  static void add_subcommands(grammar::CommandDef& cmd);
  static Extracted<TermCommand> from_matches(grammar::Matches& m);
};

// Declares no add_subcommands, unlike the session, scheduler and term families; the grammar its
// matches come from is the one definitions::gateway() returns.
struct GatewayCommand {
  struct Status {
    bool operator==(const Status&) const = default;
  };
  struct Start {
    std::string gateway_type;
    std::string bot_token;
    bool operator==(const Start&) const = default;
  };
  struct Stop {
    std::string gateway_type;
    bool operator==(const Stop&) const = default;
  };
  struct Pair {
    std::string gateway_type;
    bool operator==(const Pair&) const = default;
  };
  std::variant<Status, Start, Stop, Pair> value;
  bool operator==(const GatewayCommand&) const = default;

  static Extracted<GatewayCommand> from_matches(grammar::Matches& m);
};

struct RecipeCommand {
  struct Validate {
    std::string recipe_name;
    bool operator==(const Validate&) const = default;
  };
  // Same fields as Open but a distinct type, so std::get_if and std::visit can tell the two
  // commands apart even when their values are identical.
  struct Deeplink {
    std::string recipe_name;
    std::vector<std::string> params;
    bool operator==(const Deeplink&) const = default;
  };
  struct Open {
    std::string recipe_name;
    std::vector<std::string> params;
    bool operator==(const Open&) const = default;
  };
  struct List {
    std::string format = "text";
    bool verbose = false;
    bool operator==(const List&) const = default;
  };
  std::variant<Validate, Deeplink, Open, List> value;
  bool operator==(const RecipeCommand&) const = default;

  static Extracted<RecipeCommand> from_matches(grammar::Matches& m);
};

struct SkillsCommand {
  struct List {
    bool operator==(const List&) const = default;
  };
  // A variant of one alternative, so it is visited and compared like the other families, and a
  // further command only adds to this list.
  std::variant<List> value;
  bool operator==(const SkillsCommand&) const = default;

  static Extracted<SkillsCommand> from_matches(grammar::Matches& m);
};

struct PluginCommand {
  struct Install {
    bool auto_update = false;
    std::string url;
    bool operator==(const Install&) const = default;
  };
  struct Update {
    std::string name;
    bool operator==(const Update&) const = default;
  };
  struct Trust {
    // Empty when no folder was given, which is not the same as an empty string.
    std::optional<std::string> folder;
    bool operator==(const Trust&) const = default;
  };
  std::variant<Install, Update, Trust> value;
  bool operator==(const PluginCommand&) const = default;

  static Extracted<PluginCommand> from_matches(grammar::Matches& m);
};

// Families with nested commands are wrapped in a struct of their own (Recipe, Skills, Plugin,
// Schedule, Gateway, Term), which keeps every alternative of the variant a distinct type and lets
// code select it by type, as in std::get_if<Command::Completion>. Names may recur at another
// level: Command::Info and TermCommand::Info are unrelated.
struct Command {
  struct Configure {
    bool operator==(const Configure&) const = default;
  };
  struct Info {
    bool verbose = false;
    bool check = false;
    bool operator==(const Info&) const = default;
  };
  struct Doctor {
    bool operator==(const Doctor&) const = default;
  };
  struct Mcp {
    McpServerKind server = McpServerKind::Autovisualiser;
    bool operator==(const Mcp&) const = default;
  };
  struct Acp {
    std::vector<std::string> builtins;
    bool enable_scheduler = false;
    bool operator==(const Acp&) const = default;
  };
  struct Serve {
    // The IPv4 loopback address, reachable only from the same machine; other hosts can connect
    // only if this is changed.
    std::string host = "127.0.0.1";
    std::uint16_t port = 3284;
    bool tls = false;
    // Independent of `tls` and of the key path: the record can hold one path without the other, so
    // the combination has to be checked where it is used.
    std::optional<std::string> tls_cert_path;
    std::optional<std::string> tls_key_path;
    ServePlatform platform = ServePlatform::Cli;
    std::vector<std::string> builtins;
    bool dangerously_unauthenticated = false;
    std::vector<std::string> allowed_origins;
    bool enable_scheduler = false;
    bool operator==(const Serve&) const = default;
  };
  struct Session {
    // Optional, unlike the nested command in Recipe, Schedule or Term, so a session record can
    // stand without one and be described by the fields below.
    std::optional<SessionCommand> command;
    std::optional<Identifier> identifier;
    bool resume = false;
    bool fork = false;
    bool edit = false;
    bool history = false;
    std::optional<std::string> system;
    SessionOptions session_options;
    ExtensionOptions extension_options;
    ModelOptions model_options;
    bool operator==(const Session&) const = default;
  };
  struct Run {
    InputOptions input_options;
    std::optional<Identifier> identifier;
    RunBehavior run_behavior;
    // The session, extension and model groups are the same types that Session holds, so a field
    // added to one of them appears in both commands.
    SessionOptions session_options;
    ExtensionOptions extension_options;
    OutputOptions output_options;
    ModelOptions model_options;
    bool operator==(const Run&) const = default;
  };
  struct Recipe {
    RecipeCommand command;
    bool operator==(const Recipe&) const = default;
  };
  struct Skills {
    SkillsCommand command;
    bool operator==(const Skills&) const = default;
  };
  struct Plugin {
    PluginCommand command;
    bool operator==(const Plugin&) const = default;
  };
  struct Schedule {
    SchedulerCommand command;
    bool operator==(const Schedule&) const = default;
  };
  struct Gateway {
    GatewayCommand command;
    bool operator==(const Gateway&) const = default;
  };
  struct Term {
    TermCommand command;
    bool operator==(const Term&) const = default;
  };
  struct Completion {
    CompletionShell shell = CompletionShell::Bash;
    std::string bin_name = "tovan";
    bool operator==(const Completion&) const = default;
  };
  struct Review {
    std::optional<std::string> range;
    std::optional<std::filesystem::path> prompt;
    std::optional<std::string> model;
    std::optional<std::string> provider;
    std::optional<std::string> override_model;
    std::optional<std::uint64_t> turn_limit;
    bool dry_run = false;
    bool quiet = false;
    bool no_orchestrate = false;
    std::optional<std::string> instructions;
    std::vector<std::string> files;
    std::vector<std::string> check_filter;
    std::optional<std::filesystem::path> check_scope;
    bool checks_only = false;
    bool summary_only = false;
    // Plain text, not an enum: the record itself accepts any word, so a limit to known levels has
    // to come from the grammar or from the code that reads it.
    std::string severity = "medium";
    bool operator==(const Review&) const = default;
  };
  struct ValidateExtensions {
    std::filesystem::path file;
    bool operator==(const ValidateExtensions&) const = default;
  };
  struct McpProbe {
    std::string extension;
    std::optional<std::string> script;
    bool operator==(const McpProbe&) const = default;
  };

  // The order matches the functions in `definitions`, and Configure, being first, is what a
  // default-constructed Command holds. A new sub-command needs an alternative here, its grammar
  // function there, a way out of the matches and a result from name().
  std::variant<Configure, Info, Doctor, Mcp, Acp, Serve, Session, Run, Recipe, Skills, Plugin, Schedule, Gateway, Term,
               Completion, Review, ValidateExtensions, McpProbe>
      value;
  bool operator==(const Command&) const = default;

  // The sub-command's name, as typed without aliases ("validate-extensions").
  [[nodiscard]] std::string_view name() const;

  static void add_subcommands(grammar::CommandDef& cmd);
  static bool is_subcommand_name(std::string_view name);
  // From the top-level matches.
  static Extracted<Command> from_matches(grammar::Matches& m);
};

struct Cli {
  // Empty when the line names no sub-command, so test it before reading the value. An empty
  // optional is needed for this because a Command always holds some alternative.
  std::optional<Command> command;
  bool operator==(const Cli&) const = default;

  // The whole grammar, built fresh on every call.
  static grammar::CommandDef command_definition();
  // The top command with only the sub-command of that exact name (no alias); none for
  // another word.
  static std::optional<grammar::CommandDef> command_definition_for(std::string_view name);
  // The command line (`args[0]` the program's name) as the whole grammar reads it, or the
  // text it stops with, a refusal of the extraction written as the parser writes its own.
  // A line that names its command first is read against that command's grammar alone; help,
  // version and error texts list the other commands, so any stop is read again whole.
  static std::expected<Cli, grammar::Stop> parse(std::span<const std::string> args);
  // The second stage on its own, for callers that have already run grammar::parse. The matches are
  // taken by non-const reference because values are moved out of them, so do not extract twice
  // from the same object. The fuzz target relies on every line that the grammar accepts also
  // extracting here, and aborts otherwise.
  static Extracted<Cli> from_matches(grammar::Matches& m);
};

// Each sub-command's own part of the grammar, in the order the top command adds them.
namespace definitions {
// Each function returns its tree by value; CommandDef::subcommand takes such a tree and moves it
// into the parent, so nothing is shared between two grammars.
grammar::CommandDef configure();
grammar::CommandDef info();
grammar::CommandDef doctor();
grammar::CommandDef mcp();
grammar::CommandDef acp();
grammar::CommandDef serve();
grammar::CommandDef session();
grammar::CommandDef run();
grammar::CommandDef recipe();
grammar::CommandDef skills();
grammar::CommandDef plugin();
grammar::CommandDef schedule();
grammar::CommandDef gateway();
grammar::CommandDef term();
grammar::CommandDef completion();
grammar::CommandDef review();
grammar::CommandDef validate_extensions();
grammar::CommandDef mcp_probe();
}  // namespace definitions

// The records of the sub-commands that have fields, from their own matches.
namespace extract {
// Configure and Doctor are absent because they have no fields, and the six wrapper records because
// their nested command has its own from_matches. The ids and types asked for here must be those
// the function of the same name in `definitions` declares.
Extracted<Command::Info> info(grammar::Matches& m);
Extracted<Command::Mcp> mcp(grammar::Matches& m);
Extracted<Command::Acp> acp(grammar::Matches& m);
Extracted<Command::Serve> serve(grammar::Matches& m);
Extracted<Command::Session> session(grammar::Matches& m);
Extracted<Command::Run> run(grammar::Matches& m);
Extracted<Command::Completion> completion(grammar::Matches& m);
Extracted<Command::Review> review(grammar::Matches& m);
Extracted<Command::ValidateExtensions> validate_extensions(grammar::Matches& m);
Extracted<Command::McpProbe> mcp_probe(grammar::Matches& m);
}  // namespace extract

// The completion script of the whole grammar for the record's shell, completing its
// binary name.
[[nodiscard]] std::string completion_script_for(const Command::Completion& completion);

// The four built-in MCP servers, by the name the extension manager looks up.
inline constexpr const char* kBuiltinMcpServerNames[] = {"autovisualiser", "computercontroller", "memory", "tutorial"};

}  // namespace tovan::cli_definition
