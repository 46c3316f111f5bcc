// tovan's own command lines through the whole grammar: what each accepted line becomes,
// what is refused, and the texts of help.
#include "tovan/cli_definition/command_line.hpp"

#include <gtest/gtest.h>

#include "cli_test_support.hpp"

namespace tovan::cli_definition {
namespace {

using testing::command_of;
using testing::parse_words;
using testing::stop_of;
using testing::variant_of;
using Words = std::vector<std::string>;

// The root accepts a line without a command, unlike recipe or schedule, which stop with their help
// when given nothing.
TEST(CommandLine, AnEmptyLineHasNoCommand) {
  auto p = parse_words({});
  ASSERT_TRUE(p.cli);
  EXPECT_FALSE(p.cli->command);
}

// The version text starts with the blank itself, with no program name before it. It counts as a
// successful stop: status 0, written to stdout.
TEST(CommandLine, VersionIsABlankAndTheVersion) {
  for (const char* flag : {"--version", "-V"}) {
    auto s = stop_of({flag});
    EXPECT_EQ(s.text, std::string(" ") + kCliVersion + "\n");
    EXPECT_EQ(s.exit_status, 0);
    EXPECT_TRUE(s.to_stdout);
  }
  // The loop builds its expected text from kCliVersion and would pass with any value, so the
  // number itself is pinned here and has to change along with the constant.
  EXPECT_EQ(std::string(kCliVersion), "1.51.0");
}

// Each row compares the whole Command, so an option that lands in the wrong field, or sets one it
// should leave alone, fails as surely as a missing one.
TEST(CommandLine, AcceptedLinesBecomeTheirRecords) {
  // Left as constructed: a bare "serve" must give exactly the record's own initial values, which
  // ties the defaults of the grammar to those of the struct.
  Command::Serve serve_defaults;
  Command::Serve serve_lists;
  // --with-builtin splits at commas and also adds up over repeats: "developer,github" and then
  // "memory" make three entries.
  serve_lists.builtins = {"developer", "github", "memory"};
  // --allowed-origin does not split at commas, so this stays a single origin.
  serve_lists.allowed_origins = {"http://a,b"};
  serve_lists.platform = ServePlatform::Desktop;
  // The highest port u16_number lets through; 65536 is among the refused lines below.
  serve_lists.port = 65535;
  serve_lists.tls_key_path = "k";

  struct Case {
    Words words;
    Command expected;
  };
  // An empty pair of braces in an expected record stands for an option not given. The rows also
  // fix some finer rules: repeated --params keep their order and their duplicate keys (x=1, y=2,
  // x=3), "+5" reads as 5, an empty word counts as a given plugin source, and "--" lets "-v" into
  // a prompt that would otherwise refuse it. Aliases of commands, options and shell names must
  // give the same records as the main names.
  const Case cases[] = {
      {{"configure"}, {Command::Configure{}}},
      {{"info"}, {Command::Info{}}},
      {{"info", "-v", "--check"}, {Command::Info{true, true}}},
      {{"info", "--check", "--verbose"}, {Command::Info{true, true}}},
      {{"doctor"}, {Command::Doctor{}}},
      {{"mcp", "Memory"}, {Command::Mcp{McpServerKind::Memory}}},
      {{"mcp", "Computer Controller"}, {Command::Mcp{McpServerKind::Computercontroller}}},
      {{"acp"}, {Command::Acp{}}},
      {{"acp", "--enable-scheduler", "--with-builtin", "a,b"}, {Command::Acp{{"a", "b"}, true}}},
      {{"serve"}, {serve_defaults}},
      {{"serve", "--with-builtin", "developer,github", "--with-builtin", "memory", "--allowed-origin", "http://a,b",
        "--platform", "desktop", "--port", "65535", "--tls-key-path", "k"},
       {serve_lists}},
      {{"recipe", "validate", "r.yaml"}, {Command::Recipe{{RecipeCommand::Validate{"r.yaml"}}}}},
      {{"recipe", "deeplink", "r.yaml", "-p", "a=1", "--param", "b"},
       {Command::Recipe{{RecipeCommand::Deeplink{"r.yaml", {"a=1", "b"}}}}}},
      {{"recipe", "open", "r.yaml"}, {Command::Recipe{{RecipeCommand::Open{"r.yaml", {}}}}}},
      {{"recipe", "list"}, {Command::Recipe{{RecipeCommand::List{"text", false}}}}},
      {{"recipe", "list", "--format", "yaml", "-v"}, {Command::Recipe{{RecipeCommand::List{"yaml", true}}}}},
      {{"skills", "list"}, {Command::Skills{{SkillsCommand::List{}}}}},
      {{"plugin", "install", "--auto-update", "u"}, {Command::Plugin{{PluginCommand::Install{true, "u"}}}}},
      {{"plugin", "install", "", "--auto-update"}, {Command::Plugin{{PluginCommand::Install{true, ""}}}}},
      {{"plugin", "update", "my-plugin"}, {Command::Plugin{{PluginCommand::Update{"my-plugin"}}}}},
      {{"schedule", "add", "--schedule-id", "nightly", "--cron", "0 9 * * *", "--recipe-source", "daily.yaml"},
       {Command::Schedule{{SchedulerCommand::Add{"nightly", "0 9 * * *", "daily.yaml", {}}}}}},
      {{"sched", "add", "--id", "a", "--cron", "c", "--recipe-source", "r", "--params", "x=1", "--params", "y=2",
        "--params", "x=3"},
       {Command::Schedule{{SchedulerCommand::Add{"a", "c", "r", {{"x", "1"}, {"y", "2"}, {"x", "3"}}}}}}},
      {{"schedule", "list"}, {Command::Schedule{{SchedulerCommand::List{}}}}},
      {{"schedule", "remove", "--id", "a"}, {Command::Schedule{{SchedulerCommand::Remove{"a"}}}}},
      {{"schedule", "sessions", "--id", "a", "-l", "2"}, {Command::Schedule{{SchedulerCommand::Sessions{"a", 2}}}}},
      {{"schedule", "sessions", "--schedule-id", "a", "--limit", "+5"},
       {Command::Schedule{{SchedulerCommand::Sessions{"a", 5}}}}},
      {{"schedule", "run-now", "--schedule-id", "a"}, {Command::Schedule{{SchedulerCommand::RunNow{"a"}}}}},
      {{"schedule", "services-status"}, {Command::Schedule{{SchedulerCommand::ServicesStatus{}}}}},
      {{"schedule", "services-stop"}, {Command::Schedule{{SchedulerCommand::ServicesStop{}}}}},
      {{"schedule", "cron-help"}, {Command::Schedule{{SchedulerCommand::CronHelp{}}}}},
      {{"gw", "status"}, {Command::Gateway{{GatewayCommand::Status{}}}}},
      {{"gateway", "start", "telegram", "--bot-token", "t"}, {Command::Gateway{{GatewayCommand::Start{"telegram", "t"}}}}},
      {{"gateway", "stop", "nowhere"}, {Command::Gateway{{GatewayCommand::Stop{"nowhere"}}}}},
      {{"gateway", "pair", "telegram"}, {Command::Gateway{{GatewayCommand::Pair{"telegram"}}}}},
      {{"term", "init", "zsh"}, {Command::Term{{TermCommand::Init{TermShell::Zsh, {}, false}}}}},
      {{"term", "init", "nushell"}, {Command::Term{{TermCommand::Init{TermShell::Nu, {}, false}}}}},
      {{"term", "init", "pwsh"}, {Command::Term{{TermCommand::Init{TermShell::Powershell, {}, false}}}}},
      {{"term", "init", "--default", "bash", "-n", "work"},
       {Command::Term{{TermCommand::Init{TermShell::Bash, "work", true}}}}},
      {{"term", "log", "git status"}, {Command::Term{{TermCommand::Log{"git status"}}}}},
      {{"term", "run", "list", "files", "in", "this", "directory"},
       {Command::Term{{TermCommand::Run{{"list", "files", "in", "this", "directory"}}}}}},
      {{"term", "run", "--", "-v", "hello"}, {Command::Term{{TermCommand::Run{{"-v", "hello"}}}}}},
      {{"term", "info"}, {Command::Term{{TermCommand::Info{}}}}},
      {{"completion", "bash"}, {Command::Completion{CompletionShell::Bash, "tovan"}}},
      {{"completion", "pwsh"}, {Command::Completion{CompletionShell::Powershell, "tovan"}}},
      {{"completion", "--bin-name", "x", "nushell"}, {Command::Completion{CompletionShell::Nu, "x"}}},
      {{"validate-extensions", "rel/file.json"}, {Command::ValidateExtensions{"rel/file.json"}}},
      {{"validate-extensions", "\xff.json"}, {Command::ValidateExtensions{"\xff.json"}}},
      {{"mcp-probe", "npx -y server"}, {Command::McpProbe{"npx -y server", {}}}},
      {{"mcp-probe", "srv", "--script", "-"}, {Command::McpProbe{"srv", "-"}}},
  };
  for (const auto& c : cases) {
    // If the line does not parse, command_of records its own failure and returns an empty Command,
    // so the loop carries on with the remaining rows.
    EXPECT_EQ(command_of(c.words), c.expected) << testing::joined(c.words);
  }
}

// Covers the options of session itself first, then its subcommands, whose rows are kept apart
// because they are compared through the command member alone.
TEST(CommandLine, SessionLines) {
  auto plain = variant_of<Command::Session>({"session"});
  EXPECT_EQ(plain, Command::Session{});
  EXPECT_EQ(variant_of<Command::Session>({"s"}), plain);

  // --resume has to be on this line, since --fork and --history are refused without it.
  auto all = variant_of<Command::Session>({"session", "-r", "--fork", "--edit", "--history", "-n", "project-x",
                                            "--system", "brief", "--debug", "--max-turns", "50", "--no-profile",
                                            "--model", "gpt-4o"});
  EXPECT_TRUE(all.resume && all.fork && all.edit && all.history);
  // The first slot is the name and the second the session ID. The two can't be given together, so
  // at least one of them is empty in any parsed line.
  EXPECT_EQ(all.identifier, (Identifier{"project-x", {}, {}}));
  EXPECT_EQ(all.system, "brief");
  // The slots are debug, tool repetitions, turns and container. The middle two are both numbers,
  // so swapped values would still compile; the 50 must stand third.
  EXPECT_EQ(all.session_options, (SessionOptions{true, {}, 50, {}}));
  // The trailing true is --no-profile; the three lists before it stay empty.
  EXPECT_EQ(all.extension_options, (ExtensionOptions{{}, {}, {}, true}));
  EXPECT_EQ(all.model_options, (ModelOptions{{}, "gpt-4o"}));

  // A session ID is accepted without --resume, although the option's help text says it requires
  // it.
  EXPECT_EQ(variant_of<Command::Session>({"session", "--id", "20250921_143022"}).identifier,
            (Identifier{{}, "20250921_143022", {}}));

  struct Case {
    Words words;
    SessionCommand expected;
  };
  // The words leave out the leading "session", which the loop adds. The two list rows with a
  // directory show that -w and -p fill the same field, and the format is "text" unless given.
  const Case cases[] = {
      {{"list"}, {SessionCommand::List{}}},
      {{"list", "-f", "json", "--ascending", "-l", "5", "-w", "projects/app"},
       {SessionCommand::List{"json", true, "projects/app", 5}}},
      {{"list", "-p", "projects/app"}, {SessionCommand::List{"text", false, "projects/app", {}}}},
      {{"remove"}, {SessionCommand::Remove{}}},
      {{"remove", "-n", "a", "-r", "^test"}, {SessionCommand::Remove{Identifier{"a", {}, {}}, "^test"}}},
      {{"export"}, {SessionCommand::Export{}}},
      {{"export", "--relay", "r1", "--relay", "r2", "--format", "yaml", "-o", "out.yaml"},
       {SessionCommand::Export{{}, "out.yaml", "yaml", false, {"r1", "r2"}}}},
      {{"import", "file.json"}, {SessionCommand::Import{"file.json", false}}},
      {{"import", "--nostr", "link"}, {SessionCommand::Import{"link", true}}},
      {{"diagnostics", "--session-id", "20250921_143022", "-o", "report.zip"},
       {SessionCommand::Diagnostics{Identifier{{}, "20250921_143022", {}}, "report.zip"}}},
  };
  for (const auto& c : cases) {
    Words words{"session"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    // Only the subcommand is compared here; the fields of the surrounding Session record are not
    // looked at.
    EXPECT_EQ(variant_of<Command::Session>(words).command, c.expected) << testing::joined(words);
  }
}

// The program reads a line that names its command first against that command's grammar
// alone; what it gets, or stops with, must be what the whole grammar gives.
TEST(CommandLine, ReadingTheNamedCommandAloneGivesWhatTheWholeGrammarGives) {
  // No expected results are written down: reading with the whole grammar is the reference, so a
  // line can be added without working out what it gives. The list needs both accepted lines and
  // stops, because the two readings could differ in either. It also holds lines that start with an
  // alias, an unknown word or an option, or that have no words at all, where there may be no main
  // command name to go by.
  const Words lines[] = {
      {},
      {"run", "-t", "hi"},
      {"run", "-t", "y", "--params", "a=1", "--output-format", "stream-json", "-q", "--max-turns", "0"},
      {"run", "--recipe", "r", "--max-turns=+25"},
      {"configure"},
      {"info", "-v", "--check"},
      {"doctor"},
      {"mcp", "Memory"},
      {"acp", "--enable-scheduler", "--with-builtin", "a,b"},
      {"serve", "--port", "65535", "--platform", "desktop"},
      {"session"},
      {"session", "list"},
      {"session", "--resume", "--fork", "--name", "n"},
      {"recipe", "validate", "r.yaml"},
      {"skills", "list"},
      {"schedule", "list"},
      {"gateway", "status"},
      {"term", "init", "zsh"},
      {"completion", "bash"},
      {"review", "main...HEAD", "--files", "a.rs"},
      {"validate-extensions", "f.json"},
      {"mcp-probe", "--help"},
      // Stops: help, version, and refusals at either level.
      {"--help"},
      {"-V"},
      {"run", "--help"},
      {"run", "-h"},
      {"run", "--version"},
      {"run", "--bogus"},
      {"run", "-t"},
      {"session", "help", "list"},
      {"session", "foo"},
      {"schedule"},
      {"mcp"},
      {"mcp", "auto-visualiser"},
      {"serve", "--port", "65536"},
      {"foo"},
      {"help", "run"},
      {"s"},
  };
  for (const auto& words : lines) {
    // Cli::parse gets the program name as its first word, whereas parse_words puts it in front by
    // itself.
    Words args{"tovan"};
    args.insert(args.end(), words.begin(), words.end());
    const auto whole = parse_words(words);
    const auto read = Cli::parse(args);
    const auto line = testing::joined(words);
    // parse_words fills exactly one of its three members, so this one decides which comparison
    // applies.
    if (whole.cli) {
      // The streamed error is evaluated only when the assertion fails, that is, when there is an
      // error to read.
      ASSERT_TRUE(read.has_value()) << line << ": " << read.error().text;
      EXPECT_EQ(*read, *whole.cli) << line;
      continue;
    }
    ASSERT_FALSE(read.has_value()) << line;
    // The whole reading can fail at two points. The parser gives a finished stop, but
    // Cli::from_matches gives only a message, which is turned into a stop against the root so that
    // the two can be compared.
    const auto expected = whole.stop ? *whole.stop
                                     : grammar::error_stop(Cli::command_definition(), {}, whole.error->message);
    // Text, status and stream are what a user can observe of a stop, and they are compared one by
    // one; the kind is not.
    EXPECT_EQ(read.error().text, expected.text) << line;
    EXPECT_EQ(read.error().exit_status, expected.exit_status) << line;
    EXPECT_EQ(read.error().to_stdout, expected.to_stdout) << line;
  }
}

// Goes from a bare run, through one line that sets nearly every group of options at once, to
// single forms that need a line of their own.
TEST(CommandLine, RunLines) {
  // The grammar does not insist on any input for run, so a line without text, instructions or
  // recipe parses to the default record.
  auto bare = variant_of<Command::Run>({"run"});
  EXPECT_EQ(bare, Command::Run{});
  EXPECT_EQ(bare.output_options.output_format, OutputFormat::Text);

  // --no-session is accepted together with --session-id here, while the refused lines show that it
  // clashes with --name and --resume.
  auto r = variant_of<Command::Run>({"run", "-t", "y", "--system", "s", "--params", "a=1", "--params", "b=2",
                                     "--params", "a=3", "--sub-recipe", "x", "--sub-recipe", "y", "-s",
                                     "--scheduled-job-id", "42", "--with-streamable-http-extension", "U timeout=100",
                                     "--with-extension", "LOG_LEVEL=debug npx -y some-server", "--session-id", "id",
                                     "--no-session", "--output-format", "stream-json", "-q", "--max-turns", "0",
                                     "--max-tool-repetitions", "4294967295", "--container", "abc123"});
  EXPECT_EQ(r.input_options.input_text, "y");
  EXPECT_EQ(r.input_options.system, "s");
  // Pairs are kept as a list and not as a map: the second "a" neither replaces the first nor moves
  // next to it.
  EXPECT_EQ(r.input_options.params, (std::vector<KeyValue>{{"a", "1"}, {"b", "2"}, {"a", "3"}}));
  EXPECT_EQ(r.input_options.additional_sub_recipes, (std::vector<std::string>{"x", "y"}));
  // The two leading trues come from -s and --no-session. The job ID stays text, even when it looks
  // like a number.
  EXPECT_EQ(r.run_behavior, (RunBehavior{true, true, false, false, "42"}));
  // This option goes through parse_http_extension_value, which splits the quoted word at the blank
  // into URL and timeout.
  EXPECT_EQ(r.extension_options.streamable_http_extensions, (std::vector<HttpExtensionSpec>{{"U", 100}}));
  // In contrast to the HTTP form, the command line of a stdio extension is kept whole, with its
  // leading LOG_LEVEL assignment and its blanks.
  EXPECT_EQ(r.extension_options.extensions, (std::vector<std::string>{"LOG_LEVEL=debug npx -y some-server"}));
  EXPECT_EQ(r.identifier, (Identifier{{}, "id", {}}));
  EXPECT_EQ(r.output_options, (OutputOptions{true, OutputFormat::StreamJson}));
  // 4294967295 is the highest value u32_number accepts. The 0 for turns must arrive as a value
  // that was given, which is not the same as an empty optional.
  EXPECT_EQ(r.session_options, (SessionOptions{false, 4294967295u, 0u, "abc123"}));

  // The dash is handed on as it stands; parsing does not read stdin.
  auto i = variant_of<Command::Run>({"run", "-i", "-", "--explain", "--render-recipe"});
  EXPECT_EQ(i.input_options.instructions, "-");
  EXPECT_TRUE(i.input_options.explain && i.input_options.render_recipe);
  // The value is joined to the option with "=", and parse_in_range strips the plus sign.
  EXPECT_EQ(variant_of<Command::Run>({"run", "--recipe", "r", "--max-turns=+25"}).session_options.max_turns, 25u);
}

// Most of the care here goes to --files, which takes several words at once and so competes with
// the positional range.
TEST(CommandLine, ReviewLines) {
  auto bare = variant_of<Command::Review>({"review"});
  EXPECT_EQ(bare, Command::Review{});

  // One -f takes words up to the next option, and a later -f adds to the same list, giving three
  // files. The short letters are particular to the command: -s takes a directory here but is a
  // plain flag on run.
  auto r = variant_of<Command::Review>({"review", "-f", "a.rs", "b.rs", "-f", "c.rs", "-c", "sql", "-c", "naming", "-q",
                                        "-i", "hurry", "-s", "sub/dir", "--turn-limit", "12", "--dry-run",
                                        "--checks-only", "--summary-only", "--no-orchestrate", "--severity", "LOW",
                                        "--override-model", "m", "--model", "n"});
  EXPECT_EQ(r.files, (std::vector<std::string>{"a.rs", "b.rs", "c.rs"}));
  EXPECT_EQ(r.check_filter, (std::vector<std::string>{"sql", "naming"}));
  EXPECT_TRUE(r.quiet && r.dry_run && r.checks_only && r.summary_only && r.no_orchestrate);
  EXPECT_EQ(r.instructions, "hurry");
  EXPECT_EQ(r.check_scope, std::filesystem::path("sub/dir"));
  EXPECT_EQ(r.turn_limit, 12u);
  // The severity comes through as typed, without a change of case.
  EXPECT_EQ(r.severity, "LOW");
  EXPECT_EQ(r.override_model, "m");
  EXPECT_EQ(r.model, "n");

  // Order matters: after --files the word "main...HEAD" is taken as one more file and no range is
  // set. Put first, as in the next line, it becomes the range.
  auto files_first = variant_of<Command::Review>({"review", "--files", "a.rs", "main...HEAD"});
  EXPECT_EQ(files_first.range, std::nullopt);
  EXPECT_EQ(files_first.files, (std::vector<std::string>{"a.rs", "main...HEAD"}));
  auto range_first = variant_of<Command::Review>({"review", "main...HEAD", "--files", "a.rs"});
  EXPECT_EQ(range_first.range, "main...HEAD");
  EXPECT_EQ(range_first.files, (std::vector<std::string>{"a.rs"}));
}

// Checks refusals both from the grammar (unknown, missing, repeated or clashing arguments) and
// from the converters, whose own message follows the option's name.
TEST(CommandLine, RefusedLinesEndWithStatusTwo) {
  struct Case {
    Words words;
    std::string message;  // the start of the error line
  };
  // Some messages stop short on purpose, since only the start is compared. The two ways to give a
  // negative number differ: "-1" as a separate word looks like an option, so --limit is said to
  // lack a value, while "--max-turns=-1" reaches the converter and fails its range. In a clash an
  // alias is reported under its main name, so --id appears as --session-id. Possible values are
  // listed without aliases: "nu" is shown but not "nushell". Matching is exact, so "Zsh" and "
  // bash" are both refused.
  const Case cases[] = {
      {{"configure", "--verbose"}, "unexpected argument '--verbose' found"},
      {{"doctor", "now"}, "unexpected argument 'now' found"},
      {{"session", "--version"}, "unexpected argument '--version' found"},
      {{"foo"}, "unrecognized subcommand 'foo'"},
      {{"session", "foo"}, "unrecognized subcommand 'foo'"},
      {{"mcp"}, "the following required arguments were not provided:\n  <SERVER>"},
      {{"mcp", "auto-visualiser"}, "invalid value 'auto-visualiser' for '<SERVER>': Invalid command: auto-visualiser"},
      {{"serve", "--port", "65536"}, "invalid value '65536' for '--port <PORT>': 65536 is not in 0..=65535"},
      {{"serve", "--port", "web"}, "invalid value 'web' for '--port <PORT>': invalid digit found in string"},
      {{"serve", "--platform", "Desktop"}, "invalid value 'Desktop' for '--platform <PLATFORM>'\n  [possible values: cli, desktop]"},
      {{"session", "--name", "a", "--session-id", "b"}, "the argument '--name <NAME>' cannot be used with '--session-id <SESSION_ID>'"},
      {{"session", "--session-id", "b", "--path", "p"}, "the argument '--session-id <SESSION_ID>' cannot be used with '--path <PATH>'"},
      {{"session", "--fork"}, "the following required arguments were not provided:\n  --resume"},
      {{"session", "--history"}, "the following required arguments were not provided:\n  --resume"},
      {{"session", "-q"}, "unexpected argument '-q' found"},
      {{"session", "--output-format", "json"}, "unexpected argument '--output-format' found"},
      {{"session", "list", "--system", "x"}, "unexpected argument '--system' found"},
      {{"session", "list", "-r"}, "unexpected argument '-r' found"},
      {{"session", "list", "--working-dir", "x"}, "unexpected argument '--working-dir' found"},
      {{"session", "list", "-l", "ten"}, "invalid value 'ten' for '--limit <LIMIT>': invalid digit found in string"},
      {{"session", "export", "-f", "json"}, "unexpected argument '-f' found"},
      {{"session", "import"}, "the following required arguments were not provided:\n  <INPUT>"},
      {{"session", "remove", "-n", "a", "--id", "b"}, "the argument '--name <NAME>' cannot be used with '--session-id <SESSION_ID>'"},
      {{"run", "-i", "x", "-t", "y"}, "the argument '--instructions <FILE>' cannot be used with '--text <TEXT>'"},
      {{"run", "-t", "y", "--recipe", "r"}, "the argument '--text <TEXT>' cannot be used with '--recipe"},
      {{"run", "--recipe", "r", "--system", "s"}, "the argument '--system <TEXT>' cannot be used with '--recipe"},
      {{"run", "-t", "y", "--no-session", "--resume"}, "the argument '--no-session' cannot be used with '--resume'"},
      {{"run", "-t", "y", "--no-session", "--name", "n"}, "the argument '--no-session' cannot be used with '--name <NAME>'"},
      {{"run", "--params", "abc"}, "invalid value 'abc' for '--params <KEY=VALUE>': invalid KEY=VALUE: abc"},
      {{"run", "--max-turns", "4294967296"}, "invalid value '4294967296' for '--max-turns <NUMBER>': 4294967296 is not in 0..=4294967295"},
      {{"run", "--max-turns=-1"}, "invalid value '-1' for '--max-turns <NUMBER>': -1 is not in 0..=4294967295"},
      {{"run", "--max-turns", "2.5"}, "invalid value '2.5' for '--max-turns <NUMBER>': invalid digit found in string"},
      {{"run", "--max-turns="}, "invalid value '' for '--max-turns <NUMBER>': cannot parse integer from empty string"},
      {{"run", "--output-format", "JSON"}, "invalid value 'JSON' for '--output-format <FORMAT>'\n  [possible values: text, json, stream-json]"},
      {{"recipe", "validate"}, "the following required arguments were not provided:\n  <RECIPE_NAME>"},
      {{"recipe", "list", "-f"}, "unexpected argument '-f' found"},
      {{"recipe", "validate", "r", "-p", "a=1"}, "unexpected argument '-p' found"},
      {{"skills", "list", "x"}, "unexpected argument 'x' found"},
      {{"plugin", "install"}, "the following required arguments were not provided:\n  <URL>"},
      {{"plugin", "install", "-a", "u"}, "unexpected argument '-a' found"},
      {{"schedule", "add", "--schedule-id", "a", "--recipe-source", "r"}, "the following required arguments were not provided:\n  --cron <CRON>"},
      {{"schedule", "list", "extra"}, "unexpected argument 'extra' found"},
      {{"schedule", "sessions", "--id", "a", "--limit", "-1"}, "a value is required for '--limit <LIMIT>'"},
      {{"gateway", "start", "telegram"}, "the following required arguments were not provided:\n  --bot-token <BOT_TOKEN>"},
      {{"gateway", "start", "--bot-token", "t"}, "the following required arguments were not provided:\n  <GATEWAY_TYPE>"},
      {{"gateway", "stop", "a", "b"}, "unexpected argument 'b' found"},
      {{"term", "init", "Zsh"}, "invalid value 'Zsh' for '<SHELL>'\n  [possible values: bash, zsh, fish, nu, powershell]"},
      {{"term", "log", "git", "status"}, "unexpected argument 'status' found"},
      {{"term", "run"}, "the following required arguments were not provided:\n  <PROMPT>..."},
      {{"term", "run", "-v", "hello"}, "unexpected argument '-v' found"},
      {{"term", "info", "extra"}, "unexpected argument 'extra' found"},
      {{"completion"}, "the following required arguments were not provided:\n  <SHELL>"},
      {{"completion", "sh"}, "invalid value 'sh' for '<SHELL>'\n  [possible values: bash, elvish, fish, powershell, nu, zsh]"},
      {{"completion", " bash"}, "invalid value ' bash' for '<SHELL>'"},
      {{"completion", "fish", "extra"}, "unexpected argument 'extra' found"},
      {{"completion", "bash", "--bin-name", "a", "--bin-name", "b"}, "the argument '--bin-name <BIN_NAME>' cannot be used multiple times"},
      {{"review", "main...HEAD", "other"}, "unexpected argument 'other' found"},
      {{"review", "--turn-limit", "ten"}, "invalid value 'ten' for '--turn-limit <N>': invalid digit found in string"},
      {{"validate-extensions"}, "the following required arguments were not provided:\n  <FILE>"},
      {{"validate-extensions", "a", "b"}, "unexpected argument 'b' found"},
      {{"mcp-probe"}, "the following required arguments were not provided:\n  <EXTENSION>"},
      {{"info", "--verbose=yes"}, "unexpected value 'yes' for '--verbose' found"},
  };
  for (const auto& c : cases) {
    // If a line parses after all, stop_of records a failure and returns an empty stop, and the
    // checks below then report on that.
    auto s = stop_of(c.words);
    EXPECT_EQ(s.kind, grammar::Stop::Kind::Error) << testing::joined(c.words);
    EXPECT_EQ(s.exit_status, 2);
    // rfind with position 0 can only match at the very start, so a result of 0 means the text
    // begins with this message.
    EXPECT_EQ(s.text.rfind("error: " + c.message, 0), 0u) << testing::joined(c.words) << "\n" << s.text;
  }
}

// A command that only gathers subcommands prints its help when none is named, but as an error:
// status 2 and not to stdout, unlike the same help asked for with --help.
TEST(CommandLine, GatheringCommandsShowTheirHelpWhenGivenNothing) {
  // The subcommands are given in the order they must be listed. The gw row checks that an alias
  // shows the same list as gateway.
  const std::pair<const char*, std::vector<const char*>> cases[] = {
      {"recipe", {"validate", "deeplink", "open", "list"}},
      {"skills", {"list"}},
      {"plugin", {"install", "update"}},
      {"schedule", {"add", "list", "remove", "sessions", "run-now", "services-status", "services-stop", "cron-help"}},
      {"gateway", {"status", "start", "stop", "pair"}},
      {"gw", {"status", "start", "stop", "pair"}},
      {"term", {"init", "run", "info"}},
  };
  for (const auto& [name, subs] : cases) {
    auto s = stop_of({name});
    EXPECT_EQ(s.exit_status, 2) << name;
    EXPECT_FALSE(s.to_stdout) << name;
    // The search begins at the heading, whose own line end serves as the "\n" in front of the
    // first subcommand's row.
    std::size_t at = s.text.find("Commands:\n");
    ASSERT_NE(at, std::string::npos) << s.text;
    for (const char* sub : subs) {
      // Each search starts at the previous hit, so a name listed too early is not found. The blank
      // after the name keeps a shorter name from matching the start of a longer one, such as "run"
      // in "run-now".
      const auto next = s.text.find(std::string("\n  ") + sub + " ", at);
      EXPECT_NE(next, std::string::npos) << name << " lists " << sub << " in order:\n" << s.text;
      // After a miss this is npos, from which nothing can be found, so one wrong name makes the
      // rest of its row fail too; the first failure is the one to look at.
      at = next;
    }
  }
  // "term log" is accepted by the parser but left out of the listing, so the table above does not
  // name it either.
  EXPECT_EQ(stop_of({"term"}).text.find("  log "), std::string::npos);
}

// Checks the order and wording of the command list, and that commands marked hidden stay out of
// it. A new visible command belongs in the array at its place in the listing.
TEST(CommandLine, TopLevelHelpListsVisibleCommandsInOrder) {
  const auto help = stop_of({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.text.rfind("An AI agent\n\nUsage: tovan [COMMAND]\n", 0), 0u) << help.text;
  const char* order[] = {"configure", "info", "doctor", "mcp", "acp", "serve", "session", "run", "recipe", "skills",
                         "plugin", "schedule", "gateway", "term", "completion", "review", "help"};
  std::size_t at = 0;
  for (const char* name : order) {
    // Searching on from the last hit enforces the order, as in the test above. The line break and
    // two blanks tie the match to a row of the list, so a mention inside a description does not
    // count.
    at = help.text.find(std::string("\n  ") + name + " ", at);
    ASSERT_NE(at, std::string::npos) << name << "\n" << help.text;
  }
  // These two set hidden in their definitions; the accepted lines above show that they still
  // parse.
  EXPECT_EQ(help.text.find("mcp-probe"), std::string::npos);
  EXPECT_EQ(help.text.find("validate-extensions"), std::string::npos);
  EXPECT_NE(help.text.find("Start or resume interactive chat sessions [aliases: s]"), std::string::npos);
  EXPECT_NE(help.text.find("Manage scheduled jobs [aliases: sched]"), std::string::npos);
  EXPECT_NE(help.text.find("Execute commands from an instruction file or stdin"), std::string::npos);
  // A bare "help" prints the root's help, not its own, which takes "help help" or "help --help".
  EXPECT_EQ(stop_of({"help"}).text, help.text);
}

// Whichever way help is asked about itself, the text is the same, and a command named in between
// does not change that: "help session --help" describes help and not session.
TEST(CommandLine, HelpCommandDescribesItself) {
  const std::string expected =
      "Print this message or the help of the given subcommand(s)\n\nUsage: tovan help [COMMAND]...\n\n"
      "Arguments:\n  [COMMAND]...  Print help for the subcommand(s)\n";
  for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
           {"help", "--help"}, {"help", "-h"}, {"help", "help"}, {"help", "session", "--help"}}) {
    const auto stop = stop_of(words);
    EXPECT_EQ(stop.text, expected) << words.back();
    EXPECT_EQ(stop.exit_status, 0);
    EXPECT_TRUE(stop.to_stdout);
  }
  // The help command inside a subcommand shows the full path to itself in its usage line.
  EXPECT_NE(stop_of({"session", "help", "--help"}).text.find("Usage: tovan session help [COMMAND]...\n"),
            std::string::npos);
}

// -h gives the short texts and --help the long ones, and "help NAME" must agree with --help. Where
// a command has only one text, as info does, the two come out equal.
TEST(CommandLine, SubCommandHelpUsesShortOrLongTexts) {
  EXPECT_EQ(stop_of({"info", "-h"}).text, stop_of({"info", "--help"}).text);
  EXPECT_EQ(stop_of({"help", "info"}).text, stop_of({"info", "--help"}).text);
  EXPECT_EQ(stop_of({"help", "info"}).exit_status, 0);

  // term has both forms: its long text replaces the short line at the top and does not follow it,
  // which is why the checks look at the very start.
  const auto term = stop_of({"term", "--help"}).text;
  EXPECT_EQ(term.rfind("Runs a tovan session tied to your terminal window.\nEach terminal", 0), 0u) << term;
  EXPECT_NE(term.find("  @t \"quick question\"  # short alias\n\nUsage: tovan term <COMMAND>"), std::string::npos) << term;
  EXPECT_EQ(stop_of({"term", "-h"}).text.rfind("Terminal-integrated tovan session\n", 0), 0u);

  const auto run_help = stop_of({"run", "--help"}).text;
  EXPECT_EQ(run_help.rfind("Execute commands from an instruction file or stdin\n", 0), 0u);
  // --scheduled-job-id is accepted by run but must not show in its help.
  EXPECT_EQ(run_help.find("scheduled-job-id"), std::string::npos);
  // Options follow the order the groups were added in.
  std::size_t at = 0;
  for (const char* option : {"--instructions", "--render-recipe", "--name", "--path", "--interactive", "--stats",
                             "--debug", "--container", "--with-extension", "--no-profile", "--quiet", "--output-format",
                             "--provider", "--model"}) {
    // Each search goes on from the last hit, so an option listed before its predecessor in this
    // list fails the test.
    at = run_help.find(option, at);
    ASSERT_NE(at, std::string::npos) << option;
  }
  // A default is shown ahead of the possible values, each in brackets of its own.
  EXPECT_NE(run_help.find("[default: text] [possible values: text, json, stream-json]"), std::string::npos);

  const auto session = stop_of({"session", "--help"}).text;
  // --id works as an alias of --session-id but is not shown. The search can't hit the main name by
  // mistake, as "--session-id" has only a single dash before "id".
  EXPECT_EQ(session.find("--id"), std::string::npos);
  EXPECT_NE(session.find("Specify a session ID to resume. Requires --resume."), std::string::npos);
  // The sentence found in the long help just above must be missing from the short one.
  EXPECT_EQ(stop_of({"session", "-h"}).text.find("Specify a session ID"), std::string::npos);

  const auto schedule_add = stop_of({"schedule", "add", "--help"}).text;
  EXPECT_NE(schedule_add.find("Cron expression for when to run the job. Examples:\n"), std::string::npos);
  EXPECT_EQ(schedule_add.find("--id"), std::string::npos);

  EXPECT_NE(stop_of({"completion", "-h"}).text.find("[default: tovan]"), std::string::npos);
  // Aliases of values are accepted on the line but left out of the help, for completion as well as
  // for "term init".
  EXPECT_EQ(stop_of({"completion", "-h"}).text.find("pwsh"), std::string::npos);
  EXPECT_EQ(stop_of({"term", "init", "-h"}).text.find("nushell"), std::string::npos);
  // The value name is printed inside angle brackets exactly as the definition spells it, bar and
  // dash included.
  EXPECT_NE(stop_of({"mcp-probe", "--help"}).text.find("--script <PATH|->"), std::string::npos);
  EXPECT_NE(stop_of({"validate-extensions", "--help"}).text.find("<FILE>"), std::string::npos);
  // Though hidden from term's list, the subcommand still answers --help, as do the two hidden
  // top-level commands before it.
  EXPECT_NE(stop_of({"term", "log", "--help"}).text.find("<COMMAND>"), std::string::npos);
  EXPECT_EQ(stop_of({"review", "--help"}).text.rfind("Local code review.\n\nDiscovers", 0), 0u);
  // Optional positionals show in brackets, required ones in angle brackets.
  EXPECT_NE(stop_of({"review", "-h"}).text.find("Arguments:\n  [RANGE]  Diff range"), std::string::npos);
  // The dots mark an argument that takes several words, here the whole prompt.
  EXPECT_NE(stop_of({"term", "run", "-h"}).text.find("Arguments:\n  <PROMPT>...  The prompt"), std::string::npos);
}

// name() gives the main name whichever alias was typed, so "s" is reported as "session".
// is_subcommand_name knows hidden commands such as mcp-probe but not aliases, and it compares case
// exactly, so "List" is not a name.
TEST(CommandLine, NamesOfCommands) {
  EXPECT_EQ(command_of({"validate-extensions", "f"}).name(), "validate-extensions");
  EXPECT_EQ(command_of({"s"}).name(), "session");
  EXPECT_TRUE(Command::is_subcommand_name("mcp-probe"));
  EXPECT_FALSE(Command::is_subcommand_name("s"));
  EXPECT_TRUE(SessionCommand::is_subcommand_name("diagnostics"));
  EXPECT_FALSE(SessionCommand::is_subcommand_name("List"));
}

}  // namespace
}  // namespace tovan::cli_definition
