/*
 * Checks which waiting tool calls the approval operation lets run, refuses or puts to the user.
 * Each test builds an agent in a given mode, hands the operation a conversation and reads the
 * decision from the returned edits: a `tovan.executable` mark on the request, followed by a
 * confirmation message when the user has to be asked. Stored permission levels live in one manager
 * in a temporary folder, which the test and the agents share, so either side sees what the other
 * stored. The last test calls the function that collects a turn's tool traffic directly, without
 * an agent.
 */
#include <tovan/agent/agent.hpp>

#include <tovan/agent_state_machine/ops_tool_approval.hpp>
#include <tovan/agent_state_machine/pending_tool_state.hpp>

#include <algorithm>

#include <tovan/log_capture/log_capture.hpp>
#include <tovan/os/temp_file.hpp>
#include <tovan/permission/permission_inspector.hpp>
#include <tovan/permission/permission_manager.hpp>
#include <tovan/state_machine_session/tool_confirmation.hpp>

#include "ops_test_support.hpp"

namespace tovan::agent_state_machine::testing {
namespace {

using conversation::Permission;
using permission::InspectionAction;
using permission::PermissionLevel;

// Answers every request with one fixed verdict, as a scanner would.
class FixedInspector : public permission::ToolInspector {
public:
  // The optional finding id is copied into each result, which lets a test look for it in the log.
  FixedInspector(std::string name, InspectionAction action, std::optional<std::string> finding = std::nullopt)
      : name_(std::move(name)), action_(std::move(action)), finding_(std::move(finding)) {}
  [[nodiscard]] std::string_view name() const override { return name_; }
  provider::Task<Result<std::vector<permission::InspectionResult>>> inspect(
      std::string, std::span<const conversation::ToolRequest> requests, std::span<const conversation::Message>,
      permission::TovanMode) override {
    std::vector<permission::InspectionResult> out;
    for (const auto& r : requests) {
      // Records which requests reached the inspector. The list grows over successive runs and is
      // never reset.
      inspected.push_back(r.id);
      permission::InspectionResult result;
      result.tool_request_id = r.id;
      result.action = action_;
      result.inspector_name = name_;
      result.finding_id = finding_;
      out.push_back(result);
      out.push_back(result);  // listed twice: only the first counts
      out.back().action = InspectionAction::require_approval("second verdict");
    }
    co_return out;
  }
  [[nodiscard]] bool is_enabled() const override { return true; }

  std::vector<std::string> inspected;

private:
  std::string name_;
  InspectionAction action_;
  std::optional<std::string> finding_;
};

// Stored as the front end's answer is.
using ::tovan::state_machine_session::tool_confirmation_answer;

// Builds the question as it stands in the conversation once it has been asked, so that a test can
// start from a call that is waiting for its answer.
conversation::Message confirmation_asked(const std::string& id, const std::string& tool) {
  return conversation::Message::assistant().with_content(
      conversation::ActionRequired{conversation::ToolConfirmation{id, tool, Json::object(), std::nullopt}});
}

// Replaces the request's whole metadata, so a request made this way carries exactly one mark.
conversation::ToolRequest marked(conversation::ToolRequest request, std::string_view key, bool value) {
  request.tool_meta = Json::object({{std::string(key), value}});
  return request;
}

// Gives nothing when the edit is of another kind or concerns another request. Comparing with
// `false` therefore passes only for a mark that was really set to false, not for one that is
// absent.
std::optional<bool> mark_of(const sm::ConversationEdit& edit, const std::string& id) {
  const auto* set = std::get_if<sm::edit::SetToolRequestMetadata>(&edit);
  if (!set || set->tool_request_id != id) {
    return std::nullopt;
  }
  // The edit must set the one key and nothing beside it.
  EXPECT_EQ(set->value.size(), 1u);
  return set->value.at("tovan.executable").get<bool>();
}

// Returns null unless the edit appends a message whose single item is a tool confirmation. The
// pointer leads into the edit, so the vector holding the edits must stay alive while it is used.
const conversation::ToolConfirmation* confirmation_in(const sm::ConversationEdit& edit) {
  const auto* append = std::get_if<sm::edit::Append>(&edit);
  if (!append || append->message.content.size() != 1) {
    return nullptr;
  }
  const auto* action = std::get_if<conversation::ActionRequired>(&append->message.content[0]);
  return action ? std::get_if<conversation::ToolConfirmation>(&action->data) : nullptr;
}

class ToolApprovalTest : public OpsFixture {
protected:
  // Each call replaces the fixture's agent, but all of them use the same permission inspector and
  // through it the same stored levels. Any extra inspectors are placed ahead of the permission
  // inspector.
  std::shared_ptr<sm::Operation> make(provider::TovanMode mode,
                                      std::vector<std::shared_ptr<permission::ToolInspector>> extra = {},
                                      bool with_permission_inspector = true) {
    agent::AgentOptions options;
    options.session_naming_disabled = true;
    options.mode = mode;
    options.inspectors = std::move(extra);
    if (with_permission_inspector) {
      options.inspectors.push_back(inspector);
    }
    agent = agent::Agent::create(std::move(options));
    return make_tool_approval_operation(agent);
  }

  // A turn in which the model asked for these calls.
  static sm::Conversation turn_with(std::vector<conversation::ToolRequest> requests) {
    // A finished earlier turn comes before the kickoff message "do it", so the operation has to
    // find where the current turn starts.
    sm::Conversation c{user_text("earlier"), assistant_text("done"), user_text("do it", "kick")};
    conversation::Message call = conversation::Message::assistant().with_text("calling");
    // All requests go into one assistant message in the given order, which is the order the
    // decisions are expected in.
    for (auto& r : requests) {
      call = std::move(call).with_content(std::move(r));
    }
    c.push_back(std::move(call));
    return c;
  }

  // Declared before the manager that stores its data there, so the folder is created first and
  // removed last.
  os::TempFolder folder = os::TempFolder::create().value();
  std::shared_ptr<permission::PermissionManager> permissions =
      permission::PermissionManager::create(folder.path()).value();
  std::shared_ptr<permission::PermissionInspector> inspector = std::make_shared<permission::PermissionInspector>(
      permissions, std::make_shared<permission::ProviderSlot>(), nullptr);
  std::shared_ptr<agent::Agent> agent;
};

// Each call yields two edits, its mark and then its question: entries 0 and 1 belong to "a",
// entries 2 and 3 to "b".
TEST_F(ToolApprovalTest, ApproveModeAsksForEachCallInRequestOrder) {
  auto op = make(provider::TovanMode::Approve);
  auto result = run(*op, turn_with({tool_request("a", "dev__write", Json{{"path", "x"}}), tool_request("b", "dev__rm")}));
  ASSERT_TRUE(result && *result);
  EXPECT_FALSE((*result)->ends_turn);
  auto e = edits(**result);
  ASSERT_EQ(e.size(), 4u);
  // The call is marked as not executable before the question is put, so it cannot count as
  // approved while the answer is outstanding.
  EXPECT_EQ(mark_of(e[0], "a"), false);
  const auto* ask_a = confirmation_in(e[1]);
  ASSERT_NE(ask_a, nullptr);
  EXPECT_EQ(ask_a->id, "a");
  EXPECT_EQ(ask_a->tool_name, "dev__write");
  EXPECT_EQ(ask_a->arguments, (Json{{"path", "x"}}));
  // No inspector gave a reason here, so the question has no prompt text; the security test below
  // covers the case where one does.
  EXPECT_FALSE(ask_a->prompt);
  const auto& shown_to = std::get<sm::edit::Append>(e[1]).message;
  EXPECT_EQ(shown_to.role, conversation::Role::Assistant);
  // The question is meant for the user and is kept out of what the model sees.
  EXPECT_TRUE(shown_to.metadata.user_visible);
  EXPECT_FALSE(shown_to.metadata.agent_visible);
  EXPECT_EQ(mark_of(e[2], "b"), false);
  ASSERT_NE(confirmation_in(e[3]), nullptr);
  EXPECT_EQ(confirmation_in(e[3])->id, "b");
  EXPECT_EQ(confirmation_in(e[3])->arguments, Json::object());
  // The step application shows the requests; the operation emits nothing itself.
  EXPECT_TRUE(shown().empty());
}

TEST_F(ToolApprovalTest, ModeDecidesWithoutAsking) {
  // Auto approves: an unmarked request is simply executed, so there is nothing to record.
  auto auto_op = make(provider::TovanMode::Auto);
  auto approved = run(*auto_op, turn_with({tool_request("a", "dev__write")}));
  ASSERT_TRUE(approved);
  EXPECT_FALSE(*approved);

  // Chat never decides anything, however many calls wait.
  auto chat = make(provider::TovanMode::Chat);
  auto skipped = run(*chat, turn_with({tool_request("a", "dev__write")}));
  ASSERT_TRUE(skipped);
  EXPECT_FALSE(*skipped);

  // A stored never_allow refuses the call: marked false, no question.
  ASSERT_TRUE(permissions->update_permission(permission::kUserCategory, "dev__rm", PermissionLevel::NeverAllow));
  auto approve = make(provider::TovanMode::Approve);
  auto denied = run(*approve, turn_with({tool_request("b", "dev__rm")}));
  ASSERT_TRUE(denied && *denied);
  auto e = edits(**denied);
  ASSERT_EQ(e.size(), 1u);
  // A refusal has the same false mark as an open question. What tells them apart is the
  // confirmation message, which is missing here because only one edit came back.
  EXPECT_EQ(mark_of(e[0], "b"), false);
}

TEST_F(ToolApprovalTest, AnswersBecomeMarksAndLastingAnswersAreStored) {
  auto op = make(provider::TovanMode::Approve);
  // Builds the turn as it stands once the user has replied: the request, the question about it,
  // then the answer.
  auto answered = [](conversation::ToolRequest request, Permission answer) {
    auto c = turn_with({std::move(request)});
    c.push_back(confirmation_asked("a", "dev__write"));
    c.push_back(tool_confirmation_answer("a", answer));
    return c;
  };
  // `current` is the mark the request already has. An expected mark is given only where the answer
  // changes it; where the mark already fits, no edit is due.
  struct Case {
    std::optional<bool> current;
    Permission answer;
    std::optional<bool> expected_mark;  // none: no item
    std::optional<PermissionLevel> stored;
  };
  // Allowing a call marked false turns the mark to true, while allowing one that is already true
  // changes nothing. Denying an unmarked call writes false, since without a mark it would count as
  // executable. Cancelling a call marked false leaves it as it is.
  const std::vector<Case> cases = {
      {false, Permission::AllowOnce, true, std::nullopt},
      {true, Permission::AllowOnce, std::nullopt, std::nullopt},
      {std::nullopt, Permission::DenyOnce, false, std::nullopt},
      {false, Permission::Cancel, std::nullopt, std::nullopt},
      {false, Permission::AlwaysDeny, std::nullopt, PermissionLevel::NeverAllow},
      {false, Permission::AlwaysAllow, true, PermissionLevel::AlwaysAllow},
      // Already approved: the lasting answer was stored when it was first given.
      {true, Permission::AlwaysAllow, std::nullopt, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    // Puts the stored level back for each row. Without this, the `AlwaysAllow` stored by the sixth
    // row would still be there in the seventh, which expects the level to be untouched.
    ASSERT_TRUE(permissions->update_permission(permission::kUserCategory, "dev__write", PermissionLevel::AskBefore));
    auto request = tool_request("a", "dev__write");
    // A row without a current mark leaves the request's metadata unset, which is not the same as a
    // false mark.
    if (c.current) {
      request = marked(std::move(request), "tovan.executable", *c.current);
    }
    auto result = run(*op, answered(std::move(request), c.answer));
    ASSERT_TRUE(result);
    if (c.expected_mark) {
      ASSERT_TRUE(*result);
      auto e = edits(**result);
      ASSERT_EQ(e.size(), 1u);
      EXPECT_EQ(mark_of(e[0], "a"), *c.expected_mark);
    } else {
      // An empty step does not mean that nothing happened: `AlwaysDeny` on a call already marked
      // false returns no edit and still stores `NeverAllow`.
      EXPECT_FALSE(*result);
    }
    // Rows without a stored level expect the `AskBefore` set at the start of the row, so a
    // one-time answer that was stored by mistake would fail here.
    EXPECT_EQ(permissions->get_permission(permission::kUserCategory, "dev__write"),
              c.stored.value_or(PermissionLevel::AskBefore));
  }
}

TEST_F(ToolApprovalTest, WithoutThePermissionInspectorCallsRunUnmarked) {
  // The scanner still looks at the calls, but only the permission rules decide.
  auto scanner = std::make_shared<FixedInspector>("security", InspectionAction::deny());
  // The last argument leaves the permission inspector out, so the scanner is the only one passed
  // in.
  auto op = make(provider::TovanMode::Approve, {scanner}, false);
  auto result = run(*op, turn_with({tool_request("a", "dev__write")}));
  ASSERT_TRUE(result);
  // Even a deny verdict from the scanner gives no edit, so the call stays unmarked.
  EXPECT_FALSE(*result);
  // Shows that the scanner was really run, and once for the call, so the empty step above is not
  // due to inspection having been skipped.
  EXPECT_EQ(scanner->inspected, std::vector<std::string>{"a"});
}

TEST_F(ToolApprovalTest, UnparsedCallsAndExternalCallsAreNeverInspected) {
  auto scanner = std::make_shared<FixedInspector>("security", InspectionAction::allow());
  auto op = make(provider::TovanMode::Approve, {scanner});
  // The request holds an error in place of the parsed call, so it has an id but no tool name or
  // arguments.
  conversation::ToolRequest broken{"bad", std::unexpected(conversation::ErrorData{}), std::nullopt, std::nullopt};
  // Each of the three calls is passed over for its own reason: it did not parse, it is dispatched
  // externally, or it already has a mark.
  auto c = turn_with({broken, marked(tool_request("ext", "dev__write"), "tovan.external_dispatch", true),
                      marked(tool_request("refused", "dev__write"), "tovan.executable", false)});
  auto none = run(*op, c);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_TRUE(scanner->inspected.empty());

  // An answer for the unparsed call still decides it, without touching stored levels.
  c.push_back(tool_confirmation_answer("bad", Permission::AlwaysAllow));
  auto decided = run(*op, c);
  ASSERT_TRUE(decided && *decided);
  auto e = edits(**decided);
  ASSERT_EQ(e.size(), 1u);
  // The lasting answer approves this one call. With no parsed call there is no tool name to store
  // a level under, so the table stays empty.
  EXPECT_EQ(mark_of(e[0], "bad"), true);
  EXPECT_TRUE(permissions->table().empty());
}

TEST_F(ToolApprovalTest, FirstInspectorVerdictGivesThePromptAndTheSecurityLog) {
  auto& logs = tovan::log_capture::LogCapture::get();
  (void)logs.take();
  auto scanner = std::make_shared<FixedInspector>(
      "security", InspectionAction::require_approval("This call reads your keys"), "finding-7");
  // Auto mode alone would let the call run without a question, as shown above. Here the scanner's
  // verdict makes the operation ask all the same.
  auto op = make(provider::TovanMode::Auto, {scanner});
  auto result = run(*op, turn_with({tool_request("a", "dev__shell")}));
  ASSERT_TRUE(result && *result);
  auto e = edits(**result);
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(mark_of(e[0], "a"), false);
  ASSERT_NE(confirmation_in(e[1]), nullptr);
  // The text is that of the first result. The inspector also returned "second verdict" for the
  // same request, and that must not replace it.
  EXPECT_EQ(confirmation_in(e[1])->prompt, "This call reads your keys");

  auto lines = logs.take();
  auto security = std::ranges::count_if(lines, [](const std::string& l) {
    return l.find("security finding: approval requested") != std::string::npos;
  });
  // Two results were returned for the request, but only one finding may be logged.
  EXPECT_EQ(security, 1);
  auto line = std::ranges::find_if(lines, [](const std::string& l) {
    return l.find("security finding: approval requested") != std::string::npos;
  });
  ASSERT_NE(line, lines.end());
  EXPECT_NE(line->find("security.finding_id=finding-7"), std::string::npos) << *line;
  EXPECT_NE(line->find("tool.request_id=a"), std::string::npos) << *line;
  EXPECT_NE(line->find("security.event_type=approval_request"), std::string::npos) << *line;
}

TEST_F(ToolApprovalTest, OnlyOpenAdvertisedRequestsOfTheTurnCount) {
  auto op = make(provider::TovanMode::Approve);
  // The kickoff is missing: a user message that only carries tool results is no prompt.
  sm::Conversation no_prompt{conversation::Message::assistant().with_content(tool_request("a", "dev__write")), tool_result("a")};
  // The conversation has a user message, but it carries only a tool result, so the search for a
  // kickoff message ends in an error.
  auto missing = run(*op, no_prompt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "state machine conversation has no kickoff message");

  // Answered, already waiting, or not among the tools the model call offered.
  auto c = turn_with({tool_request("done", "dev__write"), tool_request("waiting", "dev__write")});
  c.push_back(tool_result("done"));
  c.push_back(confirmation_asked("waiting", "dev__write"));
  conversation::Message offered = conversation::Message::assistant().with_content(tool_request("unoffered", "dev__write"));
  offered.metadata.inference = conversation::InferenceMetadata{"p", "m", std::nullopt, std::nullopt};
  // The model call offered only `dev__read`, while the request is for `dev__write`, so it is left
  // out. Messages without this list, such as those from `turn_with`, are not filtered by it.
  offered.metadata.operations = std::map<std::string, Json>{{"llm", Json{{"advertised_tools", {"dev__read"}}}}};
  c.push_back(offered);
  auto result = run(*op, c);
  ASSERT_TRUE(result);
  EXPECT_FALSE(*result);

  // Requests before the kickoff message belong to an earlier turn.
  sm::Conversation earlier{user_text("before"), conversation::Message::assistant().with_content(tool_request("old", "dev__write")),
                           user_text("now")};
  // The only request stands before "now", the latest prompt, so the current turn has nothing to
  // decide.
  auto old = run(*op, earlier);
  ASSERT_TRUE(old);
  EXPECT_FALSE(*old);
}

// Feeds in one turn with an offered and an unoffered call, a result, a question and two answers,
// and checks where each of them ends up.
TEST(PendingToolState, CollectsTheTurnsToolTraffic) {
  conversation::Message offered = conversation::Message::assistant()
                        .with_content(tool_request("a", "dev__read"))
                        .with_content(tool_request("b", "dev__write"));
  offered.metadata.inference = conversation::InferenceMetadata{"p", "m", std::nullopt, std::nullopt};
  offered.metadata.operations = std::map<std::string, Json>{{"llm", Json{{"advertised_tools", {"dev__read"}}}}};
  std::vector<conversation::Message> turn{user_text("go"), offered, tool_result("a"), confirmation_asked("b", "dev__write"),
                            tool_confirmation_answer("b", Permission::DenyOnce),
                            tool_confirmation_answer("b", Permission::AllowOnce)};
  auto state = pending_tool_state(turn);
  // "b" was not among the advertised tools and is dropped from the requests, although its question
  // and answers are still collected below.
  ASSERT_EQ(state.requests.size(), 1u);
  EXPECT_EQ(state.requests[0].id, "a");
  // "a" is listed as answered but also stays among the requests, so a caller has to compare the
  // two to find the open ones.
  EXPECT_TRUE(state.responded_ids.contains("a"));
  EXPECT_TRUE(state.confirmation_requested_ids.contains("b"));
  ASSERT_TRUE(state.confirmation_responses.contains("b"));
  // "b" was first denied and then allowed; the later answer replaces the earlier one.
  EXPECT_EQ(state.confirmation_responses.at("b"), Permission::AllowOnce);
}

}  // namespace
}  // namespace tovan::agent_state_machine::testing
