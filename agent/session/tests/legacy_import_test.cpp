/*
 * Checks how session files in the old JSON Lines form are brought in when the store creates its
 * database. A test writes files into the session folder, opens the pool to set off the import, and
 * then compares the logged lines and the stored rows. The files have to be in place before the
 * first pool() call, since the import belongs to the creation of the database. The size limit is
 * tested by calling the loader directly, without a store.
 */
#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace tovan::session::testing {
namespace {

class LegacyImportTest : public StoreTest {
public:
  void write(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(session_dir());
    std::ofstream(session_dir() / name, std::ios::binary) << text;
  }
  // Picks the import's own lines out of the log: the indented ones for each file and the closing
  // total. They are sorted so that the order in which files are visited does not matter; the
  // indented lines sort ahead of "Import", and the check mark ahead of the cross.
  std::vector<std::string> import_lines() {
    std::vector<std::string> out;
    for (const auto& line : log_lines()) {
      if (line.starts_with("  ") || line.starts_with("Import")) {
        out.push_back(line);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Carries neither an id nor metadata, so the import has to supply both: the tests expect an id
// starting with "msg_a_" and a message visible to the user.
constexpr const char* message_line =
    R"({"role":"user","created":1700000000,"content":[{"type":"text","text":"hello"}]})";

TEST_F(LegacyImportTest, ImportsSessionFilesOnFreshCreation) {
  // The first line describes the session and the rest are messages. The session is stored under
  // the file's name, "a", and not under the id in the text. The line ending in a carriage return
  // is accepted, and the broken one is skipped without failing the file.
  write("a.jsonl", std::string(R"({"description":"  Fix\n the   build ","input_tokens":10,"output_tokens":5,)"
                               R"("id":"ignored"})") +
                       "\r\n" + message_line + "\n{broken\n" +
                       R"({"id":"m2","role":"assistant","created":1700000001,"content":[],)"
                       R"("metadata":{"userVisible":false,"agentVisible":true}})" +
                       "\n");
  // Neither this file nor ".jsonl" appears in the log. A file holding just "{}" that was picked up
  // would be logged as a failure for its missing name, so both were passed over.
  write("b.JSONL", "{}");
  write(".jsonl", "{}");
  // Only the last extension is removed, which leaves "c.d" as the id.
  write("c.d.jsonl", R"({"name":"Dotted","working_dir":"/w","session_type":"scheduled","tovan_mode":"chat",)"
                     R"("extension_data":{"todo":1},"model_config":{"model_name":"m","toolshim":false}})");
  write("notes.txt", "x");
  ASSERT_TRUE(store().pool());
  EXPECT_EQ(import_lines(), (std::vector<std::string>{"  \u2713 Imported: a", "  \u2713 Imported: c.d",
                                                      "Import complete: 2 successful, 0 failed"}));
  auto a = store().get_session("a", true);
  ASSERT_TRUE(a) << a.error().message;
  // There is no name in the file, so the description serves as one, trimmed and with each run of
  // blanks or line breaks reduced to a single space.
  EXPECT_EQ(a->name, "Fix the build");
  EXPECT_EQ(a->working_dir, "");
  EXPECT_EQ(a->extension_data, Json::object());
  EXPECT_EQ(a->usage.input_tokens, 10);
  EXPECT_EQ(a->usage.output_tokens, 5);
  // Counters absent from the file stay unset; the total is not worked out as 10 + 5.
  EXPECT_FALSE(a->usage.total_tokens || a->usage.cache_read_input_tokens);
  ASSERT_EQ(a->conversation->size(), 2u);
  EXPECT_TRUE(a->conversation->at(0).metadata.user_visible);
  EXPECT_TRUE(a->conversation->at(0).id->starts_with("msg_a_"));
  EXPECT_EQ(a->conversation->at(1).id, "m2");
  // Two messages were loaded, but m2 has userVisible set to false and is not counted.
  EXPECT_EQ(a->message_count, 1);
  // Looks at the raw row: the creation time is stored with its UTC offset, and the description
  // column stays empty although the name came from a description.
  EXPECT_EQ(query("SELECT COUNT(*) FROM sessions WHERE id = 'a' AND created_at LIKE '%+00:00' AND "
                  "description = ''"),
            "1");
  auto c = store().get_session("c.d", false);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->name, "Dotted");
  EXPECT_EQ(c->session_type, session_record::SessionType::Scheduled);
  EXPECT_EQ(c->tovan_mode, provider::TovanMode::Chat);
  EXPECT_EQ(c->extension_data, (Json{{"todo", 1}}));
  EXPECT_EQ(c->model_config->model_name, "m");
  // The files stay as they were.
  EXPECT_TRUE(std::filesystem::exists(session_dir() / "a.jsonl"));
}

TEST_F(LegacyImportTest, FailuresAreCountedAndLogged) {
  write("good.jsonl", R"({"name":"g"})" "\n");
  write("nameless.jsonl", "{}\n");
  write("bad.jsonl", "not json\n");
  write("empty.jsonl", "");
  write("typed.jsonl", R"({"name":"t","session_type":"Weird"})");
  ASSERT_TRUE(store().pool());
  // Five files give one success and four failures: a failing file is logged with its reason and
  // does not stop the others.
  EXPECT_EQ(import_lines(),
            (std::vector<std::string>{"  \u2713 Imported: good", "  \u2717 Failed to load bad: Invalid session metadata JSON",
                                      "  \u2717 Failed to load empty: Empty session file",
                                      "  \u2717 Failed to load nameless: missing field `name`",
                                      "  \u2717 Failed to load typed: unknown variant `Weird`, expected one of `user`, "
                                      "`scheduled`, `sub_agent`, `hidden`, `terminal`, `gateway`, `acp`",
                                      "Import complete: 1 successful, 4 failed"}));
}

TEST_F(LegacyImportTest, SizeLimit) {
  // Sparse files: the first line, then zero bytes up to the size.
  write("max.jsonl", R"({"name":"big"})" "\n");
  write("over.jsonl", R"({"name":"big"})" "\n");
  // 52,428,800 bytes is 50 times 1024 times 1024 and is still accepted; one byte more is refused.
  // The zero bytes after the first line do not make the load fail.
  std::filesystem::resize_file(session_dir() / "max.jsonl", 52'428'800);
  std::filesystem::resize_file(session_dir() / "over.jsonl", 52'428'801);
  auto max = SessionStorage::load_legacy_session("max", session_dir() / "max.jsonl");
  ASSERT_TRUE(max) << max.error().message;
  EXPECT_EQ(max->name, "big");
  EXPECT_EQ(SessionStorage::load_legacy_session("over", session_dir() / "over.jsonl").error().message,
            "Session file too large");
  // Compares just the start of the message, leaving the rest of the text open.
  EXPECT_EQ(SessionStorage::load_legacy_session("none", session_dir() / "none.jsonl").error().message.rfind(
                "Failed to open session file ", 0),
            0u);
}

TEST_F(LegacyImportTest, ExistingDatabaseNeverImports) {
  // The first open creates the database while no session file is there. The file arrives
  // afterwards, and the second open finds a database that already exists.
  ASSERT_TRUE(open_store()->pool());
  write("late.jsonl", "{}");
  ASSERT_TRUE(open_store()->pool());
  EXPECT_EQ(query("SELECT COUNT(*) FROM sessions"), "0");
}

TEST_F(LegacyImportTest, SessionWhoseMessagesFailKeepsItsRow) {
  // A message that names a role the insert refuses through a trigger.
  write("s.jsonl", std::string(R"({"name":"s"})" "\n") + message_line + "\n");
  StorageOptions options;
  // The hook has to run after the messages table exists, since the trigger is attached to it, and
  // before the import, whose inserts it is meant to stop. The trigger refuses each insert into
  // messages, whatever the role.
  options.inventory_schema = [](sqlite::Connection& c) -> sqlite::Result<void> {
    return c.execute_batch("CREATE TRIGGER refuse BEFORE INSERT ON messages BEGIN SELECT RAISE(ABORT, 'refused'); END");
  };
  ASSERT_TRUE(open_store(options)->pool());
  EXPECT_EQ(import_lines(), (std::vector<std::string>{"  \u2717 Failed to import s: refused",
                                                      "Import complete: 0 successful, 1 failed"}));
  // The session's row is written before its messages and is not taken back when they fail, so the
  // log counts a failure while the table holds one session.
  EXPECT_EQ(query("SELECT COUNT(*) FROM sessions"), "1");
}

}  // namespace
}  // namespace tovan::session::testing
