// The option groups that several commands flatten into themselves: each registers its
// group, appends its arguments and sets its own description on the command (which the
// command later replaces with its own).
#include "tovan/cli_definition/option_groups.hpp"

#include "tovan/base/text.hpp"
#include "tovan/base/try.hpp"
#include "tovan/cli_definition/failure_texts.hpp"

namespace tovan::cli_definition {

using grammar::Arg;
using grammar::CommandDef;
using grammar::Matches;

// The ids registered here are the keys from_matches uses, and each converter must produce the type
// asked for there: path is converted to a std::filesystem::path and taken as one.
void Identifier::add_to(CommandDef& cmd) {
  // With multiple set to false the three ways to name a session exclude each other, so one command
  // line can use --name, --session-id or --path, but not two of them.
  cmd.group("Identifier", {"name", "session_id", "path"}, /*multiple=*/false);
  cmd.arg(Arg::option("name", "name")
              .short_letter('n')
              .help_text("Name for the chat session (e.g., 'project-x')")
              .long_help_text("Specify a name for your chat session. When used with --resume, will resume this specific "
                              "session if it exists."));
  // The id has an underscore and the typed option a hyphen; code looks values up by the id. The
  // extra spelling --id does not show up in the help text, as option_left prints just the short
  // letter and the long name.
  cmd.arg(Arg::option("session_id", "session-id")
              .hidden_alias("id")
              .help_text("Session ID (e.g., '20250921_143022')")
              .long_help_text("Specify a session ID to resume. Requires --resume."));
  cmd.arg(Arg::option("path", "path")
              .convert(convert::path())
              .help_text("Legacy: Path for the chat session")
              .long_help_text("Legacy parameter for backward compatibility. Extracts session ID from the file path "
                              "(e.g., '/path/to/20250325_200615.jsonl' -> '20250325_200615')."));
}

// Returns nullopt when no member of the group was given, which lets the caller tell "no session
// named" from an Identifier. The group name must match the one registered in add_to.
std::optional<Identifier> Identifier::from_matches(Matches& m) {
  if (!m.group_present("Identifier")) {
    return std::nullopt;
  }
  Identifier id;
  id.name = m.take_one<std::string>("name");
  id.session_id = m.take_one<std::string>("session_id");
  id.path = m.take_one<std::filesystem::path>("path");
  return id;
}

// Works on the text of the path alone and never touches the file system, so the file need not
// exist. For '/path/to/20250325_200615.jsonl' the file name has its last dot at index 15, and the
// 15 characters before it are the result. Failures come back as plain message text rather than as
// an Error.
std::expected<std::string, std::string> session_id_from_path(const std::filesystem::path& path) {
  const auto file = path.filename();
  const std::string name = file.string();
  // A path that ends in a separator has an empty filename(), and "." or ".." names a directory;
  // none of them holds an id.
  if (name.empty() || name == "." || name == "..") {
    return std::unexpected(session_path_without_id(path.string()).message());
  }
  // Everything before the last "."; a name whose only "." leads is taken whole.
  const auto dot = name.rfind('.');
  // "a.tar.gz" gives "a.tar", while ".hidden" has its only dot at index 0 and stays ".hidden"
  // instead of becoming empty.
  std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
  // File names on some platforms may hold arbitrary bytes, but the id is handed on as text, so one
  // that is not valid UTF-8 is refused.
  if (!base::is_valid_utf8(stem)) {
    return std::unexpected(session_path_without_id(path.string()).message());
  }
  return stem;
}

// Of the four, debug is a flag and the others are options without a default, which decides how
// from_matches takes each of them.
void SessionOptions::add_to(CommandDef& cmd) {
  cmd.group("SessionOptions", {"debug", "max_tool_repetitions", "max_turns", "container"});
  cmd.arg(Arg::flag("debug", "debug")
              .help_text("Enable debug output mode with full content and no truncation")
              .long_help_text("When enabled, shows complete tool responses without truncation and full paths."));
  // The converter yields the std::uint32_t that from_matches asks for; change the two together.
  cmd.arg(Arg::option("max_tool_repetitions", "max-tool-repetitions")
              .value("NUMBER")
              .convert(convert::u32_number())
              .help_text("Maximum number of consecutive identical tool calls allowed")
              .long_help_text("Set a limit on how many times the same tool can be called consecutively with identical "
                              "parameters. Helps prevent infinite loops."));
  // The 1000 is mentioned in the help text only. No default is set here, so code that reads
  // max_turns has to deal with an absent value itself.
  cmd.arg(Arg::option("max_turns", "max-turns")
              .value("NUMBER")
              .convert(convert::u32_number())
              .help_text("Maximum number of turns allowed without user input (default: 1000)")
              .long_help_text("Set a limit on how many turns (iterations) the agent can take without asking for user "
                              "input to continue."));
  cmd.arg(Arg::option("container", "container")
              .value("CONTAINER_ID")
              .help_text("Docker container ID to run extensions inside")
              .long_help_text("Run extensions (stdio and built-in) inside the specified container. The extension must "
                              "exist in the container. For built-in extensions, tovan must be installed inside the "
                              "container."));
  cmd.describe("Session behavior options shared between Session and Run commands");
}

// The flag goes through take_required, whose failure is passed straight to the caller. The other
// three may be absent, so they are taken with take_one and their absence is not an error.
Extracted<SessionOptions> SessionOptions::from_matches(Matches& m) {
  SessionOptions o;
  TOVAN_TRY(auto debug, take_required<bool>(m, "debug"));
  o.debug = debug;
  o.max_tool_repetitions = m.take_one<std::uint32_t>("max_tool_repetitions");
  o.max_turns = m.take_one<std::uint32_t>("max_turns");
  o.container = m.take_one<std::string>("container");
  return o;
}

// The first three options collect lists: each is marked append, so repeating it adds an entry, and
// from_matches reads them with take_list.
void ExtensionOptions::add_to(CommandDef& cmd) {
  cmd.group("ExtensionOptions", {"extensions", "streamable_http_extensions", "builtins", "no_profile"});
  // Not split at commas, unlike --with-builtin, so a command that contains a comma stays in one
  // piece.
  cmd.arg(Arg::option("extensions", "with-extension")
              .value("COMMAND")
              .append()
              .help_text("Add stdio extensions (can be specified multiple times)")
              .long_help_text("Add stdio extensions from full commands with environment variables. Can be specified "
                              "multiple times. Format: '[name:]ENV1=val1 ENV2=val2 command args...'. Without the "
                              "optional name, the extension is named after the command, which is the launcher for "
                              "anything started through one ('npx', 'python', 'uvx', ...); extensions that would end "
                              "up sharing a name are instead named after their full command line."));
  // Each URL is converted while parsing, so the list holds HttpExtensionSpec values and not raw
  // text; take_list in from_matches must name that same type.
  cmd.arg(Arg::option("streamable_http_extensions", "with-streamable-http-extension")
              .value("URL")
              .append()
              .convert(convert::http_extension())
              .help_text("Add streamable HTTP extensions (can be specified multiple times)")
              .long_help_text("Add streamable HTTP extensions from a URL. Can be specified multiple times. Format: "
                              "'url...' or 'url... timeout=100' to set up timeout other than default"));
  // Splitting and repeating combine: "developer,github" in one option gives the same two entries
  // as the option written twice with one name each.
  cmd.arg(Arg::option("builtins", "with-builtin")
              .value("NAME")
              .append()
              .split_at(',')
              .help_text("Add builtin extensions by name (e.g., 'developer' or multiple: 'developer,github')")
              .long_help_text("Add one or more builtin extensions that are bundled with tovan by specifying their names, "
                              "comma-separated"));
  cmd.arg(Arg::flag("no_profile", "no-profile")
              .help_text("Don't load your default extensions, only use CLI-specified extensions"));
  cmd.describe("Extension configuration options shared between Session and Run commands");
}

// Options that were not given are no failure here; only the no_profile flag is taken as required.
Extracted<ExtensionOptions> ExtensionOptions::from_matches(Matches& m) {
  ExtensionOptions o;
  o.extensions = take_list<std::string>(m, "extensions");
  o.streamable_http_extensions = take_list<HttpExtensionSpec>(m, "streamable_http_extensions");
  o.builtins = take_list<std::string>(m, "builtins");
  TOVAN_TRY(auto no_profile, take_required<bool>(m, "no_profile"));
  o.no_profile = no_profile;
  return o;
}

// Neither option has a default, so an absent one stays distinguishable from one the user typed and
// code further on can fall back to another source.
void ModelOptions::add_to(CommandDef& cmd) {
  cmd.group("ModelOptions", {"provider", "model"});
  cmd.arg(Arg::option("provider", "provider")
              .help_text("Specify the LLM provider to use (e.g., 'openai', 'anthropic')")
              .long_help_text("Override the TOVAN_PROVIDER environment variable for this run. Available providers "
                              "include openai, anthropic, ollama, databricks, gemini-cli, claude-code, and others."));
  cmd.arg(Arg::option("model", "model")
              .help_text("Specify the model to use (e.g., 'gpt-4o', 'claude-sonnet-4-20250514')")
              .long_help_text("Override the TOVAN_MODEL environment variable for this run. The model must be supported "
                              "by the specified provider."));
  cmd.describe("Model/provider override options");
}

// No step here returns an error; the Extracted return type keeps the signature in line with the
// other option groups.
Extracted<ModelOptions> ModelOptions::from_matches(Matches& m) {
  ModelOptions o;
  o.provider = m.take_one<std::string>("provider");
  o.model = m.take_one<std::string>("model");
  return o;
}

void OutputOptions::add_to(CommandDef& cmd) {
  std::vector<grammar::PossibleValue> formats;
  std::vector<std::string> names;
  // One loop fills both lists from kOutputFormatNames, so the values shown in the help and the
  // names the converter accepts stay the same and in the same order.
  for (const std::string_view name : kOutputFormatNames) {
    formats.push_back({std::string(name), {}});
    names.emplace_back(name);
  }
  cmd.group("OutputOptions", {"quiet", "output_format"});
  cmd.arg(Arg::flag("quiet", "quiet")
              .short_letter('q')
              .help_text("Quiet mode. Suppress non-response output, printing only the model response to stdout"));
  // The default is the first entry of the name table, so it remains an accepted value if that
  // entry is renamed, and reordering the table changes the default. It also lets from_matches
  // treat output_format as required although the user may leave it out.
  cmd.arg(Arg::option("output_format", "output-format")
              .value("FORMAT")
              .values(std::move(formats))
              .convert(convert::value_set<OutputFormat>(std::move(names)))
              .default_to(std::string(kOutputFormatNames[0]))
              .help_text("Output format (text, json, stream-json)"));
  cmd.describe("Output configuration options for the run command");
}

// Both values are taken before o is filled, and a failure of either returns at once. The type
// OutputFormat must match the one given to value_set in add_to.
Extracted<OutputOptions> OutputOptions::from_matches(Matches& m) {
  OutputOptions o;
  TOVAN_TRY(auto quiet, take_required<bool>(m, "quiet"));
  TOVAN_TRY(auto format, take_required<OutputFormat>(m, "output_format"));
  o.quiet = quiet;
  o.output_format = format;
  return o;
}

// instructions, input_text and recipe are three rival sources of input, and each names the other
// two as conflicts. A further source would have to be added to all of these lists.
void InputOptions::add_to(CommandDef& cmd) {
  cmd.group("InputOptions", {"instructions", "input_text", "recipe", "system", "params", "additional_sub_recipes",
                             "explain", "render_recipe"});
  cmd.arg(Arg::option("instructions", "instructions")
              .short_letter('i')
              .value("FILE")
              .conflicts_with({"input_text", "recipe"})
              .help_text("Path to instruction file containing commands. Use - for stdin."));
  cmd.arg(Arg::option("input_text", "text")
              .short_letter('t')
              .value("TEXT")
              .conflicts_with({"instructions", "recipe"})
              .help_text("Input text to provide to tovan directly")
              .long_help_text("Input text containing commands for tovan. Use this in lieu of the instructions argument."));
  // The value name is a phrase with spaces and is printed as it stands, so the help row begins
  // "--recipe <RECIPE_NAME or FULL_PATH_TO_RECIPE_FILE>". Being the widest left part, such a row
  // also pushes out the text column of the short help.
  cmd.arg(Arg::option("recipe", "recipe")
              .value("RECIPE_NAME or FULL_PATH_TO_RECIPE_FILE")
              .conflicts_with({"instructions", "input_text"})
              .help_text("Recipe name to get recipe file or the full path of the recipe file (use --explain to see "
                         "recipe details)")
              .long_help_text("Recipe name to get recipe file or the full path of the recipe file that defines a custom "
                              "agent configuration. Use --explain to see the recipe's title, description, and "
                              "parameters."));
  // Conflicts with recipe alone, so --system can be combined with --text or --instructions.
  cmd.arg(Arg::option("system", "system")
              .value("TEXT")
              .conflicts_with({"recipe"})
              .help_text("Additional system prompt to customize agent behavior")
              .long_help_text("Provide additional system instructions to customize the agent's behavior"));
  // Each occurrence is converted to one KeyValue and appended, so two --params options give two
  // entries. Nothing here checks for a key given twice.
  cmd.arg(Arg::option("params", "params")
              .value("KEY=VALUE")
              .append()
              .convert(convert::key_value())
              .help_text("Dynamic parameters (e.g., --params username=alice --params channel_name=tovan-channel)")
              .long_help_text("Key-value parameters to pass to the recipe file. Can be specified multiple times."));
  // The long text has line breaks of its own. In the long help indent_lines pads the later lines
  // by 10, and their two leading spaces come on top, so the dashes stand at column 12 beneath text
  // that starts at column 10.
  cmd.arg(Arg::option("additional_sub_recipes", "sub-recipe")
              .value("RECIPE")
              .append()
              .help_text("Sub-recipe name or file path (can be specified multiple times)")
              .long_help_text("Specify sub-recipes to include alongside the main recipe. Can be:\n"
                              "  - Recipe names from GitHub (if TOVAN_RECIPE_GITHUB_REPO is configured)\n"
                              "  - Local file paths to YAML files\n"
                              "Can be specified multiple times to include multiple sub-recipes."));
  cmd.arg(Arg::flag("explain", "explain").help_text("Show the recipe title, description, and parameters"));
  cmd.arg(Arg::flag("render_recipe", "render-recipe").help_text("Print the rendered recipe instead of running it."));
  cmd.describe("Input source and recipe options for the run command");
}

// Having none of the three input sources is not an error at this point; all of them are simply
// left without a value, and the caller decides what that means. The lists are read with take_list,
// the two flags with take_required.
Extracted<InputOptions> InputOptions::from_matches(Matches& m) {
  InputOptions o;
  o.instructions = m.take_one<std::string>("instructions");
  o.input_text = m.take_one<std::string>("input_text");
  o.recipe = m.take_one<std::string>("recipe");
  o.system = m.take_one<std::string>("system");
  o.params = take_list<KeyValue>(m, "params");
  o.additional_sub_recipes = take_list<std::string>(m, "additional_sub_recipes");
  TOVAN_TRY(auto explain, take_required<bool>(m, "explain"));
  TOVAN_TRY(auto render, take_required<bool>(m, "render_recipe"));
  o.explain = explain;
  o.render_recipe = render;
  return o;
}

// Holds the switches for how a run proceeds; four are flags and scheduled_job_id is the only one
// that takes a value.
void RunBehavior::add_to(CommandDef& cmd) {
  cmd.group("RunBehavior", {"interactive", "no_session", "resume", "stats", "scheduled_job_id"});
  cmd.arg(Arg::flag("interactive", "interactive")
              .short_letter('s')
              .help_text("Continue in interactive mode after processing initial input"));
  // "name" and "path" are ids from Identifier, not from this group, so renaming them there means
  // changing this list too. Together with resume they refer to a stored session, which a run
  // without one cannot use.
  cmd.arg(Arg::flag("no_session", "no-session")
              .conflicts_with({"resume", "name", "path"})
              .help_text("Run without storing a session file")
              .long_help_text("Execute commands without creating or using a session file. Useful for automated runs."));
  cmd.arg(Arg::flag("resume", "resume")
              .short_letter('r')
              .help_text("Resume from a previous run")
              .long_help_text("Continue from a previous run, maintaining the execution state and context."));
  cmd.arg(Arg::flag("stats", "stats").help_text("Print generation statistics after the run completes"));
  // Hidden from the help text and the usage line but defined like any other option, so
  // from_matches can still read it.
  cmd.arg(Arg::option("scheduled_job_id", "scheduled-job-id")
              .value("ID")
              .hide()
              .help_text("ID of the scheduled job that triggered this execution (internal use)")
              .long_help_text("Internal parameter used when this run command is executed by a scheduled job. This "
                              "associates the session with the schedule for tracking purposes."));
  cmd.describe("Run execution behavior options");
}

// The flags are taken first and any failure ends the function before o is filled. scheduled_job_id
// is optional and comes last, as its absence is the normal case for a run started by hand.
Extracted<RunBehavior> RunBehavior::from_matches(Matches& m) {
  RunBehavior o;
  TOVAN_TRY(auto interactive, take_required<bool>(m, "interactive"));
  TOVAN_TRY(auto no_session, take_required<bool>(m, "no_session"));
  TOVAN_TRY(auto resume, take_required<bool>(m, "resume"));
  TOVAN_TRY(auto stats, take_required<bool>(m, "stats"));
  o.interactive = interactive;
  o.no_session = no_session;
  o.resume = resume;
  o.stats = stats;
  o.scheduled_job_id = m.take_one<std::string>("scheduled_job_id");
  return o;
}

}  // namespace tovan::cli_definition
