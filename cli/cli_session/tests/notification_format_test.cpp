/*
 * Checks the text, kind and subagent id that format_notification_data derives from a
 * notification's JSON, and the labels subagent_tool_label makes for tool calls. The formatter
 * looks at the shape of the data, at the minimum priority in the installed settings and, for the
 * task dashboard, at whether its header was already shown in this process. Tests that depend on
 * the priority therefore install a Settings object first.
 */
#include "tovan/cli_session/notification_format.hpp"

#include <gtest/gtest.h>

#include <tovan/config/config.hpp>
#include <tovan/os/environment.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/output/settings.hpp>

namespace tovan::cli_session {
namespace {

using conversation::Json;

// TOVAN_CLI_MIN_PRIORITY as the configuration holds it; none leaves it unset.
class Settings {
public:
  explicit Settings(std::optional<std::string> min_priority) : folder_(os::TempFolder::create().value()) {
    // Set before the config is built from this environment.
    if (min_priority) env_.set("TOVAN_CLI_MIN_PRIORITY", *min_priority);
    config_ = config::Config::for_folder(folder_.path(), env_);
    scope_ = std::make_unique<output::ScopedSettings>(*config_);
  }

private:
  // Members are destroyed from the last to the first: the installed settings go before the config
  // they refer to, and the folder goes last.
  os::TempFolder folder_;
  os::MapEnvironment env_;
  std::unique_ptr<config::Config> config_;
  std::unique_ptr<output::ScopedSettings> scope_;
};

TEST(NotificationFormat, TextKindAndSubagentByShapeOfTheData) {
  Settings unset(std::nullopt);
  struct Case {
    const char* what;
    Json data;
    FormattedNotification expected;
  };
  // The type chooses the sign in front of the message, and an unknown type adds none. A subagent
  // id counts only when it is a string, so 3 is ignored. Task data whose stats are a list cannot
  // be decoded and falls back to the complete JSON, without a kind.
  const Case cases[] = {
      {"a string is itself", "plain words", {"plain words", {}, {}}},
      {"a number as JSON", 42, {"42", {}, {}}},
      {"an array as JSON", Json::array({1, "a"}), {R"([1,"a"])", {}, {}}},
      {"a tool report of a subagent",
       {{"message", "x"}, {"type", "tool_usage"}, {"subagent_id", "a_b_c"}},
       {"\xF0\x9F\x94\xA7 x", "a_b_c", "tool_usage"}},
      {"a subagent's lifecycle", {{"message", "up"}, {"type", "subagent_created"}}, {"\xF0\x9F\xA4\x96 up", {}, "subagent_created"}},
      {"progress of a turn", {{"message", "thinking"}, {"type", "turn_progress"}}, {"\xF0\x9F\x92\xAD thinking", {}, "turn_progress"}},
      {"another kind keeps the message", {{"message", "m"}, {"type", "custom"}, {"subagent_id", 3}}, {"m", {}, "custom"}},
      {"an output line with its kind", {{"output", "hello"}, {"type", "shell_output"}}, {"hello", {}, "shell_output"}},
      {"a task event that does not decode",
       {{"subtype", "tasks_update"}, {"stats", {4, 1}}, {"tasks", Json::array()}},
       {R"({"subtype":"tasks_update","stats":[4,1],"tasks":[]})", {}, {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_notification_data(c.data, false), c.expected) << c.what;
  }
}

TEST(NotificationFormat, AResponseIsShortenedOnlyWhenQuietAndNotDebugging) {
  const std::string long_reply(150, 'r');
  const Json data = {{"message", "Responded: " + long_reply}, {"type", "response_generated"}};
  const std::string whole = "\xF0\x9F\xA4\x96 Responded: " + long_reply;
  // The prefix is not counted: of the 150 characters after it 97 remain, and with the dots that
  // makes 100.
  const std::string cut = "\xF0\x9F\xA4\x96 Responded: " + std::string(97, 'r') + "...";
  struct Case {
    std::optional<std::string> priority;
    bool debug;
    std::string expected;
  };
  // Text that is no number, "high", behaves like an unset priority, and 0.1 is not yet high enough
  // to shorten a response. At 0.5 it is shortened, unless debugging is on.
  const Case cases[] = {
      {std::nullopt, false, whole}, {"0.1", false, whole}, {"high", false, whole},
      {"0.5", true, whole},         {"0.5", false, cut},
  };
  for (const auto& c : cases) {
    Settings settings(c.priority);
    EXPECT_EQ(format_notification_data(data, c.debug).text, c.expected) << c.priority.value_or("unset") << c.debug;
  }
  // An empty reply has nothing to cut and must come back unchanged, without dots.
  Settings quiet("0.5");
  EXPECT_EQ(format_notification_data({{"message", "Responded: "}, {"type", "response_generated"}}, false).text,
            "\xF0\x9F\xA4\x96 Responded: ");
}

Json task_record(const char* id, const char* status, Json extra = Json::object()) {
  Json t = {{"id", id},           {"status", status},  {"current_output", ""}, {"task_type", "shell"},
            {"task_name", std::string("job ") + id}, {"task_metadata", ""}};
  // Written after the defaults, so an extra key with the same name replaces the default, as
  // current_output does for t4.
  for (auto& [k, v] : extra.items()) t[k] = v;
  return t;
}

TEST(NotificationFormat, TheDashboardListsTasksByIdAndItsHeaderComesOnce) {
  // The tasks are listed from t5 down to t1 on purpose: the expected text has them the other way
  // round, which shows the sorting by id.
  const Json update = {
      {"subtype", "tasks_update"},
      {"stats", {{"total", 5}, {"pending", 1}, {"running", 1}, {"completed", 2}, {"failed", 1}}},
      {"tasks",
       {task_record("t5", "Failed", {{"error", std::string(50, 'e') + "\nline two " + std::string(40, 'f')}}),
        task_record("t4", "Running", {{"current_output", "one\ntwo\nthree\n"}, {"task_metadata", "{\"n\":1}"}}),
        task_record("t3", "Completed", {{"result_data", ""}}),
        task_record("t2", "Completed", {{"result_data", {{"rows", 3}}}, {"duration_secs", 2.5}}),
        task_record("t1", "Pending", {{"current_output", "   \n"}})}},
  };
  // Blank output (t1) and an empty result (t3) add no line. Running output is reduced to its last
  // two lines, joined as "two ... three". The error of t5 has its line break turned into a space
  // and is cut to 80 characters: 50 + 1 + 9 + 17 = 77, plus three dots.
  const std::string body =
      "\xF0\x9F\x93\x8A Progress: 5 total | \xE2\x8F\xB3 1 pending | \xF0\x9F\x8F\x83 1 running | "
      "\xE2\x9C\x85 2 completed | \xE2\x9D\x8C 1 failed\n\n"
      "\xE2\x8F\xB3 job t1 (shell)\n\n"
      "\xE2\x9C\x85 job t2 (shell)\n   \xE2\x8F\xB1\xEF\xB8\x8F  2.5s\n   \xF0\x9F\x93\x84 {\n  \"rows\": 3\n}\n\n"
      "\xE2\x9C\x85 job t3 (shell)\n\n"
      "\xF0\x9F\x8F\x83 job t4 (shell)\n   \xF0\x9F\x93\x8B Parameters: {\"n\":1}\n   \xF0\x9F\x92\xAC two ... three\n\n"
      "\xE2\x9D\x8C job t5 (shell)\n   \xE2\x9A\xA0\xEF\xB8\x8F  " +
      std::string(50, 'e') + " line two " + std::string(17, 'f') + "...\n\n";
  std::string header = "\xF0\x9F\x8E\xAF Task Execution Dashboard\n";
  for (int i = 0; i < 27; ++i) header += "\xE2\x95\x90";
  header += "\n\n";
  // Needs to be the first task update the process decodes. The malformed one in the earlier test
  // falls back to plain JSON and must not use up the header.
  const auto first = format_notification_data(update, false);
  EXPECT_EQ(first.kind, "task_execution");
  EXPECT_EQ(first.text, header + body);
  EXPECT_EQ(format_notification_data(update, false).text, body) << "the header appears once per process";
}

TEST(NotificationFormat, TheSummaryListsFailedTasks) {
  // The second failed task has no error and gets its name line alone; the rate 75 is written with
  // one decimal, "75.0%".
  const Json complete = {
      {"subtype", "tasks_complete"},
      {"stats", {{"total", 4}, {"completed", 3}, {"failed", 1}, {"success_rate", 75}}},
      {"failed_tasks", {{{"id", "t2"}, {"name", "deploy"}, {"error", "timed out"}}, {{"id", "t3"}, {"name", "lint"}}}},
  };
  std::string rule;
  for (int i = 0; i < 23; ++i) rule += "\xE2\x95\x90";
  EXPECT_EQ(format_notification_data(complete, false).text,
            "Execution Complete!\n" + rule +
                "\nTotal Tasks: 4\n\xE2\x9C\x85 Completed: 3\n\xE2\x9D\x8C Failed: 1\n\xF0\x9F\x93\x88 Success Rate: "
                "75.0%\n\n\xE2\x9D\x8C Failed Tasks:\n   \xE2\x80\xA2 deploy\n     Error: timed out\n"
                "   \xE2\x80\xA2 lint\n\n\xF0\x9F\x93\x9D Generating summary...\n");
}

TEST(NotificationFormat, SubagentToolLabels) {
  // The part of the id after the underscore becomes the label, or the whole id when there is none.
  // The tool name is split at the first double underscore, so "dev__shell__x" gives tool
  // "shell__x" of "dev"; a name without one has no extension part. code_execution is shown under a
  // name of its own.
  EXPECT_EQ(subagent_tool_label("worker_1", "code_execution__execute_typescript"),
            "[subagent:1] execute_typescript | Code Mode");
  EXPECT_EQ(subagent_tool_label("agent", "read"), "[subagent:agent] read");
  EXPECT_EQ(subagent_tool_label("a_b", "dev__shell__x"), "[subagent:b] shell__x | dev");
}

}  // namespace
}  // namespace tovan::cli_session
