/*
 * Pins how a finished command's output becomes a verdict, how a context is written as JSON, and
 * what happens when that writing fails. The tests call the functions on hand-made values, so no
 * process is started. Expected texts are compared in full, which makes the wording and the key
 * order part of the contract.
 */
#include <gtest/gtest.h>

#include <tovan/hooks/hook_output.hpp>

namespace tovan::hooks {
namespace {

// The rows show which signal wins. Exit code 2 denies even over an allow on stdout, a block
// decision denies under other codes too, and an allow counts only with exit code 0.
TEST(HookOutput, VerdictOfEachOutput) {
  using K = HookVerdict::Kind;
  struct Case {
    int code;
    // For exit code 2 the reason comes from stderr, trimmed; if that is blank, a fixed text takes
    // its place.
    std::string out;
    std::string err;
    bool delivered;
    K kind;
    std::string text;
  };
  const std::string zero_without = "the hook exited 0 without an allow or block decision on stdout";
  // The order of the checks shows where faults combine: invalid UTF-8 from a hook that also missed
  // its payload is reported as the missed payload, while a block decision stands even without
  // delivery.
  const Case cases[] = {
      {2, R"({"decision":"allow"})", "", true, K::Deny, "denied by plugin hook"},
      {2, "", "  no rm -rf \n", false, K::Deny, "no rm -rf"},
      {1, R"({"decision":"block"})", "", true, K::Deny, "denied by plugin hook"},
      {0, R"({"decision":"block","reason":"stay out"})", "", false, K::Deny, "stay out"},
      {0, R"({"decision":"block","reason":""})", "", true, K::Deny, "denied by plugin hook"},
      {1, R"({"decision":"allow"})", "", true, K::Failure, "the hook exited with status 1 and no usable decision"},
      {-1, "", "", true, K::Failure, "the hook exited with status -1 and no usable decision"},
      {0, " \n\t\xe2\x80\x83", "", true, K::Allow, ""},
      {0, R"( {"decision":"allow","extra":1} )", "", true, K::Allow, ""},
      {0, R"({"decision":"allow","reason":"fine"})", "", true, K::Allow, ""},
      {0, "ok", "", true, K::Failure, zero_without},
      {0, R"({"decision":"Allow"})", "", true, K::Failure, zero_without},
      {0, R"({"decision":"allow"} trailing)", "", true, K::Failure, zero_without},
      {0, R"({"decision":null})", "", true, K::Failure, zero_without},
      {0, R"({"decision":"allow","decision":"allow"})", "", true, K::Failure, zero_without},
      {0, R"({"decision":"block","reason":3})", "", true, K::Failure, zero_without},
      {0, "\xff", "", true, K::Failure, "the hook wrote invalid UTF-8 to stdout"},
      {0, "\xff", "", false, K::Failure, "the hook did not receive the request payload"},
      {0, "", "", false, K::Failure, "the hook did not receive the request payload"},
  };
  for (const auto& c : cases) {
    // The output struct takes stdout and stderr first and the code after them, unlike the order in
    // Case.
    HookCommandOutput out{c.out, c.err, c.code, c.delivered};
    auto v = interpret_hook_output(out);
    EXPECT_EQ(v.kind, c.kind) << c.out << " code " << c.code;
    EXPECT_EQ(v.text, c.text) << c.out << " code " << c.code;
  }
}

TEST(HookContext, SerializesInFieldOrder) {
  // With no matcher text the key is still written, as null.
  auto start = HookContext::make(HookEvent::SessionStart, "s1");
  EXPECT_EQ(serialize_context(start).value(), R"({"event":"SessionStart","session_id":"s1","matcher_context":null})");

  // The message doubles as matcher text when none has been set; the next check shows that one set
  // earlier is kept.
  auto prompt = HookContext::make(HookEvent::UserPromptSubmit, "s1").with_message("hi \"you\"");
  EXPECT_EQ(serialize_context(prompt).value(),
            R"({"event":"UserPromptSubmit","session_id":"s1","matcher_context":"hi \"you\"","message":"hi \"you\""})");
  auto kept = HookContext::make(HookEvent::UserPromptSubmit, "s1");
  kept.matcher_context = "m";
  EXPECT_EQ(std::move(kept).with_message("x").matcher_context, "m");

  // The middle value is `policy_evaluated`, which appears in the JSON below next to the denial's
  // reason and plugin.
  HookDecision refused{HookDenial{"no", "guard"}, true, HookCause::PolicyDenial};
  // with_tool also makes the tool name the matcher text, which is what a rule's pattern is then
  // searched in.
  auto result = HookContext::make(HookEvent::PreToolUseResult, "s1")
                    .with_tool("dev__shell", Json{{"command", "ls"}})
                    .with_tool_call_id("c1")
                    .with_decision(refused);
  EXPECT_EQ(serialize_context(result, true).value(),
            R"({"event":"PreToolUseResult","session_id":"s1","matcher_context":"dev__shell","tool_call_id":"c1",)"
            R"("tool_name":"dev__shell","tool_input":{"command":"ls"},"decision":"deny","policy_evaluated":true,)"
            R"("blocked_by":"guard","reason":"no","cause":"policy_denial"})");
  // Without a cause, no key; the plain writer never writes one.
  auto allowed = HookContext::make(HookEvent::PreToolUseResult, "s1").with_decision(HookDecision{});
  EXPECT_EQ(serialize_context(allowed, true).value(),
            R"({"event":"PreToolUseResult","session_id":"s1","matcher_context":null,"decision":"allow",)"
            R"("policy_evaluated":false})");
  // The same refused context as above, written without the cause flag.
  EXPECT_EQ(serialize_context(result).value().find("cause"), std::string::npos);

  auto broken = HookContext::make(HookEvent::Stop, "s1");
  // This byte is not valid UTF-8, so the context cannot be written as JSON and an error comes
  // back.
  broken.last_assistant_message = "\xff";
  EXPECT_FALSE(serialize_context(broken));
}

// One rule carries two actions that differ in their failure mode, so each expectation can be tied
// to the blocking one.
TEST(HookOutput, UnserializablePayloadRefusesOnlyForABlockingToolHook) {
  HookRule rule{"guard", "/g", {CommandAction{"a", std::chrono::seconds(1), OnFailure::Allow},
                                CommandAction{"b", std::chrono::seconds(1), OnFailure::Block}},
                std::nullopt};
  // The selection points into `rule`, which therefore has to stay in place for the whole test.
  std::vector<SelectedCommand> selected{{&rule, &rule.actions[0]}, {&rule, &rule.actions[1]}};
  auto d = payload_failure_verdict(selected, HookEvent::PreToolUse);
  ASSERT_TRUE(d.denial);
  EXPECT_EQ(d.denial->reason, "the hook payload could not be serialized");
  EXPECT_EQ(d.denial->blocked_by, "guard");
  EXPECT_EQ(d.cause, HookCause::HookFailure);
  EXPECT_FALSE(d.policy_evaluated);
  // The same selection under Stop does not refuse, and neither does the allowing action alone
  // under PreToolUse.
  EXPECT_FALSE(payload_failure_verdict(selected, HookEvent::Stop).denial);
  EXPECT_FALSE(payload_failure_verdict({selected[0]}, HookEvent::PreToolUse).denial);
}

}  // namespace
}  // namespace tovan::hooks
