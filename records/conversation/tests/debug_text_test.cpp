/*
 * Pins the exact text that debug_text gives for a message, a usage record, a content item and
 * action data. An absent optional reads None and a present one Some(...), and the fields come out
 * in a fixed order, so a renamed, added or moved field breaks these literals.
 */
#include "tovan/conversation/debug_text.hpp"

#include <gtest/gtest.h>

namespace tovan::conversation {
namespace {

TEST(DebugTextTest, NamesEveryFieldInOrder) {
  Message m = Message::user().with_created(7).with_text("hi \"x\"");
  EXPECT_EQ(debug_text(m),
            "Message { id: None, role: User, created: 7, content: [Text(TextContent { text: \"hi \\\"x\\\"\", meta: None, "
            "annotations: None })], metadata: MessageMetadata { user_visible: true, agent_visible: true, inference: None, "
            "output_token_limit_reached: false, steer: false, turn_context: false, usage: None, operations: None } }");
  MessageUsage u;
  u.cost = 0.5;
  u.cost_source = CostSource::ProviderReported;
  EXPECT_EQ(debug_text(u),
            "MessageUsage { input_tokens: None, output_tokens: None, total_tokens: None, cache_read_tokens: None, "
            "cache_write_tokens: None, cost: Some(0.5), cost_source: Some(ProviderReported), elapsed_ms: None, "
            "time_to_first_token_ms: None, is_compaction: false }");
  // A content item is printed inside the name of its kind, and a failed call shows as Err(...)
  // around its error. The action data below has no such outer wrapper.
  EXPECT_EQ(debug_text(tool_request_content("1", std::unexpected(ErrorData{-1, "bad", {}}))),
            "ToolRequest(ToolRequest { id: \"1\", tool_call: Err(ErrorData { code: -1, message: \"bad\", data: None }), "
            "metadata: None, tool_meta: None })");
  EXPECT_EQ(debug_text(ActionRequiredData(ToolConfirmationResponse{"c", Permission::DenyOnce})),
            "ToolConfirmationResponse { id: \"c\", permission: DenyOnce }");
}

}  // namespace
}  // namespace tovan::conversation
