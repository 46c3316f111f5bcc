/*
 * Checks how verdicts from several inspectors are collected and merged into approved,
 * needs-approval and denied lists. ToolInspectionManager runs its enabled inspectors in the order
 * they were added and joins their results. apply_inspection_results_to_permissions then takes the
 * permission inspector's verdicts as the base and lets the others make them stricter, but not
 * looser. Verdicts are matched to requests by id, and a request without a base verdict needs
 * approval.
 */
#include "tovan/tool_pipeline/tool_inspection.hpp"

#include <gtest/gtest.h>

#include "tovan/async/task.hpp"
#include "tovan/log_capture/log_capture.hpp"
#include "tovan/loopback/run_task.hpp"
#include "tovan/tool_pipeline/repetition_inspector.hpp"

namespace tovan::tool_pipeline {
namespace {

using conversation::ToolRequest;
using permission::InspectionAction;
using permission::InspectionResult;

// The tool name comes from the id and is set before the id is moved away. Different ids therefore
// give different tools, which keeps the repetition inspector quiet in the manager test.
ToolRequest inspected_request(std::string id) {
  conversation::CallToolRequestParams call;
  call.name = "t_" + id;
  call.arguments = conversation::Json::object();
  return ToolRequest{.id = std::move(id), .tool_call = call, .metadata = {}, .tool_meta = {}};
}

// The inspector name decides how the verdict is treated in the merge: "permission" makes it a base
// verdict, other names can only tighten one.
InspectionResult verdict(std::string inspector, std::string id, InspectionAction action) {
  return InspectionResult{.tool_request_id = std::move(id), .action = std::move(action), .reason = "r",
                          .confidence = 1.0f, .inspector_name = std::move(inspector), .finding_id = std::nullopt};
}

std::vector<std::string> ids(const std::vector<ToolRequest>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.id);
  return out;
}

TEST(ToolInspectionMerge, OthersCanOnlyMakeTheBaseStricter) {
  auto A = InspectionAction::allow();
  auto D = InspectionAction::deny();
  auto Q = InspectionAction::require_approval();
  std::vector<ToolRequest> batch{inspected_request("1"), inspected_request("2"), inspected_request("3"), inspected_request("4"), inspected_request("5"), inspected_request("6")};
  std::vector<InspectionResult> results{
      verdict("permission", "1", A), verdict("permission", "2", A), verdict("permission", "3", D),
      verdict("permission", "4", Q), verdict("permission", "5", A), verdict("permission", "5", D),  // first counts
      verdict("repetition", "1", D),   // allow + deny: denied
      verdict("security", "3", Q),     // deny stays final
      verdict("security", "4", Q),     // stands once
      verdict("security", "2", Q),     // moves behind the base's needs_approval
      verdict("security", "6", A),     // only the permission inspector approves
      verdict("security", "zz", D),    // matches nothing
  };
  // The base approves 1, 2 and 5, denies 3 and asks about 4; 6 has no base verdict, so it is asked
  // about too. The others then move 1 to denied and 2 to needs approval, which leaves 5 as the
  // only approved request.
  auto out = apply_inspection_results_to_permissions(batch, results);
  EXPECT_EQ(ids(out.approved), std::vector<std::string>{"5"});
  // Base entries come first in batch order, and a request moved by another inspector is appended,
  // hence 4, 6, 2. In the same way the denied list is 3 from the base, then 1.
  EXPECT_EQ(ids(out.needs_approval), (std::vector<std::string>{"4", "6", "2"}));
  EXPECT_EQ(ids(out.denied), (std::vector<std::string>{"3", "1"}));
}

TEST(ToolInspectionMerge, EveryFurtherVerdictIsLoggedWithItsFindingOnlyWhenItHasOne) {
  (void)log_capture::LogCapture::get().take();
  auto flagged = verdict("security", "1", InspectionAction::require_approval());
  flagged.finding_id = "SEC-7";
  std::vector<InspectionResult> results{verdict("permission", "1", InspectionAction::allow()), flagged,
                                        verdict("egress", "1", InspectionAction::allow())};
  (void)apply_inspection_results_to_permissions(std::vector{inspected_request("1")}, results);
  std::vector<std::string> applied;
  // Lines are filtered by their prefix because the capture may hold other output. Taking them also
  // empties the capture.
  for (auto& line : log_capture::LogCapture::get().take()) {
    if (line.starts_with("INFO tovan::tool_inspection inspection result applied")) applied.push_back(std::move(line));
  }
  // Three verdicts give two lines, since the base verdict from the permission inspector is not
  // logged here.
  ASSERT_EQ(applied.size(), 2u);
  EXPECT_NE(applied[0].find(" security.action=ALERT security.confidence=1 security.finding_id=SEC-7 tool.request_id=1 "
                            "inspector.name=security"),
            std::string::npos)
      << applied[0];
  // An allow verdict is logged even though it changes nothing. Its missing finding id is written
  // as <empty>, so the field is still present.
  EXPECT_NE(applied[1].find(" security.finding_id=<empty> tool.request_id=1 inspector.name=egress"), std::string::npos)
      << applied[1];
}

TEST(ToolInspectionMerge, WithoutBaseVerdictsEverythingNeedsApprovalAndDuplicatesCollapseOnDeny) {
  // With no verdicts at all, the requests fall back to asking the user and are not approved by
  // default.
  auto none = apply_inspection_results_to_permissions(std::vector{inspected_request("a"), inspected_request("b")}, {});
  EXPECT_EQ(ids(none.needs_approval), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(apply_inspection_results_to_permissions({}, {}).needs_approval.empty());

  // Both requests share the id "x" and are approved by the base. The denial removes both from the
  // approved list but adds a single entry to the denied one.
  std::vector<ToolRequest> twins{inspected_request("x"), inspected_request("x")};
  auto out = apply_inspection_results_to_permissions(
      twins, std::vector{verdict("permission", "x", InspectionAction::allow()),
                         verdict("repetition", "x", InspectionAction::deny())});
  EXPECT_TRUE(out.approved.empty());
  EXPECT_EQ(ids(out.denied), std::vector<std::string>{"x"});
}

// An inspector with a preset answer. Constructing it with std::nullopt makes inspect return an
// error, and the counter shows whether inspect ran at all.
class FixedInspector : public permission::ToolInspector {
public:
  FixedInspector(std::string name, bool enabled, std::optional<std::vector<InspectionResult>> answer)
      : name_(std::move(name)), enabled_(enabled), answer_(std::move(answer)) {}
  std::string_view name() const override { return name_; }
  bool is_enabled() const override { return enabled_; }
  async::Task<Result<std::vector<InspectionResult>>> inspect(std::string, std::span<const ToolRequest>,
                                                                std::span<const conversation::Message>,
                                                                provider::TovanMode) override {
    ++calls;
    if (!answer_) co_return std::unexpected(Error("inspector broke"));
    co_return *answer_;
  }
  int calls = 0;

private:
  std::string name_;
  bool enabled_;
  std::optional<std::vector<InspectionResult>> answer_;
};

TEST(ToolInspectionManager, RunsEnabledInspectorsInOrderAndSkipsFailures) {
  ToolInspectionManager manager;
  auto first = std::make_shared<FixedInspector>("security", true, std::vector{verdict("security", "1", InspectionAction::deny())});
  auto off = std::make_shared<FixedInspector>("egress", false, std::vector<InspectionResult>{});
  auto broken = std::make_shared<FixedInspector>("adversary", true, std::nullopt);
  manager.add_inspector(first);
  manager.add_inspector(off);
  manager.add_inspector(broken);
  manager.add_inspector(std::make_shared<RepetitionInspector>(0));
  // The manager returns a plain list and not a Result, so the failing inspector adds nothing and
  // does not stop the ones after it. The repetition inspector, with its limit of 0, would refuse
  // the second call if both requests named the same tool.
  auto results = loopback::run_task(manager.inspect_tools("s", {inspected_request("1"), inspected_request("2")}, {}, provider::TovanMode::Auto));
  ASSERT_EQ(results.size(), 1u) << "t_1 and t_2 differ, so repetition says nothing";
  EXPECT_EQ(results[0].inspector_name, "security");
  // The counters tell two silent inspectors apart: the disabled one was not run, while the broken
  // one ran once and its failure was skipped.
  EXPECT_EQ(off->calls, 0);
  EXPECT_EQ(broken->calls, 1);
  // None of the added inspectors is a permission inspector, so the lookup gives null, and the
  // update below still reports success.
  EXPECT_EQ(manager.permission_inspector(), nullptr);
  EXPECT_TRUE(manager.update_permission_manager("t", permission::PermissionLevel::AlwaysAllow))
      << "no permission inspector: nothing to store";
}

}  // namespace
}  // namespace tovan::tool_pipeline
