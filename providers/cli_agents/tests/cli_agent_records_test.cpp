// What the command-line agents print, read into answers, usage and errors.
#include <gtest/gtest.h>

#include "tovan/cli_agents/cli_common.hpp"
#include "tovan/cli_agents/codex_provider.hpp"
#include "tovan/cli_agents/cursor_agent_provider.hpp"

namespace tovan::cli_agents {
namespace {

using provider::Json;
using provider::ProviderErrorKind;

TEST(CliCommon, ExtensionSectionIsCutAndTheNextSectionKept) {
  EXPECT_EQ(strip_extensions_section("plain"), "plain");
  EXPECT_EQ(strip_extensions_section(""), "");
  EXPECT_EQ(strip_extensions_section("A\n\n# Extensions\nB\n# C\nD"), "A\n# C\nD");
  EXPECT_EQ(strip_extensions_section("A \n\n# Extensions\nB only"), "A");
  EXPECT_EQ(strip_extensions_section("# Extensions\nB\n# Next"), "\n# Next");
}

TEST(CliCommon, UsageCountsCacheAsInputAndRefusesWhatIsNotAnInt32) {
  struct Case {
    const char* record;
    conversation::Usage want;
  };
  const Case cases[] = {
      {R"({"input_tokens":10,"output_tokens":5,"cache_read_input_tokens":100})", {110, 5, 115, 100, std::nullopt}},
      {R"({"input_tokens":10,"total_tokens":20,"cache_creation_input_tokens":3})", {13, std::nullopt, 23, std::nullopt, 3}},
      {R"({"output_tokens":7})", {std::nullopt, 7, 7, std::nullopt, std::nullopt}},
      {R"({"input_tokens":3000000000})", {}},
      {R"({"input_tokens":1.5})", {}},
      {R"({"input_tokens":2147483647,"cache_read_input_tokens":1})", {2147483647, std::nullopt, 2147483647, 1, std::nullopt}},
      {R"({"input_tokens":-4})", {-4, std::nullopt, -4, std::nullopt, std::nullopt}},
      {R"([1,2])", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(usage_from_json(Json::parse(c.record)), c.want) << c.record;
}

TEST(CliCommon, ErrorRecordsNameTheAgent) {
  auto ctx = error_from_json("Gemini CLI", Json::parse(R"({"error":"context window exceeded by 10"})"));
  EXPECT_EQ(ctx.kind, ProviderErrorKind::ContextLengthExceeded);
  EXPECT_EQ(ctx.details, "context window exceeded by 10");
  auto nested = error_from_json("Gemini CLI", Json::parse(R"({"error":{"x":1},"message":"M"})"));
  EXPECT_EQ(nested.kind, ProviderErrorKind::RequestFailed);
  EXPECT_EQ(nested.details, "Gemini CLI error: M");
  EXPECT_EQ(error_from_json("Claude CLI", Json::parse("[1]")).details, "Claude CLI error: Unknown error");
  EXPECT_EQ(error_from_json("Gemini CLI", Json::parse(R"({"error":"Context Window Exceeded"})")).kind,
            ProviderErrorKind::RequestFailed);
}

TEST(CodexOutput, EventsBecomeTheAnswerAndTheFirstUsage) {
  struct Case {
    std::vector<std::string> lines;
    std::string text;
  };
  const Case cases[] = {
      {{"plain one", "plain two"}, "plain one\nplain two"},
      {{R"({"type":"thread.started"})", R"({"type":"item.completed","item":{"type":"reasoning","text":"r"}})",
        R"({"type":"item.completed","item":{"type":"agent_message","text":"Hi"}})",
        R"({"type":"turn.completed","usage":{"input_tokens":10,"output_tokens":5}})"},
       "Hi"},
      {{R"({"type":"item.completed","item":{"type":"agent_message","text":"a"}})",
        R"({"type":"item.completed","item":{"type":"agent_message","text":"  "}})",
        R"({"type":"item.completed","item":{"type":"agent_message","text":"b"}})", R"({"type":"turn.completed"})"},
       "a\n\nb"},
      {{R"({"type":"message","content":[{"text":"a"},{"type":"x"},{"text":"b"}],"text":"c"})", R"({"type":"done"})"},
       "a\n\nb\n\nc"},
      {{R"({"type":"error","message":"boom"})", R"({"type":"item.completed","item":{"type":"agent_message","text":"ok"}})",
        R"({"type":"turn.completed"})"},
       "ok"},
      {{R"({"type":"result","result":"done"})"}, "done"},
      {{"[1,2]"}, "[1,2]"},
  };
  for (const auto& c : cases) {
    auto got = parse_codex_output(c.lines);
    ASSERT_TRUE(got) << c.lines.front() << got.error().details;
    EXPECT_EQ(got->text, c.text) << c.lines.front();
  }
  auto usage = parse_codex_output({R"({"type":"message","text":"x"})",
                                   R"({"type":"turn.completed","usage":{"input_tokens":10,"output_tokens":5}})",
                                   R"({"type":"turn.completed","usage":{"input_tokens":99,"output_tokens":1}})"});
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->usage, (conversation::Usage{10, 5, 15, std::nullopt, std::nullopt}));
  auto only_input = parse_codex_output({R"({"type":"done","usage":{"input_tokens":12.0,"output_tokens":3}})", "x"});
  ASSERT_TRUE(only_input);
  EXPECT_EQ(only_input->usage, (conversation::Usage{std::nullopt, 3, std::nullopt, std::nullopt, std::nullopt}));
}

TEST(CodexOutput, ErrorsWithoutTextAreChosenByTheirMessage) {
  struct Case {
    std::vector<std::string> lines;
    ProviderErrorKind kind;
    std::string message;
  };
  const Case cases[] = {
      {{}, ProviderErrorKind::RequestFailed, "Empty response from Codex CLI"},
      {{R"({"type":"message","text":""})", R"({"type":"turn.completed"})"}, ProviderErrorKind::RequestFailed,
       "Empty response from Codex CLI"},
      {{R"({"type":"error","message":"M1"})", R"({"type":"turn.failed","error":{"message":"M2"}})"},
       ProviderErrorKind::RequestFailed, "Codex CLI error: M2"},
      {{R"({"type":"error","message":"M1"})", R"({"type":"error"})", R"({"type":"turn.failed"})"},
       ProviderErrorKind::RequestFailed, "Empty response from Codex CLI"},
      // Events without the record closing the turn: the agent stopped before its answer was done.
      {{R"({"type":"thread.started"})", R"({"type":"item.completed","item":{"type":"agent_message","text":"Half"}})"},
       ProviderErrorKind::NetworkError, "the stream ended before the answer was complete"},
      {{R"({"type":"message","text":"Half"})", R"({"type":"error"})"}, ProviderErrorKind::NetworkError,
       "the stream ended before the answer was complete"},
      {{R"({"type":"error","message":"RATE LIMIT hit"})"}, ProviderErrorKind::RateLimitExceeded, "RATE LIMIT hit"},
      {{R"({"type":"error","message":"Context Window full"})"}, ProviderErrorKind::RequestFailed,
       "Codex CLI error: Context Window full"},
      {{R"({"type":"error","message":"context_length_exceeded"})"}, ProviderErrorKind::ContextLengthExceeded,
       "context_length_exceeded"},
  };
  for (const auto& c : cases) {
    auto got = parse_codex_output(c.lines);
    ASSERT_FALSE(got) << c.message;
    EXPECT_EQ(got.error().kind, c.kind) << c.message;
    EXPECT_EQ(got.error().details, c.message);
  }
}

TEST(CodexEffort, ThinkingEffortThenConfiguredWordThenHigh) {
  EXPECT_EQ(codex_effort_word(provider::ThinkingEffort::Max, "low"), "xhigh");
  EXPECT_EQ(codex_effort_word(std::nullopt, "medium"), "medium");
  EXPECT_EQ(codex_effort_word(std::nullopt, "Medium"), "high");
  EXPECT_EQ(codex_effort_word(std::nullopt, std::nullopt), "high");
  EXPECT_EQ(codex_effort_word(provider::ThinkingEffort::Off, std::nullopt), "none");
}

TEST(CursorResponse, TheFirstResultRecordElseNothing) {
  struct Case {
    std::vector<std::string> lines;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {{R"({"type":"system"})", R"({"type":"result","result":"done"})", R"({"type":"result","result":"later"})"}, "done"},
      {{R"({"type":"result","result":"","is_error":true})"}, "Error: cursor-agent returned an error response"},
      {{R"({"type":"result","result":""})"}, "cursor-agent completed successfully but returned no content"},
      {{R"({"type":"result","result":"text","is_error":true})"}, "text"},
      {{R"({"type":"result"})"}, R"(Raw cursor-agent response: {"type":"result"})"},
      {{R"({"type":"system"})", "A", "B"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cursor_response(c.lines), c.text);
}

TEST(CursorModels, NamesAreTheFirstWordsOfTheListing) {
  struct Case {
    std::string output;
    std::vector<std::string> models;
  };
  const Case cases[] = {
      {"auto\ncomposer-2\ncomposer-2\n", {"auto", "composer-2"}},
      {"composer-2.5\n", {"auto", "composer-2.5"}},
      {"composer-2\nauto\n", {"composer-2", "auto"}},
      {"Available Models:\nTip: use --model\n", {}},
      {"\x1b[32mcomposer-2\x1b[0m\r\n", {"auto", "composer-2"}},
      {"composer-2 - fast one\n(auto)\ncomposer-2.5:\n- gpt-5\nmodèle\ntwo words\n", {"composer-2", "auto", "composer-2.5", "two"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cursor_model_lines(c.output), c.models) << c.output;
}

}  // namespace
}  // namespace tovan::cli_agents
