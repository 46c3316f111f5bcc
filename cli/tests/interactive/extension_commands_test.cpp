// Extensions added to a chat at a real terminal: by the start's flag, and by /extension and
// /builtin during the session, each reaching the next request's tools; one that cannot
// start gets the failure line and the chat goes on.
#include <filesystem>

#include "../open_remote_server.hpp"
#include "../peer_paths.hpp"
#include "interactive_fixture.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;


bool offers(const std::string& body, const std::string& tool) {
  return body.find("\"name\":\"" + tool + "\"") != std::string::npos;
}

TEST_F(InteractiveSession, TheStartFlagAndTheChatCommandsAddExtensions) {
  ASSERT_TRUE(fs::exists(kPeerNode)) << "the peers' Node is missing: run npm ci in tests/peers";
  ASSERT_TRUE(fs::exists(kEverythingServer)) << "the MCP test peer is missing: " << kEverythingServer;
  script(text_answer("First."));
  script(text_answer("Second."));
  auto term = start({"session", "--with-builtin", "memory"});
  at_prompt(*term, 1);
  term->line("one");
  expect_shown(*term, "First.");
  ASSERT_TRUE(wait_for_completions(1));
  EXPECT_TRUE(offers(completion_body(0), "memory__retrieve_memories"));
  EXPECT_FALSE(offers(completion_body(0), "ev__echo"));

  at_prompt(*term, 2);
  term->line("/extension ev:" + kPeerNode + " " + kEverythingServer + " stdio");
  expect_shown(*term, "added extension `ev:" + kPeerNode);
  at_prompt(*term, 3);
  term->line("/builtin autovisualiser");
  expect_shown(*term, "added builtin: autovisualiser");

  // Failures name what was asked for, say why, and leave the session as it was.
  at_prompt(*term, 4);
  term->line("/extension /nowhere/no-such-server");
  expect_shown(*term, "failed to add extension /nowhere/no-such-server");
  expect_shown(*term, "No such file or directory");
  at_prompt(*term, 5);
  term->line("/builtin no-such-builtin");
  expect_shown(*term, "failed to add builtin: no-such-builtin");

  at_prompt(*term, 6);
  term->line("two");
  expect_shown(*term, "Second.");
  ASSERT_TRUE(wait_for_completions(2));
  const auto body = completion_body(1);
  EXPECT_TRUE(offers(body, "memory__retrieve_memories"));
  EXPECT_TRUE(offers(body, "ev__echo"));
  EXPECT_TRUE(offers(body, "autovisualiser__render_sankey"));
  EXPECT_EQ(body.find("no-such"), std::string::npos);
  EXPECT_TRUE(exit_at(*term, 7));
}

// The start's other two flags: a command over standard input and output, and a remote server
// over streamable HTTP, named after its address.
TEST_F(InteractiveSession, TheStartFlagsAddACommandAndARemoteServer) {
  ASSERT_TRUE(fs::exists(kEverythingServer)) << "the MCP test peer is missing: " << kEverythingServer;
  auto remote = start_open_remote_server(root());
  ASSERT_TRUE(remote.has_value()) << remote.error();
  script(text_answer("First."));
  auto term = start({"session", "--with-extension", "ev:" + kPeerNode + " " + kEverythingServer + " stdio",
                     "--with-streamable-http-extension", remote->url()});
  at_prompt(*term, 1);
  term->line("one");
  expect_shown(*term, "First.");
  ASSERT_TRUE(wait_for_completions(1));
  const auto body = completion_body(0);
  EXPECT_TRUE(offers(body, "ev__echo")) << body;
  EXPECT_NE(body.find("__whoami\""), std::string::npos) << body;
  EXPECT_TRUE(exit_at(*term, 2));
}

}  // namespace
}  // namespace tovan::cli::testing
