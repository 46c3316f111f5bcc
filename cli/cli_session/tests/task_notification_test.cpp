/*
 * Checks how JSON task events decode into typed values and how task lists are ordered. Two helpers
 * build the event text, one for a task entry and one for the update around it, and
 * `task_event_from_json` turns the parsed text into a variant or an error. The sorting test works
 * on plain structs without JSON.
 */
#include "tovan/cli_session/task_notification.hpp"

#include <gtest/gtest.h>

namespace tovan::cli_session {
namespace {

using conversation::Json;

// Both arguments are pasted in as raw JSON: a string status must bring its own quotes, and `extra`
// must start with a comma.
std::string task(const std::string& status, const std::string& extra = "") {
  return R"({"id":"t1","status":)" + status +
         R"(,"current_output":"","task_type":"shell","task_name":"build","task_metadata":"")" + extra + "}";
}

std::string update(const std::string& tasks) {
  return R"({"subtype":"tasks_update","stats":{"total":1,"pending":0,"running":1,"completed":0,"failed":0},"tasks":[)" +
         tasks + "]}";
}

TEST(TaskNotificationTest, DecodesEveryVariant) {
  auto line = task_event_from_json(Json::parse(R"({"task_id":"t1","output":"compiling","subtype":"line_output"})"));
  ASSERT_TRUE(line);
  EXPECT_EQ(std::get<LineOutput>(*line), (LineOutput{"t1", "compiling"}));

  // The status may also be an object with a null value, the integer 2 reads as 2.0, and the
  // unknown key `extra` is ignored.
  auto up = task_event_from_json(Json::parse(update(task(R"({"Running":null})", R"(,"duration_secs":2,"extra":1)"))));
  ASSERT_TRUE(up) << up.error().text();
  const auto& info = std::get<TasksUpdate>(*up).tasks.at(0);
  EXPECT_EQ(info.status, TaskExecutionStatus::Running);
  EXPECT_EQ(info.duration_secs, 2.0);
  EXPECT_FALSE(info.error);

  // Explicit nulls must decode to the same value as absent keys.
  auto nulls = task_event_from_json(Json::parse(update(task(R"("Failed")", R"(,"duration_secs":null,"error":null,"result_data":null)"))));
  ASSERT_TRUE(nulls);
  EXPECT_EQ(std::get<TasksUpdate>(*nulls).tasks.at(0), std::get<TasksUpdate>(*task_event_from_json(Json::parse(update(task(R"("Failed")"))))).tasks.at(0));

  auto complete = task_event_from_json(Json::parse(
      R"({"subtype":"tasks_complete","stats":{"total":2,"completed":1,"failed":1,"success_rate":100},"failed_tasks":[{"id":"x","name":"n"}]})"));
  ASSERT_TRUE(complete);
  EXPECT_EQ(std::get<TasksComplete>(*complete).stats.success_rate, 100.0);
  EXPECT_FALSE(std::get<TasksComplete>(*complete).failed_tasks[0].error);

  auto positional = task_event_from_json(Json::parse(R"({"subtype":"tasks_update","stats":[4,1,1,2,0],"tasks":[]})"));
  ASSERT_TRUE(positional);
  EXPECT_EQ(std::get<TasksUpdate>(*positional).stats, (TaskExecutionStats{4, 1, 1, 2, 0}));
}

TEST(TaskNotificationTest, RejectsMalformedEvents) {
  // Each entry is well-formed JSON, so the refusal comes from the decoder. The lengths given to
  // `replace` match the text searched for, 20 and 18 characters, and must follow any change to
  // `task`.
  const std::string bad[] = {
      R"({"task_id":"t1","output":"x"})",
      R"({"subtype":"Line_Output","task_id":"t1","output":"x"})",
      R"({"subtype":3})",
      R"("text")",
      update(task(R"("running")")),
      update(task(R"("Running")").replace(task(R"("Running")").find(R"(,"current_output":"")"), 20, "")),
      update(task(R"("Running")").replace(task(R"("Running")").find(R"("task_metadata":"")"), 18, R"("task_metadata":{})")),
      R"({"subtype":"tasks_update","stats":{"total":3.0,"pending":0,"running":0,"completed":0,"failed":0},"tasks":[]})",
      R"({"subtype":"tasks_update","stats":{"total":-1,"pending":0,"running":0,"completed":0,"failed":0},"tasks":[]})",
      R"({"subtype":"tasks_update","stats":[4,1],"tasks":[]})",
      R"({"subtype":"tasks_complete","stats":{"total":1,"completed":1,"failed":0,"success_rate":1},"failed_tasks":[{"id":"x"}]})",
  };
  for (const auto& text : bad) {
    EXPECT_FALSE(task_event_from_json(Json::parse(text))) << text;
  }
  auto missing = task_event_from_json(Json::parse(R"({"task_id":"t1"})"));
  EXPECT_EQ(missing.error().message(), "missing field `subtype`");
}

TEST(TaskNotificationTest, SortsByIdBytesAndKeepsTies) {
  std::vector<TaskInfo> tasks;
  for (const char* id : {"t10", "t2", "t1", "ab", "a", "t1", "\xC3\xA9"}) {
    TaskInfo t;
    t.id = id;
    // The name records the insertion position, which tells the two `t1` entries apart: 2 must stay
    // before 5.
    t.task_name = std::to_string(tasks.size());
    tasks.push_back(t);
  }
  sort_tasks_by_id(tasks);
  std::vector<std::string> order;
  for (const auto& t : tasks) {
    order.push_back(t.id + "/" + t.task_name);
  }
  // Bytes compare as unsigned, so 0xC3 sorts after the ASCII letters; `t10` precedes `t2` because
  // `1` is below `2`.
  EXPECT_EQ(order, (std::vector<std::string>{"a/4", "ab/3", "t1/2", "t1/5", "t10/0", "t2/1", "\xC3\xA9/6"}));
}

}  // namespace
}  // namespace tovan::cli_session
