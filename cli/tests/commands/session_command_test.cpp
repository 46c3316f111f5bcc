// The session sub-commands against a real store in a temporary folder.
#include <fstream>

#include <nlohmann/json.hpp>

#include "command_fixture.hpp"
#include "program_fixture.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/cli/commands/session.hpp"
#include "tovan/json/document.hpp"
#include "tovan/session/session_record.hpp"
#include "../test_files.hpp"
#include "tovan/program_under_test/program_under_test.hpp"

namespace tovan::cli::testing {
namespace {

namespace cs = commands::session;
using session_record::SessionType;

// Calls the command functions in-process on the fixture's own manager, so a test can read the
// store directly after a command. The prompts are scripted: a test queues answers in confirms,
// multi or selects before the call, then reads asked, defaults and offered to see what was put to
// the user. The text behind out() and err() grows through a whole test, so later steps remember
// its size and compare only what was added.
class SessionCommands : public CommandTest {
protected:
  // Writes the time straight into the row, since a test needs sessions of a chosen age. Both
  // arguments are pasted between single quotes, so neither may hold a quote. The format is the
  // store's own, "YYYY-MM-DD HH:MM:SS", which the listing prints with " UTC" after it.
  void set_updated(const std::string& id, const std::string& when) {
    exec("UPDATE sessions SET updated_at = '" + when + "' WHERE id = '" + id + "'");
  }
  Result<void> list(cli_definition::SessionCommand::List options) { return run(cs::list_command(manager(), std::move(options))); }
  Result<void> remove(cli_definition::SessionCommand::Remove options) {
    return run(cs::remove_command(manager(), prompts, std::move(options)));
  }
  Result<void> export_(cli_definition::SessionCommand::Export options) {
    return run(cs::export_command(manager(), prompts, std::move(options)));
  }
};

// Covers the order, the text line, the filter, the limit and the JSON form of the listing on one
// set of three visible sessions. The fourth is hidden and appears in none of the expected outputs.
TEST_F(SessionCommands, ListOrdersByLatestActivityAndFormats) {
  auto old_msg = create("has messages", SessionType::User, "/home/u/Project-A");
  auto fresh = create("fresh", SessionType::User, "/tmp/x");
  auto tie = create("tie", SessionType::User, "/tmp/y");
  create("hidden one", SessionType::Hidden);
  set_updated(old_msg.id, "2030-01-01 00:00:00");
  set_updated(fresh.id, "2024-05-06 07:08:09");
  set_updated(tie.id, "2024-05-06 07:08:09");
  // A message time decides over a later update time.
  add_text(old_msg.id, conversation::Role::User, "hi", 1600000000);
  // Set again after the message is added, so the row surely holds 2030 when it is listed. Were
  // that time used, old_msg would come first; its message time of 2020 puts it last.
  set_updated(old_msg.id, "2030-01-01 00:00:00");

  ASSERT_TRUE(list({}));
  // fresh and tie share a time: the store's order (id descending) holds in both directions.
  const std::string first = tie.id > fresh.id ? tie.id : fresh.id;
  const std::string second = tie.id > fresh.id ? fresh.id : tie.id;
  // Builds the expected line for one of the three ids. The time of old_msg is that of its message:
  // 1600000000 seconds after the epoch is 2020-09-13 12:26:40 UTC. The other two have no message
  // and show their update time.
  auto line = [&](const std::string& id) {
    if (id == old_msg.id) return id + " - has messages - 2020-09-13 12:26:40 UTC - /home/u/Project-A";
    if (id == fresh.id) return id + " - fresh - 2024-05-06 07:08:09 UTC - /tmp/x";
    return id + " - tie - 2024-05-06 07:08:09 UTC - /tmp/y";
  };
  EXPECT_EQ(out(), "Available sessions:\n" + line(first) + "\n" + line(second) + "\n" + line(old_msg.id) + "\n");

  const auto before = out().size();
  ASSERT_TRUE(list({.ascending = true}));
  // Ascending order moves old_msg to the front but does not swap the two sessions with equal
  // times, so this is not simply the earlier output reversed.
  EXPECT_EQ(out().substr(before),
            "Available sessions:\n" + line(old_msg.id) + "\n" + line(first) + "\n" + line(second) + "\n");

  const auto filtered = out().size();
  // The filter matches a part of the folder and ignores case: "project" finds /home/u/Project-A
  // and neither of the /tmp folders.
  ASSERT_TRUE(list({.working_dir = "project"}));
  EXPECT_EQ(out().substr(filtered), "Available sessions:\n" + line(old_msg.id) + "\n");

  const auto limited = out().size();
  // The format word counts only in its exact case. "JSON" is not "json", so the list is printed as
  // text, where the export command refuses the same word. The limit applies after sorting, which
  // leaves the newest session.
  ASSERT_TRUE(list({.format = "JSON", .limit = 1}));
  EXPECT_EQ(out().substr(limited), "Available sessions:\n" + line(first) + "\n");

  const auto json_at = out().size();
  ASSERT_TRUE(list({.format = "json", .limit = 2}));
  const std::string json_text = out().substr(json_at);
  ASSERT_TRUE(json_text.ends_with("]\n"));
  // The JSON listing is compact. The check for no space at all works only because the limit of 2
  // keeps out old_msg, whose name "has messages" contains one.
  EXPECT_EQ(json_text.find(' '), std::string::npos);
  auto parsed = json::parse(json_text);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 2u);
  // The order of the keys is part of the output, and the parser keeps it, so the first key can be
  // checked.
  EXPECT_EQ((*parsed)[0].begin().key(), "id");
  EXPECT_EQ((*parsed)[0].size(), 24u);
  // The listing does not load messages, yet the key stays in the object with a null value instead
  // of being left out.
  EXPECT_TRUE((*parsed)[0]["conversation"].is_null());
}

// An empty result is a success in both formats. The JSON form still prints a valid empty array, so
// a program reading it needs no special case.
TEST_F(SessionCommands, ListWithNothingToShow) {
  struct Case {
    cli_definition::SessionCommand::List options;
    std::string printed;
  };
  const Case cases[] = {
      {{}, "No sessions found\n"},
      {{.format = "json"}, "[]\n"},
  };
  for (const auto& c : cases) {
    const auto at = out().size();
    ASSERT_TRUE(list(c.options));
    EXPECT_EQ(out().substr(at), c.printed);
  }
  create("one");
  const auto at = out().size();
  // One session is stored by now, but a limit of 0 cuts the result to nothing, and the message is
  // the same as for an empty store.
  ASSERT_TRUE(list({.limit = 0}));
  EXPECT_EQ(out().substr(at), "No sessions found\n");
}

// Runs the ways a removal can end before the user is asked. Three are errors; a valid pattern that
// matches nothing is a success with a printed note.
TEST_F(SessionCommands, RemoveRefusalsDeleteNothing) {
  auto a = create("alpha");
  struct Case {
    cli_definition::SessionCommand::Remove options;
    std::string error;
    std::string printed;
  };
  const Case cases[] = {
      {{.identifier = cli_definition::Identifier{.session_id = "nope"}}, "Session ID 'nope' not found.", ""},
      {{.identifier = cli_definition::Identifier{.name = "nobody"}}, "Session with name 'nobody' not found.", ""},
      {{.regex = "["}, "Invalid regex pattern '['", ""},
      {{.regex = "^zzz"}, "", "Regex string '^zzz' does not match any sessions\n"},
  };
  for (const auto& c : cases) {
    const auto at = out().size();
    auto r = remove(c.options);
    // An empty error text in the table marks a case that must succeed.
    if (c.error.empty()) {
      EXPECT_TRUE(r);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.error);
    }
    EXPECT_EQ(out().substr(at), c.printed);
  }
  // Repeated outside the table to look at the causes: the message names only the pattern, and the
  // reason it was rejected is carried as a single cause below it.
  auto invalid = remove({.regex = "["});
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error().causes().size(), 1u);
  EXPECT_EQ(stored_ids(), std::vector<std::string>{a.id});
  // Checked once after the whole series: none of the refusals got as far as a confirmation, and
  // the one session is still stored.
  EXPECT_TRUE(prompts.asked.empty());
}

// Two sessions share a name, which tells removal by name, taking one session, apart from removal
// by pattern, which takes each match.
TEST_F(SessionCommands, RemoveAsksAndDeletesOnlyOnYes) {
  auto a = create("same");
  auto b = create("same");
  set_updated(a.id, "2020-01-01 00:00:00");
  set_updated(b.id, "2025-01-01 00:00:00");
  // The name picks the one session the store lists first: the more recently active.
  prompts.confirms.push_back(false);
  ASSERT_TRUE(remove({.identifier = cli_definition::Identifier{.name = "same"}}));
  // The list of what would go is printed before the question, and a "no" is answered with a note
  // and success, not with an error.
  EXPECT_EQ(out(), "The following sessions will be removed:\n- " + b.id + " same\nSkipping deletion of the sessions.\n");
  EXPECT_EQ(prompts.asked.back(), "Are you sure you want to delete these sessions?");
  // The offered default is "no", so a user who only presses Enter deletes nothing.
  EXPECT_FALSE(prompts.defaults.back());
  EXPECT_EQ(stored_ids().size(), 2u);

  prompts.confirms.push_back(true);
  const auto at = out().size();
  // The pattern "." matches any one character, so it finds both sessions named "same". The two
  // removal lines are searched for separately because their order does not matter here.
  ASSERT_TRUE(remove({.regex = "."}));
  EXPECT_NE(out().find("Session `" + a.id + "` removed.\n", at), std::string::npos);
  EXPECT_NE(out().find("Session `" + b.id + "` removed.\n", at), std::string::npos);
  EXPECT_TRUE(stored_ids().empty());
}

TEST_F(SessionCommands, RemoveInteractiveChoice) {
  // An empty name is shown as "(no name)" in the choice.
  auto unnamed = create("");
  auto named = create("kept");
  set_updated(unnamed.id, "2024-01-02 03:04:05");
  // --path alone does not name a session for removal: the choice is asked.
  prompts.multi.push_back(std::vector<std::size_t>{0});
  prompts.confirms.push_back(true);
  ASSERT_TRUE(remove({.identifier = cli_definition::Identifier{.path = "/x/y.jsonl"}}));
  ASSERT_EQ(prompts.offered.size(), 1u);
  // Both sessions are offered. Index 0, queued above, is therefore the unnamed one of 2024, as the
  // other keeps its time of creation and sorts after it.
  ASSERT_EQ(prompts.offered[0].size(), 2u);
  // Labels sort by their time first; the unnamed session is the older one.
  EXPECT_EQ(prompts.offered[0][0].label, "2024-01-02 03:04:05 UTC - (no name) (" + unnamed.id + ")");
  // The list printed before the confirmation uses the bare name, unlike the label. With an empty
  // name the line ends in the space that separates id and name.
  EXPECT_NE(out().find("- " + unnamed.id + " \n"), std::string::npos);
  EXPECT_EQ(stored_ids(), std::vector<std::string>{named.id});

  // A cancelled prompt is the command's error.
  prompts.multi.push_back(std::unexpected(output::PromptError{true, "Interrupted"}));
  auto cancelled = remove({});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "Interrupted");
  EXPECT_EQ(stored_ids(), std::vector<std::string>{named.id});
}

// Goes through the three formats on a session with two messages, then through the failures, where
// the table also fixes which check comes first when several would apply.
TEST_F(SessionCommands, ExportFormatsAndTheirOrderOfChecks) {
  auto s = create("Talk");
  add_text(s.id, conversation::Role::User, "question", 1700000000);
  add_text(s.id, conversation::Role::Assistant, "answer", 1700000001);
  auto empty = create("Empty");
  const cli_definition::Identifier by_id{.session_id = s.id};

  ASSERT_TRUE(export_({.identifier = by_id}));
  // On the terminal the document is followed by one more line end: it closes with "---" and an
  // empty line, and the third line break comes from printing it. An export to a file does not have
  // it.
  EXPECT_EQ(out(),
            "# Session Export: Talk\n\n*Total messages: 2*\n\n---\n\n### User:\nquestion\n\n---\n\n"
            "### Assistant:\nanswer\n\n---\n\n\n");

  auto at = out().size();
  // The name option also matches a session id.
  ASSERT_TRUE(export_({.identifier = cli_definition::Identifier{.name = s.id}, .format = "json"}));
  auto value = json::parse(out().substr(at));
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["id"], s.id);
  EXPECT_EQ((*value)["conversation"].size(), 2u);
  // The JSON export is indented by two spaces, unlike the compact listing.
  EXPECT_NE(out().find("\n  \"id\": \""), std::string::npos);

  at = out().size();
  ASSERT_TRUE(export_({.identifier = by_id, .format = "yaml"}));
  const std::string yaml = out().substr(at);
  // The YAML keeps the order of the record's fields and does not sort them: id comes first, and
  // working_dir stands before name.
  EXPECT_EQ(yaml.rfind("id: ", 0), 0u) << yaml;
  EXPECT_LT(yaml.find("\nworking_dir: "), yaml.find("\nname: Talk"));

  struct Case {
    cli_definition::SessionCommand::Export options;
    std::string error;
  };
  // The order of checks shows in the two nostr cases. A session with messages gets the answer
  // about missing support, but an empty one is refused for having no messages first. The path
  // "/x/" ends in a slash, so it has no file name from which an id could be taken.
  const Case cases[] = {
      {{.identifier = by_id, .format = "JSON"}, "Unsupported format: JSON"},
      {{.identifier = by_id, .format = "yaml", .nostr = true}, "tovan was not built with nostr support"},
      {{.identifier = cli_definition::Identifier{.session_id = empty.id}, .nostr = true}, "Session has no messages"},
      {{.identifier = cli_definition::Identifier{.name = "nobody"}}, "No session found with name 'nobody'"},
      {{.identifier = cli_definition::Identifier{.path = "/x/"}}, "Could not extract session ID from path: /x/"},
  };
  for (const auto& c : cases) {
    at = out().size();
    auto r = export_(c.options);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().message(), c.error);
    // A failed export prints nothing, so output sent on to another program never starts with a
    // partial document.
    EXPECT_EQ(out().size(), at);
  }
  auto unknown = export_({.identifier = cli_definition::Identifier{.session_id = "missing-id"}});
  ASSERT_FALSE(unknown);
  // Only the beginning is compared, since the text after the colon is the reason given by the
  // layer below.
  EXPECT_EQ(unknown.error().message().rfind("Session 'missing-id' not found or failed to read: ", 0), 0u);
  // The legacy path names the session by its file stem.
  auto by_path = export_({.identifier = cli_definition::Identifier{.path = "/s/missing-id.jsonl"}});
  ASSERT_FALSE(by_path);
  EXPECT_EQ(by_path.error().message().rfind("Session 'missing-id' not found", 0), 0u);
}

// The session is named "true" because that word, written bare, would be read back as a boolean.
// The export has to quote it to keep it a string.
TEST_F(SessionCommands, YamlExportWritesLinesAsBlocksAndKeepsCostWords) {
  auto s = create("true");
  add_text(s.id, conversation::Role::Assistant, "line one\n  indented\nlast", 1700000000);
  // The store holds an infinite cost as it is; JSON has no word for it, YAML does.
  exec("UPDATE sessions SET accumulated_cost = 9e999 WHERE id = '" + s.id + "'");
  ASSERT_TRUE(export_({.identifier = cli_definition::Identifier{.session_id = s.id}, .format = "yaml"}));
  const std::string yaml = out();
  // The text has no final line end, hence "|-" in place of "|". Its lines are indented by six
  // spaces, and the second keeps its own two on top, which makes eight. Fields without a value are
  // written as null, not dropped.
  for (const char* part : {"\nname: 'true'\n", "\naccumulated_cost: .inf\n", "\nconversation:\n- id: ",
                           "\n  content:\n  - type: text\n    text: |-\n      line one\n        indented\n      last\n",
                           "\nschedule_id: null\n"}) {
    EXPECT_NE(yaml.find(part), std::string::npos) << part << "\n" << yaml;
  }
  const auto at = out().size();
  ASSERT_TRUE(export_({.identifier = cli_definition::Identifier{.session_id = s.id}, .format = "json"}));
  // The same infinite cost becomes null in JSON, so the export succeeds and remains valid JSON.
  EXPECT_NE(out().find("\"accumulated_cost\": null", at), std::string::npos) << out().substr(at);
}

TEST_F(SessionCommands, ExportToFileReplacesItWithoutAddingALineEnd) {
  auto s = create("Talk");
  add_text(s.id, conversation::Role::User, "q", 1700000000);
  const auto file = folder() / "out.md";
  // The old content of 500 bytes is longer than the export, so any part of it not cut off would
  // show in the comparison. The stream is a temporary: it is closed at the end of the statement,
  // before the command opens the file.
  std::ofstream(file) << std::string(500, 'x');
  ASSERT_TRUE(export_({.identifier = cli_definition::Identifier{.session_id = s.id}, .output = file}));
  EXPECT_EQ(read_file(file), "# Session Export: Talk\n\n*Total messages: 1*\n\n---\n\n### User:\nq\n\n---\n\n");
  // With an output file the document itself is not printed, only the line that says where it went.
  EXPECT_EQ(out(), "Session exported to " + file.string() + "\n");

  // The folder "no" does not exist, and the command does not create it. The message names the
  // path, and the system's reason is kept as its one cause.
  auto unwritable = export_({.identifier = cli_definition::Identifier{.session_id = s.id}, .output = folder() / "no" / "such.md"});
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().message(), "Failed to write to output file: " + (folder() / "no" / "such.md").string());
  EXPECT_EQ(unwritable.error().causes().size(), 1u);
}

// Without an identifier the export lets the user choose. Having nothing to choose from, or
// choosing to cancel, puts a message on the error stream but still counts as success.
TEST_F(SessionCommands, ChooserFailuresEndWithSuccessAndAMessage) {
  // No session stored.
  ASSERT_TRUE(export_({}));
  EXPECT_EQ(err(), "Error: No sessions found\n");

  auto s = create("Pick me");
  add_text(s.id, conversation::Role::User, "q", 1700000000);
  prompts.selects.push_back(1);  // the cancel item follows the sessions
  ASSERT_TRUE(export_({}));
  EXPECT_EQ(err(), "Error: No sessions found\nError: Export canceled\n");
  // One session plus the cancel item makes two, so index 1 above was "Cancel". With more sessions
  // that index would name a session.
  ASSERT_EQ(prompts.offered.back().size(), 2u);
  EXPECT_EQ(prompts.offered.back()[1].label, "Cancel");
  EXPECT_EQ(prompts.offered.back()[1].hint, "Cancel export");
  EXPECT_EQ(prompts.asked.back(), "Select a session to export:");

  prompts.selects.push_back(0);
  ASSERT_TRUE(export_({}));
  // Compared with the whole output of the test, not only its last part, so it also shows that the
  // two earlier calls wrote nothing to standard output.
  EXPECT_EQ(out(), "# Session Export: Pick me\n\n*Total messages: 1*\n\n---\n\n### User:\nq\n\n---\n\n\n");
}

// A round trip through a file. The imported session gets an id of its own although the file still
// holds the old one, so the original is neither overwritten nor refused as a duplicate.
TEST_F(SessionCommands, ImportReadsOurExportAsANewSession) {
  auto s = create("Original");
  add_text(s.id, conversation::Role::User, "hello", 1700000000);
  const auto file = folder() / "export.json";
  ASSERT_TRUE(export_({.identifier = cli_definition::Identifier{.session_id = s.id}, .output = file, .format = "json"}));

  const auto at = out().size();
  ASSERT_TRUE(run(cs::import_command(manager(), {.input = file.string()})));
  const std::string printed = out().substr(at);
  EXPECT_EQ(printed.rfind("Detected format: tovan\nSession imported:\n", 0), 0u) << printed;
  auto ids = stored_ids();
  ASSERT_EQ(ids.size(), 2u);
  // The store gives no promise here about which of the two comes first, so the new id is whichever
  // is not the original's.
  const std::string new_id = ids[0] == s.id ? ids[1] : ids[0];
  EXPECT_TRUE(printed.ends_with(new_id + " - Original\n")) << printed;
  auto copy = run(manager().get_session(new_id, true));
  ASSERT_TRUE(copy);
  ASSERT_TRUE(copy->conversation);
  EXPECT_EQ(copy->conversation->at(0).as_concat_text(), "hello");

  // A share link is refused before anything is read.
  struct Case {
    cli_definition::SessionCommand::Import options;
    std::string error;
  };
  // The nostr flag is refused even with a file that could be imported, as that same file was a
  // moment ago.
  const Case cases[] = {
      {{.input = "tovan://sessions/nostr/abc"}, "tovan was not built with nostr support"},
      {{.input = file.string(), .nostr = true}, "tovan was not built with nostr support"},
      {{.input = "missing.json"}, "Failed to read session import file: missing.json"},
  };
  for (const auto& c : cases) {
    auto r = run(cs::import_command(manager(), c.options));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
  }
  // Still the original and its one copy: none of the refused imports left a session behind.
  EXPECT_EQ(stored_ids().size(), 2u);
}

TEST_F(SessionCommands, DiagnosticsWritesOnlyARegularFile) {
  auto s = create("Diag");
  const auto cwd = std::filesystem::current_path();
  // The working directory belongs to the whole process, so the earlier one is remembered above and
  // put back further down for the tests that follow.
  std::filesystem::current_path(folder());
  // Runs in the temporary folder so the default file lands there.
  auto r = run(cs::diagnostics_command(manager(), prompts, {.identifier = cli_definition::Identifier{.session_id = s.id}}));
  ASSERT_TRUE(r) << r.error().report();
  const std::string name = "diagnostics_" + s.id + ".json";
  // The default name is made from the session id and is relative, which is why the file is looked
  // for in the temporary folder below.
  EXPECT_EQ(out(), "Generating diagnostics report for session '" + s.id + "'...\nDiagnostics report saved to: " + name + "\n");
  const std::string text = read_file(folder() / name);
  EXPECT_EQ(text.rfind("{\n  \"schemaVersion\": 1,", 0), 0u) << text.substr(0, 80);
  auto value = json::parse(text);
  ASSERT_TRUE(value);
  EXPECT_EQ((*value)["level"], "full");

  // A longer file is replaced whole.
  const auto longer = folder() / "old.json";
  // Three times the size of the report, filled with a byte that JSON text may not hold unescaped.
  // Finding that byte afterwards can only mean that old content survived.
  std::ofstream(longer) << std::string(text.size() * 3, '\x01');
  ASSERT_TRUE(run(cs::diagnostics_command(manager(), prompts, {.identifier = cli_definition::Identifier{.session_id = s.id}, .output = longer})));
  EXPECT_EQ(read_file(longer).find('\x01'), std::string::npos);

  // A symbolic link is refused and its target left alone.
  const auto target = folder() / "target.txt";
  std::ofstream(target) << "keep";
  // The target is a regular file, so the refusal must come from looking at the link itself and not
  // at what it points to.
  std::filesystem::create_symlink(target, folder() / "link.json");
  auto linked = run(cs::diagnostics_command(manager(), prompts,
                                            {.identifier = cli_definition::Identifier{.session_id = s.id}, .output = folder() / "link.json"}));
  std::filesystem::current_path(cwd);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message(), "Failed to create output file: " + (folder() / "link.json").string());
  ASSERT_EQ(linked.error().causes().size(), 1u);
  EXPECT_EQ(linked.error().causes()[0], "diagnostics output must be a regular file");
  EXPECT_EQ(read_file(target), "keep");
}

// Diagnostics shares the behaviour of the export's chooser: with no session stored it reports on
// the error stream, prints nothing else and succeeds.
TEST_F(SessionCommands, DiagnosticsWithoutSessionsTellsAndSucceeds) {
  ASSERT_TRUE(run(cs::diagnostics_command(manager(), prompts, {})));
  EXPECT_EQ(err(), "Error: No sessions found\n");
  EXPECT_EQ(out(), "");
}

}  // namespace
}  // namespace tovan::cli::testing

namespace tovan::cli::testing {
namespace {

// The commands through the program: its store under the path root, its exit status, and
// the report form of an error with its cause.
class SessionProgram : public ProgramTest {
protected:
  // Runs `sql` on the store under the root, made first when it is not there.
  void run_sql(const std::string& sql) {
    // Opens the same data folder the program uses under this root, so rows written here are seen
    // by the next run of the program. The asserts need a function returning void and only leave
    // this one; callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
    auto storage = session::SessionStorage::create(root() / "data");
    ASSERT_TRUE(storage);
    auto pool = (*storage)->pool();
    ASSERT_TRUE(pool);
    auto c = (*pool)->acquire();
    ASSERT_TRUE(c);
    ASSERT_TRUE((*c)->execute_batch(sql));
  }
};

// A reader that goes away early ends the listing, not the program.
TEST_F(SessionProgram, ListIntoAClosedPipeSucceeds) {
  // One transaction around the 400 inserts spares a commit for each row. The names alone come to
  // 400 times 200, or 80000 bytes, while a Linux pipe holds 65536 by default.
  std::string sql = "BEGIN;";
  for (int i = 0; i < 400; ++i) {
    sql += "INSERT INTO sessions (id, name, working_dir) VALUES ('s" + std::to_string(i) + "', '" +
           std::string(200, 'n') + "', '/w');";
  }
  ASSERT_NO_FATAL_FAILURE(run_sql(sql + "COMMIT;"));
  // The listing is far larger than a pipe holds, and the reader never reads.
  os::SpawnOptions options;
  // Without pipefail the shell would report the status of "true", which is 0 whatever the program
  // does. With it, a program that fails or is killed by the broken pipe makes the whole line fail.
  options.argv = {"/bin/bash", "-c", std::string("set -o pipefail; '") + tovan::program_under_test::path() + "' session list --format json | true"};
  options.set["TOVAN_PATH_ROOT"] = root().string();
  program_under_test::clean_environment(options, root());
  auto piped = os::run_process(options);
  ASSERT_TRUE(piped);
  EXPECT_EQ(piped->status.code, 0) << piped->stderr_text;
  EXPECT_EQ(piped->stderr_text, "");
}

// Even a listing creates the store, so the database file exists after the first command although
// no session was ever made.
TEST_F(SessionProgram, RunsOnTheProgramsOwnStore) {
  auto empty = tovan({"session", "list"});
  EXPECT_EQ(empty.status.code, 0) << empty.stderr_text;
  EXPECT_EQ(empty.stdout_text, "No sessions found\n");
  EXPECT_TRUE(std::filesystem::exists(root() / "data" / "sessions" / "sessions.db"));

  std::filesystem::create_directories(root() / "work");
  // Built by hand and written in the export format. The id "x" is only a filler: the import
  // assigns a new one, which is used from here on.
  session_record::Session record;
  record.id = "x";
  record.working_dir = "/w";
  record.name = "Imported";
  conversation::Message hello = conversation::Message::user().with_text("hello");
  record.conversation = std::vector<conversation::Message>{hello};
  auto text = session::session_to_pretty_json(record);
  ASSERT_TRUE(text);
  std::ofstream(root() / "import.json") << *text;
  const std::string id = imported_session_id(root() / "import.json");
  ASSERT_FALSE(id.empty());

  auto listed = tovan({"session", "list", "--format", "json"});
  ASSERT_EQ(listed.status.code, 0);
  EXPECT_NE(listed.stdout_text.find("\"name\":\"Imported\""), std::string::npos) << listed.stdout_text;

  auto failed = tovan({"session", "export", "--session-id", id, "-o", (root() / "no" / "such" / "x.md").string()});
  EXPECT_EQ(failed.status.code, 1);
  EXPECT_EQ(failed.stdout_text, "");
  // The program prints the error, an empty line and then the indented cause. The cause's own
  // wording is not compared.
  EXPECT_EQ(failed.stderr_text.rfind("Error: Failed to write to output file: " + (root() / "no" / "such" / "x.md").string() +
                                         "\n\nCaused by:\n    ",
                                     0),
            0u)
      << failed.stderr_text;
}

// The temperature a run was given is stored and exported as the decimal the user wrote,
// while the request carries it widened.
TEST_F(SessionProgram, ATemperatureIsStoredAsItsShortDecimal) {
  loopback::Server server;
  server.handle([](const loopback::RecordedRequest& r) {
    // The handler answers a request for the model list with one model, and any other request with
    // a short streamed reply: a chunk with text, a chunk with the stop reason and the end marker.
    if (r.target.find("/models") != std::string::npos) return loopback::Reply::json(200, R"({"data":[{"id":"gpt-4o"}]})");
    return loopback::Reply::sse_data(
        {R"({"id":"c1","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":{"role":"assistant","content":"Warm."},"finish_reason":null}]})",
         R"({"id":"c1","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})",
         "[DONE]"});
  });
  auto ran = tovan({"run", "-n", "warm", "-t", "hi"}, openai_env(server.url(), {{"TOVAN_TEMPERATURE", "0.7"}}));
  ASSERT_EQ(ran.status.code, 0) << ran.stderr_text;
  bool sent_widened = false;
  for (const auto& r : server.requests()) {
    // 0.7 has no exact binary form. Held as a 32-bit float and widened to a double it prints as
    // 0.699999988079071, which is what the request carries. One matching request among those
    // recorded is enough.
    sent_widened = sent_widened || r.body.find("\"temperature\":0.699999988079071") != std::string::npos;
  }
  EXPECT_TRUE(sent_widened);

  auto storage = session::SessionStorage::create(root() / "data");
  ASSERT_TRUE(storage);
  auto pool = (*storage)->pool();
  ASSERT_TRUE(pool);
  auto c = (*pool)->acquire();
  ASSERT_TRUE(c);
  auto s = (*c)->prepare("SELECT model_config_json FROM sessions WHERE name = 'warm'");
  ASSERT_TRUE(s);
  auto stored = (*s)->scalar<std::string>();
  ASSERT_TRUE(stored);
  // The comma belongs to the search: it shows that the number ends after 0.7 and has no further
  // digits.
  EXPECT_NE(stored->find("\"temperature\":0.7,"), std::string::npos) << *stored;
  auto exported = tovan({"session", "export", "-n", "warm", "--format", "json"});
  ASSERT_EQ(exported.status.code, 0) << exported.stderr_text;
  EXPECT_NE(exported.stdout_text.find("\"temperature\": 0.7,"), std::string::npos) << exported.stdout_text;
}

// An exported session as a file under the root, named and placed as given.
std::filesystem::path write_export(const std::filesystem::path& root, const std::string& name,
                                   const std::string& working_dir) {
  session_record::Session record;
  record.id = "x";
  record.working_dir = working_dir;
  record.name = name;
  record.conversation = std::vector<conversation::Message>{conversation::Message::user().with_text("hello")};
  auto text = session::session_to_pretty_json(record);
  // An ASSERT cannot be used in a function that returns a value, so a failure is only recorded and
  // an empty file is written below.
  EXPECT_TRUE(text);
  // The file is named by a hash of the session name, because a name may hold escape bytes or other
  // characters unfit for a path. Different names also get different files.
  const auto path = root / (std::to_string(std::hash<std::string>{}(name)) + ".json");
  std::ofstream(path) << text.value_or("");
  return path;
}

// An export whose write fails part way (here at the file-size limit) leaves the file it
// would have replaced as it was, and nothing beside it.
TEST_F(SessionProgram, AnExportThatFailsLeavesTheOldFile) {
  session_record::Session record;
  record.id = "x";
  record.working_dir = "/w";
  record.name = "Long";
  // At 600000 bytes the message alone is more than twice the limit of 256 KiB set further down, so
  // the write must break off in the middle.
  record.conversation = std::vector<conversation::Message>{conversation::Message::user().with_text(std::string(600000, 'q'))};
  auto text = session::session_to_pretty_json(record);
  ASSERT_TRUE(text);
  std::ofstream(root() / "import.json") << *text;
  const std::string id = imported_session_id(root() / "import.json");
  ASSERT_FALSE(id.empty());

  std::filesystem::create_directories(root() / "out");
  const auto file = root() / "out" / "talk.md";
  const std::string old(2000, 'o');
  std::ofstream(file) << old;
  // 256 blocks are at most 256 KiB, less than the export and more than the database needs.
  auto failed = tovan_after("trap '' XFSZ; ulimit -f 256", {"session", "export", "--session-id", id, "-o", file.string()});
  EXPECT_EQ(failed.status.code, 1) << failed.stdout_text;
  EXPECT_EQ(failed.stderr_text.rfind("Error: Failed to write to output file: " + file.string() + "\n\nCaused by:\n    ", 0),
            0u)
      << failed.stderr_text;
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old);
  // Exactly one entry in the folder: the old file, with no partly written one next to it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root() / "out"), {}), 1);

  // The same export without the limit succeeds, which shows that the limit, and not the path or
  // the session, caused the failure.
  auto done = tovan({"session", "export", "--session-id", id, "-o", file.string()});
  EXPECT_EQ(done.status.code, 0) << done.stderr_text;
  EXPECT_GT(std::filesystem::file_size(file), 600000u);
}

// A new export file holds a whole conversation: its owner's alone whatever the umask; a
// replaced one keeps its mode.
TEST_F(SessionProgram, AnExportFileHasTheModeTheUserWouldGiveIt) {
  auto imported = tovan({"session", "import", write_export(root(), "Moded", "/w").string()});
  ASSERT_EQ(imported.status.code, 0) << imported.stderr_text;
  const auto mode_of = [](const std::filesystem::path& p) {
    return static_cast<unsigned>(std::filesystem::status(p).permissions()) & 0777u;
  };
  const auto fresh = root() / "fresh.md";
  auto written = tovan_after("umask 022", {"session", "export", "-n", "Moded", "-o", fresh.string()});
  ASSERT_EQ(written.status.code, 0) << written.stderr_text;
  // With umask 022 a file created in the usual way would be 0644. Getting 0600 shows that the mode
  // is set by the program and not left to the umask.
  EXPECT_EQ(mode_of(fresh), 0600u);

  // 0640 differs both from the 0600 of a new export and from the usual 0644, so it can only be
  // found afterwards if the replacement took over the old file's mode.
  std::filesystem::permissions(fresh, std::filesystem::perms(0640));
  auto replaced = tovan_after("umask 022", {"session", "export", "-n", "Moded", "-o", fresh.string()});
  ASSERT_EQ(replaced.status.code, 0) << replaced.stderr_text;
  EXPECT_EQ(mode_of(fresh), 0640u);
}

// Names and folders come from files and shells; the lines printed of them show their
// escape sequences instead of holding them.
TEST_F(SessionProgram, StoredNamesReachTheTerminalWithTheirEscapeSequencesShown) {
  // The literal is split before "evil" because a hex escape takes in as many hex digits as follow,
  // and "e" is one: joined, it would no longer be the bell character. The last character, U+202E,
  // reverses the direction of the text shown after it.
  const auto file = write_export(root(), "\x1b]0;owned\x07" "evil \x1b[31mname\x1b[0m\u202e", "/w\x1b[2J/d");
  auto imported = tovan({"session", "import", file.string()});
  ASSERT_EQ(imported.status.code, 0) << imported.stderr_text;
  auto listed = tovan({"session", "list"});
  ASSERT_EQ(listed.status.code, 0) << listed.stderr_text;
  for (const auto* out : {&imported.stdout_text, &listed.stdout_text}) {
    EXPECT_EQ(out->find('\x1b'), std::string::npos) << *out;
    EXPECT_EQ(out->find('\x07'), std::string::npos) << *out;
    EXPECT_EQ(out->find("\u202e"), std::string::npos) << *out;
    EXPECT_NE(out->find(" - \\e]0;owned^Gevil \\e[31mname\\e[0m\\u202e"), std::string::npos) << *out;
  }
  EXPECT_NE(listed.stdout_text.find(" - /w\\e[2J/d\n"), std::string::npos) << listed.stdout_text;
}

// An import that fails part-way adds no session: the store refuses its messages here.
TEST_F(SessionProgram, AFailedImportLeavesNoSession) {
  // Opening the store here creates its tables before the program first runs, so the trigger has
  // something to attach to. It lets the session row in and aborts on the first message.
  ASSERT_NO_FATAL_FAILURE(
      run_sql("CREATE TRIGGER refuse_messages BEFORE INSERT ON messages BEGIN SELECT RAISE(ABORT, 'no room'); END;"));
  auto failed = tovan({"session", "import", write_export(root(), "Half", "/w").string()});
  EXPECT_EQ(failed.status.code, 1);
  EXPECT_NE(failed.stderr_text.find("no room"), std::string::npos) << failed.stderr_text;
  auto listed = tovan({"session", "list"});
  ASSERT_EQ(listed.status.code, 0) << listed.stderr_text;
  // The session row was written before its messages were refused, so an empty listing shows that
  // it was taken back with them.
  EXPECT_EQ(listed.stdout_text, "No sessions found\n");
}

// A message whose stored metadata is no JSON still leaves in a JSON export, counted as
// shown to the user, as the Markdown export of the same session reads it.
TEST_F(SessionProgram, AnExportReadsMetadataThatIsNoJson) {
  const std::string id = imported_session_id(write_export(root(), "Odd", "/w"));
  ASSERT_FALSE(id.empty());
  // Done by SQL after the import, to get a stored value that is not JSON past the commands.
  ASSERT_NO_FATAL_FAILURE(run_sql("UPDATE messages SET metadata_json = 'not json' WHERE session_id = '" + id + "';"));
  auto exported = tovan({"session", "export", "--session-id", id, "--format", "json"});
  ASSERT_EQ(exported.status.code, 0) << exported.stderr_text;
  auto doc = nlohmann::json::parse(exported.stdout_text);
  ASSERT_FALSE(doc["conversation"].empty());
  // The count has to agree with the messages exported: the one with unreadable metadata is neither
  // dropped from the list nor left out of the number.
  EXPECT_EQ(doc["message_count"], doc["conversation"].size());
  auto markdown = tovan({"session", "export", "--session-id", id});
  EXPECT_EQ(markdown.status.code, 0) << markdown.stderr_text;
}

// Keys a user wrote into config.yaml by hand travel with a diagnostics report only
// masked; everything else of the file is copied as it is.
TEST_F(SessionProgram, DiagnosticsMaskTheSecretsOfTheConfigFile) {
  std::filesystem::create_directories(root() / "config");
  // One long key with a comment after it, one short key in quotes and two plain settings, so that
  // masking has to leave quotes, comment and the other lines untouched.
  const std::string config =
      "TOVAN_PROVIDER: openai\n"
      "OPENAI_API_KEY: sk-live-0123456789  # from the dashboard\n"
      "ANTHROPIC_API_KEY: 'short'\n"
      "TOVAN_MODEL: gpt-4o\n";
  std::ofstream(root() / "config" / "config.yaml") << config;
  const std::string id = imported_session_id(write_export(root(), "Diag", "/w"));
  ASSERT_FALSE(id.empty());
  const auto report_path = root() / "report.json";
  auto ran = tovan({"session", "diagnostics", "--session-id", id, "-o", report_path.string()});
  ASSERT_EQ(ran.status.code, 0) << ran.stdout_text << ran.stderr_text;
  std::ifstream in(report_path);
  // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
  // the is_object check below then reports as an ordinary failure.
  const auto report = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
  ASSERT_TRUE(report.is_object());
  // A long key keeps its first four characters, enough to tell which key it is. The five-character
  // one is replaced entirely, since four of five would give nearly the whole of it away.
  EXPECT_EQ(report["config"]["configYaml"],
            "TOVAN_PROVIDER: openai\n"
            "OPENAI_API_KEY: sk-l...  # from the dashboard\n"
            "ANTHROPIC_API_KEY: '***'\n"
            "TOVAN_MODEL: gpt-4o\n");
  // The prompts come in the order of the prompt listing, the main system prompt first.
  ASSERT_EQ(report["prompts"].size(), 9u);
  EXPECT_EQ(report["prompts"][0]["name"], "system.md");
  EXPECT_EQ(report["prompts"][1]["name"], "compaction.md");
  // With nine prompts, index 8 is the last, so both ends of the order are fixed.
  EXPECT_EQ(report["prompts"][8]["name"], "session_name.md");
}

}  // namespace
}  // namespace tovan::cli::testing
