// Runs of tool calls: which batches come back, and when.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tovan/acp/tool_call_batches.hpp>

namespace tovan::acp::server {
namespace {

// A script of steps: "+A" a request, "-A" its response, "|" a text item, "." the end of
// the stream. Each batch handed back is written as its ids, e.g. "AB".
std::vector<std::string> run(const std::vector<std::string>& steps) {
  ToolCallBatches batches;
  std::vector<std::string> out;
  auto record = [&](std::optional<ToolCallBatches::Requests> batch) {
    if (!batch) return;
    std::string ids;
    for (const auto& r : *batch) ids += r.id;
    out.push_back(ids);
  };
  for (const auto& step : steps) {
    if (step[0] == '+') {
      batches.add_request(conversation::ToolRequest{step.substr(1), conversation::CallToolRequestParams{}, {}, {}});
    } else if (step[0] == '-') {
      record(batches.mark_answered(step.substr(1)));
    } else {
      record(batches.close_open_batch());
    }
  }
  return out;
}

TEST(ToolCallBatches, ClosedAndFullyAnsweredBatchesComeBackOnce) {
  using ::testing::ElementsAre;
  using ::testing::IsEmpty;
  EXPECT_THAT(run({"+A", "+B", "-A", "-B", "|"}), ElementsAre("AB"));
  EXPECT_THAT(run({"+A", "+B", "|", "-A", "-B"}), ElementsAre("AB"));
  EXPECT_THAT(run({"+A", "+B", "-A", "-B", "."}), ElementsAre("AB"));
  EXPECT_THAT(run({"+A", "|", "-A", "."}), IsEmpty());
  EXPECT_THAT(run({"+A", "+B", "|", "+C", "+D", "|", "-D", "-A", "-C", "-B"}), ElementsAre("CD", "AB"));
  EXPECT_THAT(run({"+A", "+B", "|", "-X", "-A", "-A"}), IsEmpty());
  // Answered while still open: nothing until it is closed.
  EXPECT_THAT(run({"+A", "+B", "-A", "-B", "-B"}), IsEmpty());
  // Text between responses does not interrupt a batch; a second closing finds nothing.
  EXPECT_THAT(run({"+A", "-A", "+B", "-B", "|", "|"}), ElementsAre("AB"));
}

}  // namespace
}  // namespace tovan::acp::server
