/*
 * Checks how RepetitionInspector counts a run of identical tool calls and denies those beyond its
 * limit. The tests build batches of requests, run inspect to completion and compare the ids of the
 * denied calls. The inspector remembers its current run between inspect calls, so the order of
 * batches matters and a test starts from a fresh instance. Two calls are identical when both the
 * tool name and the arguments match.
 */
#include "tovan/tool_pipeline/repetition_inspector.hpp"

#include <gtest/gtest.h>

#include "tovan/loopback/run_task.hpp"

namespace tovan::tool_pipeline {
namespace {

using conversation::CallToolRequestParams;
using conversation::Json;
using conversation::ToolRequest;

// The default is an empty object, which the inspector tells apart from having no arguments; pass
// std::nullopt for the latter.
ToolRequest call(std::string id, std::string tool, std::optional<Json> args = Json::object()) {
  CallToolRequestParams p;
  p.name = std::move(tool);
  p.arguments = std::move(args);
  return ToolRequest{.id = std::move(id), .tool_call = p, .metadata = {}, .tool_meta = {}};
}

// Builds a request whose tool_call holds an error in place of parameters, so there is no tool name
// or argument to compare.
ToolRequest unreadable(std::string id) {
  return ToolRequest{.id = std::move(id),
                     .tool_call = std::unexpected(conversation::ErrorData{-32602, "bad", {}}),
                     .metadata = {},
                     .tool_meta = {}};
}

// Runs one batch and returns the refused ids in verdict order. Allowed calls must produce no
// verdict at all, since anything other than a denial fails the check in the loop.
std::vector<std::string> denied(RepetitionInspector& inspector, const std::vector<ToolRequest>& batch) {
  auto verdicts = loopback::run_task(inspector.inspect("s", batch, {}, provider::TovanMode::Auto));
  std::vector<std::string> ids;
  for (const auto& v : verdicts.value()) {
    EXPECT_EQ(v.action.kind, permission::InspectionAction::Kind::Deny);
    EXPECT_EQ(v.inspector_name, "repetition");
    EXPECT_EQ(v.finding_id, "REP-001");
    EXPECT_FLOAT_EQ(v.confidence, 1.0f);
    ids.push_back(v.tool_request_id);
  }
  return ids;
}

TEST(RepetitionInspector, WithoutALimitNothingIsEverRefused) {
  // Default construction means no limit. That is not the same as a limit of 0, which refuses the
  // first repetition.
  RepetitionInspector inspector;
  std::vector<ToolRequest> batch;
  for (int i = 0; i < 50; ++i) {
    batch.push_back(call("c" + std::to_string(i), "dev__shell", Json{{"cmd", "ls"}}));
  }
  EXPECT_TRUE(denied(inspector, batch).empty());
}

TEST(RepetitionInspector, LimitCountsConsecutiveIdenticalCallsAcrossBatches) {
  RepetitionInspector inspector(3);
  Json a{{"cmd", "ls"}};
  // A call is refused when its place in the run exceeds the limit. With a limit of 3 the third
  // call still passes, and the fourth, sent in a later batch, is refused because 4 > 3.
  EXPECT_TRUE(denied(inspector, {call("1", "t", a), call("2", "t", a), call("3", "t", a)}).empty());
  EXPECT_EQ(denied(inspector, {call("4", "t", a)}), std::vector<std::string>{"4"});
  // The count goes on growing after a refusal.
  EXPECT_EQ(denied(inspector, {call("5", "t", a)}), std::vector<std::string>{"5"});
  // A different call resets the run; the same call then starts at 1.
  EXPECT_TRUE(denied(inspector, {call("6", "other", a), call("7", "t", a)}).empty());
}

TEST(RepetitionInspector, EveryExcessCallInABatchGetsItsOwnVerdictWithTheToolName) {
  RepetitionInspector inspector(2);
  Json a{{"x", 1}};
  // The calls count 1, 2, 3, 4 against a limit of 2, so the third and fourth are each refused.
  auto batch = std::vector{call("1", "t", a), call("2", "t", a), call("3", "t", a), call("4", "t", a)};
  auto verdicts = loopback::run_task(inspector.inspect("s", batch, {}, provider::TovanMode::Auto)).value();
  ASSERT_EQ(verdicts.size(), 2u);
  EXPECT_EQ(verdicts[0].tool_request_id, "3");
  EXPECT_EQ(verdicts[1].tool_request_id, "4");
  EXPECT_EQ(verdicts[0].reason, "Tool 't' has exceeded maximum repetitions");
}

TEST(RepetitionInspector, IdentityOfArguments) {
  struct Case {
    const char* what;
    std::optional<Json> first;
    std::optional<Json> second;
    bool identical;
  };
  const std::vector<Case> cases = {
      {"key order ignored", Json::parse(R"({"a":1,"b":2})"), Json::parse(R"({"b":2,"a":1})"), true},
      {"integer and float differ", Json::parse(R"({"n":1})"), Json::parse(R"({"n":1.0})"), false},
      {"no arguments and empty object differ", std::nullopt, Json::object(), false},
      {"two calls without arguments", std::nullopt, std::nullopt, true},
      {"nested arrays in order", Json::parse(R"({"a":[1,[2,3]]})"), Json::parse(R"({"a":[1,[3,2]]})"), false},
  };
  for (const auto& c : cases) {
    RepetitionInspector inspector(0);  // refuses the first repetition
    // Even a limit of 0 lets the first call of a run through, so a refusal here can only mean that
    // the second call was taken as a repeat of the first.
    auto ids = denied(inspector, {call("1", "t", c.first), call("2", "t", c.second)});
    EXPECT_EQ(!ids.empty(), c.identical) << c.what;
  }
  RepetitionInspector inspector(0);
  EXPECT_TRUE(denied(inspector, {call("1", "a", Json::object()), call("2", "b", Json::object())}).empty())
      << "same arguments under another tool name";
}

TEST(RepetitionInspector, AnUnreadableCallIsSkippedAndDoesNotBreakARun) {
  RepetitionInspector inspector(1);
  Json a{{"x", 1}};
  // Calls 1 and 3 form a run of two, which is over the limit of 1. If the unreadable call reset
  // the run, 3 would count as 1 and pass. The unreadable call gets no verdict itself.
  EXPECT_EQ(denied(inspector, {call("1", "t", a), unreadable("2"), call("3", "t", a)}),
            std::vector<std::string>{"3"});
}

}  // namespace
}  // namespace tovan::tool_pipeline
