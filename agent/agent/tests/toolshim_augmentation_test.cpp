/*
 * Checks how tool requests are read out of an assistant's text. Calls written in the text itself
 * are taken first, and only text without one goes to the interpreter, here a fake that counts its
 * calls and returns a preset answer. The last test uses the outer function, which chooses its
 * backend from the environment and returns a plain message even on failure.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <tovan/agent/toolshim_augmentation.hpp>
#include <tovan/async/runtime.hpp>

namespace tovan::agent {
namespace {

using conversation::Message;

class FakeInterpreter : public toolshim::ShimInterpreter {
public:
  int asked = 0;
  // Returned on each call until a test replaces it; the default is success with no calls.
  std::expected<std::vector<toolshim::ShimToolCall>, provider::ProviderError> answer =
      std::vector<toolshim::ShimToolCall>{};
  provider::Task<std::expected<std::vector<toolshim::ShimToolCall>, provider::ProviderError>> tool_calls_for_text(
      std::string, const toolshim::Tools&) override {
    ++asked;
    co_return answer;
  }
};

// Reads tool_call without a check, so it suits only requests that hold a valid call. Missing
// arguments print as "null".
std::vector<std::string> requested(const conversation::Message& m) {
  std::vector<std::string> out;
  for (const auto& c : m.content) {
    if (const auto* r = std::get_if<conversation::ToolRequest>(&c)) {
      out.push_back(r->tool_call->name + " " + r->tool_call->arguments.value_or(conversation::Json()).dump());
    }
  }
  return out;
}

class Toolshim : public ::testing::Test {
protected:
  std::expected<conversation::Message, provider::ProviderError> augment(std::string text) {
    return runtime.block_on(toolshim::augment_message_with_tool_calls(interpreter, conversation::Message::assistant().with_text(text), tools));
  }
  async::Runtime runtime{async::RuntimeOptions{.worker_threads = 1}};
  FakeInterpreter interpreter;
  toolshim::Tools tools{{"developer__shell", "run", conversation::Json::object()}};
};

TEST_F(Toolshim, CallsInTheTextBecomeRequestsBeforeTheInterpreterIsAsked) {
  auto markup = augment("<|tool_calls_section_begin|><|tool_call_begin|>functions.developer__shell:0"
                        "<|tool_call_argument_begin|>{\"command\": \"ls\"}<|tool_call_end|><|tool_calls_section_end|>");
  ASSERT_TRUE(markup);
  EXPECT_THAT(requested(*markup), ::testing::ElementsAre("developer__shell {\"command\":\"ls\"}"));
  // The markup is cut from the text once it has become a request, and nothing else was there.
  EXPECT_EQ(markup->as_concat_text(), "");

  auto json = augment(R"(using tool: {"name": "developer__shell", "arguments": {"command": "pwd"}})");
  ASSERT_TRUE(json);
  EXPECT_THAT(requested(*json), ::testing::ElementsAre("developer__shell {\"command\":\"pwd\"}"));
  EXPECT_EQ(interpreter.asked, 0);

  // The "noop" entry must not become a request, so two answers give one.
  interpreter.answer = std::vector<toolshim::ShimToolCall>{{"developer__shell", {{"command", "date"}}},
                                                           {"noop", conversation::Json::object()}};
  auto asked = augment("I will check the date now.");
  ASSERT_TRUE(asked);
  EXPECT_EQ(interpreter.asked, 1);
  EXPECT_THAT(requested(*asked), ::testing::ElementsAre("developer__shell {\"command\":\"date\"}"));
  EXPECT_EQ(asked->as_concat_text(), "I will check the date now.");

  // Here the interpreter's error reaches the caller, unlike in the outer function tested below.
  interpreter.answer = std::unexpected(provider::ProviderError::server_error("interpreter down"));
  EXPECT_FALSE(augment("Some plain words."));
  // Nothing to read: the interpreter is not asked.
  EXPECT_TRUE(augment("  "));
  // Counts the date and the plain words; the blank text added nothing.
  EXPECT_EQ(interpreter.asked, 2);
}

TEST_F(Toolshim, AFailingBackendLeavesTheMessageWithoutRequests) {
  ::setenv("TOVAN_TOOLSHIM_BACKEND", "bogus", 1);
  auto message = conversation::Message::assistant().with_text(R"(plain answer)");
  // The backend name is unknown, so the message comes back with its text intact and no requests.
  auto out = runtime.block_on(augment_message_with_toolshim(message, tools, toolshim::ShimContext{}));
  ::unsetenv("TOVAN_TOOLSHIM_BACKEND");
  EXPECT_TRUE(requested(out).empty());
  EXPECT_EQ(out.as_concat_text(), "plain answer");
}

}  // namespace
}  // namespace tovan::agent
