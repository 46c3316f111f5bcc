// The interactive session ends cleanly after a remote (streamable HTTP) extension ran a
// tool, by /exit and by two interrupts: the extension's transfers end before the runtime
// that drives them.
#include <filesystem>

#include "../open_remote_server.hpp"
#include "interactive_fixture.hpp"

namespace tovan::cli::testing {
namespace {

namespace fs = std::filesystem;

// Streams the model's call of the remote extension's tool: a chunk with the call, a chunk with the
// finish reason, then the end mark. The test plays the same chat twice against one peer and one
// loopback server, leaving in a different way each time, and expects exit status 0 from both. The
// prefix of remote__whoami has to match the extension name in the configuration.
loopback::Reply remote_call() {
  return loopback::Reply::sse_data(
      {R"({"id":"c2","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":{"role":"assistant","tool_calls":[{"index":0,"id":"call_1","type":"function","function":{"name":"remote__whoami","arguments":"{}"}}]},"finish_reason":null}]})",
       R"({"id":"c2","object":"chat.completion.chunk","model":"gpt-4o","choices":[{"index":0,"delta":{},"finish_reason":"tool_calls"}]})",
       "[DONE]"});
}

TEST_F(InteractiveSession, EndsCleanlyAfterARemoteToolRan) {
  auto peer = start_open_remote_server(root());
  ASSERT_TRUE(peer.has_value()) << peer.error();
  write_config("  remote:\n    enabled: true\n    type: streamable_http\n    name: remote\n    uri: " + peer->url() + "\n    description: remote\n    timeout: 60\n");

  for (const bool by_interrupts : {false, true}) {
    SCOPED_TRACE(by_interrupts ? "two interrupts" : "/exit");
    // The loopback server keeps its requests across both rounds, so indexes count from here: with
    // two requests in the first round, the second round's tool result is in body 3.
    const std::size_t before = completions();
    script(remote_call());
    script(text_answer("Remote done."));
    auto term = start({}, {{"TOVAN_MODE", "auto"}});
    at_prompt(*term, 1);
    term->line("ask the remote");
    expect_shown(*term, "Remote done.");
    ASSERT_TRUE(wait_for_completions(before + 2));
    EXPECT_NE(completion_body(before + 1).find("scopes: "), std::string::npos) << completion_body(before + 1);
    if (by_interrupts) {
      at_prompt(*term, 2);
      term->key("C-c");
      // Waiting for the hint makes sure the first interrupt was handled before the second is sent.
      expect_shown(*term, "Press Ctrl+C again to exit");
      term->key("C-c");
      auto status = term->wait_exit();
      ASSERT_TRUE(status.has_value()) << term->scrollback();
      EXPECT_EQ(*status, 0) << term->scrollback();
    } else {
      EXPECT_TRUE(exit_at(*term, 2)) << term->scrollback();
    }
    // Read after the program has ended, so a report printed during shutdown is caught too.
    EXPECT_EQ(term->scrollback().find("Sanitizer"), std::string::npos) << term->scrollback();
  }
}

}  // namespace
}  // namespace tovan::cli::testing
