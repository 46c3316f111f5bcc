/*
 * Checks how the inspector turns a batch of tool requests into verdicts from the mode, the stored
 * levels, the read-only annotations and, for what is left in smart_approve, a judge. The fixture
 * wires an inspector to a real store in a temporary folder and to a scripted judge, so tests set
 * up levels through the store, run a batch, and then look at the verdicts, at what the judge was
 * asked and at what the store has learned.
 */
#include "tovan/permission/permission_inspector.hpp"

#include <gtest/gtest.h>

#include "tovan/async/task.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/os/temp_file.hpp"

namespace tovan::permission {
namespace {

using conversation::CallToolRequestParams;
using conversation::ErrorData;
using conversation::ToolRequest;
using Kind = InspectionAction::Kind;
using L = PermissionLevel;

// Only fills the provider slot. Its stream ends in a server error, so a code path that did ask the
// model would get a failure, not a reply.
class NullProvider : public provider::Provider {
public:
  std::string_view get_name() const override { return "null"; }
  async::Task<provider::ProviderResult<provider::MessageStreamPtr>> stream(
      const provider::ModelConfig&, std::string, std::vector<conversation::Message>,
      std::vector<provider::ToolDefinition>) override {
    co_return std::unexpected(provider::ProviderError::server_error("unused"));
  }
};

// Gives back the preset answer whatever it is asked, and records its input. The session and
// provider are those of the latest call, while seen gathers request ids over all calls.
class ScriptedJudge : public ReadOnlyJudge {
public:
  async::Task<std::vector<std::string>> detect_read_only_tools(std::shared_ptr<provider::Provider> provider,
                                                                  std::string session_id,
                                                                  std::vector<ToolRequest> requests) override {
    ++calls;
    seen_session = session_id;
    seen_provider = provider.get();
    for (const auto& r : requests) seen.push_back(r.id);
    co_return answer;
  }
  int calls = 0;
  std::string seen_session;
  // Not owned; kept only to compare its address with the provider in the slot.
  const provider::Provider* seen_provider = nullptr;
  std::vector<std::string> seen;
  std::vector<std::string> answer;
};

// Builds a request whose call was read successfully. The second member can hold an error instead,
// which UnreadableToolCallsGetNoVerdict uses.
ToolRequest request(std::string id, std::string tool) {
  CallToolRequestParams p;
  p.name = std::move(tool);
  return ToolRequest{std::move(id), p, std::nullopt, std::nullopt};
}

class Inspector : public ::testing::Test {
protected:
  void SetUp() override {
    auto f = os::TempFolder::create();
    ASSERT_TRUE(f.has_value());
    // The folder is optional because creating it can fail, which a member initializer could not
    // report to the test.
    folder_.emplace(std::move(*f));
    store_ = *PermissionManager::create(folder_->path());
    slot_ = std::make_shared<ProviderSlot>();
    slot_->provider = std::make_shared<NullProvider>();
    judge_ = std::make_shared<ScriptedJudge>();
    // The inspector shares the store, slot and judge with the fixture, so a test can change them
    // after this point and the next inspection sees it.
    inspector_ = std::make_unique<PermissionInspector>(store_, slot_, judge_);
  }
  // Runs the coroutine to its end under the fixed session id s1. A failed inspection is recorded
  // as a test failure and gives an empty list, so callers should check the size before indexing.
  std::vector<InspectionResult> inspect(const std::vector<ToolRequest>& batch, TovanMode mode) {
    auto r = loopback::run_task(inspector_->inspect("s1", batch, {}, mode));
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::vector<InspectionResult>{};
  }
  // Declared first and so destroyed last, after the inspector and the store whose file lies in it.
  std::optional<os::TempFolder> folder_;
  std::shared_ptr<PermissionManager> store_;
  std::shared_ptr<ProviderSlot> slot_;
  std::shared_ptr<ScriptedJudge> judge_;
  std::unique_ptr<PermissionInspector> inspector_;
};

// Every mode against every stored user level, for a tool with no annotation and nothing
// learned: the verdict and its reason. (In smart_approve with no level the judge answers
// "not read-only".)
TEST_F(Inspector, ModesAndLevelsTable) {
  struct Case {
    TovanMode mode;
    std::optional<L> user;
    std::optional<Kind> want;  // nothing: no verdict at all
    const char* reason;
  };
  const Case cases[] = {
      {TovanMode::Auto, std::nullopt, Kind::Allow, "Auto mode - all tools approved"},
      {TovanMode::Auto, L::AlwaysAllow, Kind::Allow, "Auto mode - all tools approved"},
      {TovanMode::Auto, L::AskBefore, Kind::Allow, "Auto mode - all tools approved"},
      {TovanMode::Auto, L::NeverAllow, Kind::Allow, "Auto mode - all tools approved"},
      {TovanMode::Chat, std::nullopt, std::nullopt, ""},
      {TovanMode::Chat, L::AlwaysAllow, std::nullopt, ""},
      {TovanMode::Chat, L::AskBefore, std::nullopt, ""},
      {TovanMode::Chat, L::NeverAllow, std::nullopt, ""},
      {TovanMode::Approve, std::nullopt, Kind::RequireApproval, "Tool requires user approval"},
      {TovanMode::Approve, L::AlwaysAllow, Kind::Allow, "User permission allows this tool"},
      {TovanMode::Approve, L::AskBefore, Kind::RequireApproval, "Tool requires user approval"},
      {TovanMode::Approve, L::NeverAllow, Kind::Deny, "User permission denies this tool"},
      {TovanMode::SmartApprove, std::nullopt, Kind::RequireApproval, "Tool requires user approval"},
      {TovanMode::SmartApprove, L::AlwaysAllow, Kind::Allow, "User permission allows this tool"},
      {TovanMode::SmartApprove, L::AskBefore, Kind::RequireApproval, "Tool requires user approval"},
      {TovanMode::SmartApprove, L::NeverAllow, Kind::Deny, "User permission denies this tool"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own tool, ext__tool0 to ext__tool15, because the store lives through the
    // whole loop. With one shared name, a level set or learned in one case would decide the later
    // ones.
    const std::string tool = "ext__tool" + std::to_string(n++);
    if (c.user) {
      ASSERT_TRUE(store_->update_permission("user", tool, *c.user).has_value());
    }
    auto results = inspect({request("r", tool)}, c.mode);
    const std::string label = tool + " mode " + std::to_string(static_cast<int>(c.mode));
    // Chat mode gives an empty result list, not a Deny, even for a tool the user has denied.
    if (!c.want) {
      EXPECT_TRUE(results.empty()) << label;
      continue;
    }
    ASSERT_EQ(results.size(), 1u) << label;
    EXPECT_EQ(results[0].action.kind, *c.want) << label;
    EXPECT_EQ(results[0].action.message, std::nullopt) << label;
    EXPECT_EQ(results[0].reason, c.reason) << label;
    EXPECT_EQ(results[0].tool_request_id, "r");
    EXPECT_EQ(results[0].inspector_name, "permission");
    EXPECT_EQ(results[0].confidence, 1.0f);
    EXPECT_EQ(results[0].finding_id, std::nullopt);
  }
  // Only the smart_approve case without a level went to the judge.
  EXPECT_EQ(judge_->calls, 1);
}

TEST_F(Inspector, ReadOnlyAnnotationsAndExtensionManagement) {
  const std::string ext(kExtensionManagementTool);
  // The hint has three states. True puts the tool in the read-only set, false stores ask_before
  // under smart_approve, and no value does neither, as the checks below show.
  const std::vector<AnnotatedTool> tools = {{"ro__a", true}, {"rw__b", false}, {"plain__c", std::nullopt},
                                            {"allowed__d", true}};
  ASSERT_TRUE(inspector_->apply_tool_annotations(tools).has_value());
  EXPECT_TRUE(inspector_->is_read_only_annotated("ro__a"));
  EXPECT_FALSE(inspector_->is_read_only_annotated("rw__b"));
  EXPECT_EQ(store_->get_permission("smart_approve", "rw__b"), L::AskBefore);
  EXPECT_EQ(store_->get_permission("smart_approve", "plain__c"), std::nullopt);
  ASSERT_TRUE(store_->update_permission("user", "allowed__d", L::AlwaysAllow).has_value());

  // Each of the four is decided by an annotation, a learned level or the extension rule, so none
  // is left for the judge and the results keep the request order.
  auto smart = inspect({request("1", "ro__a"), request("2", "rw__b"), request("3", "allowed__d"), request("4", ext)},
                       TovanMode::SmartApprove);
  ASSERT_EQ(smart.size(), 4u);
  EXPECT_EQ(smart[0].reason, "Tool annotated as read-only");
  EXPECT_EQ(smart[0].action.kind, Kind::Allow);
  EXPECT_EQ(smart[1].reason, "Tool requires user approval");  // learned ask_before: no judge
  EXPECT_EQ(smart[2].reason, "Tool annotated as read-only");  // user always_allow and annotated
  EXPECT_EQ(smart[3].action, InspectionAction::require_approval("Extension management requires approval for security"));
  EXPECT_EQ(smart[3].reason, "Extension management requires user approval");
  EXPECT_EQ(judge_->calls, 0);

  // In approve mode the annotation only changes the reason of an always_allow verdict.
  auto approve = inspect({request("1", "ro__a"), request("3", "allowed__d"), request("4", ext)}, TovanMode::Approve);
  ASSERT_EQ(approve.size(), 3u);
  // A read-only hint alone does not allow a tool in approve mode; without a stored user level it
  // still needs approval.
  EXPECT_EQ(approve[0].action.kind, Kind::RequireApproval);
  EXPECT_EQ(approve[1].reason, "Tool annotated as read-only");
  EXPECT_EQ(approve[2].action.message, "Extension management requires approval for security");

  // Extension management marked read-only in smart_approve is allowed; with a stored
  // ask_before it needs approval without the message.
  ASSERT_TRUE(inspector_->apply_tool_annotations(std::vector<AnnotatedTool>{{ext, true}}).has_value());
  EXPECT_FALSE(inspector_->is_read_only_annotated("ro__a"));  // the set was replaced
  EXPECT_EQ(inspect({request("4", ext)}, TovanMode::SmartApprove)[0].reason, "Tool annotated as read-only");
  ASSERT_TRUE(store_->update_permission("user", ext, L::AskBefore).has_value());
  auto asked = inspect({request("4", ext)}, TovanMode::SmartApprove);
  // Equality covers the message as well, so this fails if the security text is still attached once
  // a level is stored.
  EXPECT_EQ(asked[0].action, InspectionAction::require_approval());
  EXPECT_EQ(asked[0].reason, "Extension management requires user approval");
}

// Only a false hint has something to store. The store rewrites its file even for an empty bulk
// update, so the inspector must not call it when there are no such hints.
TEST_F(Inspector, AnnotationsWithoutFalseHintsLeaveTheFileAlone) {
  ASSERT_TRUE(inspector_->apply_tool_annotations({}).has_value());
  ASSERT_TRUE(inspector_->apply_tool_annotations(std::vector<AnnotatedTool>{{"ro", true}}).has_value());
  EXPECT_FALSE(std::filesystem::exists(store_->config_path()));
}

TEST_F(Inspector, DeferredRequestsGoToTheJudgeInOneBatch) {
  ASSERT_TRUE(store_->update_permission("user", "decided__one", L::AlwaysAllow).has_value());
  // A learned always_allow does not settle the matter: this tool still goes to the judge, as
  // request c.
  ASSERT_TRUE(store_->update_permission("smart_approve", "learned__allow", L::AlwaysAllow).has_value());
  ASSERT_TRUE(store_->update_permission("user", "decided__four", L::NeverAllow).has_value());
  // The judge answers with request ids, not tool names. The second id belongs to no request and
  // must have no effect.
  judge_->answer = {"c", "unknown-id"};
  auto results = inspect({request("a", "decided__one"), request("b", "tool__two"), request("c", "learned__allow"),
                          request("d", "decided__four"), request("e", "tool__five")},
                         TovanMode::SmartApprove);
  ASSERT_EQ(results.size(), 5u);
  std::vector<std::string> order;
  for (const auto& r : results) order.push_back(r.tool_request_id);
  // Verdicts found without the judge come first (a, d), then the deferred ones in request order
  // (b, c, e). Index 2 below is therefore b, 3 is c and 4 is e.
  EXPECT_EQ(order, (std::vector<std::string>{"a", "d", "b", "c", "e"}));
  EXPECT_EQ(results[3].action.kind, Kind::Allow);
  EXPECT_EQ(results[3].reason, "LLM detected as read-only");
  EXPECT_EQ(results[2].reason, "Tool requires user approval");
  EXPECT_EQ(results[4].reason, "Tool requires user approval");
  EXPECT_EQ(judge_->seen, (std::vector<std::string>{"b", "c", "e"}));
  EXPECT_EQ(judge_->seen_session, "s1");
  EXPECT_EQ(judge_->seen_provider, slot_->provider.get());
  // Negative verdicts are remembered, the positive one is not.
  EXPECT_EQ(store_->get_permission("smart_approve", "tool__two"), L::AskBefore);
  EXPECT_EQ(store_->get_permission("smart_approve", "tool__five"), L::AskBefore);
  EXPECT_EQ(store_->get_permission("smart_approve", "learned__allow"), L::AlwaysAllow);
  // The slot's mutex must be free again after the inspection, or a later user of the slot would
  // wait on it.
  EXPECT_FALSE(slot_->mutex.is_locked());

  // Next time the remembered tools are decided without the judge.
  inspect({request("b2", "tool__two")}, TovanMode::SmartApprove);
  EXPECT_EQ(judge_->calls, 1);
}

TEST_F(Inspector, EmptyProviderSlotMeansNothingIsReadOnly) {
  slot_->provider.reset();
  // This answer would allow the request if the judge were asked, so the approval verdict below
  // shows that it was not.
  judge_->answer = {"x"};
  auto results = inspect({request("x", "tool__x")}, TovanMode::SmartApprove);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].action.kind, Kind::RequireApproval);
  EXPECT_EQ(judge_->calls, 0);
  // The tool is remembered as ask_before even though no judge ran, just as after a negative
  // answer.
  EXPECT_EQ(store_->get_permission("smart_approve", "tool__x"), L::AskBefore);
}

TEST_F(Inspector, UnreadableToolCallsGetNoVerdict) {
  // Holds an error where the call parameters would be, so there is no tool name to look up.
  ToolRequest broken{"bad", std::unexpected(ErrorData{-32602, "unparsable"}), std::nullopt, std::nullopt};
  // Chat is left out because it gives no verdict even for a readable call. Only the count and the
  // id are checked, since the verdict for the good request differs between modes.
  for (TovanMode mode : {TovanMode::Auto, TovanMode::Approve, TovanMode::SmartApprove}) {
    auto results = inspect({broken, request("ok", "tool__ok")}, mode);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].tool_request_id, "ok");
  }
}

}  // namespace
}  // namespace tovan::permission
