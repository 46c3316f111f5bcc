// Session files of other coding agents through `tovan session import`, read back with
// `tovan session export`: the whole conversation, usage and names are compared with what
// the file holds. The store gives each import its own id and times, so those are masked.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "program_fixture.hpp"
#include "tovan/json/json.hpp"
#include "../test_files.hpp"

namespace tovan::cli::testing {
namespace {

const std::filesystem::path kFixtures = IMPORT_FIXTURES_DIR;

class SessionImportProgram : public ProgramTest {
protected:
  // The imported session's id, after checking the two lines printed before it.
  std::string import_file(const std::filesystem::path& file, const std::string& format) {
    auto out = tovan({"session", "import", file.string()});
    EXPECT_EQ(out.status.code, 0) << out.stderr_text;
    const std::string head = "Detected format: " + format + "\nSession imported:\n";
    EXPECT_EQ(out.stdout_text.rfind(head, 0), 0u) << out.stdout_text;
    const auto start = head.size();
    return out.stdout_text.substr(start, out.stdout_text.find(' ', start) - start);
  }

  Json exported(const std::string& id) {
    auto out = tovan({"session", "export", "--session-id", id, "--format", "json"});
    EXPECT_EQ(out.status.code, 0) << out.stderr_text;
    auto value = json::parse(out.stdout_text);
    EXPECT_TRUE(value) << out.stdout_text;
    return value ? *value : Json();
  }
};

// The store's own members: a new id, the import's times, the message row ids.
void mask_store_members(Json& session) {
  for (const char* key : {"id", "created_at", "updated_at"}) {
    if (session.contains(key)) session[key] = "<store>";
  }
  if (session.contains("conversation") && session["conversation"].is_array()) {
    for (auto& m : session["conversation"]) {
      if (m.contains("id")) m["id"] = "<store>";
    }
  }
}

TEST_F(SessionImportProgram, ForeignFilesComeBackWhole) {
  struct Case {
    const char* file;
    const char* format;
    const char* expected;
  };
  const Case cases[] = {
      {"claude_code.jsonl", "Claude Code", "claude_code.expected.json"},
      {"codex.jsonl", "Codex", "codex.expected.json"},
      {"pi.jsonl", "Pi", "pi.expected.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string id = import_file(kFixtures / c.file, c.format);
    ASSERT_FALSE(id.empty());
    auto session = exported(id);
    EXPECT_EQ(session.value("id", ""), id);
    mask_store_members(session);
    auto expected = json::parse(read_file(kFixtures / c.expected));
    ASSERT_TRUE(expected) << c.expected;
    EXPECT_EQ(json::write(session, json::Layout::pretty), json::write(*expected, json::Layout::pretty));
  }
}

// A file that names no folder takes the folder the import ran in. The export refuses a
// session without messages, so the listing shows it.
TEST_F(SessionImportProgram, AFileWithoutFolderTakesTheCurrentOne) {
  const auto file = root() / "bare.jsonl";
  std::ofstream(file) << R"({"type":"session","version":1})" "\n";
  const std::string id = import_file(file, "Pi");
  auto out = tovan({"session", "list", "--format", "json"});
  ASSERT_EQ(out.status.code, 0) << out.stderr_text;
  auto listed = json::parse(out.stdout_text);
  ASSERT_TRUE(listed && listed->is_array() && listed->size() == 1) << out.stdout_text;
  const auto& session = (*listed)[0];
  EXPECT_EQ(session.value("id", ""), id);
  EXPECT_EQ(session.value("working_dir", ""), root().string());
  EXPECT_EQ(session.value("name", ""), "Imported pi session imported");
  EXPECT_EQ(session.value("message_count", -1), 0);
  EXPECT_EQ(session["usage"]["total_tokens"], 0);
}

// Files that are none of the known kinds reach the session reader and fail there, with
// the reader's own text; no session is left behind.
TEST_F(SessionImportProgram, UnknownFilesFailAndLeaveNoSession) {
  struct Case {
    const char* text;
    const char* error_start;
  };
  const Case cases[] = {
      {"", "Error: EOF while parsing a value at line 1 column 0"},
      {R"({"type":"response_item","payload":{"role":"user"}})" "\n" R"({"type":"event_msg"})" "\n",
       "Error: missing field `id` at line 1 column 50\n"},
      {R"({"uuid":"u","type":"user"})", "Error: missing field `id`"},
      {R"({"type":"session","id":"p"})", "Error: missing field `working_dir`"},
      // The place is in the file as written: its closing brace.
      {"{\"foo\": 1}\n", "Error: missing field `id` at line 1 column 10\n"},
      {"{\"id\": \"x\",\n \"input_tokens\": \"many\"}", "Error: invalid type: string \"many\", expected i32 at line 2 column 23\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto file = root() / "bad.jsonl";
    std::ofstream(file, std::ios::trunc) << c.text;
    auto out = tovan({"session", "import", file.string()});
    EXPECT_EQ(out.status.code, 1);
    EXPECT_EQ(out.stdout_text, "Detected format: tovan\n");
    EXPECT_EQ(out.stderr_text.rfind(c.error_start, 0), 0u) << out.stderr_text;
  }
  // A folder fails as a folder read does.
  const auto folder = root() / "exports";
  std::filesystem::create_directories(folder);
  auto out = tovan({"session", "import", folder.string()});
  EXPECT_EQ(out.status.code, 1);
  EXPECT_EQ(out.stdout_text, "");
  EXPECT_EQ(out.stderr_text,
            "Error: Failed to read session import file: " + folder.string() + "\n\nCaused by:\n    Is a directory\n");
  auto listed = tovan({"session", "list"});
  EXPECT_EQ(listed.stdout_text, "No sessions found\n") << listed.stderr_text;
}

// A stored model configuration that does not read names what the reader found, and
// where, by the JSON reader's rules.
TEST_F(SessionImportProgram, BadModelSettingsNameTheirRecord) {
  struct Case {
    const char* model_config;
    const char* error;
  };
  const Case cases[] = {
      {R"("x")", "invalid type: string \"x\", expected struct RawModelConfig at line 1 column 168"},
      {"[1,2]", "invalid type: integer `1`, expected a string at line 1 column 167"},
      {R"(["m",null,null,null,false])", "invalid length 5, expected struct RawModelConfig with 9 elements at line 1 column 191"},
      {R"(["m",null,null,null,false,null,null,null,null,null])", "trailing characters at line 1 column 212"},
      {R"({"model_name":"m"})", "missing field `toolshim` at line 1 column 183"},
      {R"({"model_name":"m","toolshim":null})", "invalid type: null, expected a boolean at line 1 column 198"},
      {R"({"model_name":"m","toolshim":false,"max_tokens":2147483648})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 223"},
      {R"({"model_name":"m","toolshim":false,"context_limit":-1})",
       "invalid value: integer `-1`, expected usize at line 1 column 218"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model_config);
    const auto file = root() / "settings.json";
    std::ofstream(file, std::ios::trunc)
        << R"({"id":"x","working_dir":"/w","name":"n","created_at":"2026-01-01T00:00:00Z",)"
        << R"("updated_at":"2026-01-01T00:00:00Z","extension_data":{},"message_count":0,"model_config":)"
        << c.model_config << "}";
    auto out = tovan({"session", "import", file.string()});
    EXPECT_EQ(out.status.code, 1);
    EXPECT_EQ(out.stderr_text, std::string("Error: ") + c.error + "\n");
  }
}

// A stored recipe is read by the recipe's own rules: one that does not read is refused
// with the recipe reader's text and leaves no session; its array form is taken.
TEST_F(SessionImportProgram, TheRecipeIsReadAsARecipe) {
  struct Case {
    const char* recipe;
    const char* error_start;  // empty when the import succeeds
  };
  const Case cases[] = {
      {R"({"title":"T"})", "Error: missing field `description` at line 1 column "},
      {R"(["1.0.0","T","D"])", "Error: invalid length 3, expected struct Recipe with 13 elements at line 1 column "},
      {R"({"title":"T","description":"D","settings":"fast"})",
       "Error: invalid type: string \"fast\", expected struct Settings at line 1 column "},
      {R"(["1.0.0","T","D",null,"go",null,null,null,null,null,null,null,null])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recipe);
    const auto file = root() / "recipe.json";
    std::ofstream(file, std::ios::trunc)
        << R"({"id":"x","working_dir":"/w","name":"n","created_at":"2026-01-01T00:00:00Z",)"
        << R"("updated_at":"2026-01-01T00:00:00Z","extension_data":{},"message_count":0,"recipe":)" << c.recipe
        << "}";
    auto out = tovan({"session", "import", file.string()});
    if (*c.error_start == '\0') {
      EXPECT_EQ(out.status.code, 0) << out.stderr_text;
      continue;
    }
    EXPECT_EQ(out.status.code, 1);
    EXPECT_EQ(out.stderr_text.rfind(c.error_start, 0), 0u) << out.stderr_text;
  }
  auto listed = tovan({"session", "list", "--format", "json"});
  auto sessions = json::parse(listed.stdout_text);
  ASSERT_TRUE(sessions && sessions->is_array()) << listed.stdout_text;
  EXPECT_EQ(sessions->size(), 1u);
}

// Our own export comes back whole through the program: the messages (a tool round, a
// hidden turn, nested arguments, escapes), their ids and times, and the counts the store
// derives; a second export of the import is the same text but for the store's members.
TEST_F(SessionImportProgram, OwnExportsRoundTripWhole) {
  const std::string conversation = R"([
    {"id":"m1","role":"user","created":1760000000,"content":[{"type":"text","text":"list \"files\"\nplease"}],
     "metadata":{"userVisible":true,"agentVisible":true}},
    {"id":"m2","role":"assistant","created":1760000001,"content":[{"type":"text","text":"Looking."},
     {"type":"toolRequest","id":"call_1","toolCall":{"status":"success","value":{"name":"developer__shell",
      "arguments":{"command":"ls","deep":{"list":[1,2.5,"x"]}}}}}],"metadata":{"userVisible":true,"agentVisible":true}},
    {"id":"m3","role":"user","created":1760000002,"content":[{"type":"toolResponse","id":"call_1","toolResult":
     {"status":"success","value":{"content":[{"type":"text","text":"a.txt\nb.txt"}],"isError":false}}}],
     "metadata":{"userVisible":true,"agentVisible":true}},
    {"id":"m4","role":"assistant","created":1760000003,"content":[{"type":"text","text":"Two files: caf\u00e9 \u2713"}],
     "metadata":{"userVisible":true,"agentVisible":true}},
    {"id":"m5","role":"user","created":1760000004,"content":[{"type":"text","text":"hidden"}],
     "metadata":{"userVisible":false,"agentVisible":true}}
  ])";
  const auto file = root() / "own.json";
  std::ofstream(file) << R"({"id":"own","working_dir":"/work/repo","name":"Own","user_set_name":true,)"
                      << R"("session_type":"user","created_at":"2025-10-09T08:00:00Z","updated_at":"2025-10-09T12:00:00Z",)"
                      << R"("extension_data":{},"message_count":5,"conversation":)" << conversation << "}";
  const std::string id = import_file(file, "tovan");
  ASSERT_FALSE(id.empty());
  auto first = tovan({"session", "export", "--session-id", id, "--format", "json"});
  ASSERT_EQ(first.status.code, 0) << first.stderr_text;
  auto session = json::parse(first.stdout_text);
  ASSERT_TRUE(session) << first.stdout_text;
  EXPECT_EQ((*session)["name"], "Own");
  EXPECT_EQ((*session)["message_count"], 4);  // the hidden one is not counted
  EXPECT_EQ((*session)["last_message_at"], "2025-10-09T08:53:24Z");
  auto written = json::parse(conversation);
  ASSERT_TRUE(written);
  EXPECT_EQ(json::write((*session)["conversation"], json::Layout::pretty), json::write(*written, json::Layout::pretty));

  const auto again = root() / "again.json";
  std::ofstream(again) << first.stdout_text;
  const std::string second_id = import_file(again, "tovan");
  auto second = tovan({"session", "export", "--session-id", second_id, "--format", "json"});
  ASSERT_EQ(second.status.code, 0) << second.stderr_text;
  auto reread = json::parse(second.stdout_text);
  ASSERT_TRUE(reread);
  mask_store_members(*session);
  mask_store_members(*reread);
  EXPECT_EQ(json::write(*reread, json::Layout::pretty), json::write(*session, json::Layout::pretty));
}

// The YAML export: texts that would read back as another kind stand in single quotes,
// absent values are written null.
TEST_F(SessionImportProgram, TheYamlExportQuotesLookalikesAndWritesNull) {
  const auto file = root() / "named.json";
  std::ofstream(file) << R"({"id":"n","working_dir":"/work","name":"007","created_at":"2025-10-09T08:00:00Z",)"
                      << R"("updated_at":"2025-10-09T08:00:00Z","extension_data":{},"message_count":1,"conversation":[)"
                      << R"({"id":"m1","role":"user","created":1,"content":[{"type":"text","text":"yes"}],)"
                      << R"("metadata":{"userVisible":true,"agentVisible":true}}]})";
  const std::string id = import_file(file, "tovan");
  ASSERT_FALSE(id.empty());
  auto out = tovan({"session", "export", "--session-id", id, "--format", "yaml"});
  ASSERT_EQ(out.status.code, 0) << out.stderr_text;
  const std::string& yaml = out.stdout_text;
  EXPECT_NE(yaml.find("\nname: '007'\n"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("\nschedule_id: null\n"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("  input_tokens: null\n"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("    text: yes\n"), std::string::npos) << yaml;
  EXPECT_EQ(yaml.find('~'), std::string::npos) << yaml;
}

// A long export is stored a message at a time as it is read: it comes back whole, and a
// message that does not read, however deep in the file, fails the import at its place in
// the file and leaves no session behind.
TEST_F(SessionImportProgram, ALongExportRoundTripsAndFailsAtTheFaultyMessage) {
  constexpr int kMessages = 5000;
  std::string conversation = "[";
  for (int i = 0; i < kMessages; ++i) {
    if (i > 0) conversation += ",\n";
    const bool user = i % 2 == 0;
    conversation += R"({"id":"m)" + std::to_string(i) + R"(","role":")" + (user ? "user" : "assistant") +
                    R"(","created":)" + std::to_string(1760000000 + i) +
                    R"(,"content":[{"type":"text","text":"turn )" + std::to_string(i) +
                    R"( ] } \" [ { caf\u00e9"}],"metadata":{"userVisible":true,"agentVisible":true}})";
  }
  conversation += "]";
  const std::string head = R"({"id":"long","working_dir":"/work/repo","name":"Long","created_at":"2025-10-09T08:00:00Z",)"
                           R"("updated_at":"2025-10-09T12:00:00Z","extension_data":{},"message_count":5000,)"
                           R"("conversation":)";
  const auto file = root() / "long.json";
  std::ofstream(file) << head << conversation << "}";
  const std::string id = import_file(file, "tovan");
  ASSERT_FALSE(id.empty());
  auto session = exported(id);
  EXPECT_EQ(session["message_count"], kMessages);
  auto written = json::parse(conversation);
  ASSERT_TRUE(written);
  EXPECT_EQ(json::write(session["conversation"], json::Layout::pretty), json::write(*written, json::Layout::pretty));

  // Message 4000 (line 4001 of the file) lacks its role.
  std::string faulty = conversation;
  const std::string role = R"("id":"m4000","role":"user",)";
  const auto at = faulty.find(role);
  ASSERT_NE(at, std::string::npos);
  faulty.replace(at, role.size(), R"("id":"m4000",)");
  const auto bad = root() / "bad.json";
  std::ofstream(bad) << head << faulty << "}";
  auto out = tovan({"session", "import", bad.string()});
  EXPECT_EQ(out.status.code, 1);
  const auto line_end = faulty.find('\n', at);
  const auto line_start = faulty.rfind('\n', at) + 1;
  EXPECT_EQ(out.stderr_text, "Error: missing field `role` at line 4001 column " +
                                 std::to_string(line_end - line_start - 1) + "\n");
  auto listed = tovan({"session", "list", "--format", "json"});
  auto sessions = json::parse(listed.stdout_text);
  ASSERT_TRUE(sessions && sessions->is_array()) << listed.stdout_text;
  EXPECT_EQ(sessions->size(), 1u);
}

}  // namespace
}  // namespace tovan::cli::testing
