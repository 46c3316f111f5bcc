#include "tovan/cli_session/logging_notification.hpp"

#include <gtest/gtest.h>

namespace tovan::cli_session {
namespace {

using conversation::Json;

TEST(LoggingNotificationTest, DisplayByShapeOfTheData) {
  struct Case {
    const char* what;
    Json data;
    NotificationDisplay expected;
  };
  const Case cases[] = {
      {"a string is itself", "plain words", {"plain words", {}, {}}},
      {"a number as JSON", 42, {"42", {}, {}}},
      {"a subagent's progress", {{"message", "step 2"}, {"subagent_id", "sa1"}}, {"step 2", "sa1", {}}},
      {"an output line with its kind", {{"output", "hello"}, {"type", "stdout"}}, {"hello", {}, "stdout"}},
      {"a task line whose output is no string", {{"subtype", "line_output"}, {"task_id", "t1"}, {"output", 3}}, {R"({"subtype":"line_output","task_id":"t1","output":3})", {}, {}}},
      {"a task event that does not decode",
       {{"subtype", "tasks_update"}, {"stats", {4, 1}}, {"tasks", Json::array()}},
       {R"({"subtype":"tasks_update","stats":[4,1],"tasks":[]})", {}, {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_logging_notification(c.data), c.expected) << c.what;
  }
}

Json task(const char* id, const char* status, const char* output, const char* metadata) {
  return {{"id", id},           {"status", status},     {"duration_secs", 2},  {"current_output", output},
          {"task_type", "shell"}, {"task_name", std::string("job ") + id}, {"task_metadata", metadata},
          {"error", std::string(status) == "Failed" ? Json("exit 1") : Json()}};
}

TEST(LoggingNotificationTest, DashboardListsTasksByIdWithTheirDetails) {
  const Json update = {
      {"subtype", "tasks_update"},
      {"stats", {{"total", 3}, {"pending", 0}, {"running", 1}, {"completed", 1}, {"failed", 1}}},
      {"tasks",
       {task("t2", "Failed", "", ""), task("t10", "Running", "one\ntwo\nthree\nfour\n", "{\"n\":1}"),
        task("t1", "Completed", "ignored", "")}},
  };
  const auto shown = format_logging_notification(update);
  EXPECT_EQ(shown.kind, "task_execution");
  EXPECT_EQ(shown.text,
            "Tasks: 3 total | \xE2\x8F\xB3 0 pending | \xF0\x9F\x8F\x83 1 running | \xE2\x9C\x85 1 completed | "
            "\xE2\x9D\x8C 1 failed\n"
            "\xE2\x9C\x85 job t1 (shell) 2.0s\n"
            "\xF0\x9F\x8F\x83 job t10 (shell) 2.0s\n"
            "   params: {\"n\":1}\n"
            "   | two\n"
            "   | three\n"
            "   | four\n"
            "\xE2\x9D\x8C job t2 (shell) 2.0s\n"
            "   error: exit 1");
}

TEST(LoggingNotificationTest, OutputLineAndCompletionSummary) {
  // A string "output" is shown as it is before any task decoding, so a line event reads
  // as its output text.
  const auto line = format_logging_notification({{"subtype", "line_output"}, {"task_id", "t1"}, {"output", "compiling"}});
  EXPECT_EQ(line, (NotificationDisplay{"compiling", {}, {}}));
  EXPECT_EQ(draw_task_output_line(LineOutput{"t1", "compiling"}), "[t1] compiling");

  const Json complete = {
      {"subtype", "tasks_complete"},
      {"stats", {{"total", 4}, {"completed", 3}, {"failed", 1}, {"success_rate", 75}}},
      {"failed_tasks", {{{"id", "t2"}, {"name", "deploy"}, {"error", "timed out"}}, {{"id", "t3"}, {"name", "lint"}}}},
  };
  EXPECT_EQ(format_logging_notification(complete).text,
            "Tasks complete: 3 of 4 succeeded, 1 failed (75.0%)\n"
            "\xE2\x9D\x8C deploy (t2): timed out\n"
            "\xE2\x9D\x8C lint (t3)");
}

TEST(LoggingNotificationTest, HeadlessTextsUseTheSameDisplay) {
  const auto texts = session_notification_texts();
  EXPECT_EQ(texts.logging_text(Json{{"output", "x"}}), "x");
  EXPECT_EQ(texts.subagent_tool_call_summary("sa1", "shell"), "[subagent sa1] calling shell");
}

}  // namespace
}  // namespace tovan::cli_session
