/*
 * Checks the diagnostics report and the file helpers behind it. The fixture lays out config, state
 * and data files under its temporary folder, generates a report through a SessionManager, and the
 * tests compare its JSON form. Other tests call the helpers directly: cutting a large file to head
 * and tail, taking the last lines of a log, and choosing which log files to include. Problems with
 * single files are expected as entries in the report, while an unknown session fails a full report
 * as a whole.
 */
#include "tovan/session/diagnostics.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "store_fixture.hpp"
#include "tovan/async/runtime.hpp"
#include "tovan/json/json.hpp"
#include "tovan/session/session_manager.hpp"

namespace tovan::session::testing {
namespace {

using namespace diagnostics;
namespace fs = std::filesystem;

class DiagnosticsTest : public StoreTest {
protected:
  fs::path root() const { return folder_->path(); }
  // Makes the parent folders first, as an ofstream does not create them. The temporary stream is
  // closed at the end of the statement, so the file is complete when put returns. Binary mode
  // keeps line ends and invalid bytes exactly as given.
  void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // Points at places inside the test's own folder without writing any of the files, so each test
  // decides through put which ones exist. The system facts are fixed values, which lets the tests
  // compare them literally.
  DiagnosticsSources sources() {
    DiagnosticsSources s;
    s.config_file = root() / "config" / "config.yaml";
    s.data_dir = data_dir();
    s.state_dir = root() / "state";
    s.prompts_dir = root() / "config" / "prompts";
    s.system.app_version = "1.2.3";
    s.system.os = "linux";
    s.system.os_version = "6.1.0";
    s.system.architecture = "x86_64";
    s.system.enabled_extensions = {"developer"};
    return s;
  }
  // Calls store() before using store_, because some tests get here without having made a session.
  Result<DiagnosticsReport> generate(const std::string& id, DiagnosticsLevel level) {
    store();
    SessionManager manager(store_);
    return runtime.block_on(generate_diagnostics(manager, id, level, sources()));
  }
  async::Runtime runtime;
};

TEST_F(DiagnosticsTest, SummaryHoldsSystemFactsOnly) {
  // An id without a session is accepted at this level; the same id at full level ends in "Session
  // not found", as the next test shows.
  auto r = generate("unknown", DiagnosticsLevel::summary);
  ASSERT_TRUE(r) << r.error().message;
  auto j = to_json(*r);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // Compared as a vector, so the order of the keys counts as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "generatedAt", "level", "system", "config", "extensions",
                                            "session", "logs", "prompts", "schedule", "scheduledRecipes", "errors"}));
  EXPECT_EQ(j["level"], "summary");
  EXPECT_EQ(j["schemaVersion"], 1);
  EXPECT_TRUE(j["config"].is_null());
  EXPECT_TRUE(j["session"].is_null());
  EXPECT_TRUE(j["schedule"].is_null());
  EXPECT_EQ(j["extensions"], (Json{{"enabled", {"developer"}}}));
  EXPECT_EQ(json::write(j["logs"]), R"({"cli":[],"llm":[]})");
  EXPECT_TRUE(j["prompts"].empty());
  EXPECT_EQ(j["system"]["os_version"], "6.1.0");
  EXPECT_TRUE(j["generatedAt"].get<std::string>().ends_with("+00:00"));
}

TEST_F(DiagnosticsTest, FullReportGathersFilesAndRecordsProblems) {
  auto s = make_session("Diag");
  ASSERT_TRUE(store().add_message(s.id, text_message("hello", 1700000000)));
  put(root() / "config" / "config.yaml", "TOVAN_MODEL: m\n");
  put(root() / "config" / "prompts" / "system.md", "my system");
  // The expected content is the three lines with the carriage return and the final newline gone.
  // The entry is marked truncated even for a log this short.
  put(root() / "state" / "logs" / "cli" / "2026-12-18" / "a.log", "1\n2\r\n3\n");
  put(root() / "state" / "logs" / "llm_request.0.jsonl", "{}");
  put(data_dir() / "schedule.json", "{not json");
  put(data_dir() / "scheduled_recipes" / "r.yaml", "title: r");
  // These two bytes are not valid UTF-8. The recipe is left out of the list and its path goes into
  // errors, while r.yaml beside it is still reported.
  put(data_dir() / "scheduled_recipes" / "bad.yaml", "\xFF\xFE");
  // A folder among the recipes counts neither as a recipe nor as a problem: one recipe and two
  // errors are expected below.
  fs::create_directories(data_dir() / "scheduled_recipes" / "sub");

  auto r = generate(s.id, DiagnosticsLevel::full);
  ASSERT_TRUE(r) << r.error().message;
  auto j = to_json(*r);
  EXPECT_EQ(j["session"]["id"], s.id);
  EXPECT_EQ(j["session"]["conversation"][0]["content"][0]["text"], "hello");
  EXPECT_EQ(j["config"]["configYaml"], "TOVAN_MODEL: m\n");
  EXPECT_EQ(j["config"]["truncated"], false);
  ASSERT_EQ(j["logs"]["cli"].size(), 1u);
  EXPECT_EQ(j["logs"]["cli"][0]["content"], "1\n2\n3");
  EXPECT_EQ(j["logs"]["cli"][0]["truncated"], true);
  ASSERT_EQ(j["logs"]["llm"].size(), 1u);
  EXPECT_EQ(j["logs"]["llm"][0]["truncated"], false);
  // The replaceable templates in the order the prompt listing gives them, the user's copy in force.
  std::vector<std::string> names;
  for (const auto& p : j["prompts"]) names.push_back(p["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"system.md", "compaction.md", "compaction_summary.md", "subagent_system.md",
                                             "apps_create.md", "apps_iterate.md", "permission_judge.md",
                                             "tiny_model_system.md", "session_name.md"}));
  EXPECT_EQ(j["prompts"][0]["content"], "my system");
  EXPECT_TRUE(j["schedule"].is_null());
  ASSERT_EQ(j["scheduledRecipes"].size(), 1u);
  EXPECT_EQ(j["scheduledRecipes"][0]["content"], "title: r");
  // The size is checked on the array because the set below would merge two errors for the same
  // file name.
  ASSERT_EQ(j["errors"].size(), 2u);
  std::set<std::string> error_paths;
  for (const auto& e : j["errors"]) error_paths.insert(fs::path(e["path"].get<std::string>()).filename());
  EXPECT_EQ(error_paths, (std::set<std::string>{"schedule.json", "bad.yaml"}));

  EXPECT_EQ(generate("unknown", DiagnosticsLevel::full).error().message, "Session not found");
}

TEST_F(DiagnosticsTest, NoConfigFile) {
  // No config file is put in place. The report still names the path where it was looked for, gives
  // null for the text and does not mark it truncated.
  auto s = make_session();
  auto r = generate(s.id, DiagnosticsLevel::full);
  ASSERT_TRUE(r);
  EXPECT_EQ(json::write(to_json(*r)["config"]),
            R"({"configPath":")" + (root() / "config" / "config.yaml").string() + R"(","configYaml":null,"truncated":false})");
}

TEST_F(DiagnosticsTest, HeadAndTailCut) {
  const auto path = root() / "f.txt";
  // Exactly at the limit, so the file comes back whole and without a marker.
  put(path, std::string(262'144, 'a'));
  EXPECT_EQ(read_file_head_tail(path, 262'144)->size(), 262'144u);
  // One byte over the limit: 131,072 + 1 + 131,072 = 262,145. Half of the limit is kept from each
  // end, which leaves just the "b" to be omitted.
  put(path, std::string(131'072, 'a') + "b" + std::string(131'072, 'c'));
  auto cut = *read_file_head_tail(path, 262'144);
  EXPECT_EQ(cut, std::string(131'072, 'a') + "\n\n... (1 bytes omitted) ...\n\n" + std::string(131'072, 'c'));
  EXPECT_TRUE(has_truncation_marker(cut));
  // A cut inside a character keeps whole characters; the partial bytes count as omitted.
  put(path, "ab\xC3\xA9" "cd\xC3\xA9" "ef");  // 10 bytes
  // A limit of 6 allows three bytes at each end. The head "ab" plus the first byte of é shrinks to
  // "ab", and the tail, the last byte of é plus "ef", shrinks to "ef". Of ten bytes four are kept,
  // so six are omitted.
  EXPECT_EQ(*read_file_head_tail(path, 6), "ab\n\n... (6 bytes omitted) ...\n\nef");
  put(path, "\xFF");
  // Invalid UTF-8 is a failure even when the file is below the limit and needs no cut.
  EXPECT_FALSE(read_file_head_tail(path, 6));
  EXPECT_FALSE(read_file_head_tail(root() / "missing", 6));
  // Texts that merely contain the marker count as cut.
  EXPECT_TRUE(has_truncation_marker("x ... (3 bytes omitted) ... y"));
  EXPECT_FALSE(has_truncation_marker("... ("));
}

TEST_F(DiagnosticsTest, TailLines) {
  const auto path = root() / "log.txt";
  std::string text;
  for (int i = 1; i <= 500; ++i) text += std::to_string(i) + "\r\n";
  put(path, text);
  // The last 400 of 500 lines are 101 to 500. The first four characters being "101" and a newline
  // also shows that the carriage return is dropped.
  auto tail = *read_file_tail_lines(path, 400);
  EXPECT_EQ(tail.substr(0, 4), "101\n");
  EXPECT_TRUE(tail.ends_with("\n500"));
  // 400 lines have 399 newlines between them, as the text ends without one.
  EXPECT_EQ(std::count(tail.begin(), tail.end(), '\n'), 399);
}

TEST_F(DiagnosticsTest, LogFileChoice) {
  const auto logs = root() / "state" / "logs";
  auto touch = [&](const fs::path& p, int age_seconds) {
    put(p, "x");
    // Writing the file sets its time to now, so the age has to be applied afterwards. Explicit
    // ages keep the order independent of how fast the files are written.
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
  };
  // The CLI logs: newest three over the folder and its dated sub-folders, not deeper.
  touch(logs / "cli" / "top.log", 40);
  touch(logs / "cli" / "d1" / "a.log", 10);
  touch(logs / "cli" / "d1" / "b.log", 30);
  touch(logs / "cli" / "d2" / "c.log", 20);
  // The youngest file of all, so it would lead the list if the search went one folder deeper.
  touch(logs / "cli" / "d2" / "deep" / "z.log", 0);
  std::vector<std::string> names;
  for (const auto& p : list_cli_log_files(root() / "state")) names.push_back(p.filename());
  // The ages in this order are 10, 20 and 30 seconds; top.log at 40 is the fourth and drops out.
  EXPECT_EQ(names, (std::vector<std::string>{"a.log", "c.log", "b.log"}));

  // Model request logs: numbered ones by number, others newest first.
  for (int i = 0; i < 12; ++i) touch(logs / ("llm_request." + std::to_string(11 - i) + ".jsonl"), i);
  touch(logs / "llm_request.+3x.jsonl", 5);
  touch(logs / "llm_request.old.jsonl", 50);
  touch(logs / "other.jsonl", 0);
  names.clear();
  for (const auto& p : list_llm_log_files(root() / "state")) names.push_back(p.filename());
  // Twelve numbered files and two others carry the request log prefix, and the list stops at ten.
  // The numbers run against the ages here, 11 being the newest and 0 the oldest of the twelve, so
  // slots 1 and 9 holding 0 and 8 show sorting by number.
  EXPECT_EQ(names.size(), 10u);
  EXPECT_EQ(names[0], "llm_request.+3x.jsonl");
  EXPECT_EQ(names[1], "llm_request.0.jsonl");
  EXPECT_EQ(names[9], "llm_request.8.jsonl");
}

TEST_F(DiagnosticsTest, RequestLogNumbers) {
  const auto logs = root() / "state" / "logs";
  auto touch = [&](const fs::path& p, int minutes) {
    put(p, "{}");
    // A larger argument means a newer file: 0 is an hour old, 5 is 55 minutes and 10 is 50
    // minutes. The three numbered files are the oldest and still come first in the expected list.
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::minutes(60 - minutes));
  };
  // Leading zeros and the whole 64-bit range count as numbers; past it, or no number at
  // all, the name still marks a request log.
  touch(logs / "llm_request.2.jsonl", 0);
  touch(logs / "llm_request.007.jsonl", 0);
  touch(logs / "llm_request.18446744073709551615.jsonl", 0);
  // One more than the largest unsigned 64-bit value, so it is sorted by time like a name without a
  // number. At 55 minutes old it follows llm_request.jsonl, which is 50 minutes old.
  touch(logs / "llm_request.18446744073709551616.jsonl", 5);
  touch(logs / "llm_request.jsonl", 10);
  std::vector<std::string> names;
  for (const auto& p : list_llm_log_files(root() / "state")) names.push_back(p.filename());
  EXPECT_EQ(names, (std::vector<std::string>{"llm_request.2.jsonl", "llm_request.007.jsonl",
                                             "llm_request.18446744073709551615.jsonl", "llm_request.jsonl",
                                             "llm_request.18446744073709551616.jsonl"}));
}

}  // namespace
}  // namespace tovan::session::testing
