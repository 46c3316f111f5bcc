// manage_schedule: its listed definition, the factory that needs a scheduler, and the
// answers to calls that are refused before any scheduler operation.
#include <fstream>

#include <gtest/gtest.h>

#include "tovan/async/runtime.hpp"
#include "tovan/os/temp_file.hpp"
#include "tovan/schedule_tool/schedule_tool.hpp"
#include "tovan/scheduler/scheduler.hpp"
#include "tovan/session/session_manager.hpp"

namespace tovan::schedule_tool {
namespace {

// Pins down the tool from three sides: the definition it lists, the text and error flag of its
// answers, and what the factory makes of an empty context. The call test runs on a fixture with a
// scheduler and a session store in a temporary folder. Each call goes through a fresh client, so
// what lasts between calls sits in the shared scheduler, sessions and folder. Expected answers are
// compared whole, so a change of wording fails here just as a change of behaviour does.
TEST(ScheduleToolTest, TheDefinitionAsListed) {
  const auto tool = manage_schedule_tool();
  EXPECT_EQ(tool.name, "manage_schedule");
  ASSERT_TRUE(tool.description);
  // The length stands in for the whole text: an edit that adds or drops a byte fails here, and the
  // ending below includes its final newline.
  EXPECT_EQ(tool.description->size(), 609u);
  EXPECT_TRUE(tool.description->ends_with("- \"session_content\": Get the full content (messages) of a specific session\n"));
  const auto& schema = tool.value["inputSchema"];
  // Comparing the dumps makes key order count as well as values, so the two places that hold the
  // schema must agree exactly.
  EXPECT_EQ(schema.dump(), tool.input_schema.dump());
  std::vector<std::string> keys;
  for (const auto& [k, v] : schema.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"type", "required", "properties"}));
  // The type is checked apart from the value because a JSON comparison with 50 would also accept
  // 50.0.
  EXPECT_TRUE(schema["properties"]["limit"]["default"].is_number_integer());
  EXPECT_EQ(schema["properties"]["limit"]["default"], 50);
  EXPECT_EQ(schema["properties"]["action"]["enum"].size(), 10u);
  EXPECT_FALSE(schema.contains("additionalProperties"));
  EXPECT_EQ(tool.value["annotations"].dump(),
            R"({"title":"Manage scheduled recipes","readOnlyHint":false,"destructiveHint":true,"idempotentHint":false,"openWorldHint":false})");
}

class ScheduleToolCalls : public ::testing::Test {
protected:
  // The members' own initializers have run by now, so the folder and the runtime are ready for use
  // here.
  ScheduleToolCalls() {
    sessions = std::make_shared<session::SessionManager>(session::SessionStorage::create(folder.path()).value());
    scheduler::SchedulerOptions options;
    options.fire = false;
    made = runtime.block_on(scheduler::Scheduler::create(folder.path() / "schedule.json", sessions, options)).value();
  }

  // A refusal must arrive as a normal result with is_error set; an unset flag reads as false. Only
  // the first content item is looked at.
  std::pair<std::string, bool> call(std::string name, std::optional<Json> args) {
    SchedulerClient client(made, sessions);
    auto result = runtime.block_on(client.call_tool({}, std::move(name), std::move(args), {})).value();
    return {result.content[0]["text"].get<std::string>(), result.is_error.value_or(false)};
  }

  // Members are destroyed in reverse order, so the fixture lets go of the scheduler and sessions
  // before the folder and the runtime they were made with.
  async::Runtime runtime;
  os::TempFolder folder = os::TempFolder::create().value();
  std::shared_ptr<session::SessionManager> sessions;
  std::shared_ptr<scheduler::Scheduler> made;
};

TEST_F(ScheduleToolCalls, RefusalsCarryTheirCodes) {
  // Empty args mean the call carries no arguments, which differs from an empty object.
  struct Case {
    std::string name;
    std::optional<Json> args;
    std::string text;
    bool error;
  };
  // The code depends on the action: a missing job_id gives -32603 for pause but -32602 for
  // run_now. A value of the wrong type, such as job_id 7, counts as missing. The list row comes
  // last, so its [] also shows that the refused create calls left no job behind.
  const Case cases[] = {
      {"Manage_Schedule", Json::object(), "Unknown tool: Manage_Schedule", true},
      {"manage_schedule", std::nullopt, "-32602: Missing 'action' parameter", true},
      {"manage_schedule", Json{{"action", 3}}, "-32602: Missing 'action' parameter", true},
      {"manage_schedule", Json{{"action", "LIST"}}, "-32603: Unknown action: LIST", true},
      {"manage_schedule", Json{{"action", "pause"}}, "-32603: Missing 'job_id' parameter", true},
      {"manage_schedule", Json{{"action", "run_now"}, {"job_id", 7}}, "-32602: Missing 'job_id' parameter", true},
      {"manage_schedule", Json{{"action", "pause"}, {"job_id", "nightly"}},
       "-32603: Failed to pause job: Job ID 'nightly' not found.", true},
      {"manage_schedule", Json{{"action", "create"}, {"cron_expression", "0 0 9 * * *"}},
       "-32602: Missing 'recipe_path' parameter", true},
      {"manage_schedule", Json{{"action", "create"}, {"recipe_path", "/nowhere.yaml"}, {"cron_expression", "x"}},
       "-32603: Cannot read recipe file", true},
      {"manage_schedule", Json{{"action", "session_content"}}, "-32603: Missing 'session_id' parameter", true},
      {"manage_schedule", Json{{"action", "sessions"}, {"job_id", "j"}, {"limit", -1}},
       "No sessions found for job 'j'", false},
      {"manage_schedule", Json{{"action", "inspect"}, {"job_id", "j"}},
       "-32603: Failed to inspect job: Job ID 'j' not found.", true},
      {"manage_schedule", Json{{"action", "list"}}, "Scheduled Jobs:\n[]", false},
  };
  for (const auto& c : cases) {
    auto [text, error] = call(c.name, c.args);
    EXPECT_EQ(text, c.text) << (c.args ? c.args->dump() : "none");
    EXPECT_EQ(error, c.error) << text;
  }
  // A folder is no recipe; an unusable expression comes back from the scheduler.
  std::ofstream(folder.path() / "r.yaml") << "title: t\ndescription: d\nprompt: p\n";
  // The expression "x" is unusable too, yet the answer is about the path, so the path is checked
  // first.
  EXPECT_EQ(call("manage_schedule", Json{{"action", "create"}, {"recipe_path", folder.path().string()}, {"cron_expression", "x"}}).first,
            "-32603: Recipe path must reference a regular file");
  // The read is bounded and checked before the recipe is.
  std::ofstream(folder.path() / "big.yaml") << std::string(1048577, '#');
  // The byte 0xff never occurs in UTF-8. The temporary stream closes at the end of the statement,
  // so the file is complete before the call reads it.
  std::ofstream(folder.path() / "bytes.yaml") << "title: \xff\n";
  // big.yaml holds 1048577 bytes, one more than the limit, and is plain ASCII, so only its size
  // can be the reason.
  for (const auto& [name, text] : {std::pair{"big.yaml", "-32603: Recipe file exceeds the 1048576 byte limit"},
                                   std::pair{"bytes.yaml", "-32603: Recipe file must be valid UTF-8"}}) {
    EXPECT_EQ(call("manage_schedule", Json{{"action", "create"}, {"recipe_path", (folder.path() / name).string()},
                                           {"cron_expression", "0 9 * * *"}})
                  .first,
              text);
  }
  // r.yaml passes the recipe checks, so the three-field expression is what gets refused.
  EXPECT_EQ(call("manage_schedule", Json{{"action", "create"}, {"recipe_path", (folder.path() / "r.yaml").string()},
                                               {"cron_expression", "0 9 *"}})
                .first,
            "-32603: Failed to create job: Invalid cron string: Invalid cron expression '0 9 *': expected 5 or 6 fields, got 3");
}

TEST(ScheduleToolFactory, NoSchedulerNoExtension) {
  // The empty answer means that no client was built.
  EXPECT_FALSE(scheduler_client_factory()(extension_manager::PlatformExtensionContext{}));
}

}  // namespace
}  // namespace tovan::schedule_tool
