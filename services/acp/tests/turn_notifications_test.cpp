// What a running tool's notifications and a message's usage become for the client.
#include <gtest/gtest.h>

#include <tovan/acp/turn_notifications.hpp>
#include <tovan/json/json.hpp>

#include "parsed_json.hpp"

namespace tovan::acp::server {
namespace {

using testing::parse;

// Checks how a running tool's notifications and a message's token usage are turned into the JSON
// shown to the client. The first test feeds method names and parameters through
// tool_notification() and expects either one exact text or nothing. The second does the same for
// message_usage_value(), once with several figures set and once with none.
TEST(ToolNotifications, KindsTheClientIsShownOthersDropped) {
  struct Case {
    const char* method;
    std::optional<const char*> params;
    std::optional<const char*> expected;
  };
  // Shell output is read into known fields and written again, so extra keys vanish and the order
  // is fixed. Parameters may also be an array in the order chunks, sequence, truncated, and a
  // stream may be an object with its name as key. One unreadable chunk, or a missing field, drops
  // the whole notification. A platform event passes even without parameters, which are then
  // written as null, but method names must match in case.
  const Case cases[] = {
      {"notifications/progress", R"({"progressToken":1,"progress":2})",
       R"({"type":"progress","params":{"progressToken":1,"progress":2}})"},
      {"notifications/message", R"({"level":"info","logger":"l","data":"d"})",
       R"({"type":"message","params":{"level":"info","logger":"l","data":"d"}})"},
      {"tovan/developer_shell_output",
       R"({"chunks":[{"output":"hi","stream":"stdout","x":1}],"sequence":3,"truncated":false,"extra":1})",
       R"({"type":"live_output","params":{"sequence":3,"chunks":[{"stream":"stdout","output":"hi"}],"truncated":false}})"},
      {"tovan/developer_shell_output", R"([[],4,true])",
       R"({"type":"live_output","params":{"sequence":4,"chunks":[],"truncated":true}})"},
      {"tovan/developer_shell_output", R"({"chunks":[{"stream":{"stderr":null},"output":"e"}],"sequence":5,"truncated":false})",
       R"({"type":"live_output","params":{"sequence":5,"chunks":[{"stream":"stderr","output":"e"}],"truncated":false}})"},
      {"tovan/developer_shell_output",
       R"({"chunks":[{"stream":"stdout","output":"a"},{"stream":"Stdout","output":"b"}],"sequence":6,"truncated":false})",
       std::nullopt},
      {"tovan/developer_shell_output", R"({"chunks":[{"stream":null,"output":"a"}],"sequence":7,"truncated":false})",
       std::nullopt},
      {"tovan/developer_shell_output", R"({"chunks":[],"sequence":3})", std::nullopt},
      {"tovan/developer_shell_output", std::nullopt, std::nullopt},
      {"platform_event", std::nullopt, R"({"type":"platform_event","params":null})"},
      {"platform_event", R"({"k":"v"})", R"({"type":"platform_event","params":{"k":"v"}})"},
      {"Platform_event", R"({})", std::nullopt},
      {"notifications/resources/updated", R"({"uri":"x"})", std::nullopt},
      {"custom/other", R"({})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    mcp::Notification n{c.method, c.params ? std::optional<Json>(parse(*c.params)) : std::nullopt};
    auto got = tool_notification(n);
    if (!c.expected) {
      // The streamed text is evaluated only when the expectation fails, which is when got holds a
      // value to write.
      EXPECT_FALSE(got) << json::write(*got);
      continue;
    }
    ASSERT_TRUE(got);
    // Comparing written text instead of parsed values makes the order of the keys part of the
    // check.
    EXPECT_EQ(json::write(*got), *c.expected);
  }
}

TEST(ToolNotifications, MessageUsageWritesTheFiguresItHasInOrder) {
  conversation::MessageUsage usage;
  usage.input_tokens = 10;
  usage.output_tokens = 5;
  usage.total_tokens = 15;
  usage.cost = 0.25;
  usage.cost_source = conversation::CostSource::Estimated;
  usage.elapsed_ms = 40;
  EXPECT_EQ(json::write(message_usage_value(usage)),
            R"({"inputTokens":10,"outputTokens":5,"totalTokens":15,"cost":0.25,"costSource":"estimated","elapsedMs":40,)"
            R"("isCompaction":false})");
  // Figures that were not set are left out rather than written as null or zero, while the
  // compaction flag is written even for an empty usage.
  EXPECT_EQ(json::write(message_usage_value({})), R"({"isCompaction":false})");
}

}  // namespace
}  // namespace tovan::acp::server
