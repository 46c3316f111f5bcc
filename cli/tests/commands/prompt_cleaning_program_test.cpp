// A prompt reaches the model and the stored session cleaned as all message text is: in
// normal form C, without the invisible Unicode tag characters a pasted text can hide.
#include "chat_script.hpp"
#include "program_fixture.hpp"
#include "provider_replies.hpp"
#include "tool_call_reply.hpp"
#include "tovan/json/json.hpp"
#include "tovan/loopback/server.hpp"

namespace tovan::cli::testing {
namespace {

using PromptCleaning = ProgramTest;

TEST_F(PromptCleaning, HiddenTagCharactersNeverReachTheModelOrTheSession) {
  loopback::Server server;
  server.handle(chat_handler(text_answer("Seen.")));
  // "e" with a combining acute, then U+E0001 and U+E0049 ("I" as a tag) inside the words.
  const std::string typed = "cafe\xCC\x81 said x\xF3\xA0\x80\x81\xF3\xA0\x81\x89y";
  auto run = tovan({"run", "-t", typed, "-n", "cleaned"}, openai_env(server.url()));
  ASSERT_EQ(run.status.code, 0) << run.stderr_text;

  auto posts = posts_of(server);
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body.find("\xF3\xA0"), std::string::npos) << posts[0].body;
  EXPECT_EQ(posts[0].body.find("\\udb40"), std::string::npos) << posts[0].body;
  EXPECT_NE(posts[0].body.find("caf\xC3\xA9 said xy"), std::string::npos) << posts[0].body;

  auto exported = tovan({"session", "export", "-n", "cleaned", "--format", "json"}, openai_env(server.url()));
  ASSERT_EQ(exported.status.code, 0) << exported.stderr_text;
  auto session = json::parse(exported.stdout_text);
  ASSERT_TRUE(session) << exported.stdout_text;
  const Json& first = (*session)["conversation"][0];
  EXPECT_EQ(first["content"][0].value("text", ""), "caf\xC3\xA9 said xy") << first.dump();
}

}  // namespace
}  // namespace tovan::cli::testing
