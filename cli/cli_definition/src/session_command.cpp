// The `session` command: its sub-commands that manage stored sessions, the identifier
// group, its own flags and the shared session, extension and model groups.
#include "tovan/cli_definition/command_line.hpp"

#include "tovan/base/try.hpp"

namespace tovan::cli_definition {

using grammar::Arg;
using grammar::CommandDef;
using grammar::Matches;

// Adds the five sub-commands that manage stored sessions. Their names appear again in
// is_subcommand_name and in from_matches, and the argument keys appear again in from_matches, so a
// change to any of these strings has to be carried through.
void SessionCommand::add_subcommands(CommandDef& cmd) {
  CommandDef list("list");
  list.group("List", {"format", "ascending", "working_dir", "limit"});
  // The default lets from_matches read the format as required. No converter is attached, so the
  // command carries the text as typed and its meaning is settled later.
  list.arg(Arg::option("format", "format").short_letter('f').default_to("text").help_text("Output format (text, json)"));
  list.arg(Arg::flag("ascending", "ascending")
               .help_text("Sort by date in ascending order (oldest first)")
               .long_help_text("Sort sessions by date in ascending order (oldest first). Default is descending order "
                               "(newest first)."));
  // Key and long flag are both spelled with an underscore here, unlike the hyphenated flags
  // elsewhere. -p works as a hidden second short form of -w.
  list.arg(Arg::option("working_dir", "working_dir")
               .short_letter('w')
               .hidden_short_alias('p')
               .convert(convert::path())
               .help_text("Filter sessions by working directory"));
  list.arg(Arg::option("limit", "limit")
               .short_letter('l')
               .convert(convert::unsigned_number())
               .help_text("Limit the number of results"));
  list.describe("List all available sessions");
  cmd.subcommand(std::move(list));

  CommandDef remove("remove");
  remove.group("Remove");
  // Uses the same identifier group as the session command itself, so a session is named the same
  // way in both places.
  Identifier::add_to(remove);
  // Here -r stands for --regex, while on the parent session command -r stands for --resume. Its
  // position before or after "remove" decides which one is meant.
  remove.arg(Arg::option("regex", "regex").short_letter('r').help_text("Regex for removing matched sessions (optional)"));
  remove.describe("Remove sessions. Runs interactively if no ID, name, or regex is provided.");
  cmd.subcommand(std::move(remove));

  CommandDef exp("export");
  exp.group("Export");
  Identifier::add_to(exp);
  exp.arg(Arg::option("output", "output")
              .short_letter('o')
              .convert(convert::path())
              .help_text("Output file path (default: stdout)")
              .long_help_text("Path to save the exported Markdown. If not provided, output will be sent to stdout"));
  // Export has its own default, markdown, where list uses text under the same key. The keys do not
  // clash, because each sub-command has its own matches.
  exp.arg(Arg::option("format", "format").default_to("markdown").help_text("Output format (markdown, json, yaml)"));
  exp.arg(Arg::flag("nostr", "nostr")
              .help_text("Publish the JSON session export as an encrypted Nostr event and print a Tovan share link"));
  // The key is "relays" but the flag is --relay, since each use adds one URL to the list.
  // from_matches must ask for the key, not the flag.
  exp.arg(Arg::option("relays", "relay")
              .value("RELAY")
              .append()
              .help_text("Nostr relay URL to publish to (can be specified multiple times)"));
  exp.describe("Export a session");
  cmd.subcommand(std::move(exp));

  CommandDef import("import");
  import.group("Import", {"input", "nostr"});
  import.arg(Arg::positional_arg("input", "INPUT")
                 .needed()
                 .help_text("Path to a tovan session export, a Claude Code, Codex, or Pi .jsonl transcript, or a "
                            "tovan://sessions/nostr share link"));
  import.arg(Arg::flag("nostr", "nostr").help_text("Treat input as an encrypted Nostr share link"));
  import.describe("Import a session from JSON, a Claude Code / Codex / Pi .jsonl, or an encrypted Nostr share link");
  // The command is moved into its parent, so its arguments and description have to be complete
  // before this call.
  cmd.subcommand(std::move(import));

  CommandDef diagnostics("diagnostics");
  diagnostics.group("Diagnostics");
  Identifier::add_to(diagnostics);
  diagnostics.arg(Arg::option("output", "output").short_letter('o').convert(convert::path()));
  diagnostics.describe("");
  cmd.subcommand(std::move(diagnostics));
}

// Lets extract::session decide whether to parse a sub-command before it takes anything out of the
// matches. A sub-command missing from this list would be passed over there, and the line would be
// handled as a plain session start.
bool SessionCommand::is_subcommand_name(std::string_view name) {
  return name == "list" || name == "remove" || name == "export" || name == "import" || name == "diagnostics";
}

// Builds the alternative that belongs to the sub-command's name, reading its arguments from sm.
// Values with a default and flags are required lookups that can return an error; optional values
// and the identifier group are assigned directly.
Extracted<SessionCommand> SessionCommand::from_matches(Matches& m) {
  auto sub = m.take_subcommand();
  if (!sub) {
    return std::unexpected(CommandLineError::missing_subcommand());
  }
  // Both names refer into sub, which therefore has to outlive the branches below.
  auto& [name, sm] = *sub;
  if (name == "list") {
    List v;
    TOVAN_TRY(auto format, take_required<std::string>(sm, "format"));
    TOVAN_TRY(auto ascending, take_required<bool>(sm, "ascending"));
    v.format = std::move(format);
    v.ascending = ascending;
    // Directory and limit stay empty when not given, which leaves the list without that filter or
    // cap.
    v.working_dir = sm.take_one<std::filesystem::path>("working_dir");
    v.limit = sm.take_one<std::uint64_t>("limit");
    return SessionCommand{std::move(v)};
  }
  if (name == "remove") {
    Remove v;
    // Identifier and regex may both be absent. That is a valid result and not an error: the help
    // text promises an interactive run in that case.
    v.identifier = Identifier::from_matches(sm);
    v.regex = sm.take_one<std::string>("regex");
    return SessionCommand{std::move(v)};
  }
  if (name == "export") {
    Export v;
    v.identifier = Identifier::from_matches(sm);
    v.output = sm.take_one<std::filesystem::path>("output");
    TOVAN_TRY(auto format, take_required<std::string>(sm, "format"));
    TOVAN_TRY(auto nostr, take_required<bool>(sm, "nostr"));
    v.format = std::move(format);
    v.nostr = nostr;
    // Relays are kept even without --nostr, as nothing here ties the two options together; an
    // empty list means that none was named.
    v.relays = take_list<std::string>(sm, "relays");
    return SessionCommand{std::move(v)};
  }
  if (name == "import") {
    Import v;
    TOVAN_TRY(auto input, take_required<std::string>(sm, "input"));
    TOVAN_TRY(auto nostr, take_required<bool>(sm, "nostr"));
    v.input = std::move(input);
    v.nostr = nostr;
    return SessionCommand{std::move(v)};
  }
  if (name == "diagnostics") {
    Diagnostics v;
    v.identifier = Identifier::from_matches(sm);
    v.output = sm.take_one<std::filesystem::path>("output");
    return SessionCommand{std::move(v)};
  }
  return std::unexpected(CommandLineError::invalid_subcommand(name));
}

namespace definitions {

// Unlike schedule and term, this command does not call require_subcommand, because a bare
// "session" starts a chat. Its own options therefore stand beside the sub-commands.
CommandDef session() {
  CommandDef cmd("session");
  cmd.group("Session");
  SessionCommand::add_subcommands(cmd);
  Identifier::add_to(cmd);
  cmd.arg(Arg::flag("resume", "resume")
              .short_letter('r')
              .help_text("Resume a previous session (last used or specified by --name/--session-id)")
              .long_help_text("Continue from a previous session. If --name or --session-id is provided, resumes that "
                              "specific session. Otherwise, resumes the most recently used session."));
  // requires_arg names the key of the resume flag, so "session --fork" alone is refused while
  // "session --resume --fork" is accepted. The edit and history flags carry the same condition,
  // and renaming the resume key would affect all three.
  cmd.arg(Arg::flag("fork", "fork")
              .requires_arg("resume")
              .help_text("Fork a previous session (creates new session with copied history)")
              .long_help_text("Create a new session by copying all messages from a previous session. Must be used with "
                              "--resume. If --name or --session-id is provided, forks that specific session. "
                              "Otherwise, forks the most recently used session."));
  cmd.arg(Arg::flag("edit", "edit")
              .requires_arg("resume")
              .help_text("Edit the session conversation in $EDITOR before starting")
              .long_help_text("Open the session's conversation in your editor ($VISUAL / $EDITOR / vi) for "
                              "modification before resuming. When combined with --fork, creates a new session from the "
                              "edited result."));
  cmd.arg(Arg::flag("history", "history")
              .requires_arg("resume")
              .help_text("Show previous messages when resuming a session"));
  cmd.arg(Arg::option("system", "system")
              .value("TEXT")
              .help_text("Additional system prompt to customize agent behavior")
              .long_help_text("Provide additional system instructions to customize the agent's behavior"));
  // These shared groups are read back in extract::session, where each can report its own error.
  SessionOptions::add_to(cmd);
  ExtensionOptions::add_to(cmd);
  ModelOptions::add_to(cmd);
  cmd.describe("Start or resume interactive chat sessions");
  cmd.alias("s");
  return cmd;
}

}  // namespace definitions

namespace extract {

// Reads the optional sub-command first and then the session's own options. For "session list
// --limit 5" the command holds a List with limit 5; for "session --resume --fork" it stays unset
// and both flags are true.
Extracted<Command::Session> session(Matches& m) {
  Command::Session s;
  // Peeks at the name without taking the sub-command. When there is none, from_matches is skipped,
  // as it would answer with a missing-subcommand error and a plain "session" would fail.
  if (const auto* name = m.subcommand_name(); name && SessionCommand::is_subcommand_name(*name)) {
    TOVAN_TRY(auto command, SessionCommand::from_matches(m));
    s.command = std::move(command);
  }
  // Runs whether or not a sub-command was found, so the fields below are filled in both cases.
  // They come from m, while the sub-command's own identifier was read from its nested matches.
  s.identifier = Identifier::from_matches(m);
  TOVAN_TRY(auto resume, take_required<bool>(m, "resume"));
  TOVAN_TRY(auto fork, take_required<bool>(m, "fork"));
  TOVAN_TRY(auto edit, take_required<bool>(m, "edit"));
  TOVAN_TRY(auto history, take_required<bool>(m, "history"));
  s.resume = resume;
  s.fork = fork;
  s.edit = edit;
  s.history = history;
  s.system = m.take_one<std::string>("system");
  // An error in a shared group still fails the whole command, even if a sub-command was already
  // parsed. The results are stored after the last of these checks.
  TOVAN_TRY(auto session_options, SessionOptions::from_matches(m));
  TOVAN_TRY(auto extension_options, ExtensionOptions::from_matches(m));
  TOVAN_TRY(auto model_options, ModelOptions::from_matches(m));
  s.session_options = std::move(session_options);
  s.extension_options = std::move(extension_options);
  s.model_options = std::move(model_options);
  return s;
}

}  // namespace extract

}  // namespace tovan::cli_definition
