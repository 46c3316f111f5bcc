// The rows one headless turn leaves in the session database: the answer with its usage,
// one ledger row and the session's token columns, the same whether the reply loop or the
// state machine ran the turn (each stores the answer and its usage in one commit).
#include <filesystem>

#include <nlohmann/json.hpp>

#include "program_fixture.hpp"
#include "tovan/loopback/server.hpp"
#include "tovan/sqlite/connection.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

loopback::Reply answer_with_usage() {
  const std::string head = R"({"id":"c1","object":"chat.completion.chunk","model":"gpt-4o",)";
  return loopback::Reply::sse_data(
      {head + R"("choices":[{"index":0,"delta":{"role":"assistant","content":"Stored answer."},"finish_reason":null}]})",
       head + R"("choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})",
       head + R"("choices":[],"usage":{"prompt_tokens":12,"completion_tokens":5,"total_tokens":17}})", "[DONE]"});
}

class TurnRows : public ProgramTest, public ::testing::WithParamInterface<bool> {
protected:
  TurnRows() { server.handle([](const loopback::RecordedRequest&) { return answer_with_usage(); }); }

  // The first column of every row, joined by ";".
  std::string rows(const std::string& sql) {
    auto c = sqlite::Connection::open(root() / "data" / "sessions" / "sessions.db", sqlite::OpenOptions{});
    EXPECT_TRUE(c);
    if (!c) return "<no database>";
    auto s = (*c)->prepare_uncached(sql);
    EXPECT_TRUE(s) << s.error().message;
    if (!s) return "<bad query>";
    std::string out;
    while (s->step().value_or(false)) {
      if (!out.empty()) out += ";";
      out += s->row().get<std::optional<std::string>>(0).value_or(std::nullopt).value_or("NULL");
    }
    return out;
  }

  loopback::Server server;
};

TEST_P(TurnRows, TheAnswerItsUsageAndTheLedgerRowAreStored) {
  auto env = openai_env(server.url());
  if (GetParam()) env["TOVAN_STATE_MACHINE"] = "1";
  auto r = tovan({"run", "-t", "hello"}, env);
  ASSERT_EQ(r.status.code, 0) << r.stdout_text << r.stderr_text;

  const std::string usage = rows(
      "SELECT json_extract(metadata_json, '$.usage.inputTokens') || '/' || "
      "json_extract(metadata_json, '$.usage.outputTokens') || '/' || json_extract(metadata_json, '$.usage.totalTokens') "
      "FROM messages WHERE role = 'assistant' AND content_json LIKE '%Stored answer.%'");
  EXPECT_EQ(usage, "12/5/17");
  EXPECT_EQ(rows("SELECT model || '/' || input_tokens || '/' || output_tokens || '/' || total_tokens || '/' || "
                 "is_compaction FROM usage_ledger"),
            "gpt-4o/12/5/17/0");
  EXPECT_EQ(rows("SELECT input_tokens || '/' || output_tokens || '/' || total_tokens || '/' || "
                 "accumulated_input_tokens || '/' || accumulated_output_tokens || '/' || accumulated_total_tokens "
                 "FROM sessions"),
            "12/5/17/12/5/17");
  // The user's message comes first, the answer after it.
  EXPECT_EQ(rows("SELECT role FROM messages WHERE json_extract(metadata_json, '$.turnContext') IS NOT 1 "
                 "ORDER BY created_timestamp, id"),
            "user;assistant");
}

INSTANTIATE_TEST_SUITE_P(Roads, TurnRows, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "StateMachine" : "ReplyLoop"; });

}  // namespace
}  // namespace tovan::cli::testing
